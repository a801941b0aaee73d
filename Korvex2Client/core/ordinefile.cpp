/*
 * Gives the upload engine one way to read, rewrite and make durable order files. Every rewrite
 * takes orderFileMutex(), reads the file as it is on disk, changes only its own fields and saves
 * it through OrdiniLocal::SaveXML. The insertion-mark helpers read or clear the mark that records
 * an insertion begun. syncFolder() makes a save's rename survive a power cut on Unix.
 */
#include "ordinefile.h"

#include <cerrno>

#include <QtGlobal>
#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QMutex>

#include "korvex2exception.h"
#include "profilelock.h"
#include "systemerror.h"

namespace OrdineFile {

// A function-local static, built on first call; every caller shares this one mutex for the whole
// process.
QMutex &orderFileMutex()
{
    static QMutex mutex;
    return mutex;
}

QString writeRefusal()
{
    return ProfileLock::writeRefusal();
}

QString path(const QString &folder, const QString &uuid)
{
    return QDir(folder).absoluteFilePath(uuid + QStringLiteral(".kv2"));
}

bool read(const QString &filePath, OrdiniLocal &store, OrdiniLocal::OrdineLocal &ordine,
          QString *error)
{
    QFile file(filePath);
    // A missing file gives false with an empty error, which callers tell apart from a file that
    // exists but cannot be read.
    if (!file.exists()) {
        if (error)
            error->clear();
        return false;
    }
    // Cleared so that reasonOf() sees the errno left by this open, not one from an earlier call.
    errno = 0;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        if (error)
            *error = SystemError::reasonOf(file, errno);
        return false;
    }
    QByteArray bytes = file.readAll();
    // Everything from the first NUL byte on is dropped before parsing: 100 bytes with a NUL at
    // index 40 parse as 40.
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    try {
        // A parse failure arrives as Korvex2Exception, and its message becomes the error; ordine
        // is assigned only on success.
        ordine = store.FromXML(QString::fromUtf8(bytes));
    } catch (const Korvex2Exception &e) {
        if (error)
            *error = QString::fromStdString(e.message);
        return false;
    }
    return true;
}

QStringList insertionFileIds(const OrdiniLocal::OrdineLocal &ordine)
{
    if (ordine.InserimentoIniziato.isNull())
        return QStringList();
    // Stored ids take precedence; otherwise ids come from sent rows, files before prints: a sent
    // file row "a" and a sent print row "b" give ["a", "b"].
    if (!ordine.InserimentoFileIds.isEmpty())
        return ordine.InserimentoFileIds;
    QStringList ids;
    auto collect = [&ids](const auto &rows) {
        for (const auto &riga : rows) {
            if (riga.Inviata && !riga.WsFileId.isEmpty())
                ids << riga.WsFileId;
        }
    };
    collect(ordine.righeFile);
    collect(ordine.righeStampa);
    return ids;
}

bool insertionRefused(const OrdiniLocal::OrdineLocal &ordine)
{
    return !ordine.InserimentoIniziato.isNull() && ordine.InserimentoInvio.Rifiutato;
}

void clearMark(OrdiniLocal::OrdineLocal &ordine)
{
    ordine.InserimentoIniziato = QDateTime();
    ordine.InserimentoFileIds.clear();
    ordine.InserimentoInvio = OrdiniLocal::InvioLocal();
    ordine.InserimentoRegistro.clear();
}

bool dropInsertionMark(const QString &filePath, QString *error)
{
    // Held from read to save, so no other engine writer can change the file in between.
    QMutexLocker lock(&orderFileMutex());
    OrdiniLocal store;
    OrdiniLocal::OrdineLocal ordine;
    QString reason;
    if (!read(filePath, store, ordine, &reason)) {
        if (error)
            *error = reason.isEmpty() ? QStringLiteral("il file dell'ordine non c'è più") : reason;
        return false;
    }
    // A file with no trace of a mark is left unwritten and counts as success.
    if (ordine.InserimentoIniziato.isNull() && ordine.InserimentoFileIds.isEmpty() && !ordine.InserimentoInvio.Presente)
        return true;
    // Only the order's own file, named after its Uuid, is rewritten; a copy under another name is
    // refused.
    if (QFileInfo(filePath).fileName() != ordine.Uuid + QStringLiteral(".kv2")) {
        if (error)
            *error = QStringLiteral("il file non ha il nome del suo ordine");
        return false;
    }
    clearMark(ordine);
    return store.SaveXML(ordine, QFileInfo(filePath).absolutePath(), error);
}

bool makeInactive(const QString &filePath, const QString &uuid, QString *error)
{
    QMutexLocker lock(&orderFileMutex());
    OrdiniLocal store;
    OrdiniLocal::OrdineLocal onDisk;
    QString reason;
    if (!read(filePath, store, onDisk, &reason)) {
        if (error)
            *error = QStringLiteral("Impossibile leggere il file %1: %2")
                         .arg(QDir::toNativeSeparators(filePath),
                              reason.isEmpty() ? QStringLiteral("il file non esiste") : reason);
        return false;
    }
    // The saved Uuid is the caller's, whatever the file held.
    onDisk.Uuid = uuid;
    onDisk.Attivo = false;
    return store.SaveXML(onDisk, QFileInfo(filePath).absolutePath(), error);
}

QString syncFolder(const QString &folderPath)
{
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(folderPath);
    int fd;
    do {
        // Reopened when a signal interrupts the call (EINTR).
        fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return qt_error_string(errno);
    int result;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    // Saved before close(), which may change errno.
    const int fsyncError = errno;
    ::close(fd);
    // A file system that cannot sync a folder (EINVAL) keeps its entries its own way.
    if (result != 0 && fsyncError != EINVAL)
        return qt_error_string(fsyncError);
#else
    Q_UNUSED(folderPath)
#endif
    return QString();
}

} // namespace OrdineFile
