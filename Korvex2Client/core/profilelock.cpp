#include "profilelock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSysInfo>
#include <QThread>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <pthread.h>
#include <ctime>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "systemerror.h"

namespace {

const char lockFileName[] = "Korvex2.lock";

// A process that started more than this after a lock file was written is not the copy that
// wrote it: the margin covers the coarse times of some file systems and the clock's ticks.
constexpr qint64 startedAfterMarginMs = 2000;
// A lock file that names no owner: how long one may have been so before it counts as
// damaged. How often a lock that cannot be taken yet is looked at, and for how long at most
// when no live process is known to hold it.
constexpr qint64 unreadableLockGraceMs = 2000;
constexpr unsigned long lockRetryMs = 50;
constexpr qint64 takeoverWaitMs = 10000;
// The guard of a removal is made and given its remover's line at once: one that has named
// nobody for this long was left by a remover that no longer runs.
constexpr int abandonedGuardMs = 1000;
// A running copy re-writes the time of change of its lock this often; a lock of this computer's
// id and of another boot re-written within liveLockAgeMs is a live copy's on a computer made
// from the same image (with room for a busy machine or a slow network folder).
constexpr int lockRefreshMs = 30000;
constexpr qint64 liveLockAgeMs = 120000;
// How long the release waits for a refresh under way (a network folder that hangs).
constexpr int refresherStopWaitMs = 500;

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

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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
// Whether this process sees every process of the system. In a pid namespace of its own (a
// sandbox, a container) the system's table of locks lists only the locks of the processes it
// sees, and an entry missing from it says nothing.
bool inFirstPidNamespace()
{
    // The number the kernel gives the first pid namespace, fixed since namespaces exist.
    constexpr ino_t firstPidNamespace = 0xEFFFFFFCU;
    struct stat entry;
    return ::stat("/proc/self/ns/pid", &entry) == 0 && entry.st_ino == firstPidNamespace;
}

// Whether the system's table of locks lists one on the file `inode` (for a file this process
// may not open); Unknown when the table cannot be read, or when it may not list them all (a
// sandbox). The device is not compared: a file system seen through another (a container's) may
// list it under a device of its own, and a lock on a file of another device with the same
// number only keeps the profile closed.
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
    return inFirstPidNamespace() ? Holder::Nobody : Holder::Unknown;
}

// The executable a process runs, as its link names it; null when it cannot be read (*error
// says why). An executable replaced since the process started (an update) is named by its path.
QString executableOf(const QByteArray &link, int *error)
{
    char target[PATH_MAX];
    const ssize_t size = ::readlink(link.constData(), target, sizeof target);
    if (size < 0 || size >= ssize_t(sizeof target)) {
        *error = size < 0 ? errno : ENAMETOOLONG;
        return QString();
    }
    QString path = QFile::decodeName(QByteArray(target, int(size)));
    const QString replaced = QStringLiteral(" (deleted)");
    if (path.endsWith(replaced))
        path.chop(replaced.size());
    return path;
}
#endif

// When this boot of the computer began, in milliseconds since the epoch by the clock now; 0
// when the system does not say.
qint64 bootStartMs()
{
#ifdef Q_OS_LINUX
    struct timespec sinceBoot;
    struct timespec now;
    if (::clock_gettime(CLOCK_BOOTTIME, &sinceBoot) != 0 || ::clock_gettime(CLOCK_REALTIME, &now) != 0)
        return 0;
    return qint64(now.tv_sec - sinceBoot.tv_sec) * 1000 + (now.tv_nsec - sinceBoot.tv_nsec) / 1000000;
#else
    return 0;
#endif
}

// When the process pid started, in milliseconds since the epoch by this computer's clock now;
// 0 when the system does not say.
qint64 processStartMs(qint64 pid)
{
#ifdef Q_OS_LINUX
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // "1234 (name) S 1 ...": the name may hold spaces and brackets, the fields after it do not.
    const QByteArray line = stat.readAll();
    const int nameEnd = line.lastIndexOf(')');
    if (nameEnd < 0)
        return 0;
    // The start is the 22nd field, in clock ticks since the boot; the state, right after the
    // name, is the 3rd.
    bool ok = false;
    const qint64 ticks = line.mid(nameEnd + 2).split(' ').value(22 - 3).toLongLong(&ok);
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    const qint64 bootMs = bootStartMs();
    if (!ok || ticksPerSecond <= 0 || bootMs <= 0)
        return 0;
    return bootMs + ticks * 1000 / ticksPerSecond;
#else
    Q_UNUSED(pid)
    return 0;
#endif
}

