#include "profilelock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QScopeGuard>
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
// The line after QLockFile's five by which a lock says that its writer re-writes its time while
// it runs; earlier versions of the program, and QLockFile, read the five and leave it.
const char refreshedLine[] = "refreshed";

// A process that started more than this after a lock file was written is not the copy that
// wrote it: the margin covers the coarse times of some file systems and the clock's ticks.
constexpr qint64 startedAfterMarginMs = 2000;
// A lock file that names no owner: how long one may have been so before it counts as
// damaged. How often a lock that cannot be taken yet is looked at, and for how long at most
// when no live process is known to hold it.
constexpr qint64 unreadableLockGraceMs = 2000;
constexpr int lockRetryMs = 50;
constexpr qint64 takeoverWaitMs = 10000;
// The guard of a removal is made and given its remover's line at once: one that has named
// nobody for this long was left by a remover that no longer runs.
constexpr int abandonedGuardMs = 1000;
// A running copy re-writes the time of change of its lock this often. A lock written elsewhere
// is watched for two re-writes and a margin (a busy machine, a slow network folder, the coarse
// times of some file systems), and looked at this often meanwhile.
constexpr int lockRefreshMs = 30000;
constexpr int watchMarginMs = 5000;
constexpr int watchLookMs = 250;
// How often the thread that keeps a lock wakes to see whether a re-write is due: after a pause
// of the computer it checks the lock within this while.
constexpr int keeperWakeMs = 1000;
// How long the release waits for a re-write under way (a network folder that hangs).
constexpr int keeperStopWaitMs = 500;
// Earlier versions: a lock of this computer's id and another boot re-written within this while
// was a live copy's on a computer made from the same image.
constexpr qint64 earlierVersionsLiveLockAgeMs = 120000;

int refreshIntervalMs = lockRefreshMs;
int watchLengthMs = 0; // 0: two re-writes and the margin

int watchMs()
{
    return watchLengthMs > 0 ? watchLengthMs : 2 * refreshIntervalMs + watchMarginMs;
}

