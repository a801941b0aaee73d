#include "profilelock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QSysInfo>
#include <QThread>

#include <limits>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <ctime>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const char lockFileName[] = "Korvex2.lock";

// A lock file that names no owner: how long one may have been so before it counts as
// damaged. How often a lock that cannot be taken yet is looked at, and for how long at most
// when no live process is known to hold it.
constexpr qint64 unreadableLockGraceMs = 2000;
constexpr unsigned long lockRetryMs = 50;
constexpr qint64 takeoverWaitMs = 10000;
// The guard of a removal is made and given its remover's line at once: one that has named
// nobody for this long was left by a remover that no longer runs.
constexpr int abandonedGuardMs = 1000;

QString tr(const char *text)
{
    return QCoreApplication::translate("ProfileLock", text);
}

// How long ago the file at path was changed; a missing or invalid time counts as long ago
// (a link to nothing has none).
qint64 ageMs(const QString &path)
{
    const QDateTime changed = QFileInfo(path).lastModified();
    if (!changed.isValid())
        return std::numeric_limits<qint64>::max();
    return qAbs(changed.msecsTo(QDateTime::currentDateTime()));
}

bool present(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

#ifdef Q_OS_UNIX
// Whether the process pid runs (another user's too).
bool processRunning(qint64 pid)
{
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

// How long ago a file was changed, by its own record.
qint64 ageMs(const struct stat &entry)
{
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return qAbs(qint64(now.tv_sec - entry.st_mtim.tv_sec) * 1000 + (now.tv_nsec - entry.st_mtim.tv_nsec) / 1000000);
}
#else
bool processRunning(qint64)
{
    return true;
}
#endif

enum class Holder {
    Nobody,      // no live process holds the file (with `remove`: it is gone)
    LiveProcess, // a live process holds it
    Starting,    // made a moment ago and still empty: looked at again later
    Unknown,     // the system cannot tell (the reason comes with it)
    Kept,        // nobody holds it, and it cannot be removed (the reason comes with it)
};

#ifdef Q_OS_LINUX
// Whether the system's table of locks lists one on the file `inode` (for a file this process
// may not open); Unknown when the table cannot be read. The device is not compared: a file
// system seen through another (a container's) may list it under a device of its own, and a
// lock on a file of another device with the same number only keeps the profile closed.
Holder holderFromLockTable(quint64 inode)
{
    QFile table(QStringLiteral("/proc/locks"));
    if (!table.open(QIODevice::ReadOnly))
        return Holder::Unknown;
    // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:10953153 0 EOF": device and inode in one field.
    const QByteArray suffix = ':' + QByteArray::number(inode);
    for (const QByteArray &line : table.readAll().split('\n')) {
        for (const QByteArray &field : line.simplified().split(' ')) {
            if (field.count(':') == 2 && field.endsWith(suffix))
                return Holder::LiveProcess;
        }
    }
    return Holder::Nobody;
}
#endif

// Whether a live process holds the system's lock on the lock file at path (its owner keeps it
// open with such a lock until it ends). With `remove`, the file is removed when nobody holds
// it, under this process's own lock on it as Qt's removal does, and whoever owns it: the
// folder's permissions decide, not the file's. A file still empty that was made less than
// youngMs ago may be a starting copy's, between making it and locking it: it is left alone,
// never locked here, so that its maker's own lock is not refused.
Holder lockHolder(const QString &path, bool remove, qint64 youngMs, QString *reason = nullptr)
{
    QString ignored;
    QString &why = reason ? *reason : ignored;
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(path);
    const auto unlinked = [&]() {
        if (!remove || ::unlink(name.constData()) == 0 || errno == ENOENT)
            return Holder::Nobody;
        why = qt_error_string(errno);
        return Holder::Kept;
    };
    struct stat entry;
    if (::lstat(name.constData(), &entry) != 0) {
        if (errno == ENOENT)
            return Holder::Nobody;
        why = qt_error_string(errno);
        return Holder::Unknown;
    }
    if (S_ISDIR(entry.st_mode)) {
        why = tr("al suo posto c'è una cartella");
        return Holder::Unknown;
    }
    // A lock is made as a new file of its own, never through a link: a link is nobody's lock.
    if (S_ISLNK(entry.st_mode))
        return unlinked();
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        // Another user's file, which this process may not read: the system's table of locks
        // tells whether a live process holds it.
        const int openError = errno;
        if (openError == ENOENT)
            return Holder::Nobody;
        if (entry.st_size == 0 && ageMs(entry) < youngMs)
            return Holder::Starting;
#ifdef Q_OS_LINUX
        const Holder holder = holderFromLockTable(quint64(entry.st_ino));
#else
        const Holder holder = Holder::Unknown;
#endif
        if (holder != Holder::Nobody) {
            why = qt_error_string(openError);
            return holder;
        }
        return unlinked();
    }
    struct stat opened;
    if (::fstat(fd, &opened) != 0) {
        why = qt_error_string(errno);
        ::close(fd);
        return Holder::Unknown;
    }
    // Its maker locks the file before it writes its line.
    if (opened.st_size == 0 && ageMs(opened) < youngMs) {
        ::close(fd);
        return Holder::Starting;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return Holder::LiveProcess;
        why = qt_error_string(error);
        return Holder::Unknown;
    }
    Holder holder = Holder::Nobody;
    if (remove) {
        // Only the file locked here: one made in its place meanwhile is looked at again.
        struct stat now;
        if (::lstat(name.constData(), &now) != 0)
            holder = errno == ENOENT ? Holder::Nobody : Holder::Starting;
        else if (now.st_dev != opened.st_dev || now.st_ino != opened.st_ino)
            holder = Holder::Starting;
        else
            holder = unlinked();
    }
    ::close(fd); // lets go of this probe's own lock too
    return holder;
#else
    Q_UNUSED(path)
    Q_UNUSED(remove)
    Q_UNUSED(youngMs)
    why = tr("errore sconosciuto");
    return Holder::Unknown;
#endif
}

} // namespace

