/*
 * Checks and unpacks a downloaded program update, and swaps the catalogue database for a
 * downloaded one. An update archive is examined twice. Before unzip runs, readArchive parses the
 * end record and central directory, zip64 and link targets included, and checkArchiveEntries
 * refuses names and links that could reach out of the folder. After unzip has written into a
 * private temporary folder, checkUnpackedTree looks again at what is on disk. Launcher starts the
 * new program detached and quits this one, and setInstance can put another Launcher in its place.
 * CatalogueReplacement moves from Unprepared through Prepared and Switched to Ended: prepare
 * copies and checks the download beside the database in use, switchOver keeps a copy of the old
 * file and renames the new one over it, and finish, or restore (also run by the destructor), ends
 * the switch.
 */
#include "updatepackage.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUrl>
#include <QThread>
#include <QUuid>
#include <QVariant>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>
#include <zlib.h>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#include "korvex2exception.h"
#include "korvexglobals.h"
#include "ordinefile.h"
#include "ordineupload.h"
#include "ordinilocal.h"
#include "profilelock.h"
#include "systemerror.h"

namespace UpdatePackage {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("UpdatePackage", text);
}

// Zip fields are little-endian. Each byte goes through quint8 so a signed char cannot spread its
// sign bit: bytes 0x34, 0x12 give 0x1234.
quint16 le16(const char *p)
{
    return static_cast<quint16>(static_cast<quint8>(p[0]) | (static_cast<quint8>(p[1]) << 8));
}

quint32 le32(const char *p)
{
    return static_cast<quint32>(le16(p)) | (static_cast<quint32>(le16(p + 2)) << 16);
}

quint64 le64(const char *p)
{
    return static_cast<quint64>(le32(p)) | (static_cast<quint64>(le32(p + 4)) << 32);
}

// Where the central directory lies and how many entries it holds.
struct Directory
{
    // How many entries the end record says the directory holds.
    quint64 count = 0;
    // The directory's length in bytes.
    quint64 size = 0;
    // Where the directory starts, counted from the file's first byte.
    quint64 offset = 0;
};

// The zip64 end record at `at`: its counts and place of the directory take the place of
// the 16- and 32-bit ones. Archives spread over several disks are refused.
bool readZip64EndRecord(QFile &file, qint64 at, Directory *directory)
{
    if (!file.seek(at))
        return false;
    // Only the fixed part of the zip64 end record is read, up to the directory's offset; any
    // extensible data after it is ignored.
    const QByteArray record = file.read(56);
    if (record.size() != 56 || le32(record.constData()) != 0x06064b50)
        return false;
    const char *r = record.constData();
    // Both disk numbers must be 0, and the entries on this disk must equal the total; anything
    // else is an archive spread over several disks.
    if (le32(r + 16) != 0 || le32(r + 20) != 0 || le64(r + 24) != le64(r + 32))
        return false;
    directory->count = le64(r + 32);
    directory->size = le64(r + 40);
    directory->offset = le64(r + 48);
    return true;
}

// An entry's zip64 extra field holds, in this order, those of its sizes and its offset
// whose 32-bit fields are all ones.
bool applyZip64Extra(const QByteArray &extra, quint64 *uncompressed, quint64 *compressed, quint64 *localOffset)
{
    // The array keeps the order in which the zip64 block stores its values. Only fields marked all
    // ones are present there, so a field not marked takes no 8 bytes.
    quint64 *const fields[] = {uncompressed, compressed, localOffset};
    bool needed = false;
    for (quint64 *field : fields)
        needed = needed || *field == 0xFFFFFFFFu;
    // With no field marked, the extra data is not looked at at all, even if it is malformed.
    if (!needed)
        return true;
    int pos = 0;
    while (pos + 4 <= extra.size()) {
        const quint16 id = le16(extra.constData() + pos);
        const int length = le16(extra.constData() + pos + 2);
        // A block that claims to run past the end of the extra data makes the whole entry refused.
        if (pos + 4 + length > extra.size())
            return false;
        // The zip64 block gives each marked field the next 8 bytes, in order. With only the offset
        // marked, the offset is the block's first 8 bytes; a block too short for every marked
        // field is refused.
        if (id == 0x0001) {
            int at = pos + 4;
            for (quint64 *field : fields) {
                if (*field != 0xFFFFFFFFu)
                    continue;
                if (at + 8 > pos + 4 + length)
                    return false;
                *field = le64(extra.constData() + at);
                at += 8;
            }
            return true;
        }
        pos += 4 + length;
    }
    // Some field was marked all ones but no zip64 block holds its real value, so the entry cannot
    // be sized and is refused.
    return false;
}