// When the file at path was last written, in milliseconds since the epoch; 0 when unknown.
qint64 writtenAtMs(const QString &path)
{
#ifdef Q_OS_UNIX
    struct stat entry;
    if (::lstat(QFile::encodeName(path).constData(), &entry) != 0 || S_ISLNK(entry.st_mode))
        return 0;
    return qint64(entry.st_mtim.tv_sec) * 1000 + entry.st_mtim.tv_nsec / 1000000;
#else
    const QDateTime changed = QFileInfo(path).lastModified();
    return changed.isValid() ? changed.toMSecsSinceEpoch() : 0;
#endif
}

// Who wrote a lock file (or its guard), by its lines as QLockFile writes them: the computer's
// name (third line), its id (fourth) and the boot's (fifth), each empty when the file does not
// say; and when the file was written (0: unknown).
struct Writer
{
    QString host;
    QByteArray machineId;
    QByteArray bootId;
    qint64 writtenMs = 0;
};

Writer writerOf(const QString &path)
{
    Writer writer;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return writer;
    const QList<QByteArray> lines = file.read(4096).split('\n');
    writer.host = QString::fromUtf8(lines.value(2).trimmed());
    writer.machineId = lines.value(3).trimmed();
    writer.bootId = lines.value(4).trimmed();
    writer.writtenMs = writtenAtMs(path);
    return writer;
}

// Whether a file of this computer's id was written in another boot than this one. A file
// without the boot's id (an older writer's) says nothing.
bool ofAnotherBoot(const Writer &writer)
{
    const QByteArray boot = QSysInfo::bootUniqueId();
    return !boot.isEmpty() && !writer.bootId.isEmpty() && writer.bootId != boot;
}

// Whether the file was written within the last liveLockAgeMs (by its time of change, against
// this computer's clock): a running copy re-writes its lock's time more often than that. A time
// ahead of this clock (another computer's clock ahead) counts as recent; an unknown one does not.
bool writtenRecently(const Writer &writer)
{
    return writer.writtenMs > 0 && QDateTime::currentMSecsSinceEpoch() - writer.writtenMs < liveLockAgeMs;
}

// Whether a lock file was written on this computer. The id decides where the file gives one:
// the computer may have been renamed since (a laptop named by the network it joins, a new name
// given at a reinstall), and a copy killed under the old name left its lock to this one. But
// two computers made from one image share the id: a file of another boot whose time was
// re-written lately is a live copy's on the other computer, whichever of the two booted first,
// whatever name it gives; one left alone for longer was left by an earlier boot of this one. A
// file without the id (an older writer's) is judged by the name; one that names no computer at
// all is taken as this one's.
bool writtenOnThisComputer(const Writer &writer)
{
    const QByteArray ours = QSysInfo::machineUniqueId();
    if (!writer.machineId.isEmpty() && !ours.isEmpty())
        return writer.machineId == ours && !(ofAnotherBoot(writer) && writtenRecently(writer));
    return writer.host.isEmpty() || writer.host == QSysInfo::machineHostName();
}

// Whether the lock file at path was left by an earlier boot of this computer: one of this
// computer's id and of another boot, not re-written lately.
bool writtenInAnotherBoot(const QString &path)
{
    const Writer writer = writerOf(path);
    return writer.machineId == QSysInfo::machineUniqueId() && ofAnotherBoot(writer) && !writtenRecently(writer);
}

// Why the live process pid, named by the lock file at path that nobody holds, is known not to be
// the copy that wrote it; empty when it may be (a copy that let go of its lock and has yet to
// remove the file). The number of a copy that is gone goes to other processes: to this very
// start (in a sandbox of its own every start has the same one), to a process started later,
// and after a reboot to anything.
QString notItsWriter(const QString &path, qint64 pid)
{
    if (pid == QCoreApplication::applicationPid())
        return QStringLiteral("nomina questo stesso processo");
    if (writtenInAnotherBoot(path))
        return QStringLiteral("scritto in un avvio precedente del computer");
    const qint64 started = processStartMs(pid);
    const qint64 written = writtenAtMs(path);
    if (started > 0 && written > 0 && started > written + startedAfterMarginMs)
        return QStringLiteral("il processo è stato avviato dopo");
    return QString();
}