QString tr(const char *text)
{
    return QCoreApplication::translate("ProfileLock", text);
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// How long ago the file at path was changed, by this computer's clock; a missing or invalid
// time counts as long ago (a link to nothing has none). Only for a file just made here: one that
// names nobody yet may be a starting copy's.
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

// Milliseconds on a clock that goes on while the computer sleeps or the process is stopped.
qint64 awakeOrAsleepMs()
{
#ifdef Q_OS_LINUX
    struct timespec now;
    if (::clock_gettime(CLOCK_BOOTTIME, &now) == 0)
        return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
#endif
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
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

// How long ago a file was changed, by its own record (see ageMs above).
qint64 ageMs(const struct stat &entry)
{
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return qAbs(qint64(now.tv_sec - entry.st_mtim.tv_sec) * 1000 + (now.tv_nsec - entry.st_mtim.tv_nsec) / 1000000);
}

// What the open file holds from its start (as much as a lock's lines take); false when it
// cannot be read.
bool readHeld(int handle, QByteArray *bytes)
{
    char buffer[4096];
    ssize_t n;
    do {
        n = ::pread(handle, buffer, sizeof buffer, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return false;
    *bytes = QByteArray(buffer, int(n));
    return true;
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
// say; whether it re-writes the file while it runs (the line after those); and when the file
// was written (0: unknown).
struct Writer
{
    QString host;
    QByteArray machineId;
    QByteArray bootId;
    bool refreshes = false;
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
    writer.refreshes = lines.value(5).trimmed() == refreshedLine;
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

enum class Where {
    Here,     // this computer, in this boot: the system's lock on the file and its process tell
    Watched,  // elsewhere: whether its writer still re-writes it tells
    LeftToIt, // another computer's, of an earlier version: that computer's system tells
};

// Where the lock file (or the guard of its removal) was written, and so what tells whether its
// writer lives. The computer's id decides where the file gives one, not its name: the computer
// may have been renamed since (a laptop named by the network it joins, a new name given at a
// reinstall), and two computers may carry one name. A file of this computer's id and of another
// boot was written by a computer made from the same image, or by this one before it restarted:
// only its writer's re-writes tell the two apart, as for another computer's file. A guard is
// never held for more than a moment by any version, so one written elsewhere is watched too.
// A lock of an earlier version, which does not say that it is re-written, is judged as that
// version judged it: another computer's is left to it; one of this id and another boot is a
// live clone's while it was written less than two minutes ago by this computer's clock (or
// ahead of it), and was left by an earlier boot once older. A file without the computer's id
// (an older writer's) is judged by the name; one that names no computer at all is this one's.
Where whereWritten(const Writer &writer, bool guard)
{
    const QByteArray ours = QSysInfo::machineUniqueId();
    if (writer.machineId.isEmpty() || ours.isEmpty()) {
        if (writer.host.isEmpty() || writer.host == QSysInfo::machineHostName())
            return Where::Here;
        return writer.refreshes || guard ? Where::Watched : Where::LeftToIt;
    }
    if (writer.machineId == ours && !ofAnotherBoot(writer))
        return Where::Here;
    if (writer.refreshes || guard)
        return Where::Watched;
    if (writer.machineId != ours)
        return Where::LeftToIt;
    const bool recent = writer.writtenMs > 0
                        && QDateTime::currentMSecsSinceEpoch() - writer.writtenMs < earlierVersionsLiveLockAgeMs;
    return recent ? Where::LeftToIt : Where::Here;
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
    const Writer writer = writerOf(path);
    if (writer.machineId == QSysInfo::machineUniqueId() && ofAnotherBoot(writer))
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

// What a lock file (or its guard) says, as QLockFile writes it: process id, program, computer,
// the computer's id and the boot's; a lock also says that it is re-written.
QByteArray lockContents(bool refreshed)
{
    QByteArray lines = QByteArray::number(QCoreApplication::applicationPid()) + '\n'
                       + QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() + '\n'
                       + QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n'
                       + QSysInfo::bootUniqueId() + '\n';
    if (refreshed)
        lines += QByteArray(refreshedLine) + '\n';
    return lines;
}

// Makes the file at path as a new file, held with the system's lock and with lines; its handle,
// or -1 with *error (*exists: another file is there).
int makeLockFile(const QString &path, const QByteArray &lines, bool *exists, int *error)
{
    *exists = false;
    *error = 0;
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(path);
    const int handle = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (handle < 0) {
        *error = errno;
        *exists = *error == EEXIST;
        return -1;
    }
    // Held before its lines are written: a file that names its owner is a held one, and an
    // empty one is looked at again (a copy that is starting).
    if (::flock(handle, LOCK_EX | LOCK_NB) != 0)
        qWarning().noquote() << QStringLiteral("Blocco senza il blocco del sistema (%1): %2")
                                    .arg(qt_error_string(errno), path);
    qint64 written = 0;
    while (written < lines.size()) {
        const ssize_t n = ::write(handle, lines.constData() + written, size_t(lines.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = n < 0 ? errno : ENOSPC;
            break;
        }
        written += n;
    }
    if (written < lines.size()) {
        // A full disk: the file goes, still held here, as a line that names nobody.
        ::unlink(name.constData());
        ::close(handle);
        return -1;
    }
    ::fdatasync(handle);
    return handle;
#else
    Q_UNUSED(path)
    Q_UNUSED(lines)
    *error = ENOSYS;
    return -1;
#endif
}

ProfileLock::ReleaseHook releaseHook = nullptr;

// The loss of the lock this process held last, for every thread of the program.
struct ProcessLoss
{
    std::mutex mutex;
    bool lost = false;
    ProfileLock::Loss loss;
};

ProcessLoss &processLoss()
{
    static ProcessLoss loss;
    return loss;
}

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

// A file as a watch compares it: which file is at path (device and number), its size, its
// times of change and its lines. Empty when there is none; the system's error when it cannot
// be looked at.
QByteArray fingerprint(const QString &path)
{
#ifdef Q_OS_UNIX
    struct stat entry;
    if (::lstat(QFile::encodeName(path).constData(), &entry) != 0)
        return errno == ENOENT ? QByteArray() : QByteArray("?") + QByteArray::number(errno);
    QByteArray state;
    for (const qint64 field : {qint64(entry.st_dev), qint64(entry.st_ino), qint64(entry.st_size),
                               qint64(entry.st_mtim.tv_sec), qint64(entry.st_mtim.tv_nsec),
                               qint64(entry.st_ctim.tv_sec), qint64(entry.st_ctim.tv_nsec)})
        state += QByteArray::number(field) + ' ';
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        state += '\n' + file.read(4096);
    return state;
#else
    return present(path) ? QByteArray("?") : QByteArray();
#endif
}

bool pauseFor(const ProfileLock::Pause &pause, const ProfileLock::Waiting &waiting, int ms)
{
    if (pause)
        return pause(waiting, ms);
    QThread::msleep(ulong(ms));
    return true;
}

} // namespace

enum class ProfileLock::Watched {
    Moved,     // a live copy re-writes it
    Gone,      // let go meanwhile
    Still,     // left behind
    Cancelled, // the caller gave up the wait
};

// Keeps the held lock, on a thread of its own: the data folder may be a network folder, whose
// calls can hang for as long as the network does, and nothing of the program waits for them
// but the lock's release, for a bounded while. At every re-write interval, by a clock that goes
// on while the computer sleeps (so first of all when it wakes from a pause), it checks that the
// file at the lock's path is still the one held, with the lines written, and only then re-writes
// its time (only the time: the lines and the system's lock stay as they are). A file that is
// not (removed, or another copy's in its place), or checks and re-writes that have failed for
// as long as a watch lasts, lose the lock: the thread reports it once and touches nothing more.
// It works on a duplicate of the held file's handle, closed by the thread itself, so that a
// thread left hanging never touches a handle the process has closed and numbered anew.
class ProfileLock::Keeper
{
public:
    using LostHandler = std::function<void(const Loss &)>;

    Keeper(int handle, const QString &path, const QByteArray &lines, LostHandler lostHandler)
        : m_state(std::make_shared<State>())
    {
#ifdef Q_OS_UNIX
        const int own = ::fcntl(handle, F_DUPFD_CLOEXEC, 0);
        if (own < 0) {
            qWarning().noquote() << QStringLiteral("Blocco del profilo: il file non sarà controllato né aggiornato (%1)")
                                        .arg(qt_error_string(errno));
            m_state->ended = true;
            return;
        }
        m_thread = std::thread([state = m_state, own, path, lines, interval = refreshIntervalMs, keptFor = watchMs(),
                                lostHandler = std::move(lostHandler)] {
            run(*state, own, path, lines, interval, keptFor, lostHandler);
        });
#else
        Q_UNUSED(handle)
        Q_UNUSED(path)
        Q_UNUSED(lines)
        Q_UNUSED(lostHandler)
        m_state->ended = true;
#endif
    }
    ~Keeper() { stop(0); }
    Q_DISABLE_COPY(Keeper)

    // Stops the checks and waits up to waitMs for one under way; one that takes longer is left
    // to end by itself, and reports nothing any more.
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
            qWarning().noquote() << QStringLiteral("Blocco del profilo: il controllo del file non è terminato in "
                                                   "tempo, lasciato terminare da solo");
            m_thread.detach();
        }
    }

    bool lost() const
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->lost;
    }

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable wake;
        bool stopped = false;
        bool ended = false;
        bool lost = false;
    };

    enum class Check { Own, NotOwn, Failed };

#ifdef Q_OS_UNIX
    // Whether the file at path is still the one held (handle), with its lines; *loss when it is
    // not, *failure when that cannot be told.
    static Check check(int handle, const QString &path, const QByteArray &lines, Loss *loss, QString *failure)
    {
        const QByteArray name = QFile::encodeName(path);
        struct stat held;
        struct stat named;
        if (::fstat(handle, &held) != 0) {
            *failure = SystemError::text(errno);
            return Check::Failed;
        }
        if (::lstat(name.constData(), &named) != 0) {
            const int error = errno;
            // Removed from a folder still there: a start may take the profile at once. Its folder
            // gone too (a network folder out of reach) is a failure, which may pass.
            if (error == ENOENT && QFileInfo(QFileInfo(path).absolutePath()).isDir()) {
                loss->reason = tr("il file %1 è stato eliminato").arg(native(path));
                return Check::NotOwn;
            }
            *failure = SystemError::text(error);
            return Check::Failed;
        }
        QByteArray content;
        if (sameFile(held, named)) {
            if (!readHeld(handle, &content)) {
                *failure = SystemError::text(errno);
                return Check::Failed;
            }
            if (content == lines)
                return Check::Own;
        } else {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                content = file.read(4096);
        }
        // Another copy's lock in its place, or written over it: the computer it names.
        const QList<QByteArray> theirs = content.split('\n');
        bool names = false;
        theirs.value(0).trimmed().toLongLong(&names);
        loss->hostName = names ? QString::fromUtf8(theirs.value(2).trimmed()) : QString();
        if (loss->hostName.isEmpty())
            loss->reason = tr("il file %1 è stato sostituito da un altro programma").arg(native(path));
        return Check::NotOwn;
    }

    static void run(State &state, int handle, const QString &path, const QByteArray &lines, int intervalMs,
                    int keptForMs, const LostHandler &lostHandler)
    {
#ifdef Q_OS_LINUX
        ::pthread_setname_np(::pthread_self(), "BloccoProfilo");
#endif
        const int wakeMs = std::min(intervalMs, keeperWakeMs);
        qint64 lastLook = awakeOrAsleepMs();
        qint64 failingSince = -1;
        QString told; // the failure told in the log, until a check succeeds again
        std::unique_lock<std::mutex> lock(state.mutex);
        while (!state.wake.wait_for(lock, std::chrono::milliseconds(wakeMs), [&state] { return state.stopped; })) {
            const qint64 now = awakeOrAsleepMs();
            if (now - lastLook < intervalMs)
                continue;
            if (now - lastLook > intervalMs + 2 * wakeMs)
                qDebug().noquote() << QStringLiteral("Blocco del profilo non controllato da %1 s (computer sospeso o "
                                                     "programma fermo): controllo del file")
                                          .arg((now - lastLook) / 1000);
            lastLook = now;
            lock.unlock();
            Loss loss;
            QString failure;
            Check result = check(handle, path, lines, &loss, &failure);
            // Now, as the file's own system reckons it.
            if (result == Check::Own && ::futimens(handle, nullptr) != 0) {
                failure = SystemError::text(errno);
                result = Check::Failed;
            }
            if (result == Check::Own) {
                failingSince = -1;
                told.clear();
            } else if (result == Check::Failed) {
                const qint64 failedAt = awakeOrAsleepMs();
                if (failingSince < 0)
                    failingSince = failedAt;
                if (failure != told) {
                    told = failure;
                    qWarning().noquote() << QStringLiteral("Blocco del profilo: impossibile controllare e aggiornare il "
                                                           "file %1 (%2)")
                                                .arg(path, failure);
                }
                // Out of reach for as long as a watch lasts: another copy may have taken the
                // profile meanwhile, and this one cannot tell.
                if (failedAt - failingSince > keptForMs) {
                    loss.reason = tr("impossibile controllare e aggiornare il file %1: %2").arg(native(path), failure);
                    result = Check::NotOwn;
                }
            }
            lock.lock();
            if (result == Check::NotOwn && !state.stopped) {
                state.lost = true;
                qWarning().noquote() << QStringLiteral("Blocco del profilo perso: %1").arg(loss.text());
                lostHandler(loss);
                break;
            }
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

QString ProfileLock::Loss::text() const
{
    if (!hostName.isEmpty())
        return tr("il profilo è ora in uso sul computer %1").arg(hostName);
    return tr("il profilo non è più riservato a questo programma: %1").arg(reason);
}

ProfileLock::ProfileLock(const QString &dataFolder)
    : m_folder(dataFolder)
{
    qRegisterMetaType<ProfileLock::Loss>();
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

ProfileLock::Result ProfileLock::acquire(qint64 predecessorPid, int waitForPredecessorMs, int waitForEndingMs,
                                         const Pause &pause)
{
    m_error.clear();
    m_owner = Owner();
    if (isLocked())
        return Result::Acquired;
    if (!QDir().mkpath(m_folder)) {
        m_error = tr("impossibile creare la cartella %1").arg(native(m_folder));
        return Result::Failed;
    }

    // Since the lock was first found held by the predecessor or by a copy that is ending.
    QElapsedTimer waitedForOwner;
    // Since the lock, held by no live process known, could first not be taken.
    QElapsedTimer notTakenSince;
    // A lock written elsewhere as a watch saw it stay: not watched again while it is so.
    QByteArray leftBehind;
    forever {
        bool exists = false;
        if (makeLock(&exists))
            return acquired();
        if (!exists)
            return Result::Failed;

        // Who holds it.
        m_owner = Owner();
        qint64 pid = 0;
        QString host;
        const QByteArray *watched = nullptr;
        if (readOwner(&pid, &host)) {
            m_owner.pid = pid;
            m_owner.hostName = host;
            switch (whereWritten(writerOf(filePath()), false)) {
            case Where::Here:
                break;
            case Where::LeftToIt:
                m_owner.onThisMachine = false;
                qDebug().noquote() << QStringLiteral("Blocco del profilo del computer %1, di una versione precedente: "
                                                     "lasciato a quel computer: %2")
                                          .arg(host, filePath());
                return Result::HeldByAnother;
            case Where::Watched:
                m_owner.onThisMachine = false;
                if (leftBehind.isEmpty() || fingerprint(filePath()) != leftBehind) {
                    switch (watch(filePath(), host, pause, &leftBehind)) {
                    case Watched::Cancelled:
                        return Result::Cancelled;
                    case Watched::Moved:
                        qDebug().noquote() << QStringLiteral("Blocco del profilo riscritto dal computer %1: %2")
                                                  .arg(host, filePath());
                        return Result::HeldByAnother;
                    case Watched::Gone:
                        continue; // let go meanwhile: the next attempt takes it
                    case Watched::Still:
                        break;
                    }
                }
                watched = &leftBehind;
                break;
            }
        }

        const Takeover takeover = takeAbandonedLock(m_owner.pid, watched);
        Waiting waiting;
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
            waiting = {predecessor ? Wait::Predecessor : Wait::Ending, m_owner.hostName, waitedForOwner.elapsed(),
                       waitMs};
            break;
        }
        case Takeover::GuardElsewhere: {
            // Another computer's remover (or this one's before it restarted) holds the guard: it
            // lets it go within moments, or left it behind.
            const QString guard = guardFilePath();
            QByteArray left;
            const Watched seen = watch(guard, writerOf(guard).host, pause, &left);
            if (seen == Watched::Cancelled)
                return Result::Cancelled;
            if (seen == Watched::Still) {
                if (fingerprint(guard) == left && lockHolder(guard, true, abandonedGuardMs) == Holder::Nobody)
                    qWarning().noquote() << QStringLiteral("Blocco di rimozione lasciato da un altro computer "
                                                           "rimosso: %1")
                                                .arg(guard);
                notTakenSince.invalidate();
                continue;
            }
            // A live remover: looked at again for a while, as any removal under way.
            Q_FALLTHROUGH();
        }
        case Takeover::NotYet:
            if (!notTakenSince.isValid()) {
                notTakenSince.start();
            } else if (notTakenSince.hasExpired(takeoverWaitMs)) {
                m_error = notTakenReason();
                return Result::Failed;
            }
            waiting = {Wait::Moment, m_owner.hostName, notTakenSince.elapsed(), takeoverWaitMs};
            break;
        }
        if (!pauseFor(pause, waiting, lockRetryMs))
            return Result::Cancelled;
    }
}

ProfileLock::Watched ProfileLock::watch(const QString &path, const QString &hostName, const Pause &pause,
                                        QByteArray *left) const
{
    const QByteArray first = fingerprint(path);
    if (first.isEmpty())
        return Watched::Gone;
    qDebug().noquote() << QStringLiteral("%1, del computer %2: controllo se il programma che lo ha scritto è ancora "
                                         "aperto")
                              .arg(path, hostName);
    const qint64 lengthMs = watchMs();
    QElapsedTimer watching;
    watching.start();
    while (!watching.hasExpired(lengthMs)) {
        const Waiting waiting{Wait::Watch, hostName, watching.elapsed(), lengthMs};
        if (!pauseFor(pause, waiting, int(qBound<qint64>(1, lengthMs - watching.elapsed(), watchLookMs))))
            return Watched::Cancelled;
        const QByteArray now = fingerprint(path);
        if (now.isEmpty())
            return Watched::Gone;
        if (now != first)
            return Watched::Moved;
    }
    *left = first;
    return Watched::Still;
}

ProfileLock::Result ProfileLock::acquired()
{
    // A mark beside the lock is a former owner's, who ended without letting it go.
    QFile::remove(endingFilePath());
    m_owner = Owner();
    m_lost = false;
    {
        std::lock_guard<std::mutex> lock(processLoss().mutex);
        processLoss().lost = false;
        processLoss().loss = Loss();
    }
    // Its re-writes tell a copy elsewhere that this one runs; its checks, that it still does.
    m_keeper = std::make_unique<Keeper>(m_handle, filePath(), m_lines, [this](const Loss &loss) {
        {
            std::lock_guard<std::mutex> lock(processLoss().mutex);
            processLoss().lost = true;
            processLoss().loss = loss;
        }
        emit lost(loss);
    });
    return Result::Acquired;
}

ProfileLock::Takeover ProfileLock::takeAbandonedLock(qint64 ownerPid, const QByteArray *watched)
{
    const QString path = filePath();
    if (!present(path))
        return Takeover::NotYet; // let go meanwhile: the next attempt takes it
    if (ownerPid > 0) {
        // Qt removes the lock of an owner that no longer runs only when it can open the file for
        // writing (not another user's) and its guard is free. The process a lock written
        // elsewhere names says nothing here.
        switch (lockHolder(path, false, unreadableLockGraceMs)) {
        case Holder::LiveProcess:
            return Takeover::HeldByLiveProcess;
        case Holder::Starting:
            return Takeover::NotYet;
        case Holder::Unknown:
            // The system cannot tell: the live copy that wrote it keeps it, and the removal
            // below says why it is not taken either way.
            if (!watched && writerMayRun(path, ownerPid))
                return Takeover::HeldByLiveProcess;
            break;
        case Holder::Nobody: {
            if (watched)
                break;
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
    // the second one finds the first one's lock, readable.
    int guard = -1;
    const Takeover guarded = takeGuard(&guard);
    if (guarded != Takeover::Taken)
        return guarded;
    const auto letGo = qScopeGuard([this, guard] { letGoOfGuard(guard); });
    qint64 pid = 0;
    QString host;
    if (!readOwner(&pid, &host))
        pid = 0;
    // Another copy took the profile meanwhile, or the lock watched moved since.
    if (!present(path) || pid != ownerPid || (pid == 0 && ageMs(path) < unreadableLockGraceMs)
        || (watched && fingerprint(path) != *watched))
        return Takeover::NotYet;

    // The removal takes the file's own lock first: a live owner's lock is never removed.
    QString reason;
    switch (lockHolder(path, true, unreadableLockGraceMs, &reason)) {
    case Holder::LiveProcess:
        return Takeover::HeldByLiveProcess;
    case Holder::Starting:
        return Takeover::NotYet;
    case Holder::Unknown:
        if (ownerPid > 0 && !watched && writerMayRun(path, ownerPid))
            return Takeover::HeldByLiveProcess;
        // Whether it is held is not known (a process outside this one's sandbox may hold it):
        // it is not taken.
        if (ownerPid > 0) {
            m_error = tr("il file %1 nomina %2, e non si può sapere se il profilo è in uso: %3")
                          .arg(native(path), formerOwner(ownerPid, true),
                               reason.isEmpty() ? tr("errore sconosciuto") : reason);
            return Takeover::Failed;
        }
        Q_FALLTHROUGH();
    case Holder::Kept:
        m_error = (ownerPid > 0 ? tr("il file %1 nomina %2, e non si può rimuovere: %3")
                                      .arg(native(path), formerOwner(ownerPid, false))
                                : tr("il file %1 non dice quale programma usa il profilo e non si può rimuovere: %2")
                                      .arg(native(path)))
                      .arg(reason.isEmpty() ? tr("errore sconosciuto") : reason);
        return Takeover::Failed;
    case Holder::Nobody:
        break;
    }
    if (watched)
        qWarning().noquote() << QStringLiteral("Blocco del profilo del computer %1, non più riscritto, rimosso: %2")
                                    .arg(host, path);
    else if (ownerPid > 0)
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

ProfileLock::Takeover ProfileLock::takeGuard(int *guard)
{
    const QString path = guardFilePath();
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool exists = false;
        int error = 0;
        *guard = makeLockFile(path, lockContents(false), &exists, &error);
        if (*guard >= 0)
            return Takeover::Taken;
        if (!exists) {
            m_error = tr("impossibile creare il file %1: %2").arg(native(path), SystemError::text(error));
            return Takeover::Failed;
        }
        if (attempt > 0)
            break;
        // One written elsewhere is watched first. One of this computer's is removed when no live
        // process holds it: its remover locks it before writing its line, so only one that has
        // named nobody for a moment may be left alone a while longer.
        qint64 pid = 0;
        QString host;
        QString application;
        if (QLockFile(path).getLockInfo(&pid, &host, &application)
            && whereWritten(writerOf(path), true) == Where::Watched)
            return Takeover::GuardElsewhere;
        QString reason;
        switch (lockHolder(path, true, abandonedGuardMs, &reason)) {
        case Holder::LiveProcess:
        case Holder::Starting:
            return Takeover::NotYet;
        case Holder::Unknown:
        case Holder::Kept:
            m_error = tr("il file %1 non si può rimuovere: %2")
                          .arg(native(path), reason.isEmpty() ? tr("errore sconosciuto") : reason);
            return Takeover::Failed;
        case Holder::Nobody:
            qWarning().noquote() << QStringLiteral("Blocco di rimozione abbandonato rimosso: %1").arg(path);
            break;
        }
    }
    return Takeover::NotYet;
}

void ProfileLock::letGoOfGuard(int guard) const
{
#ifdef Q_OS_UNIX
    // Removed while still held, as the lock is.
    const QByteArray name = QFile::encodeName(guardFilePath());
    struct stat held;
    struct stat named;
    if (::fstat(guard, &held) == 0 && ::lstat(name.constData(), &named) == 0 && sameFile(held, named))
        ::unlink(name.constData());
    ::close(guard);
#else
    Q_UNUSED(guard)
#endif
}

QString ProfileLock::notTakenReason() const
{
    // A guard still there is held by a live remover (or one of another computer's): one left
    // behind would have gone.
    const QString guard = guardFilePath();
    qint64 pid = 0;
    QString host;
    QString application;
    if (present(guard)) {
        if (QLockFile(guard).getLockInfo(&pid, &host, &application)
            && whereWritten(writerOf(guard), true) == Where::Watched)
            return tr("il file %1 è tenuto dal computer %2").arg(native(guard), host);
        return tr("il file %1 è tenuto da un altro programma").arg(native(guard));
    }
    if (m_owner.pid > 0)
        return tr("il file %1 nomina %2, e non si è potuto rimuovere")
            .arg(native(filePath()), formerOwner(m_owner.pid, false));
    return tr("il file %1 non dice quale programma usa il profilo e non si è potuto rimuovere").arg(native(filePath()));
}

bool ProfileLock::makeLock(bool *exists)
{
    const QByteArray lines = lockContents(true);
    int error = 0;
    const int handle = makeLockFile(filePath(), lines, exists, &error);
    if (handle < 0) {
        if (!*exists)
            m_error = tr("impossibile creare il file %1: %2").arg(native(filePath()), SystemError::text(error));
        return false;
    }
    m_handle = handle;
    m_lines = lines;
    return true;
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

void ProfileLock::setWatchLength(int ms)
{
    watchLengthMs = ms > 0 ? ms : 0;
}

void ProfileLock::release()
{
    if (!isLocked())
        return;
    // Stopped before the lock goes: a re-write afterwards would touch a file no longer held.
    if (m_keeper) {
        m_keeper->stop(keeperStopWaitMs);
        m_lost = m_keeper->lost();
        m_keeper.reset();
    }
    bool own = !m_lost;
#ifdef Q_OS_UNIX
    // The file goes while it is still held: a start meanwhile finds it held by this copy, or
    // gone. Only the file held here, with this copy's lines: one that another copy made in its
    // place (a computer that took the profile while this one slept) stays as it is.
    const QByteArray name = QFile::encodeName(filePath());
    struct stat held;
    struct stat named;
    QByteArray lines;
    own = own && ::fstat(m_handle, &held) == 0 && ::lstat(name.constData(), &named) == 0 && sameFile(held, named)
          && readHeld(m_handle, &lines) && lines == m_lines;
    if (!own)
        qWarning().noquote() << QStringLiteral("Blocco del profilo non più di questo programma, lasciato com'è: %1")
                                    .arg(filePath());
    else if (::unlink(name.constData()) != 0)
        qWarning().noquote() << QStringLiteral("Blocco del profilo non rimosso: %1: %2").arg(filePath(), qt_error_string(errno));
    if (releaseHook)
        releaseHook();
    ::close(m_handle);
#endif
    m_handle = -1;
    // After the lock, so that a start meanwhile never finds this copy's lock without its mark.
    if (own && endingPid() == QCoreApplication::applicationPid())
        QFile::remove(endingFilePath());
}

void ProfileLock::markEnding()
{
    if (!isLocked() || isLost())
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

bool ProfileLock::isLost() const
{
    return m_lost || (m_keeper && m_keeper->lost());
}

ProfileLock::Owner ProfileLock::owner() const
{
    return m_owner;
}

QString ProfileLock::errorString() const
{
    return m_error;
}

bool ProfileLock::profileLost(Loss *loss)
{
    std::lock_guard<std::mutex> lock(processLoss().mutex);
    if (loss && processLoss().lost)
        *loss = processLoss().loss;
    return processLoss().lost;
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