// The first bytes of an entry's data, inflated when needed; links hold their target there.
bool entryData(QFile &file, quint64 localOffset, quint16 method, quint64 compressed, quint64 size,
               QByteArray *data)
{
    // Only link targets are read this way. The cap is 4096 bytes inflated and twice that
    // compressed, so the buffer sized below never grows larger, and a bigger link makes the
    // archive refused.
    constexpr quint64 maxLinkSize = 4096;
    if (size > maxLinkSize || compressed > maxLinkSize * 2 || localOffset > quint64(file.size())
        || !file.seek(qint64(localOffset)))
        return false;
    // The data starts after the local header's own fixed 30 bytes plus its own name and extra
    // lengths, which may differ from the directory's copy.
    const QByteArray header = file.read(30);
    if (header.size() != 30 || le32(header.constData()) != 0x04034b50)
        return false;
    if (!file.seek(qint64(localOffset) + 30 + le16(header.constData() + 26) + le16(header.constData() + 28)))
        return false;
    const QByteArray raw = file.read(qint64(compressed));
    if (raw.size() != static_cast<int>(compressed))
        return false;
    // Stored data must be exactly as long as its declared size.
    if (method == 0) {
        *data = raw;
        return size == compressed;
    }
    if (method != 8)
        return false;
    // Raw deflate (negative window bits, no zlib header) is inflated in one call into a buffer of
    // exactly the declared size. The stream must end and fill it exactly, so data that inflates
    // longer or shorter is refused.
    data->resize(static_cast<int>(size));
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return false;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(raw.constData()));
    stream.avail_in = static_cast<uInt>(compressed);
    stream.next_out = reinterpret_cast<Bytef *>(data->data());
    stream.avail_out = static_cast<uInt>(size);
    const int result = inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
    return result == Z_STREAM_END && stream.total_out == size;
}

// Only a whole segment equal to ".." counts, so "a..b" is a plain name. The split is on '/' only,
// which is why backslashes are refused elsewhere.
bool hasParentSegment(const QString &path)
{
    const QStringList segments = path.split(QLatin1Char('/'));
    return segments.contains(QStringLiteral(".."));
}

// Absolute means a leading '/' or a drive form such as "C:x" (second character ':').
bool isAbsolute(const QString &path)
{
    return path.startsWith(QLatin1Char('/')) || (path.size() >= 2 && path.at(1) == QLatin1Char(':'));
}

// Set by setInstance; while it is null, instance() gives its own static Launcher.
Launcher *currentLauncher = nullptr;

// The separator is required after root, so "/tmp/a-b" is not inside "/tmp/a", and root itself does
// not count as inside.
bool insideFolder(const QString &path, const QString &root)
{
    return path.startsWith(root + QLatin1Char('/'));
}

// What unzip left in `folder`, looked at without following links: every link must lead to
// something inside the folder, and no entry of the archive may lie beneath a link.
bool checkUnpackedTree(const QString &folder, const QList<ArchiveEntry> &entries, QString *error)
{
    // Both sides are canonical, so a link's resolved target is compared with the folder as the
    // system resolves it, even if the temporary location itself lies behind a link.
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty()) {
        *error = tr("Impossibile estrarre l'archivio dell'aggiornamento (%1).").arg(folder);
        return false;
    }
    QDirIterator walk(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        walk.next();
        const QFileInfo info = walk.fileInfo();
        if (!info.isSymLink())
            continue;
        // A link that leads nowhere may lead out once its target appears.
        const QString target = info.canonicalFilePath();
        // A dangling link has an empty canonical path and is refused as well.
        if (target.isEmpty() || !insideFolder(target, root)) {
            *error = tr("L'archivio dell'aggiornamento contiene un collegamento non ammesso: %1 -> %2")
                         .arg(QDir(folder).relativeFilePath(info.filePath()), info.symLinkTarget());
            return false;
        }
    }
    // Every parent folder of every entry is checked on disk. An entry "a/b", where "a" turned out
    // to be a link, would have been written through that link.
    for (const ArchiveEntry &entry : entries) {
        const QStringList segments = entry.name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        QString path = folder;
        for (int i = 0; i + 1 < segments.size(); ++i) {
            path += QLatin1Char('/') + segments.at(i);
            if (QFileInfo(path).isSymLink()) {
                *error = tr("L'archivio dell'aggiornamento contiene un percorso non ammesso: %1").arg(entry.name);
                return false;
            }
        }
    }
    return true;
}

} // namespace

QString fileNameOf(const QString &url)
{
    const QString path = QUrl(url, QUrl::TolerantMode).path(QUrl::FullyDecoded);
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool acceptableFileName(const QString &name)
{
    // Accepts only a single name within a folder, and refuses one starting with '-', which a
    // command line would read as an option.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.startsWith(QLatin1Char('-')) && !name.contains(QLatin1Char('/'))
           && !name.contains(QChar(0));
}

QString makePrivateFolder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    // Up to five tries, each with a fresh random 12-character name. An existing name is skipped,
    // and mkdir fails if the folder appeared meanwhile. All five failing gives an empty string.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const QString folder = base + QStringLiteral("/korvex2-update-")
                               + QUuid::createUuid().toString(QUuid::Id128).left(12);
        QDir dir;
        if (QFileInfo::exists(folder))
            continue;
        if (dir.mkdir(folder)) {
            // Owner-only read, write and enter rights on the folder that unzip will fill.
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            return folder;
        }
    }
    return QString();
}