// Whether the copy that wrote the lock file at path, naming pid, may still run.
bool writerMayRun(const QString &path, qint64 pid)
{
    return processRunning(pid) && notItsWriter(path, pid).isEmpty();
}

// The process a lock file names, when it is not the file's live owner, as the customer is told
// of it. hereOnly: this process may not see every process of the system.
QString formerOwner(qint64 pid, bool hereOnly)
{
    if (processRunning(pid))
        return tr("il processo %1, che non è la copia del programma che lo ha scritto").arg(pid);
    return (hereOnly ? tr("il processo %1, che qui non risulta aperto") : tr("il processo %1, che non è più aperto"))
        .arg(pid);
}

enum class Program { This, Other, Unknown };

// Whether the live process pid runs this program: the same executable, or one of the same name
// (another installation, or the file an update replaced). Another user's process, whose
// executable may not be read, is known by the first word of its command line.
Program programOf(qint64 pid)
{
#ifdef Q_OS_LINUX
    const QByteArray process = "/proc/" + QByteArray::number(pid);
    struct stat theirs;
    struct stat ours;
    if (::stat(process + "/exe", &theirs) == 0 && ::stat("/proc/self/exe", &ours) == 0 && sameFile(theirs, ours))
        return Program::This;
    int error = 0;
    const QString ownName = QFileInfo(executableOf("/proc/self/exe", &error)).fileName();
    if (ownName.isEmpty())
        return Program::Unknown;
    const QString executable = executableOf(process + "/exe", &error);
    if (!executable.isNull())
        return QFileInfo(executable).fileName() == ownName ? Program::This : Program::Other;
    // None at all: a process of the system's own (a kernel thread), or one that has ended.
    if (error == ENOENT)
        return Program::Other;
    QFile commandLine(QString::fromLatin1(process + "/cmdline"));
    if (!commandLine.open(QIODevice::ReadOnly))
        return Program::Unknown;
    const QByteArray first = commandLine.read(PATH_MAX).split('\0').value(0);
    if (first.isEmpty())
        return Program::Other;
    return QFileInfo(QFile::decodeName(first)).fileName() == ownName ? Program::This : Program::Other;
#else
    Q_UNUSED(pid)
    return Program::Unknown;
#endif
}

// What a lock file says, as QLockFile writes it: process id, program, computer, the computer's
// id and the boot's.
QByteArray lockContents()
{
    return QByteArray::number(QCoreApplication::applicationPid()) + '\n'
           + QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() + '\n'
           + QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n'
           + QSysInfo::bootUniqueId() + '\n';
}

ProfileLock::ReleaseHook releaseHook = nullptr;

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
        why = SystemError::text(errno);
        return Holder::Kept;
    };
    struct stat entry;
    if (::lstat(name.constData(), &entry) != 0) {
        if (errno == ENOENT)
            return Holder::Nobody;
        why = SystemError::text(errno);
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
        if (holder == Holder::Unknown) {
            why = tr("%1, e il sistema non dice se un altro programma lo tiene").arg(SystemError::text(openError));
            return holder;
        }
        if (holder != Holder::Nobody) {
            why = SystemError::text(openError);
            return holder;
        }
        return unlinked();
    }
    struct stat opened;
    if (::fstat(fd, &opened) != 0) {
        why = SystemError::text(errno);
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
        why = SystemError::text(error);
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

int refreshIntervalMs = lockRefreshMs;

} // namespace

// Re-writes the time of change of the held lock file, on a thread of its own: the data folder
// may be a network folder, whose calls can hang for as long as the network does, and nothing
// of the program waits for them but the lock's release, for a bounded while. Only the time
// changes: the content stays, and the system's lock is the one held. The thread works on a
// duplicate of the held file's handle, closed by the thread itself, so that a thread left
// hanging never touches a handle the process has closed and numbered anew.
class ProfileLock::TimeRefresher
{
public:
    TimeRefresher(int handle, int intervalMs)
        : m_state(std::make_shared<State>())
    {
#ifdef Q_OS_UNIX
        const int own = ::fcntl(handle, F_DUPFD_CLOEXEC, 0);
        if (own < 0) {
            qWarning().noquote() << QStringLiteral("Blocco del profilo: l'ora del file non sarà aggiornata (%1)")
                                        .arg(qt_error_string(errno));
            m_state->ended = true;
            return;
        }
        m_thread = std::thread([state = m_state, own, intervalMs] { run(*state, own, intervalMs); });
#else
        Q_UNUSED(handle)
        Q_UNUSED(intervalMs)
        m_state->ended = true;
#endif
    }
    ~TimeRefresher() { stop(0); }
    Q_DISABLE_COPY(TimeRefresher)