ProfileLock::ProfileLock(const QString &dataFolder)
    : m_folder(dataFolder),
      m_lock(std::make_unique<QLockFile>(QDir(dataFolder).absoluteFilePath(QString::fromLatin1(lockFileName))))
{
    // Only a dead owner makes a lock stale: the age of the file says nothing, a copy may run
    // for weeks.
    m_lock->setStaleLockTime(0);
}

ProfileLock::~ProfileLock()
{
    release();
}

QString ProfileLock::filePath() const
{
    return QDir(m_folder).absoluteFilePath(QString::fromLatin1(lockFileName));
}

QString ProfileLock::guardFilePath() const
{
    return filePath() + QStringLiteral(".rmlock");
}

QString ProfileLock::endingFilePath() const
{
    return filePath() + QStringLiteral(".ending");
}

ProfileLock::Result ProfileLock::acquire(qint64 predecessorPid, int waitForPredecessorMs, int waitForEndingMs)
{
    m_error.clear();
    m_owner = Owner();
    if (m_lock->isLocked())
        return Result::Acquired;
    if (!QDir().mkpath(m_folder)) {
        m_error = tr("impossibile creare la cartella %1").arg(QDir::toNativeSeparators(m_folder));
        return Result::Failed;
    }

    // Since the lock was first found held by the predecessor or by a copy that is ending.
    QElapsedTimer waitedForOwner;
    // Since the lock, held by no live process known, could first not be taken.
    QElapsedTimer notTakenSince;
    forever {
        // A lock left by a copy that no longer runs is removed and taken by this attempt, when
        // Qt can open it for writing.
        if (m_lock->tryLock(0))
            return acquired();
        if (m_lock->error() != QLockFile::LockFailedError) {
            m_error = diagnoseFailure(filePath(), m_lock->error() == QLockFile::PermissionError);
            return Result::Failed;
        }
        m_owner = Owner();
        qint64 pid = 0;
        QString host;
        QString application;
        if (m_lock->getLockInfo(&pid, &host, &application)) {
            m_owner.pid = pid;
            m_owner.hostName = host;
            m_owner.onThisMachine = host.isEmpty() || host == QSysInfo::machineHostName();
            if (!m_owner.onThisMachine)
                return Result::HeldByAnother; // its computer's system knows whether it runs
        }
        switch (takeAbandonedLock(m_owner.pid)) {
        case Takeover::Taken:
            return acquired();
        case Takeover::Failed:
            return Result::Failed;
        case Takeover::HeldByLiveProcess: {
            notTakenSince.invalidate();
            if (m_owner.pid <= 0)
                return Result::HeldByAnother;
            m_owner.ending = endingPid() == m_owner.pid;
            const bool predecessor = predecessorPid > 0 && m_owner.pid == predecessorPid;
            const int waitMs = predecessor ? waitForPredecessorMs : m_owner.ending ? waitForEndingMs : 0;
            if (waitMs <= 0 || (waitedForOwner.isValid() && waitedForOwner.hasExpired(waitMs)))
                return Result::HeldByAnother;
            if (!waitedForOwner.isValid()) {
                waitedForOwner.start();
                // The program that started this one, or a copy whose window has gone, is
                // ending: its lock goes with it.
                qDebug().noquote() << (predecessor ? QStringLiteral("Profilo in uso dal programma precedente "
                                                                    "(processo %1): attesa")
                                                   : QStringLiteral("Profilo in uso da un programma che si sta "
                                                                    "chiudendo (processo %1): attesa"))
                                          .arg(m_owner.pid);
            }
            break;
        }
        case Takeover::NotYet:
            if (!notTakenSince.isValid()) {
                notTakenSince.start();
            } else if (notTakenSince.hasExpired(takeoverWaitMs)) {
                m_error = notTakenReason();
                return Result::Failed;
            }
            break;
        }
        QThread::msleep(lockRetryMs);
    }
}