bool readArchive(const QString &zipPath, QList<ArchiveEntry> *entries, QString *error)
{
    entries->clear();
    const QString notArchive = tr("Il file scaricato non è un archivio valido.");
    QFile file(zipPath);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = withReason(tr("Impossibile leggere il file %1").arg(zipPath), file.errorString());
        return false;
    }
    const qint64 size = file.size();
    // The 22-byte end record may be followed by a comment of up to 65535 bytes, so it starts
    // within the last 65557 bytes. A file shorter than 22 bytes cannot hold one.
    const qint64 tail = qMin<qint64>(size, 65535 + 22);
    if (tail < 22 || !file.seek(size - tail)) {
        *error = notArchive;
        return false;
    }
    const QByteArray end = file.read(tail);
    int eocd = -1;
    // The scan runs from the end backward, so the signature taken is the last one in the file.
    for (int i = end.size() - 22; i >= 0; --i) {
        if (le32(end.constData() + i) == 0x06054b50) {
            eocd = i;
            break;
        }
    }
    if (eocd < 0) {
        *error = notArchive;
        return false;
    }
    const char *record = end.constData() + eocd;
    // The end record's offset from the file's first byte, which also bounds where the directory
    // may end.
    const qint64 endRecordAt = size - tail + eocd;
    Directory directory;
    directory.count = le16(record + 10);
    directory.size = le32(record + 12);
    directory.offset = le32(record + 16);
    // The directory ends where the record that describes it starts.
    qint64 directoryEnd = endRecordAt;
    bool zip64 = false;
    // unzip takes the zip64 end record whenever its locator lies right before the end
    // record: so does this check, and an end record that needs one without it is refused.
    if (endRecordAt >= 20 && file.seek(endRecordAt - 20)) {
        const QByteArray locator = file.read(20);
        if (locator.size() == 20 && le32(locator.constData()) == 0x07064b50) {
            const quint64 at = le64(locator.constData() + 8);
            // The zip64 record must lie wholly before the locator. Its values then replace the 16-
            // and 32-bit ones, and the directory must end where it starts.
            if (at + 56 > quint64(endRecordAt - 20) || !readZip64EndRecord(file, qint64(at), &directory)) {
                *error = notArchive;
                return false;
            }
            zip64 = true;
            directoryEnd = qint64(at);
        }
    }
    // All-ones values in the plain end record mean the real ones are in a zip64 record; without
    // one they cannot be trusted.
    if (!zip64 && (directory.count == 0xFFFF || directory.size == 0xFFFFFFFFu || directory.offset == 0xFFFFFFFFu)) {
        *error = notArchive;
        return false;
    }
    // No bytes before the archive or between its directory and its end: unzip would read
    // the directory somewhere else than where it says it is.
    if (directory.offset > quint64(directoryEnd) || directory.offset + directory.size != quint64(directoryEnd)
        || directory.size > quint64(std::numeric_limits<int>::max()) || !file.seek(qint64(directory.offset))) {
        *error = notArchive;
        return false;
    }
    const QByteArray dir = file.read(qint64(directory.size));
    // A short read, as from a truncated file, is refused.
    if (dir.size() != int(directory.size)) {
        *error = notArchive;
        return false;
    }
    // unzip reads entry after entry for as long as they follow: every one of them is
    // checked, and they must be exactly what the end record counts.
    int pos = 0;
    quint64 found = 0;
    while (pos < dir.size()) {
        // Each header needs its 46-byte fixed part and its signature; stray bytes between headers
        // end the walk with a refusal.
        if (pos + 46 > dir.size() || le32(dir.constData() + pos) != 0x02014b50) {
            *error = notArchive;
            return false;
        }
        const char *h = dir.constData() + pos;
        const quint16 flags = le16(h + 8);
        const quint16 method = le16(h + 10);
        quint64 compressed = le32(h + 20);
        quint64 uncompressed = le32(h + 24);
        const quint16 nameLength = le16(h + 28);
        const quint16 extraLength = le16(h + 30);
        // The step to the next header covers the fixed part, the name, the extra field and the
        // comment.
        const int skip = 46 + nameLength + extraLength + le16(h + 32);
        const quint32 external = le32(h + 38);
        quint64 localOffset = le32(h + 42);
        if (pos + skip > dir.size()
            || !applyZip64Extra(QByteArray::fromRawData(h + 46 + nameLength, extraLength), &uncompressed,
                                &compressed, &localOffset)) {
            *error = notArchive;
            return false;
        }
        const QByteArray rawName(h + 46, nameLength);
        ArchiveEntry entry;
        // Bit 11 of the flags marks a UTF-8 name; any other name is read as Latin-1.
        entry.name = (flags & 0x800) ? QString::fromUtf8(rawName) : QString::fromLatin1(rawName);
        // A name holding a NUL becomes "/", which checkArchiveEntries refuses as absolute.
        if (rawName.contains('\0'))
            entry.name = QStringLiteral("/");
        // The file type of the Unix mode in the upper half: unzip makes a link of it under
        // whatever host the packer named, not only under Unix.
        entry.isLink = ((external >> 16) & 0170000) == 0120000;
        if (entry.isLink) {
            QByteArray target;
            // Bit 0 marks an encrypted entry, whose target cannot be read, so it is refused.
            // Reading the target here lets it be checked before unzip creates the link.
            if ((flags & 1) || !entryData(file, localOffset, method, compressed, uncompressed, &target)) {
                *error = notArchive;
                return false;
            }
            entry.linkTarget = QString::fromUtf8(target);
        }
        entries->append(entry);
        pos += skip;
        ++found;
    }
    // The count must match exactly: an entry listed but not found, or one beyond the declared
    // count, makes the archive refused.
    if (found != directory.count) {
        *error = notArchive;
        return false;
    }
    return true;
}