    // Stops the refreshes and waits up to waitMs for a refresh under way; one that takes
    // longer is left to end by itself.
    void stop(int waitMs)
    {
        std::unique_lock<std::mutex> lock(m_state->mutex);
        m_state->stopped = true;
        m_state->wake.notify_all();
        const bool ended =
            m_state->wake.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return m_state->ended; });
        lock.unlock();
        if (!m_thread.joinable())
            return;
        if (ended) {
            m_thread.join();
        } else {
            qWarning().noquote() << QStringLiteral("Blocco del profilo: l'aggiornamento dell'ora del file non è "
                                                   "terminato in tempo, lasciato terminare da solo");
            m_thread.detach();
        }
    }

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable wake;
        bool stopped = false;
        bool ended = false;
    };

#ifdef Q_OS_UNIX
    static void run(State &state, int handle, int intervalMs)
    {
#ifdef Q_OS_LINUX
        ::pthread_setname_np(::pthread_self(), "BloccoProfilo");
#endif
        bool told = false;
        std::unique_lock<std::mutex> lock(state.mutex);
        while (!state.wake.wait_for(lock, std::chrono::milliseconds(intervalMs), [&state] { return state.stopped; })) {
            lock.unlock();
            // Now, as the file's own system reckons it.
            if (::futimens(handle, nullptr) == 0) {
                told = false;
            } else if (!told) {
                // Told once until a refresh succeeds again.
                told = true;
                qWarning().noquote() << QStringLiteral("Blocco del profilo: impossibile aggiornare l'ora del file (%1)")
                                            .arg(qt_error_string(errno));
            }
            lock.lock();
        }
        lock.unlock();
        ::close(handle);
        lock.lock();
        state.ended = true;
        state.wake.notify_all();
    }
#endif

    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