ProfileLock::Result ProfileLock::acquired()
{
    // A mark beside the lock is a former owner's, who ended without letting it go.
    QFile::remove(endingFilePath());
    m_owner = Owner();
    return Result::Acquired;
}

ProfileLock::Takeover ProfileLock::takeAbandonedLock(qint64 ownerPid)
{
    const QString path = filePath();
    if (!present(path))
        return Takeover::NotYet; // let go meanwhile: the next attempt takes it
    if (ownerPid > 0) {
        // Qt removes the lock of an owner that no longer runs only when it can open the file for
        // writing (not another user's) and its guard is free.
        switch (lockHolder(path, false, unreadableLockGraceMs)) {
        case Holder::LiveProcess:
            return Takeover::HeldByLiveProcess;
        case Holder::Starting:
            return Takeover::NotYet;
        case Holder::Unknown:
            // The system cannot tell: the process named decides (the removal below says why
            // the lock of one that no longer runs cannot be taken).
            if (processRunning(ownerPid))
                return Takeover::HeldByLiveProcess;
            break;
        case Holder::Nobody:
        case Holder::Kept:
            break;
        }
    } else if (ageMs(path) < unreadableLockGraceMs) {
        // A copy that is starting makes the file and writes its line at once: only a file that
        // has named nobody for a while was left damaged (a power cut, a disk fault).
        return Takeover::NotYet;
    }

    // One remover at a time, so that two copies started together never both take the profile:
    // the second one finds the first one's lock, readable. (Qt's own stale-lock removal uses
    // the same guard.)
    QLockFile guard(guardFilePath());
    const Takeover guarded = takeGuard(guard);
    if (guarded != Takeover::Taken)
        return guarded;
    qint64 pid = 0;
    QString host;
    QString application;
    if (!m_lock->getLockInfo(&pid, &host, &application))
        pid = 0;
    if (!present(path) || pid != ownerPid || (pid == 0 && ageMs(path) < unreadableLockGraceMs))
        return Takeover::NotYet; // another copy took the profile meanwhile

    // The removal takes the file's own lock first: a live owner's lock is never removed.
    QString reason;
    switch (lockHolder(path, true, unreadableLockGraceMs, &reason)) {
    case Holder::LiveProcess:
        return Takeover::HeldByLiveProcess;
    case Holder::Starting:
        return Takeover::NotYet;
    case Holder::Unknown:
        if (processRunning(ownerPid))
            return Takeover::HeldByLiveProcess;
        Q_FALLTHROUGH();
    case Holder::Kept:
        m_error = (ownerPid > 0 ? tr("il file %1 nomina il processo %2, che non è più aperto, e non si può "
                                     "rimuovere: %3")
                                      .arg(QDir::toNativeSeparators(path))
                                      .arg(ownerPid)
                                : tr("il file %1 non dice quale programma usa il profilo e non si può rimuovere: %2")
                                      .arg(QDir::toNativeSeparators(path)))
                      .arg(reason.isEmpty() ? tr("errore sconosciuto") : reason);
        return Takeover::Failed;
    case Holder::Nobody:
        break;
    }
    if (ownerPid > 0)
        qWarning().noquote() << QStringLiteral("Blocco del profilo del processo %1, non più aperto, rimosso: %2")
                                    .arg(ownerPid)
                                    .arg(path);
    else
        qWarning().noquote() << QStringLiteral("Blocco del profilo illeggibile rimosso: %1").arg(path);
    if (m_lock->tryLock(0))
        return Takeover::Taken;
    if (m_lock->error() != QLockFile::LockFailedError) {
        m_error = diagnoseFailure(path, m_lock->error() == QLockFile::PermissionError);
        return Takeover::Failed;
    }
    return Takeover::NotYet;
}