bool checkArchiveEntries(const QList<ArchiveEntry> &entries, QString *error)
{
    // Links are gathered in a first pass, so an entry listed before the link it lies beneath is
    // caught as well.
    QStringList links;
    for (const ArchiveEntry &entry : entries) {
        if (entry.isLink)
            links.append(entry.name);
    }
    for (const ArchiveEntry &entry : entries) {
        const QString refused = tr("L'archivio dell'aggiornamento contiene un percorso non ammesso: %1");
        // A backslash is refused outright because every check here splits paths on '/' only.
        if (entry.name.isEmpty() || isAbsolute(entry.name) || entry.name.contains(QLatin1Char('\\'))
            || hasParentSegment(entry.name)) {
            *error = refused.arg(entry.name);
            return false;
        }
        // A link's target follows the same rules as a name, and may not be empty or hold a NUL.
        if (entry.isLink && (entry.linkTarget.isEmpty() || isAbsolute(entry.linkTarget)
                             || hasParentSegment(entry.linkTarget) || entry.linkTarget.contains(QChar(0)))) {
            *error = tr("L'archivio dell'aggiornamento contiene un collegamento non ammesso: %1 -> %2")
                         .arg(entry.name, entry.linkTarget);
            return false;
        }
        // For example, a link "lib" with an entry "lib/x.so" would have the entry written wherever
        // the link leads.
        for (const QString &link : qAsConst(links)) {
            if (entry.name.startsWith(link + QLatin1Char('/'))) {
                *error = refused.arg(entry.name);
                return false;
            }
        }
    }
    return true;
}

bool makeExecutable(const QString &path, QString *error)
{
    const QFileDevice::Permissions exec = QFileDevice::ExeOwner | QFileDevice::ExeUser;
    // The current permissions are kept, and only execute and owner read are added to them.
    if (!QFile::setPermissions(path, QFile::permissions(path) | exec | QFileDevice::ReadOwner)) {
        *error = tr("Impossibile rendere eseguibile il file %1.").arg(path);
        return false;
    }
    return true;
}

QString unpackProgram(const QString &zipPath, const QString &programName, QString *error, bool *timedOut,
                      int timeoutMs)
{
    // Reset at the start, so that every return below leaves it false unless unzip was really still
    // running.
    if (timedOut)
        *timedOut = false;
    QList<ArchiveEntry> entries;
    // The archive is checked before anything is written. The tree is checked again after unzip,
    // for what it made on disk.
    if (!readArchive(zipPath, &entries, error) || !checkArchiveEntries(entries, error))
        return QString();
    if (!acceptableFileName(programName)) {
        *error = tr("Il nome del programma aggiornato non è valido: %1").arg(programName);
        return QString();
    }
    const QString folder = makePrivateFolder();
    if (folder.isEmpty()) {
        *error = tr("Impossibile creare una cartella temporanea per l'aggiornamento.");
        return QString();
    }
    QProcess unzip;
    unzip.setProgram(QStringLiteral("unzip"));
    // -o overwrites without asking and -qq silences the listing, so the merged output holds only
    // unzip's complaints. The archive path is made absolute because no working directory is set.
    unzip.setArguments({QStringLiteral("-o"), QStringLiteral("-qq"), QFileInfo(zipPath).absoluteFilePath(),
                        QStringLiteral("-d"), folder});
    unzip.setProcessChannelMode(QProcess::MergedChannels);
    unzip.start(QIODevice::ReadWrite);
    // Both a failed start and a timeout come here. timedOut is set only when unzip was still
    // running, so a program that never started is not reported as slow.
    const bool finished = unzip.waitForStarted() && unzip.waitForFinished(timeoutMs);
    if (!finished) {
        if (timedOut)
            *timedOut = unzip.state() != QProcess::NotRunning;
        unzip.kill();
        // Waits up to a second for the kill to take effect before the folder is removed.
        unzip.waitForFinished(1000);
        *error = tr("Impossibile terminare la procedura di aggiornamento dell'applicazione. Riprovare in un secondo "
                    "mommento.");
        QDir(folder).removeRecursively();
        return QString();
    }
    if (unzip.exitStatus() != QProcess::NormalExit || unzip.exitCode() != 0) {
        // unzip's own words (the files named without the private folder in front), or its
        // exit code when it said nothing.
        QString words = QString::fromLocal8Bit(unzip.readAll()).replace(folder + QLatin1Char('/'), QString()).trimmed();
        if (words.isEmpty())
            words = tr("unzip è terminato con il codice %1").arg(unzip.exitCode());
        *error = withReason(tr("Impossibile estrarre l'archivio dell'aggiornamento"), words);
        QDir(folder).removeRecursively();
        return QString();
    }
    if (!checkUnpackedTree(folder, entries, error)) {
        QDir(folder).removeRecursively();
        return QString();
    }
    // The program is looked up by name in the private folder, and its canonical path must still
    // lie inside that folder.
    const QString program = folder + QLatin1Char('/') + programName;
    const QFileInfo info(program);
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (!info.exists() || !info.isFile()
        || !insideFolder(info.canonicalFilePath(), root)) {
        *error = tr("L'archivio dell'aggiornamento non contiene il programma %1.").arg(programName);
        QDir(folder).removeRecursively();
        return QString();
    }
    if (!makeExecutable(info.canonicalFilePath(), error)) {
        QDir(folder).removeRecursively();
        return QString();
    }
    // On success the private folder stays, holding the unpacked program, and the returned path is
    // the non-canonical one under it.
    return program;
}