ProfileLock::ProfileLock(const QString &dataFolder)
    : m_folder(dataFolder)
{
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
    if (isLocked())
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
        bool exists = false;
        if (makeLock(&exists))
            return acquired();
        if (!exists)
            return Result::Failed;
        m_owner = Owner();
        qint64 pid = 0;
        QString host;
        if (readOwner(&pid, &host)) {
            m_owner.pid = pid;
            m_owner.hostName = host;
            // A lock of this computer is judged here by its boot and its process, whatever name
            // the computer had when it was written.
            const Writer writer = writerOf(filePath());
            m_owner.onThisMachine = writtenOnThisComputer(writer);
            if (!m_owner.onThisMachine) {
                if (writer.machineId == QSysInfo::machineUniqueId()) {
                    qDebug().noquote() << QStringLiteral("Blocco del profilo di un altro computer con l'id di questo "
                                                         "(di un altro avvio, riscritto da meno di due minuti): %1")
                                              .arg(filePath());
                    // A time ahead of this clock stays recent until this clock has passed it too.
                    const qint64 left = writer.writtenMs + liveLockAgeMs - QDateTime::currentMSecsSinceEpoch();
                    m_owner.secondsUntilOld = int(qBound<qint64>(1, (left + 999) / 1000, std::numeric_limits<int>::max()));
                }
                return Result::HeldByAnother; // its computer's system knows whether it runs
            }
        }
        const Takeover takeover = takeAbandonedLock(m_owner.pid);
        switch (takeover) {
        case Takeover::Taken:
            return acquired();
        case Takeover::Failed:
            return Result::Failed;
        case Takeover::HeldByLiveProcess:
        case Takeover::LetGoByLiveCopy: {
            notTakenSince.invalidate();
            if (m_owner.pid <= 0)
                return Result::HeldByAnother;
            m_owner.ending = endingPid() == m_owner.pid;
            const bool predecessor = predecessorPid > 0 && m_owner.pid == predecessorPid;
            // A copy that has let go of its lock without removing it is ending, marked or not
            // (a version that let go first, held up between the two): its file goes within
            // moments. One that stays so is told as it is marked.
            const bool ending = m_owner.ending || takeover == Takeover::LetGoByLiveCopy;
            const int waitMs = predecessor ? waitForPredecessorMs : ending ? waitForEndingMs : 0;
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
    // Its time tells a computer made from the same image that this copy runs.
    m_refresher = std::make_unique<TimeRefresher>(m_handle, refreshIntervalMs);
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
            // The system cannot tell: the live copy that wrote it keeps it, and the removal
            // below says why it is not taken either way.
            if (writerMayRun(path, ownerPid))
                return Takeover::HeldByLiveProcess;
            break;
        case Holder::Nobody: {
            // Nobody holds it, but the copy that wrote it may still run: it let go of the lock
            // and has yet to remove the file. Not abandoned: its removal is still to come, and
            // would take a new owner's file with it. A process that cannot be that copy (this
            // start itself, one started after the file was written, anything after a reboot)
            // keeps nothing.
            const bool running = processRunning(ownerPid);
            const QString notWriter = running ? notItsWriter(path, ownerPid) : QString();
            if (running && notWriter.isEmpty() && programOf(ownerPid) != Program::Other)
                return Takeover::LetGoByLiveCopy;
            if (!notWriter.isEmpty())
                qDebug().noquote() << QStringLiteral("Blocco del profilo non scritto dal processo %1 che nomina (%2): %3")
                                          .arg(ownerPid)
                                          .arg(notWriter, path);
            break;
        }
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
    if (!readOwner(&pid, &host))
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
        if (ownerPid > 0 && writerMayRun(path, ownerPid))
            return Takeover::HeldByLiveProcess;
        // Whether it is held is not known (a process outside this one's sandbox may hold it):
        // it is not taken.
        if (ownerPid > 0) {
            m_error = tr("il file %1 nomina %2, e non si può sapere se il profilo è in uso: %3")
                          .arg(QDir::toNativeSeparators(path), formerOwner(ownerPid, true),
                               reason.isEmpty() ? tr("errore sconosciuto") : reason);
            return Takeover::Failed;
        }
        Q_FALLTHROUGH();
    case Holder::Kept:
        m_error = (ownerPid > 0 ? tr("il file %1 nomina %2, e non si può rimuovere: %3")
                                      .arg(QDir::toNativeSeparators(path), formerOwner(ownerPid, false))
                                : tr("il file %1 non dice quale programma usa il profilo e non si può rimuovere: %2")
                                      .arg(QDir::toNativeSeparators(path)))
                      .arg(reason.isEmpty() ? tr("errore sconosciuto") : reason);
        return Takeover::Failed;
    case Holder::Nobody:
        break;
    }
    if (ownerPid > 0)
        qWarning().noquote() << QStringLiteral("Blocco del profilo del processo %1, che non lo tiene, rimosso: %2")
                                    .arg(ownerPid)
                                    .arg(path);
    else
        qWarning().noquote() << QStringLiteral("Blocco del profilo illeggibile rimosso: %1").arg(path);
    bool exists = false;
    if (makeLock(&exists))
        return Takeover::Taken;
    return exists ? Takeover::NotYet : Takeover::Failed;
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
        if (guard.getLockInfo(&pid, &host, &application) && !writtenOnThisComputer(writerOf(path)))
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
        if (guard.getLockInfo(&pid, &host, &application) && !writtenOnThisComputer(writerOf(guardFilePath())))
            return tr("il file %1 è tenuto dal computer %2").arg(QDir::toNativeSeparators(guardFilePath()), host);
        return tr("il file %1 è tenuto da un altro programma").arg(QDir::toNativeSeparators(guardFilePath()));
    }
    if (m_owner.pid > 0)
        return tr("il file %1 nomina %2, e non si è potuto rimuovere")
            .arg(QDir::toNativeSeparators(filePath()), formerOwner(m_owner.pid, false));
    return tr("il file %1 non dice quale programma usa il profilo e non si è potuto rimuovere")
        .arg(QDir::toNativeSeparators(filePath()));
}

