/*
 * Gives each file an identity key read from the disk, and words the messages for files that an
 * addition to a list refused. On Unix the key joins the device number with the file number. When
 * the file number reads as 0, the canonical path takes its place. On other systems the key is the
 * canonical path alone. A test switch forces the file number to 0 so the fallback can be
 * exercised. The message helpers build a heading, one reason per file and a combined text capped
 * at ten lines, with every line also in an optional details string.
 */
#include "fileidentity.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace FileIdentity {

namespace {

// Being atomic, the flag can be set by a test and read in key() on another thread without a data
// race.
std::atomic<bool> numbersZero{false};

} // namespace

void setFileNumbersZeroForTests(bool zero)
{
    numbersZero = zero;
}

QString key(const QString &path)
{
    // An empty path gives an empty key, which never names a file.
    if (path.isEmpty())
        return QString();
#ifdef Q_OS_UNIX
    struct stat buffer;
    // stat follows symbolic links, so a link keys as its target. A failed stat, such as for a
    // missing file, gives an empty key.
    if (::stat(QFile::encodeName(path).constData(), &buffer) != 0)
        return QString();
    const auto number = numbersZero ? 0ULL : static_cast<unsigned long long>(buffer.st_ino);
    if (number == 0) {
        // A file system that numbers no files: every file would be the first one. The path it
        // resolves names the file instead (a hard link is then a file of its own).
        const QString canonical = QFileInfo(path).canonicalFilePath();
        if (canonical.isEmpty())
            return QString();
        return QStringLiteral("%1:%2").arg(static_cast<unsigned long long>(buffer.st_dev)).arg(canonical);
    }
    // Device 2049 with file number 131 gives "2049:131". The device part keeps equal file numbers
    // on two file systems apart.
    return QStringLiteral("%1:%2").arg(static_cast<unsigned long long>(buffer.st_dev)).arg(number);
#else
    // The path the file system resolves it to, links followed and letters as stored.
    return QFileInfo(path).canonicalFilePath();
#endif
}

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("FileIdentity", text);
}

} // namespace

QString refusedHeading(int count)
{
    return count == 1 ? tr("Un file non è stato aggiunto alla lista") : tr("%1 file non sono stati aggiunti alla lista").arg(count);
}

QString refusedReason(const RefusedFile &file)
{
    if (file.sameAs.isEmpty())
        return tr("il file non si trova più sul disco");
    // Comparing absolute paths separates the very same path given twice from a different path to
    // the same file.
    if (QFileInfo(file.sameAs).absoluteFilePath() == QFileInfo(file.path).absoluteFilePath())
        return tr("è già nella lista");
    return tr("è lo stesso file di %1, già nella lista").arg(QDir::toNativeSeparators(file.sameAs));
}

QString refusedText(const QList<RefusedFile> &files, QString *details)
{
    if (details)
        details->clear();
    if (files.isEmpty())
        return QString();
    auto line = [](const RefusedFile &file) {
        return QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(file.path), refusedReason(file));
    };
    constexpr int shown = 10;
    QString text = refusedHeading(int(files.size())) + QLatin1Char(':');
    for (int i = 0; i < files.size(); ++i) {
        const QString entry = line(files.at(i));
        if (i < shown)
            text += QStringLiteral("\n- ") + entry;
        if (details)
            *details += (details->isEmpty() ? QString() : QStringLiteral("\n")) + entry;
    }
    // With 13 refused files, 10 lines are listed, followed by «... e altri 3 (vedi i dettagli).».
    if (files.size() > shown)
        text += QStringLiteral("\n") + tr("... e altri %1 (vedi i dettagli).").arg(files.size() - shown);
    return text;
}

} // namespace FileIdentity