Launcher::~Launcher() = default;

bool Launcher::startDetached(const QString &program, const QStringList &arguments, const QString &workingDir)
{
    // The new program finds this one's process id in its environment and waits for this one
    // to let the profile's lock go as it ends.
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(workingDir);
    process.setProcessEnvironment(ProfileLock::successorEnvironment());
    // The new process is detached, so it outlives this one; the QProcess object is discarded on
    // return.
    return process.startDetached();
}

void Launcher::quitProgram()
{
    // Queued, so the exit takes place only when control is back in the event loop, after the
    // caller's current step has finished.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(0); },
                              Qt::QueuedConnection);
}

Launcher *Launcher::instance()
{
    // Built once, on first use. A launcher given to setInstance takes precedence until
    // setInstance(nullptr); only the pointer is stored, so its owner must keep it alive.
    static Launcher real;
    return currentLauncher ? currentLauncher : &real;
}

void Launcher::setInstance(Launcher *launcher)
{
    currentLauncher = launcher;
}

// ---------------------------------------------------------------------------------------
// Texts of a failed update

QString withReason(const QString &sentence, const QString &reason)
{
    // Trailing periods come off so the reason can follow in parentheses, and the result always
    // ends with one period. ("Impossibile X.", "a\n\n  b ") gives "Impossibile X (motivo: a; b)."
    QString text = sentence.trimmed();
    while (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    QStringList lines;
    for (const QString &line : reason.split(QLatin1Char('\n'))) {
        const QString simplified = line.simplified();
        if (!simplified.isEmpty())
            lines << simplified;
    }
    QString words = lines.join(QStringLiteral("; "));
    // The reason is capped at 600 characters plus an ellipsis, so a long tool output cannot flood
    // the message.
    constexpr int longest = 600;
    if (words.size() > longest)
        words = words.left(longest) + QStringLiteral("…");
    // With no line worth telling, the sentence stands alone.
    if (words.isEmpty())
        return text + QLatin1Char('.');
    return tr("%1 (motivo: %2).").arg(text, words);
}

QString offeredAgainText()
{
    // The closing sentence depends on whether updates are looked for at start-up.
    if (KorvexGlobals::CheckUpdatesAtStartup)
        return tr("L'aggiornamento sarà proposto di nuovo al prossimo accesso, come alla prossima apertura del "
                  "programma, se il laboratorio lo offre ancora. Per cercarlo subito: Impostazioni, pagina "
                  "«Generali», «Controlla ora».");
    return tr("Il controllo degli aggiornamenti all'avvio è disattivato: l'aggiornamento sarà proposto di nuovo "
              "solo quando lo cercherai da Impostazioni, pagina «Generali», con «Controlla ora».");
}

QString failureText(Stage stage, const QString &what, const QString &kept)
{
    // Every part is HTML-escaped before it enters the rich-text frame, so a reason holding '<' or
    // '&' shows as written. An empty kept gives the default sentence that nothing changed.
    const QString title = stage == Stage::Download ? tr("Impossibile scaricare l'aggiornamento")
                                                   : tr("Impossibile installare l'aggiornamento");
    const QString goesOn =
        kept.isEmpty() ? tr("Il programma continua a funzionare come prima, senza l'aggiornamento.") : kept;
    return QStringLiteral("<h3 style='color:#D16C6C'>%1</h3><p>%2</p><p style='color:#00557F'>%3</p>"
                          "<p style='color:#00557F'>%4</p>")
        .arg(title.toHtmlEscaped(), what.toHtmlEscaped(), goesOn.toHtmlEscaped(), offeredAgainText().toHtmlEscaped());
}

void removeDownload(const QString &downloadedFile)
{
    if (downloadedFile.isEmpty())
        return;
    // Removes the whole folder holding the download, but only one shaped like makePrivateFolder's:
    // named with its prefix, not a link, and directly inside the temporary location. Any other
    // path is left alone.
    const QFileInfo folder(QFileInfo(downloadedFile).absolutePath());
    const QString base = QFileInfo(QStandardPaths::writableLocation(QStandardPaths::TempLocation)).absoluteFilePath();
    if (!folder.fileName().startsWith(QLatin1String("korvex2-update-")) || folder.isSymLink()
        || QFileInfo(folder.absolutePath()).absoluteFilePath() != base)
        return;
    QDir(folder.absoluteFilePath()).removeRecursively();
}

// ---------------------------------------------------------------------------------------
// Catalogue

namespace {

// The articles that the main window offers: the print order and the file sending.
const QString articlesRead = QStringLiteral("SELECT id, immagine, titolo, descrizione FROM articoli WHERE abilitato = 1 "
                                            "AND id IN (1,2) ORDER BY posizione");

// SQLite's own words come first; Qt's composed text is used only when the driver gives none.
QString lastErrorOf(const QSqlQuery &query)
{
    const QString words = query.lastError().databaseText().trimmed();
    return words.isEmpty() ? query.lastError().text().trimmed() : words;
}

// SQLite's own check of every page, the configuration and the articles, through a read-only
// connection of its own.
bool checkFile(const QString &path, int *version, QString *error)
{
    // A named connection of its own leaves the program's connection to the database in use
    // untouched.
    const QString name = QStringLiteral("KORVEX2_UPDATE_CHECK");
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!db.open()) {
            *error = withReason(tr("Il catalogo scaricato non si può aprire"), db.lastError().databaseText());
        } else {
            QSqlQuery query(db);
            QStringList problems;
            // integrity_check(5) reports at most five faults; a sound file gives a single "ok"
            // row.
            if (!query.exec(QStringLiteral("PRAGMA integrity_check(5)"))) {
                problems << lastErrorOf(query);
            } else {
                bool faulty = false;
                while (query.next()) {
                    const QString line = query.value(0).toString();
                    faulty = faulty || line != QLatin1String("ok");
                    // The heading of SQLite's list names no fault.
                    if (line != QLatin1String("ok") && !line.startsWith(QLatin1String("*** ")))
                        problems << line;
                }
                // When the only rows were headings, it is still a fault, so a general reason is
                // given.
                if (faulty && problems.isEmpty())
                    problems << tr("controllo di integrità non superato");
                if (query.lastError().isValid())
                    problems << lastErrorOf(query);
            }
            query.finish();
            bool versionRead = false;
            if (!problems.isEmpty()) {
                *error = withReason(tr("Il catalogo scaricato è danneggiato"), problems.join(QLatin1Char('\n')));
            } else if (!query.exec(QStringLiteral("SELECT chiave,valore FROM config"))) {
                *error = withReason(tr("Il file scaricato non è un database valido: la sua configurazione non si può "
                                       "leggere"),
                                    lastErrorOf(query));
            } else {
                while (query.next()) {
                    // The version is the decimal value of the dbVersion row. A value that is not a
                    // number leaves versionRead false and the file refused; with duplicate rows,
                    // the last one decides.
                    if (query.value(0).toString() == QLatin1String("dbVersion"))
                        *version = query.value(1).toString().toInt(&versionRead, 10);
                }
                query.finish();
                if (!versionRead) {
                    *error = tr("Il file scaricato non è un database valido: la sua configurazione non ha la versione "
                                "dei dati (dbVersion).");
                } else if (!query.exec(articlesRead)) {
                    *error = withReason(tr("Gli articoli del catalogo scaricato non si possono leggere"),
                                        lastErrorOf(query));
                } else if (!query.next()) {
                    *error = tr("Il catalogo scaricato non ha nessuno degli articoli che il programma offre.");
                } else {
                    // Reached only when at least one article the main window offers is enabled.
                    ok = true;
                }
            }
            query.finish();
            // The query is swapped for an empty one, so nothing holds the connection while it
            // closes.
            query = QSqlQuery();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// What the print composer reads of the catalogue, on the connection of the calling thread:
// the formats and papers in use, the papers of the first format and the product of that
// format on its first paper, with its format and paper.
bool readPrintCatalogue(QString *error)
{
    // Runs the same calls as the print composer, in its order, so a catalogue it could not serve
    // is found here. Failures arrive as Korvex2Exception.
    try {
        OrdiniLocal store;
        const QList<OrdiniLocal::FormatoLocal> formati = store.GetFormati();
        const QList<OrdiniLocal::CartaLocal> carte = store.GetCarte();
        if (formati.isEmpty() || carte.isEmpty()) {
            *error = tr("Il catalogo non ha nessuna stampa con il suo formato e la sua carta.");
            return false;
        }
        // Its result is not used; only that the call succeeds matters.
        store.GetFormatiByCarta(carte.constFirst());
        const QList<OrdiniLocal::CartaLocal> carteDelFormato = store.GetCarteByFormato(formati.constFirst());
        // When the first format lists no paper, the first paper overall is used. The lookup must
        // then find a product whose own id and whose format's and paper's ids are all at least 1.
        const int carta = carteDelFormato.isEmpty() ? carte.constFirst().id : carteDelFormato.constFirst().id;
        const OrdiniLocal::StampaLocal stampa = store.GetStampaByFormatoCarta(formati.constFirst().id, carta);
        if (stampa.id < 1 || stampa.formato.id < 1 || stampa.carta.id < 1) {
            *error = tr("Il catalogo non ha la stampa del formato %1 sulla carta %2.")
                         .arg(formati.constFirst().colonna2, carteDelFormato.value(0).colonna2);
            return false;
        }
    } catch (const Korvex2Exception &e) {
        // "sentence\r\nthe driver's text (motivo: SQLite's words)" on one line.
        QString message = QString::fromUtf8(e.message.c_str()).trimmed();
        // "Errore\r\nQuery failed (motivo: locked)" becomes "Errore: Query failed (motivo:
        // locked)", and trailing colons left by empty last lines are dropped.
        message.replace(QStringLiteral("\r\n"), QStringLiteral(": ")).replace(QLatin1Char('\n'), QStringLiteral(": "));
        while (message.endsWith(QLatin1Char(':')))
            message.chop(1);
        *error = tr("Il catalogo non si può leggere: %1").arg(message);
        if (!error->endsWith(QLatin1Char('.')))
            *error += QLatin1Char('.');
        return false;
    }
    return true;
}

// The print catalogue of a file that is not in use, read as above on a thread of its own,
// whose connection goes with it.
bool readPrintCatalogueOf(const QString &path, QString *error)
{
    bool ok = false;
    QString reason;
    // The reading thread sets its own connection to path, so the calling thread's connection stays
    // on the database in use. The lambda captures by reference, which holds because wait() returns
    // only after it has run.
    std::unique_ptr<QThread> reader(QThread::create([&] {
        OrdiniLocal::setThreadCatalogueFile(path);
        ok = readPrintCatalogue(&reason);
    }));
    reader->start();
    reader->wait();
    if (!ok)
        *error = reason;
    return ok;
}

// Copies source over target and puts the copy's bytes on the disk; false with *reason.
bool copyDurably(const QString &source, const QString &target, QString *reason)
{
    QFile in(source);
    errno = 0;
    if (!in.open(QIODevice::ReadOnly)) {
        *reason = SystemError::reasonOf(in, errno);
        return false;
    }
    // The target is removed first so the copy starts empty, and a failed copy is removed too.
    QFile::remove(target);
    QFile out(target);
    errno = 0;
    if (!out.open(QIODevice::WriteOnly)) {
        *reason = SystemError::reasonOf(out, errno);
        return false;
    }
    bool ok = true;
    while (ok && !in.atEnd()) {
        errno = 0;
        // One MiB at a time. An empty chunk together with an error is a read failure.
        const QByteArray chunk = in.read(1 << 20);
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError) {
            *reason = SystemError::reasonOf(in, errno);
            ok = false;
        } else if (!SystemError::write(out, chunk, reason)) {
            ok = false;
        }
    }
    if (ok && !SystemError::flush(out, reason))
        ok = false;
#ifdef Q_OS_UNIX
    // fsync puts the bytes on the disk before the copy counts as done. EINVAL, returned for a file
    // that cannot be synced, is not taken as a failure.
    if (ok && ::fsync(out.handle()) != 0 && errno != EINVAL) {
        *reason = SystemError::text(errno);
        ok = false;
    }
#endif
    out.close();
    // Sizes are compared after close, as a last check that every byte arrived.
    if (ok && out.size() != in.size()) {
        *reason = tr("copiati %1 byte su %2").arg(out.size()).arg(in.size());
        ok = false;
    }
    if (!ok) {
        QFile::remove(target);
        return false;
    }
    // Owner read and write are added whatever the source allowed, so the copy can be opened and
    // later replaced.
    QFile::setPermissions(target, QFile::permissions(target) | QFileDevice::WriteOwner | QFileDevice::ReadOwner);
    return true;
}

// Renames source over target in one step; false with *reason.
bool renameOver(const QString &source, const QString &target, QString *reason)
{
    // On POSIX systems rename replaces the target in one step, so a reader finds the old file or
    // the new one, never a half. The folder is synced afterwards so the rename itself is lasting.
    if (std::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) != 0) {
        *reason = SystemError::text(errno);
        return false;
    }
    OrdineFile::syncFolder(QFileInfo(target).absolutePath());
    return true;
}

// Opens the database in use again and reads the settings from it; false with *reason.
bool reopen(QString *reason)
{
    // A fresh KorvexGlobals loading its settings opens the database at its usual path again; a
    // failure arrives as Korvex2Exception.
    try {
        KorvexGlobals settings(nullptr);
        settings.loadSettings();
    } catch (const Korvex2Exception &e) {
        *reason = QString::fromUtf8(e.message.c_str()).trimmed();
        return false;
    }
    return true;
}

} // namespace