bool ProfileLock::makeLock(bool *exists)
{
    *exists = false;
    const QString path = filePath();
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(path);
    const int handle = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (handle < 0) {
        const int error = errno;
        if (error == EEXIST) {
            *exists = true;
            return false;
        }
        m_error = tr("impossibile creare il file %1: %2").arg(QDir::toNativeSeparators(path), SystemError::text(error));
        return false;
    }
    // Held before its line is written: a file that names its owner is a held one, and an empty
    // one is looked at again (a copy that is starting).
    if (::flock(handle, LOCK_EX | LOCK_NB) != 0)
        qWarning().noquote() << QStringLiteral("Blocco del profilo senza il blocco del sistema (%1): %2")
                                    .arg(qt_error_string(errno), path);
    const QByteArray line = lockContents();
    qint64 written = 0;
    int error = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(handle, line.constData() + written, size_t(line.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        written += n;
    }
    if (written < line.size()) {
        // A full disk: the file goes, still held here, as a line that names nobody.
        ::unlink(name.constData());
        ::close(handle);
        m_error = tr("impossibile creare il file %1: %2").arg(QDir::toNativeSeparators(path), SystemError::text(error));
        return false;
    }
    ::fdatasync(handle);
    m_handle = handle;
    return true;
#else
    m_error = tr("impossibile creare il file %1: %2").arg(QDir::toNativeSeparators(path), tr("errore sconosciuto"));
    return false;
#endif
}

bool ProfileLock::readOwner(qint64 *pid, QString *host) const
{
    QString application;
    return QLockFile(filePath()).getLockInfo(pid, host, &application);
}

void ProfileLock::setReleaseHook(ReleaseHook hook)
{
    releaseHook = hook;
}

void ProfileLock::setRefreshInterval(int ms)
{
    refreshIntervalMs = ms > 0 ? ms : lockRefreshMs;
}

void ProfileLock::release()
{
    if (!isLocked())
        return;
    // Stopped before the lock goes: a refresh afterwards would touch a file no longer held.
    if (m_refresher) {
        m_refresher->stop(refresherStopWaitMs);
        m_refresher.reset();
    }
#ifdef Q_OS_UNIX
    // The file goes while it is still held: a start meanwhile finds it held by this copy, or
    // gone. Every remover holds a lock file before removing it, so the file by this name is
    // still the one held here.
    const QByteArray name = QFile::encodeName(filePath());
    struct stat held;
    struct stat named;
    if (::fstat(m_handle, &held) == 0 && ::lstat(name.constData(), &named) == 0 && sameFile(held, named)) {
        if (::unlink(name.constData()) != 0)
            qWarning().noquote() << QStringLiteral("Blocco del profilo non rimosso: %1: %2")
                                        .arg(filePath(), qt_error_string(errno));
    } else {
        qWarning().noquote() << QStringLiteral("Blocco del profilo non più al suo posto: %1").arg(filePath());
    }
    if (releaseHook)
        releaseHook();
    ::close(m_handle);
#endif
    m_handle = -1;
    // After the lock, so that a start meanwhile never finds this copy's lock without its mark.
    if (endingPid() == QCoreApplication::applicationPid())
        QFile::remove(endingFilePath());
}

void ProfileLock::markEnding()
{
    if (!isLocked())
        return;
    // Whole or not at all, under its name; not synced to the disk, which may keep the end
    // waiting on a busy machine: a mark that a power cut loses or leaves behind names a
    // process that no longer holds the lock, and counts for nothing.
    const QString mark = endingFilePath();
    QFile file(mark + QStringLiteral(".%1").arg(QCoreApplication::applicationPid()));
    const QByteArray line = QByteArray::number(QCoreApplication::applicationPid()) + '\n';
    QString error;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(line) != line.size() || !file.flush())
        error = file.errorString();
    file.close();
    if (error.isEmpty() && std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(mark).constData()) == 0)
        return;
    if (error.isEmpty())
        error = qt_error_string(errno);
    file.remove();
    // The start meanwhile says the program is open, as before.
    qWarning().noquote() << QStringLiteral("Chiusura del programma non segnata in %1: %2").arg(mark, error);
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
    return m_handle >= 0;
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
    errno = 0;
    if (!probe.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return SystemError::reasonOf(probe, errno);
    // A short write gives no reason; the next one does.
    const QByteArray bytes(256, 'x');
    qint64 written = 0;
    int error = 0;
    while (written < bytes.size()) {
        errno = 0;
        const qint64 n = probe.write(bytes.constData() + written, bytes.size() - written);
        if (n <= 0) {
            error = errno;
            break;
        }
        written += n;
    }
    if (written < bytes.size())
        reason = SystemError::reasonOf(probe, error);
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