ProfileLock::Takeover ProfileLock::takeGuard(QLockFile &guard)
{
    const QString path = guardFilePath();
    // Qt removes a guard whose remover no longer runs, or one that has named nobody for a
    // moment, when it can open the file for writing.
    guard.setStaleLockTime(abandonedGuardMs);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (guard.tryLock(0))
            return Takeover::Taken;
        if (guard.error() != QLockFile::LockFailedError) {
            m_error = diagnoseFailure(path, guard.error() == QLockFile::PermissionError);
            return Takeover::Failed;
        }
        if (attempt > 0)
            break;
        // Another user's guard, or one Qt does not count as left behind yet: removed here when
        // no live process holds it. Its remover locks it before writing its line, so only one
        // that has named nobody for a moment may be left alone a while longer.
        qint64 pid = 0;
        QString host;
        QString application;
        if (guard.getLockInfo(&pid, &host, &application) && !host.isEmpty() && host != QSysInfo::machineHostName())
            return Takeover::NotYet;
        QString reason;
        switch (lockHolder(path, true, abandonedGuardMs, &reason)) {
        case Holder::LiveProcess:
        case Holder::Starting:
            return Takeover::NotYet;
        case Holder::Unknown:
        case Holder::Kept:
            m_error = tr("il file %1 non si può rimuovere: %2")
                          .arg(QDir::toNativeSeparators(path), reason.isEmpty() ? tr("errore sconosciuto") : reason);
            return Takeover::Failed;
        case Holder::Nobody:
            qWarning().noquote() << QStringLiteral("Blocco di rimozione abbandonato rimosso: %1").arg(path);
            break;
        }
    }
    return Takeover::NotYet;
}

QString ProfileLock::notTakenReason() const
{
    // A guard still there is held by a live remover (or one of another computer's): one left
    // behind would have gone.
    QLockFile guard(guardFilePath());
    qint64 pid = 0;
    QString host;
    QString application;
    if (present(guardFilePath())) {
        if (guard.getLockInfo(&pid, &host, &application) && !host.isEmpty() && host != QSysInfo::machineHostName())
            return tr("il file %1 è tenuto dal computer %2").arg(QDir::toNativeSeparators(guardFilePath()), host);
        return tr("il file %1 è tenuto da un altro programma").arg(QDir::toNativeSeparators(guardFilePath()));
    }
    if (m_owner.pid > 0)
        return tr("il file %1 nomina il processo %2, che non è più aperto, e non si è potuto rimuovere")
            .arg(QDir::toNativeSeparators(filePath()))
            .arg(m_owner.pid);
    return tr("il file %1 non dice quale programma usa il profilo e non si è potuto rimuovere")
        .arg(QDir::toNativeSeparators(filePath()));
}

void ProfileLock::release()
{
    if (!m_lock->isLocked())
        return;
    m_lock->unlock();
    // After the lock, so that a start meanwhile never finds this copy's lock without its mark.
    if (endingPid() == QCoreApplication::applicationPid())
        QFile::remove(endingFilePath());
}

void ProfileLock::markEnding()
{
    if (!m_lock->isLocked())
        return;
    QSaveFile file(endingFilePath());
    if (file.open(QIODevice::WriteOnly)
        && file.write(QByteArray::number(QCoreApplication::applicationPid()) + '\n') > 0 && file.commit())
        return;
    // The start meanwhile says the program is open, as before.
    qWarning().noquote() << QStringLiteral("Chiusura del programma non segnata in %1: %2")
                                .arg(endingFilePath(), file.errorString());
}

qint64 ProfileLock::endingPid() const
{
    QFile file(endingFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const qint64 pid = file.readLine(32).trimmed().toLongLong(&ok);
    return ok ? pid : 0;
}

bool ProfileLock::isLocked() const
{
    return m_lock->isLocked();
}

ProfileLock::Owner ProfileLock::owner() const
{
    return m_owner;
}

QString ProfileLock::errorString() const
{
    return m_error;
}

QString ProfileLock::probeWriteFailure() const
{
    // A file beside the lock tells the system's reason (a full disk, a folder that cannot be
    // written); empty when it could be written.
    QString reason;
    QFile probe(filePath() + QStringLiteral(".prova"));
    if (!probe.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return probe.errorString();
    // A short write gives no reason; the next one does.
    const QByteArray bytes(256, 'x');
    qint64 written = 0;
    while (written < bytes.size()) {
        const qint64 n = probe.write(bytes.constData() + written, bytes.size() - written);
        if (n <= 0)
            break;
        written += n;
    }
    if (written < bytes.size())
        reason = probe.errorString();
    probe.close();
    probe.remove();
    return reason;
}

QString ProfileLock::diagnoseFailure(const QString &path, bool permissionError) const
{
    // Qt says only that the file could not be made.
    QString reason = probeWriteFailure();
    if (reason.isEmpty())
        reason = permissionError ? tr("permesso negato") : tr("errore sconosciuto");
    return tr("impossibile creare il file %1: %2").arg(QDir::toNativeSeparators(path), reason);
}

const char *ProfileLock::predecessorVariable()
{
    return "KORVEX2_PREDECESSOR_PID";
}

QProcessEnvironment ProfileLock::successorEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(predecessorVariable()),
                       QString::number(QCoreApplication::applicationPid()));
    return environment;
}

qint64 ProfileLock::takePredecessorFromEnvironment()
{
    bool ok = false;
    const qint64 pid = qEnvironmentVariable(predecessorVariable()).toLongLong(&ok);
    qunsetenv(predecessorVariable());
    return ok && pid > 0 ? pid : 0;
}