bool checkCatalogue(const QString &path, int *version, QString *error)
{
    // The print catalogue is read only from a file that SQLite found sound and whose configuration
    // and articles are readable.
    return checkFile(path, version, error) && readPrintCatalogueOf(path, error);
}

CatalogueReplacement::CatalogueReplacement(const QString &downloaded)
    : m_downloaded(downloaded)
    , m_target(KorvexGlobals::SqlDbHost)
{
    // The staged file and the kept copy sit in the database's own folder with a leading dot, so
    // the rename stays on one file system. "x.s3db" gives ".x.s3db.new" and ".x.s3db.precedente".
    const QFileInfo target(m_target);
    m_staged = target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".new");
    m_kept = target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".precedente");
}

CatalogueReplacement::~CatalogueReplacement()
{
    // A switch never finished is undone, and a prepared copy never switched in is removed.
    // Unprepared and Ended leave the files alone.
    if (m_state == State::Switched) {
        QString ignored;
        restore(&ignored);
    }
    if (m_state == State::Prepared)
        QFile::remove(m_staged);
}

bool CatalogueReplacement::fail(const QString &text, QString *error)
{
    *error = text;
    return false;
}

bool CatalogueReplacement::prepare(QString *error)
{
    if (m_state != State::Unprepared)
        return fail(tr("Il nuovo catalogo è già stato preparato."), error);
    if (!QFileInfo::exists(m_downloaded))
        return fail(tr("Il file scaricato non esiste: %1").arg(m_downloaded), error);
    // The download must bear the same file name as the database in use.
    if (QFileInfo(m_downloaded).fileName() != QFileInfo(m_target).fileName())
        return fail(tr("Il file scaricato (%1) non è il database in uso (%2).")
                        .arg(QFileInfo(m_downloaded).fileName(), QFileInfo(m_target).fileName()),
                    error);
    {
        QFile file(m_downloaded);
        // The first 16 bytes must be SQLite's header string, including its closing NUL.
        if (!file.open(QIODevice::ReadOnly) || file.read(16) != QByteArray("SQLite format 3", 16))
            return fail(tr("Il file scaricato non è un database valido."), error);
    }
    // No replacement starts while an order is being sent.
    if (KorvexGlobals::ordineUpload && KorvexGlobals::ordineUpload->processingUploads())
        return fail(tr("È in corso l'invio di un ordine: riprovare al termine dell'invio."), error);

    // The copy that is checked is the one that takes the place of the database in use.
    QString reason;
    if (!copyDurably(m_downloaded, m_staged, &reason))
        return fail(withReason(tr("Impossibile copiare il nuovo database in %1").arg(QFileInfo(m_target).absolutePath()),
                               reason),
                    error);
    int version = 0;
    // A failed check removes the staged file and leaves the state Unprepared, so prepare may be
    // called again.
    if (!checkCatalogue(m_staged, &version, error)) {
        QFile::remove(m_staged);
        return false;
    }
    m_state = State::Prepared;
    return true;
}

