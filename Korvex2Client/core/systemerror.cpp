/*
 * Turns the system's error numbers into reasons the customer can read: the common ones in Italian,
 * the others in the system's own words. It also wraps a write and a flush: errno is cleared before
 * each call and read right after a failure, so the reason comes from that call alone.
 */
#include "systemerror.h"

#include <cerrno>

#include <QCoreApplication>
#include <QFileDevice>
#include <QFileInfo>

namespace SystemError {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("SystemError", text);
}

} // namespace

QString text(int error)
{
    switch (error) {
    case ENOSPC:
        return tr("il disco è pieno");
#ifdef EDQUOT
    case EDQUOT:
        return tr("lo spazio concesso su disco è esaurito");
#endif
    case EFBIG:
        return tr("il file supera la dimensione massima consentita");
    case EACCES:
    case EPERM:
        return tr("permesso negato");
    case EROFS:
        return tr("il disco è di sola lettura");
    case EIO:
        return tr("errore di lettura o scrittura sul disco");
    case ENOENT:
        return tr("file o cartella inesistente");
    case EISDIR:
        return tr("è una cartella");
    case EBUSY:
        return tr("il file è in uso");
    default:
        return qt_error_string(error);
    }
}

QString reasonOf(const QFileDevice &file, int error)
{
    // A nonzero number decides on its own; only when the system set none does the file's state or
    // Qt's text speak.
    if (error != 0)
        return text(error);
    // Qt refuses to open a folder itself, with no error from the system.
    if (!file.fileName().isEmpty() && QFileInfo(file.fileName()).isDir())
        return text(EISDIR);
    return file.errorString();
}

bool write(QFileDevice &file, const QByteArray &bytes, QString *reason)
{
    // Cleared first so that a number left by an earlier call is never reported as this write's
    // reason.
    errno = 0;
    if (file.write(bytes) == bytes.size())
        return true;
    *reason = reasonOf(file, errno);
    return false;
}

bool flush(QFileDevice &file, QString *reason)
{
    errno = 0;
    if (file.flush())
        return true;
    *reason = reasonOf(file, errno);
    return false;
}

} // namespace SystemError