bool CatalogueReplacement::switchOver(QString *error)
{
    if (m_state != State::Prepared)
        return fail(tr("Il nuovo catalogo non è stato controllato."), error);
    if (KorvexGlobals::ordineUpload && KorvexGlobals::ordineUpload->processingUploads())
        return fail(tr("È in corso l'invio di un ordine: riprovare al termine dell'invio."), error);

    // The program's connection lets the old file go; the reads of the windows use
    // connections of their own, closed after each read.
    KorvexGlobals::db.close();
    QString reason;
    QString ignored;
    // Copying rather than renaming keeps the file in use in place until the new one is renamed
    // over it, so there is never a moment without a catalogue.
    if (!copyDurably(m_target, m_kept, &reason)) {
        QFile::remove(m_staged);
        m_state = State::Ended;
        // Each failing branch reopens the old database so the program keeps running on it. Ended
        // stops the destructor from touching files.
        reopen(&ignored);
        return fail(withReason(tr("Impossibile tenere una copia del catalogo in uso in %1").arg(m_kept), reason), error);
    }
    // The old file is still in place here, so both the staged file and the kept copy are dropped.
    if (!renameOver(m_staged, m_target, &reason)) {
        QFile::remove(m_staged);
        QFile::remove(m_kept);
        m_state = State::Ended;
        reopen(&ignored);
        return fail(withReason(tr("Impossibile sostituire il database %1").arg(m_target), reason), error);
    }
    m_state = State::Switched;
    QString why;
    // The new file must open and serve the print composer on the program's own connection;
    // otherwise the kept copy is renamed back.
    if (reopen(&why) && readPrintCatalogue(&why))
        return true;
    QString restoreError;
    if (!restore(&restoreError))
        return fail(withReason(tr("Il nuovo catalogo non si è potuto caricare"), why), error);
    return fail(withReason(tr("Il nuovo catalogo non si è potuto caricare"), why)
                    + QLatin1Char(' ') + tr("È di nuovo in uso il catalogo di prima."),
                error);
}

void CatalogueReplacement::finish()
{
    if (m_state != State::Switched)
        return;
    // The old copy is dropped only now, and the folder sync makes its removal lasting.
    QFile::remove(m_kept);
    OrdineFile::syncFolder(QFileInfo(m_target).absolutePath());
    m_state = State::Ended;
}

bool CatalogueReplacement::restore(QString *error)
{
    if (m_state != State::Switched)
        return fail(tr("Non c'è un catalogo di prima da rimettere."), error);
    // Set to Ended first, so the destructor never tries a failed restore again.
    m_state = State::Ended;
    KorvexGlobals::db.close();
    QString reason;
    if (!renameOver(m_kept, m_target, &reason)) {
        QString ignored;
        reopen(&ignored);
        // The reason is kept in m_restoreError as well as in *error.
        m_restoreError = withReason(tr("Il catalogo di prima non si è potuto rimettere al suo posto"), reason);
        // If the kept copy survived, the customer is told where it is and what to do. Otherwise
        // the new catalogue stays in use.
        if (QFileInfo::exists(m_kept))
            m_restoreError += QLatin1Char(' ')
                              + tr("Una sua copia è in %1: chiudere il programma e copiarla al posto di %2.")
                                    .arg(QDir::toNativeSeparators(m_kept), QDir::toNativeSeparators(m_target));
        else
            m_restoreError += QLatin1Char(' ') + tr("Resta in uso il nuovo catalogo, che il programma potrebbe non "
                                                    "leggere.");
        return fail(m_restoreError, error);
    }
    if (!reopen(&reason)) {
        m_restoreError =
            withReason(tr("Il catalogo di prima è di nuovo al suo posto, ma non si è potuto aprire"), reason);
        return fail(m_restoreError, error);
    }
    return true;
}

bool installCatalogue(const QString &downloaded, QString *error)
{
    CatalogueReplacement replacement(downloaded);
    // finish is reached only when both steps succeed, and it drops the kept copy of the old
    // catalogue.
    if (!replacement.prepare(error) || !replacement.switchOver(error))
        return false;
    replacement.finish();
    return true;
}

} // namespace UpdatePackage
