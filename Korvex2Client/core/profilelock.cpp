#include "profilelock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSysInfo>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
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

// How often a lock that cannot be taken yet is looked at, and for how long at most when no live
// process is known to hold it.
constexpr int lockRetryMs = 50;
constexpr qint64 takeoverWaitMs = 10000;
// A file that names nobody is watched this long before it counts as left damaged (a power cut,
// a disk fault): a copy that is starting writes its lines into the file it made within moments.
// A guard of a removal is made and given its remover's line at once.
constexpr int unnamedLockWatchMs = 2000;
constexpr int unnamedGuardWatchMs = 1000;
// A running copy re-writes the time of change of its lock this often. A lock written elsewhere
// is watched for two re-writes and a margin (a busy machine, a slow network folder, the coarse
// times of some file systems), and looked at this often meanwhile.
constexpr int lockRefreshMs = 30000;
constexpr int watchMarginMs = 5000;
constexpr int watchLookMs = 250;
// How often the thread that keeps a lock wakes, at most: a wake long after the one before (a
// computer that slept, a process that was stopped) is followed by a look at the lock at once.
constexpr int keeperWakeMs = 1000;
// Earlier versions: a lock of this computer's id and another boot re-written within this while
// was a live copy's on a computer made from the same image.
constexpr qint64 earlierVersionsLiveLockAgeMs = 120000;

int refreshIntervalMs = lockRefreshMs;
int watchLengthMs = 0; // 0: two re-writes and the margin

int watchMs()
{
    return watchLengthMs > 0 ? watchLengthMs : 2 * refreshIntervalMs + watchMarginMs;
}

// The computer this process reaches profiles from, as its locks name it.
struct Computer
{
    QString host;
    QByteArray machineId;
    QByteArray bootId;
    // The tests' other computer over a network folder (see ProfileLock::setOtherComputer).
    bool remote = false;
};

Computer otherComputer;
// The tests' boot of this computer other than the one the system names (see
// ProfileLock::setAnotherBoot); empty: the system's.
QByteArray anotherBootId;

Computer thisComputer()
{
    if (otherComputer.remote)
        return otherComputer;
    return {QSysInfo::machineHostName(), QSysInfo::machineUniqueId(),
            anotherBootId.isEmpty() ? QSysInfo::bootUniqueId() : anotherBootId, false};
}

QString tr(const char *text)
{
    return QCoreApplication::translate("ProfileLock", text);
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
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

// The held file's own record; false with errno set when it cannot be had. Seen as the tests'
// other computer sees it over a network folder, a held file no longer at any path reads as a
// stale handle.
bool heldFile(int handle, struct stat *entry)
{
    if (::fstat(handle, entry) != 0)
        return false;
    if (otherComputer.remote && entry->st_nlink == 0) {
        errno = ESTALE;
        return false;
    }
    return true;
}

// What the open file holds from its start (as much as a lock's lines take); false when it
// cannot be read.
bool readFrom(int handle, QByteArray *bytes)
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

// Whether the live process pid runs this program: the same executable, or one of the same name
// (another installation, or the file an update replaced). Another user's process, whose
// executable may not be read, is known by the first word of its command line. Unknown counts
// as this program.
bool runsThisProgram(qint64 pid)
{
#ifdef Q_OS_LINUX
    const QByteArray process = "/proc/" + QByteArray::number(pid);
    struct stat theirs;
    struct stat ours;
    if (::stat(process + "/exe", &theirs) == 0 && ::stat("/proc/self/exe", &ours) == 0 && sameFile(theirs, ours))
        return true;
    int error = 0;
    const QString ownName = QFileInfo(executableOf("/proc/self/exe", &error)).fileName();
    if (ownName.isEmpty())
        return true;
    const QString executable = executableOf(process + "/exe", &error);
    if (!executable.isNull())
        return QFileInfo(executable).fileName() == ownName;
    // None at all: a process of the system's own (a kernel thread), or one that has ended.
    if (error == ENOENT)
        return false;
    QFile commandLine(QString::fromLatin1(process + "/cmdline"));
    if (!commandLine.open(QIODevice::ReadOnly))
        return true;
    const QByteArray first = commandLine.read(PATH_MAX).split('\0').value(0);
    return !first.isEmpty() && QFileInfo(QFile::decodeName(first)).fileName() == ownName;
#else
    Q_UNUSED(pid)
    return true;
#endif
}

// What a lock file (or its guard) says, as QLockFile writes it: process id, program, computer,
// the computer's id and the boot's; a lock also says that it is re-written.
QByteArray lockContents(bool refreshed)
{
    const Computer computer = thisComputer();
    QByteArray lines = QByteArray::number(QCoreApplication::applicationPid()) + '\n'
                       + QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() + '\n'
                       + computer.host.toUtf8() + '\n' + computer.machineId + '\n' + computer.bootId + '\n';
    if (refreshed)
        lines += QByteArray(refreshedLine) + '\n';
    return lines;
}

// Who wrote a lock file (or its guard), by its lines as QLockFile writes them: the process
// (0: the file names nobody), the computer's name (third line), its id (fourth) and the
// boot's (fifth), each empty when the file does not say; whether it re-writes the file while it
// runs (the line after those); and when the file was written by its own record.
struct Writer
{
    qint64 pid = 0;
    QString host;
    QByteArray machineId;
    QByteArray bootId;
    bool refreshes = false;
    qint64 writtenMs = 0;
};

Writer writerOf(const QByteArray &content)
{
    Writer writer;
    const QList<QByteArray> lines = content.split('\n');
    bool named = false;
    const qint64 pid = lines.value(0).trimmed().toLongLong(&named);
    if (!named || pid <= 0 || lines.size() < 2)
        return writer;
    writer.pid = pid;
    writer.host = QString::fromUtf8(lines.value(2).trimmed());
    writer.machineId = lines.value(3).trimmed();
    writer.bootId = lines.value(4).trimmed();
    writer.refreshes = lines.value(5).trimmed() == refreshedLine;
    return writer;
}

// Whether a file was written in another boot than this one. A file without the boot's id (an
// older writer's) says nothing.
bool ofAnotherBoot(const Writer &writer)
{
    const QByteArray ours = thisComputer().bootId;
    return !ours.isEmpty() && !writer.bootId.isEmpty() && writer.bootId != ours;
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
    const Computer ours = thisComputer();
    if (writer.machineId.isEmpty() || ours.machineId.isEmpty()) {
        if (writer.host.isEmpty() || writer.host == ours.host)
            return Where::Here;
        return writer.refreshes || guard ? Where::Watched : Where::LeftToIt;
    }
    if (writer.machineId == ours.machineId && !ofAnotherBoot(writer))
        return Where::Here;
    if (writer.refreshes || guard)
        return Where::Watched;
    if (writer.machineId != ours.machineId)
        return Where::LeftToIt;
    const bool recent = writer.writtenMs > 0
                        && QDateTime::currentMSecsSinceEpoch() - writer.writtenMs < earlierVersionsLiveLockAgeMs;
    return recent ? Where::LeftToIt : Where::Here;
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

// This copy's lock, when the file at a lock's path is judged against it.
struct HeldLock
{
    int handle = -1;
    QByteArray lines;
};

// Who holds the lock file (or the guard of its removal) at path, by what can be told at once:
// the one place that says it.
struct Holding
{
    enum Who {
        This,      // the file held (HeldLock), with its lines
        Nobody,    // no file, or one that no live copy holds: it may be removed
        Here,      // a live process of this computer holds the system's lock on it
        LetGo,     // nobody holds it, but the copy of the program it names runs: it is removing it
        Elsewhere, // written elsewhere: its writer lives while it re-writes it (a watch tells)
        LeftToIt,  // another computer's, of an earlier version: that computer's system tells
        Unnamed,   // names nobody (empty, or damaged): one that stays so a while was left so
        Unknown,   // it cannot be told: reason says why
    };
    Who who = Nobody;
    qint64 pid = 0;
    QString hostName; // the computer the file names, when it names one
    QString reason;   // why it cannot be told (Unknown), or what happened to a held file
};

#ifdef Q_OS_LINUX
// Whether the system's table of locks lists one on the file `inode` (for a file this process
// may not open); Unknown when the table cannot be read, or when it may not list them all (a
// sandbox). The device is not compared: a file system seen through another (a container's) may
// list it under a device of its own, and a lock on a file of another device with the same
// number only keeps the profile closed.
Holding::Who holderFromLockTable(quint64 inode)
{
    QFile table(QStringLiteral("/proc/locks"));
    if (!table.open(QIODevice::ReadOnly))
        return Holding::Unknown;
    // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:10953153 0 EOF": device and inode in one field.
    const QByteArray suffix = ':' + QByteArray::number(inode);
    for (const QByteArray &line : table.readAll().split('\n')) {
        for (const QByteArray &field : line.simplified().split(' ')) {
            if (field.count(':') == 2 && field.endsWith(suffix))
                return Holding::Here;
        }
    }
    return inFirstPidNamespace() ? Holding::Nobody : Holding::Unknown;
}
#endif

#ifdef Q_OS_UNIX
// A file that cannot be opened here (another user's): the system's table of locks tells whether
// a live process holds it.
Holding heldByTable(const struct stat &entry, int openError)
{
    Holding holding;
#ifdef Q_OS_LINUX
    holding.who = otherComputer.remote ? Holding::Nobody : holderFromLockTable(quint64(entry.st_ino));
#else
    Q_UNUSED(entry)
    holding.who = Holding::Unknown;
#endif
    if (holding.who == Holding::Unknown)
        holding.reason = tr("%1, e il sistema non dice se un altro programma lo tiene").arg(SystemError::text(openError));
    return holding;
}
#endif

Holding whoHolds(const QString &path, bool guard, const HeldLock *held = nullptr)
{
    Holding holding;
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(path);
    const auto unknown = [&holding](const QString &reason) {
        holding.who = Holding::Unknown;
        holding.reason = reason;
        return holding;
    };
    struct stat entry;
    if (::lstat(name.constData(), &entry) != 0) {
        const int error = errno;
        // Removed from a folder still there: a start may take it at once. Its folder gone too (a
        // network folder out of reach) cannot be told, and may pass. A held lock's folder found
        // there after the file was not has its file looked for again: the folder may have come
        // back in between (a network folder reached again), its file with it.
        if (error == ENOENT && (!held || QFileInfo(QFileInfo(path).absolutePath()).isDir())) {
            if (!held)
                return holding;
            if (::lstat(name.constData(), &entry) != 0) {
                if (errno != ENOENT)
                    return unknown(SystemError::text(errno));
                holding.reason = tr("il file %1 è stato eliminato").arg(native(path));
                return holding;
            }
        } else {
            return unknown(SystemError::text(error));
        }
    }
    if (S_ISDIR(entry.st_mode))
        return unknown(tr("al suo posto c'è una cartella"));
    // A lock is made as a new file of its own, never through a link: a link is nobody's lock.
    const QString replaced = tr("il file %1 è stato sostituito da un altro programma").arg(native(path));
    if (S_ISLNK(entry.st_mode)) {
        if (held)
            holding.reason = replaced;
        return holding;
    }

    // The path first: another file or other lines there are another copy's, whatever a held
    // handle says of its own file (on a network folder, the handle of a file replaced there
    // reads as a failure).
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    const auto closing = qScopeGuard([fd] {
        if (fd >= 0)
            ::close(fd); // lets go of a probe's own lock too
    });
    QByteArray content;
    const bool read = fd >= 0 && readFrom(fd, &content);
    const int readError = errno;
    if (held) {
        struct stat own;
        const bool handleOk = heldFile(held->handle, &own);
        const int handleError = errno;
        if (read && content == held->lines) {
            if (!handleOk)
                return unknown(SystemError::text(handleError));
            if (sameFile(own, entry))
                holding.who = Holding::This;
            else
                holding.reason = replaced;
            return holding;
        }
        if (!read && (!handleOk || sameFile(own, entry)))
            return unknown(SystemError::text(readError));
        // Another copy's lock in its place, or written over it: the computer it names.
        const Writer writer = writerOf(content);
        holding.pid = writer.pid;
        holding.hostName = writer.pid > 0 ? writer.host : QString();
        if (holding.hostName.isEmpty())
            holding.reason = replaced;
        return holding;
    }

    if (!read) {
        if (fd >= 0)
            return unknown(SystemError::text(readError));
        if (readError == ENOENT)
            return holding; // gone meanwhile
        // Another user's file, which this process may not read: it names nobody to this process.
        holding = heldByTable(entry, readError);
        if (holding.who == Holding::Nobody)
            holding.who = Holding::Unnamed;
        return holding;
    }
    Writer writer = writerOf(content);
    if (writer.pid <= 0) {
        // A copy that is starting writes its lines into the file it made within moments, and
        // locks it before: never probed here meanwhile, so that its own lock is not refused.
        holding.who = Holding::Unnamed;
        return holding;
    }
    writer.writtenMs = qint64(entry.st_mtim.tv_sec) * 1000 + entry.st_mtim.tv_nsec / 1000000;
    holding.pid = writer.pid;
    holding.hostName = writer.host;
    switch (whereWritten(writer, guard)) {
    case Where::Watched:
        holding.who = Holding::Elsewhere;
        return holding;
    case Where::LeftToIt:
        holding.who = Holding::LeftToIt;
        return holding;
    case Where::Here:
        break;
    }
    // Its maker locks the file before it writes its lines, and holds it until it ends.
    if (!otherComputer.remote && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        // The system cannot tell: the live copy it names keeps it.
        if (error == EWOULDBLOCK || (processRunning(writer.pid) && writer.pid != QCoreApplication::applicationPid()))
            holding.who = Holding::Here;
        else
            return unknown(SystemError::text(error));
        return holding;
    }
    // Nobody holds it, but the copy that wrote it may still run: it let go of the lock and has
    // yet to remove the file (a version that let go first). Not this start itself (in a sandbox
    // of its own every start has the same number), nor anything after a reboot, nor another
    // program that got the number.
    if (!guard && writer.pid != QCoreApplication::applicationPid() && !ofAnotherBoot(writer)
        && processRunning(writer.pid) && runsThisProgram(writer.pid))
        holding.who = Holding::LetGo;
    return holding;
#else
    Q_UNUSED(path)
    Q_UNUSED(guard)
    Q_UNUSED(held)
    holding.who = Holding::Unknown;
    holding.reason = tr("errore sconosciuto");
    return holding;
#endif
}

// A file as a watch compares it: which file is at path (device and number) with its lines, and
// its size and times of change. Empty when there is none; the system's error when it cannot be
// looked at.
struct Look
{
    QByteArray file;
    QByteArray times;
    QByteArray whole() const { return file + '\n' + times; }
};

Look look(const QString &path)
{
    Look seen;
#ifdef Q_OS_UNIX
    struct stat entry;
    if (::lstat(QFile::encodeName(path).constData(), &entry) != 0) {
        if (errno != ENOENT)
            seen.file = QByteArray("?") + QByteArray::number(errno);
        return seen;
    }
    seen.file = QByteArray::number(qint64(entry.st_dev)) + ' ' + QByteArray::number(qint64(entry.st_ino)) + '\n';
    QFile file(path);
    if (!S_ISLNK(entry.st_mode) && file.open(QIODevice::ReadOnly))
        seen.file += file.read(4096);
    for (const qint64 field : {qint64(entry.st_size), qint64(entry.st_mtim.tv_sec), qint64(entry.st_mtim.tv_nsec),
                               qint64(entry.st_ctim.tv_sec), qint64(entry.st_ctim.tv_nsec)})
        seen.times += QByteArray::number(field) + ' ';
#else
    if (QFileInfo::exists(path))
        seen.file = "?";
#endif
    return seen;
}

enum class Removal {
    Removed,
    Held,    // a live process holds it
    Changed, // another file is at the path now, or the file changed: to be judged again
    Kept,    // it cannot be removed: reason says why
};

// Removes the file at path, as it was judged (judged: its look then), when no live process
// holds it: under this process's own lock on it, as Qt's removal does, and whoever owns it (the
// folder's permissions decide, not the file's).
Removal removeLeft(const QString &path, const QByteArray &judged, QString *reason)
{
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(path);
    const auto unlinked = [&]() {
        if (::unlink(name.constData()) == 0 || errno == ENOENT)
            return Removal::Removed;
        *reason = SystemError::text(errno);
        return Removal::Kept;
    };
    if (look(path).whole() != judged)
        return Removal::Changed;
    struct stat entry;
    if (::lstat(name.constData(), &entry) != 0)
        return errno == ENOENT ? Removal::Removed : Removal::Changed;
    if (S_ISLNK(entry.st_mode))
        return unlinked();
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        const int openError = errno;
        if (openError == ENOENT)
            return Removal::Removed;
        const Holding holding = heldByTable(entry, openError);
        if (holding.who == Holding::Here)
            return Removal::Held;
        if (holding.who == Holding::Unknown) {
            *reason = holding.reason;
            return Removal::Kept;
        }
        return unlinked();
    }
    const auto closing = qScopeGuard([fd] { ::close(fd); });
    if (!otherComputer.remote && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return Removal::Held;
        *reason = SystemError::text(errno);
        return Removal::Kept;
    }
    // Only the file locked here, as it was judged: one made in its place meanwhile, or given
    // lines, is judged again.
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || !sameFile(opened, entry) || look(path).whole() != judged)
        return Removal::Changed;
    return unlinked();
#else
    Q_UNUSED(path)
    Q_UNUSED(judged)
    *reason = tr("errore sconosciuto");
    return Removal::Kept;
#endif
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
    // empty one is watched a while (a copy that is starting).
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

// How this process stands with the lock it held last, for every thread of the program: its
// loss, and while it holds one, when its lock was last found its own and re-written (the start of
// that look, on the clock that goes on through a suspend) and after how long without such a look
// it may no longer act on the profile.
struct ProcessStanding
{
    std::mutex mutex;
    std::condition_variable changed;
    bool lost = false;
    ProfileLock::Loss loss;
    bool held = false;
    qint64 lastGoodMs = 0;
    qint64 uncheckedAfterMs = 0;
    QString unchecked; // why the lock could not be checked, in the customer's words
};

ProcessStanding &processStanding()
{
    static ProcessStanding standing;
    return standing;
}

// Under the standing's mutex.
bool uncheckedNow(const ProcessStanding &standing)
{
    return standing.held && !standing.lost && awakeOrAsleepMs() - standing.lastGoodMs >= standing.uncheckedAfterMs;
}

// Why a lock that has gone unchecked for too long may not be acted on, in the customer's words:
// its folder named, with the system's reason where a look failed with one.
QString uncheckedText(const QString &folder, const QString &reason)
{
    const QString text = tr("la cartella del profilo %1 non risponde").arg(native(folder));
    return reason.isEmpty() ? text : text + QStringLiteral(" (") + reason + QLatin1Char(')');
}

// The tests' folder that does not answer (ProfileLock::holdFolderCalls): while the marker file
// exists, each call the lock makes into its folder once held waits, and fails after failAfterMs
// (0: waits until the marker goes).
// Plain data, which the process's end does not tear down: a call left waiting reads it then.
struct HeldCalls
{
    char marker[PATH_MAX] = {};
    int failAfterMs = 0;
};
HeldCalls heldCalls;

// False, with errno set, when a held call has failed. Plain system calls, as the calls it stands
// for: a thread left waiting here at the process's end touches nothing the end tears down.
bool throughHeldCalls()
{
#ifdef Q_OS_UNIX
    if (heldCalls.marker[0] == '\0')
        return true;
    const auto start = std::chrono::steady_clock::now();
    struct stat entry;
    while (::stat(heldCalls.marker, &entry) == 0) {
        if (heldCalls.failAfterMs > 0
            && std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(heldCalls.failAfterMs)) {
            errno = EIO;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
#endif
    return true;
}

bool pauseFor(const ProfileLock::Pause &pause, const ProfileLock::Waiting &waiting, int ms)
{
    if (pause)
        return pause(waiting, ms);
    QThread::msleep(ulong(ms));
    return true;
}

#ifdef Q_OS_UNIX
// What a fatal signal's handler needs to remove the lock it leaves: made before, read with
// calls that are safe in a signal's handler alone.
struct CrashRemoval
{
    std::atomic<bool> armed{false};
    int handle = -1;
    char path[PATH_MAX] = {};
    char lines[512] = {};
    size_t length = 0;
};

CrashRemoval crashRemoval;
const int fatalSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};
struct sigaction previousActions[sizeof fatalSignals / sizeof fatalSignals[0]];

extern "C" void removeLockAtCrash(int signal)
{
    const int savedErrno = errno;
    if (crashRemoval.armed.exchange(false)) {
        // Only the file held, with this copy's lines: one that another copy made in its place
        // stays as it is.
        struct stat held;
        struct stat named;
        if (::fstat(crashRemoval.handle, &held) == 0 && ::lstat(crashRemoval.path, &named) == 0
            && held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            const int fd = ::open(crashRemoval.path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (fd >= 0) {
                char content[sizeof crashRemoval.lines + 1];
                size_t got = 0;
                ssize_t n = 0;
                while (got < sizeof content && (n = ::read(fd, content + got, sizeof content - got)) > 0)
                    got += size_t(n);
                ::close(fd);
                if (got == crashRemoval.length && std::memcmp(content, crashRemoval.lines, got) == 0)
                    ::unlink(crashRemoval.path);
            }
        }
    }
    // The crash goes on as it would have: the signal's action before this one (the system's, or
    // a checker's that reports it), raised again once this handler returns.
    for (size_t i = 0; i < sizeof fatalSignals / sizeof fatalSignals[0]; ++i) {
        if (fatalSignals[i] == signal)
            ::sigaction(signal, &previousActions[i], nullptr);
    }
    ::raise(signal);
    errno = savedErrno;
}
#endif

} // namespace

enum class ProfileLock::Watched {
    Moved,     // the same file with the same lines, its time moved: its writer re-writes it
    Changed,   // another file, or other lines: to be judged again
    Gone,      // let go meanwhile
    Still,     // left as it was
    Cancelled, // the caller gave up the wait
};

// Keeps the held lock. The data folder may be a network folder, whose calls can hang for as long
// as the network does, or fail only after a long while: every call into it once the lock is held
// (the looks at the lock and its re-writes, the mark of the end, the release) is made by one
// thread of the lock's own, one at a time, and nothing waits on it without a bound. A clock, on a
// thread of its own that makes no call into the folder, decides: at every re-write interval, and
// at once when it wakes long after it last did (a computer that slept, a process that was
// stopped), it asks for a look at the file at the lock's path. Another file or other lines there,
// or none, lose the lock at once; the file held, with its lines, has its time re-written (only the
// time: the lines and the system's lock stay as they are). A look that fails is asked for again at
// every wake. A look that does not come back is waited for by nobody: the clock goes on counting
// from the start of the last look that found the lock this copy's and re-wrote it, and once that is
// two re-write intervals ago (a watch elsewhere lasts a little longer) the lock is unchecked: the
// program acts on the profile no more until a look started since finds it this copy's again (it
// goes on) or another's (it is lost). The clock reports each change and the loss once, and the
// loss ends it.
class ProfileLock::Keeper
{
public:
    struct Handlers
    {
        std::function<void(const Loss &)> lost;
        std::function<void(const QString &reason)> unchecked;
        std::function<void()> checked;
    };

    Keeper(int handle, const QString &path, const QByteArray &lines, Handlers handlers)
        : m_state(std::make_shared<State>())
    {
        m_state->held = {handle, lines};
        m_state->path = path;
#ifdef Q_OS_UNIX
        m_calls = std::thread([state = m_state] { runCalls(*state); });
        m_clock = std::thread([state = m_state, interval = refreshIntervalMs, handlers = std::move(handlers)] {
            runClock(*state, interval, handlers);
        });
#else
        Q_UNUSED(handlers)
        m_state->callsEnded = true;
#endif
    }
    ~Keeper()
    {
        // Without a release (which ends both): the clock ends, and the calls end by themselves.
        stopClock();
        call({});
        if (m_calls.joinable())
            m_calls.detach();
    }
    Q_DISABLE_COPY(Keeper)

    bool lost() const
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->lost;
    }

    // A call into the lock's folder, after those asked for before; none (an empty task) ends the
    // thread that makes them.
    void call(std::function<void(const HeldLock &, bool lost)> task)
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->ending)
            return;
        if (!task)
            m_state->ending = true;
        m_state->tasks.push_back(std::move(task));
        m_state->wake.notify_all();
    }

    // A call into the lock's folder, after those asked for before, waited for up to waitMs: what
    // it answered, or false when it did not come back in time.
    bool callAndWait(std::function<bool(const HeldLock &, bool lost)> task, int waitMs)
    {
        auto answer = std::make_shared<int>(-1);
        auto state = m_state;
        call([state, answer, task = std::move(task)](const HeldLock &held, bool lost) {
            const bool answered = task(held, lost);
            std::lock_guard<std::mutex> lock(state->mutex);
            *answer = answered ? 1 : 0;
            state->wake.notify_all();
        });
        std::unique_lock<std::mutex> lock(m_state->mutex);
        m_state->wake.wait_for(lock, std::chrono::milliseconds(waitMs), [&answer] { return *answer >= 0; });
        return *answer == 1;
    }

    // A look at the lock asked for now, waited for up to waitMs: true when it came back finding
    // the lock this copy's (re-written).
    bool lookNow(int waitMs)
    {
        auto state = m_state;
        return callAndWait(
            [state](const HeldLock &held, bool lost) {
                return !lost && lookAndRewrite(*state, held).who == Holding::This;
            },
            waitMs);
    }

    // Stops the clock (it makes no call into the folder: this never waits long).
    void stopClock()
    {
        {
            std::lock_guard<std::mutex> lock(m_state->mutex);
            m_state->stopped = true;
            m_state->wake.notify_all();
        }
        if (m_clock.joinable())
            m_clock.join();
    }

    // Ends the calls into the folder with release, the last of them, and waits up to waitMs for
    // it (-1: however long it takes). False when it did not end in time: the thread is left to
    // end by itself once the folder answers, and the process's end goes on without it.
    bool end(std::function<void(const HeldLock &, bool lost)> release, int waitMs)
    {
        stopClock();
        call(std::move(release));
        call({});
        std::unique_lock<std::mutex> lock(m_state->mutex);
        const auto ended = [this] { return m_state->callsEnded; };
        bool done = true;
        if (waitMs < 0)
            m_state->wake.wait(lock, ended);
        else
            done = m_state->wake.wait_for(lock, std::chrono::milliseconds(waitMs), ended);
        lock.unlock();
        if (!m_calls.joinable())
            return done;
        if (done)
            m_calls.join();
        else
            m_calls.detach();
        return done;
    }

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable wake;
        HeldLock held;
        QString path;
        bool stopped = false; // the clock stops
        bool lost = false;
        bool ending = false;  // the calls' last task is asked for
        bool callsEnded = false;
        std::deque<std::function<void(const HeldLock &, bool lost)>> tasks;
        // The clock's look: asked for, and what came of it.
        bool looking = false;
        bool looked = false;
        qint64 lookStartedMs = 0;
        Holding lookResult;
    };

#ifdef Q_OS_UNIX
    // Who holds the lock now, by its path, and its time re-written when it is this copy's.
    static Holding lookAndRewrite(const State &state, const HeldLock &held)
    {
        Holding holding;
        if (!throughHeldCalls()) {
            holding.who = Holding::Unknown;
            holding.reason = SystemError::text(errno);
            return holding;
        }
        holding = whoHolds(state.path, false, &held);
        // Now, as the file's own system reckons it.
        if (holding.who == Holding::This && ::futimens(held.handle, nullptr) != 0) {
            holding.who = Holding::Unknown;
            holding.reason = SystemError::text(errno);
        }
        return holding;
    }

    static void runCalls(State &state)
    {
#ifdef Q_OS_LINUX
        ::pthread_setname_np(::pthread_self(), "CartellaProfilo");
#endif
        std::unique_lock<std::mutex> lock(state.mutex);
        forever {
            state.wake.wait(lock, [&state] { return !state.tasks.empty(); });
            auto task = std::move(state.tasks.front());
            state.tasks.pop_front();
            if (!task)
                break;
            const bool lost = state.lost;
            lock.unlock();
            task(state.held, lost);
            lock.lock();
        }
        state.callsEnded = true;
        state.wake.notify_all();
    }

    static void runClock(State &state, int intervalMs, const Handlers &handlers)
    {
#ifdef Q_OS_LINUX
        ::pthread_setname_np(::pthread_self(), "BloccoProfilo");
#endif
        const int wakeMs = std::max(1, std::min(intervalMs / 4, keeperWakeMs));
        const QString folder = QFileInfo(state.path).absolutePath();
        qint64 lastWake = awakeOrAsleepMs();
        qint64 lastLook = lastWake;
        bool failing = false;   // since the last look that failed: asked for again at every wake
        // Since when the lock has been unchecked (-1: it is not), and whether the customer was
        // told: only once a look asked for since has failed, or has not come back within a
        // moment. A computer that wakes looks at its lock first, and says nothing when it is found.
        qint64 uncheckedAt = -1;
        bool uncheckedTold = false;
        bool failedSinceUnchecked = false;
        QString told; // the failure told in the log, until a look succeeds again
        std::unique_lock<std::mutex> lock(state.mutex);
        while (!state.stopped) {
            const qint64 now = awakeOrAsleepMs();
            const bool paused = now - lastWake > wakeMs + keeperWakeMs;
            lastWake = now;
            if (paused)
                qDebug().noquote() << QStringLiteral("Blocco del profilo non controllato da %1 s (computer sospeso o "
                                                     "programma fermo): controllo del file")
                                          .arg((now - lastLook) / 1000);
            if (state.looked) {
                state.looked = state.looking = false;
                const Holding holding = state.lookResult;
                if (holding.who == Holding::This) {
                    std::lock_guard<std::mutex> standing(processStanding().mutex);
                    processStanding().lastGoodMs = std::max(processStanding().lastGoodMs, state.lookStartedMs);
                    processStanding().changed.notify_all();
                    failing = false;
                    told.clear();
                } else if (holding.who == Holding::Unknown) {
                    failing = true;
                    failedSinceUnchecked = failedSinceUnchecked || (uncheckedAt >= 0 && state.lookStartedMs >= uncheckedAt);
                    if (holding.reason != told) {
                        told = holding.reason;
                        qWarning().noquote() << QStringLiteral("Blocco del profilo: impossibile controllare e aggiornare "
                                                               "il file %1 (%2)")
                                                    .arg(state.path, holding.reason);
                    }
                } else {
                    Loss loss;
                    loss.hostName = holding.hostName;
                    loss.reason = holding.reason;
                    state.lost = true;
                    qWarning().noquote() << QStringLiteral("Blocco del profilo perso: %1").arg(loss.text());
                    handlers.lost(loss);
                    break;
                }
            }
            // Not checked for two re-writes: a copy elsewhere may take the profile at the end of
            // its watch. Nothing more is done on the profile until a look finds the lock again.
            bool uncheckedAtNow = false;
            qint64 sinceGood = 0;
            {
                std::lock_guard<std::mutex> standing(processStanding().mutex);
                uncheckedAtNow = uncheckedNow(processStanding());
                sinceGood = awakeOrAsleepMs() - processStanding().lastGoodMs;
                if (uncheckedAtNow)
                    processStanding().unchecked = uncheckedText(folder, told);
            }
            if (uncheckedAtNow && uncheckedAt < 0) {
                uncheckedAt = awakeOrAsleepMs();
                failedSinceUnchecked = false;
                qWarning().noquote() << QStringLiteral("Blocco del profilo non controllato da %1 s: invio sospeso")
                                            .arg(sinceGood / 1000);
            }
            if (uncheckedAtNow && !uncheckedTold
                && (failedSinceUnchecked || awakeOrAsleepMs() - uncheckedAt >= keeperWakeMs)) {
                uncheckedTold = true;
                handlers.unchecked(uncheckedText(folder, told));
            }
            if (!uncheckedAtNow && uncheckedAt >= 0) {
                uncheckedAt = -1;
                uncheckedTold = false;
                qWarning().noquote() << QStringLiteral("Blocco del profilo di nuovo controllato: l'invio riprende");
                handlers.checked();
            }
            if (!state.looking && (now - lastLook >= intervalMs || paused || failing || uncheckedAtNow)) {
                state.looking = true;
                lastLook = now;
                state.tasks.push_back([&state](const HeldLock &held, bool lost) {
                    Holding holding;
                    const qint64 started = awakeOrAsleepMs();
                    if (!lost)
                        holding = lookAndRewrite(state, held);
                    std::lock_guard<std::mutex> result(state.mutex);
                    state.lookStartedMs = started;
                    state.lookResult = holding;
                    state.looked = !lost;
                    state.wake.notify_all();
                });
                state.wake.notify_all();
            }
            state.wake.wait_for(lock, std::chrono::milliseconds(wakeMs), [&state] { return state.stopped || state.looked; });
        }
    }
#endif

    std::shared_ptr<State> m_state;
    std::thread m_calls;
    std::thread m_clock;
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
    const Result answered = awaitFolder(pause);
    if (answered != Result::Acquired)
        return answered;
    if (!QDir().mkpath(m_folder)) {
        m_error = tr("impossibile creare la cartella %1").arg(native(m_folder));
        return Result::Failed;
    }

    const QString path = filePath();
    // Since the lock was first found held by the predecessor or by a copy that is ending.
    QElapsedTimer waitedForOwner;
    // Since the lock, held by no live process known, could first not be taken.
    QElapsedTimer notTakenSince;
    // A lock as a watch saw it stay: not watched again while it is so.
    QByteArray leftBehind;
    forever {
        bool exists = false;
        if (makeLock(&exists))
            return acquired();
        if (!exists)
            return Result::Failed;

        const Holding holding = whoHolds(path, false);
        m_owner = Owner();
        m_owner.pid = holding.pid;
        m_owner.hostName = holding.hostName;
        m_owner.onThisMachine = holding.who != Holding::Elsewhere && holding.who != Holding::LeftToIt;
        Takeover takeover = Takeover::NotYet;
        Waiting waiting;
        switch (holding.who) {
        case Holding::This:
        case Holding::Nobody: {
            const Look left = look(path);
            if (left.file.isEmpty())
                continue; // let go meanwhile: the next attempt takes it
            takeover = take(left.whole(), pause);
            break;
        }
        case Holding::Unknown:
            m_error = holding.pid > 0 ? tr("il file %1 nomina %2, e non si può sapere se il profilo è in uso: %3")
                                            .arg(native(path), formerOwner(holding.pid, true), holding.reason)
                                      : tr("il file %1 non dice quale programma usa il profilo e non si può "
                                           "rimuovere: %2")
                                            .arg(native(path), holding.reason);
            return Result::Failed;
        case Holding::LeftToIt:
            qDebug().noquote() << QStringLiteral("Blocco del profilo del computer %1, di una versione precedente: "
                                                 "lasciato a quel computer: %2")
                                      .arg(holding.hostName, path);
            return Result::HeldByAnother;
        case Holding::Elsewhere:
        case Holding::Unnamed: {
            const bool elsewhere = holding.who == Holding::Elsewhere;
            if (leftBehind.isEmpty() || look(path).whole() != leftBehind) {
                leftBehind.clear();
                const Watched seen = watch(path, elsewhere, holding.hostName, pause, &leftBehind);
                if (seen == Watched::Cancelled)
                    return Result::Cancelled;
                // Its time alone moved: the copy that wrote it re-writes it.
                if (seen == Watched::Moved && elsewhere) {
                    qDebug().noquote() << QStringLiteral("Blocco del profilo riscritto dal computer %1: %2")
                                              .arg(holding.hostName, path);
                    return Result::HeldByAnother;
                }
                // Another lock, or none: judged again (a lock that names nobody once it has
                // stayed so a while).
                if (seen == Watched::Changed || seen == Watched::Gone)
                    continue;
            }
            if (!leftBehind.isEmpty())
                takeover = take(leftBehind, pause);
            break;
        }
        case Holding::Here:
        case Holding::LetGo: {
            notTakenSince.invalidate();
            if (m_owner.pid <= 0)
                return Result::HeldByAnother;
            m_owner.ending = endingPid() == m_owner.pid;
            const bool predecessor = predecessorPid > 0 && m_owner.pid == predecessorPid;
            // A copy that has let go of its lock without removing it is ending, marked or not
            // (a version that let go first, held up between the two): its file goes within
            // moments. One that stays so is told as it is marked.
            const bool letGo = holding.who == Holding::LetGo;
            const int waitMs = predecessor ? waitForPredecessorMs : m_owner.ending || letGo ? waitForEndingMs : 0;
            if (waitMs <= 0 || (waitedForOwner.isValid() && waitedForOwner.hasExpired(waitMs))) {
                if (!letGo)
                    return Result::HeldByAnother;
                // Nobody held it all the while, and it is still there: the number it names went
                // to another copy of the program since it was left.
                takeover = take(look(path).whole(), pause);
                break;
            }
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
            if (!pauseFor(pause, waiting, lockRetryMs))
                return Result::Cancelled;
            continue;
        }
        }

        switch (takeover) {
        case Takeover::Taken:
            return acquired();
        case Takeover::Failed:
            return Result::Failed;
        case Takeover::Cancelled:
            return Result::Cancelled;
        case Takeover::Held:
            // A live process holds it after all: one that names itself is judged again.
            if (m_owner.pid <= 0)
                return Result::HeldByAnother;
            continue;
        case Takeover::NotYet:
            break;
        }
        if (!notTakenSince.isValid()) {
            notTakenSince.start();
        } else if (notTakenSince.hasExpired(takeoverWaitMs)) {
            m_error = notTakenReason();
            return Result::Failed;
        }
        waiting = {Wait::Moment, m_owner.hostName, notTakenSince.elapsed(), takeoverWaitMs};
        if (!pauseFor(pause, waiting, lockRetryMs))
            return Result::Cancelled;
    }
}

ProfileLock::Result ProfileLock::awaitFolder(const Pause &pause)
{
    // The folder and the lock's path looked at from a thread of their own; one that does not
    // come back is left to end by itself.
    struct Probe
    {
        std::mutex mutex;
        std::condition_variable done;
        bool answered = false;
    };
    const auto probe = std::make_shared<Probe>();
    // Plain system calls: a thread left waiting at the process's end touches nothing the end
    // tears down.
    std::thread([probe, folder = QFile::encodeName(m_folder), path = QFile::encodeName(filePath())] {
#ifdef Q_OS_UNIX
        struct stat entry;
        if (throughHeldCalls() && ::stat(folder.constData(), &entry) == 0)
            ::lstat(path.constData(), &entry);
#endif
        std::lock_guard<std::mutex> lock(probe->mutex);
        probe->answered = true;
        probe->done.notify_all();
    }).detach();
    const auto answeredWithin = [&probe](int ms) {
        std::unique_lock<std::mutex> lock(probe->mutex);
        return probe->done.wait_for(lock, std::chrono::milliseconds(ms), [&probe] { return probe->answered; });
    };
    // A folder that answers at all answers within moments.
    if (answeredWithin(200))
        return Result::Acquired;
    qWarning().noquote() << QStringLiteral("La cartella del profilo non risponde: attesa (%1)").arg(m_folder);
    const int lengthMs = watchMs();
    QElapsedTimer waited;
    waited.start();
    while (!waited.hasExpired(lengthMs)) {
        const Waiting waiting{Wait::Folder, QString(), waited.elapsed(), lengthMs};
        if (!pauseFor(pause, waiting, lockRetryMs))
            return Result::Cancelled;
        if (answeredWithin(0))
            return Result::Acquired;
    }
    m_error = tr("la cartella %1 non risponde").arg(native(m_folder));
    return Result::Failed;
}

ProfileLock::Watched ProfileLock::watch(const QString &path, bool elsewhere, const QString &hostName,
                                        const Pause &pause, QByteArray *left) const
{
    const Look first = look(path);
    if (first.file.isEmpty())
        return Watched::Gone;
    const bool guard = path == guardFilePath();
    const int lengthMs = elsewhere ? watchMs() : guard ? unnamedGuardWatchMs : unnamedLockWatchMs;
    if (elsewhere)
        qDebug().noquote() << QStringLiteral("%1, del computer %2: controllo se il programma che lo ha scritto è "
                                             "ancora aperto")
                                  .arg(path, hostName);
    else
        qDebug().noquote() << QStringLiteral("%1 non dice chi lo tiene: controllo se chi lo ha creato vi scrive "
                                             "le sue righe")
                                  .arg(path);
    QElapsedTimer watching;
    watching.start();
    while (!watching.hasExpired(lengthMs)) {
        // A short watch of a file that names nobody is one of a start's moments.
        const Waiting waiting{elsewhere ? Wait::Watch : Wait::Moment, hostName, watching.elapsed(), lengthMs};
        if (!pauseFor(pause, waiting, int(qBound<qint64>(1, lengthMs - watching.elapsed(), watchLookMs))))
            return Watched::Cancelled;
        const Look now = look(path);
        if (now.file.isEmpty())
            return Watched::Gone;
        if (now.file != first.file)
            return Watched::Changed;
        if (now.times != first.times)
            return Watched::Moved;
    }
    *left = first.whole();
    return Watched::Still;
}

ProfileLock::Result ProfileLock::acquired()
{
    // A mark beside the lock is a former owner's, who ended without letting it go.
    QFile::remove(endingFilePath());
    m_owner = Owner();
    m_lost = false;
    {
        ProcessStanding &standing = processStanding();
        std::lock_guard<std::mutex> lock(standing.mutex);
        standing.lost = false;
        standing.loss = Loss();
        standing.held = true;
        standing.lastGoodMs = awakeOrAsleepMs();
        // Two re-writes, less the clock's own wake: before a watch elsewhere can end.
        standing.uncheckedAfterMs =
            2 * qint64(refreshIntervalMs) - std::max(1, std::min(refreshIntervalMs / 4, keeperWakeMs));
        standing.unchecked.clear();
        standing.changed.notify_all();
    }
    // Its re-writes tell a copy elsewhere that this one runs; its checks, that it still does.
    Keeper::Handlers handlers;
    handlers.lost = [this, handle = m_handle](const Loss &loss) {
#ifdef Q_OS_UNIX
        // Nothing of the file is touched any more, at a crash neither.
        if (crashRemoval.handle == handle)
            crashRemoval.armed = false;
#else
        Q_UNUSED(handle)
#endif
        {
            ProcessStanding &standing = processStanding();
            std::lock_guard<std::mutex> lock(standing.mutex);
            standing.lost = true;
            standing.loss = loss;
            standing.changed.notify_all();
        }
        emit lost(loss);
    };
    handlers.unchecked = [this](const QString &reason) { emit unchecked(reason); };
    handlers.checked = [this] { emit checked(); };
    m_keeper = std::make_unique<Keeper>(m_handle, filePath(), m_lines, std::move(handlers));
    return Result::Acquired;
}

ProfileLock::Takeover ProfileLock::take(const QByteArray &judged, const Pause &pause)
{
    const QString path = filePath();
    // One remover at a time, so that two copies started together never both take the profile:
    // the second one finds the first one's lock.
    int guard = -1;
    const Takeover guarded = takeGuard(&guard, pause);
    if (guarded != Takeover::Taken)
        return guarded;
    const auto letGo = qScopeGuard([this, guard] { letGoOfGuard(guard); });
    QString reason;
    switch (removeLeft(path, judged, &reason)) {
    case Removal::Held:
        return Takeover::Held;
    case Removal::Changed:
        return Takeover::NotYet; // judged again
    case Removal::Kept:
        m_error = (m_owner.pid > 0 ? tr("il file %1 nomina %2, e non si può rimuovere: %3")
                                         .arg(native(path), formerOwner(m_owner.pid, false))
                                   : tr("il file %1 non dice quale programma usa il profilo e non si può "
                                        "rimuovere: %2")
                                         .arg(native(path)))
                      .arg(reason);
        return Takeover::Failed;
    case Removal::Removed:
        break;
    }
    if (!m_owner.onThisMachine)
        qWarning().noquote() << QStringLiteral("Blocco del profilo del computer %1, non più riscritto, rimosso: %2")
                                    .arg(m_owner.hostName, path);
    else if (m_owner.pid > 0)
        qWarning().noquote() << QStringLiteral("Blocco del profilo del processo %1, che non lo tiene, rimosso: %2")
                                    .arg(m_owner.pid)
                                    .arg(path);
    else
        qWarning().noquote() << QStringLiteral("Blocco del profilo illeggibile rimosso: %1").arg(path);
    bool exists = false;
    if (makeLock(&exists))
        return Takeover::Taken;
    return exists ? Takeover::NotYet : Takeover::Failed;
}

ProfileLock::Takeover ProfileLock::takeGuard(int *guard, const Pause &pause)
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
        // Another remover's: one at work lets it go within moments; one left behind is removed
        // once judged so, as a lock is.
        const Holding holding = whoHolds(path, true);
        QByteArray judged = look(path).whole();
        switch (holding.who) {
        case Holding::Here:
        case Holding::LetGo:
        case Holding::LeftToIt:
            return Takeover::NotYet;
        case Holding::Unknown:
            m_error = tr("il file %1 non si può rimuovere: %2").arg(native(path), holding.reason);
            return Takeover::Failed;
        case Holding::Elsewhere:
        case Holding::Unnamed: {
            switch (watch(path, holding.who == Holding::Elsewhere, holding.hostName, pause, &judged)) {
            case Watched::Cancelled:
                return Takeover::Cancelled;
            case Watched::Still:
                break;
            case Watched::Gone:
                continue;
            case Watched::Moved:
            case Watched::Changed:
                return Takeover::NotYet; // a remover at work: looked at again for a while
            }
            break;
        }
        case Holding::This:
        case Holding::Nobody:
            break;
        }
        QString reason;
        switch (removeLeft(path, judged, &reason)) {
        case Removal::Held:
        case Removal::Changed:
            return Takeover::NotYet;
        case Removal::Kept:
            m_error = tr("il file %1 non si può rimuovere: %2").arg(native(path), reason);
            return Takeover::Failed;
        case Removal::Removed:
            qWarning().noquote() << (holding.who == Holding::Elsewhere
                                         ? QStringLiteral("Blocco di rimozione lasciato da un altro computer rimosso: %1")
                                         : QStringLiteral("Blocco di rimozione abbandonato rimosso: %1"))
                                        .arg(path);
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
    const Holding remover = whoHolds(guard, true);
    if (remover.who == Holding::Elsewhere)
        return tr("il file %1 è tenuto dal computer %2").arg(native(guard), remover.hostName);
    if (remover.who != Holding::Nobody)
        return tr("il file %1 è tenuto da un altro programma").arg(native(guard));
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

void ProfileLock::setOtherComputer(const QString &hostName)
{
    if (hostName.isEmpty()) {
        otherComputer = Computer();
        return;
    }
    otherComputer = {hostName, QUuid::createUuid().toByteArray(QUuid::Id128),
                     QUuid::createUuid().toByteArray(QUuid::WithoutBraces), true};
}

void ProfileLock::setAnotherBoot(bool another)
{
    anotherBootId = another ? QUuid::createUuid().toByteArray(QUuid::WithoutBraces) : QByteArray();
}

void ProfileLock::removeOnFatalSignal()
{
#ifdef Q_OS_UNIX
    if (!isLocked() || isLost())
        return;
    const QByteArray path = QFile::encodeName(filePath());
    if (size_t(path.size()) >= sizeof crashRemoval.path || size_t(m_lines.size()) > sizeof crashRemoval.lines)
        return;
    crashRemoval.armed = false;
    std::memcpy(crashRemoval.path, path.constData(), size_t(path.size()) + 1);
    std::memcpy(crashRemoval.lines, m_lines.constData(), size_t(m_lines.size()));
    crashRemoval.length = size_t(m_lines.size());
    crashRemoval.handle = m_handle;
    static bool installed = false;
    if (!installed) {
        installed = true;
        for (size_t i = 0; i < sizeof fatalSignals / sizeof fatalSignals[0]; ++i) {
            struct sigaction action;
            std::memset(&action, 0, sizeof action);
            action.sa_handler = removeLockAtCrash;
            sigemptyset(&action.sa_mask);
            ::sigaction(fatalSignals[i], &action, &previousActions[i]);
        }
    }
    crashRemoval.armed = true;
#endif
}

bool ProfileLock::release(int waitMs)
{
    if (!isLocked())
        return true;
#ifdef Q_OS_UNIX
    // A crash from now on leaves the file to this release, or to nobody.
    if (crashRemoval.handle == m_handle)
        crashRemoval.armed = false;
#endif
    {
        ProcessStanding &standing = processStanding();
        std::lock_guard<std::mutex> lock(standing.mutex);
        standing.held = false;
        standing.changed.notify_all();
    }
    // The file goes while it is still held: a start meanwhile finds it held by this copy, or
    // gone. Only the file held here, with this copy's lines: one that another copy made in its
    // place (a computer that took the profile while this one slept) stays as it is. The mark of
    // the end goes after the lock, so that a start meanwhile never finds this copy's lock
    // without its mark. All of it is the last call into the lock's folder, after any under way:
    // a folder that does not answer in time keeps it, and the lock stays for a start's watch.
    const QString path = filePath();
    const QString mark = endingFilePath();
    const auto letGo = [path, mark](const HeldLock &held, bool lost) {
        const bool own = !lost && throughHeldCalls() && whoHolds(path, false, &held).who == Holding::This;
#ifdef Q_OS_UNIX
        if (!own)
            qWarning().noquote() << QStringLiteral("Blocco del profilo non più di questo programma, lasciato com'è: %1")
                                        .arg(path);
        else if (::unlink(QFile::encodeName(path).constData()) != 0)
            qWarning().noquote() << QStringLiteral("Blocco del profilo non rimosso: %1: %2").arg(path, qt_error_string(errno));
        if (releaseHook)
            releaseHook();
        ::close(held.handle);
#endif
        if (own && endingPidAt(mark) == QCoreApplication::applicationPid())
            QFile::remove(mark);
    };
    const int handle = m_handle;
    m_handle = -1;
    if (!m_keeper) {
        letGo({handle, m_lines}, m_lost);
        return true;
    }
    // A test that holds the release up, as a descheduled process is, holds the whole process.
    const bool done = m_keeper->end(letGo, releaseHook ? -1 : waitMs);
    if (!done)
        qWarning().noquote() << QStringLiteral("Blocco del profilo non liberato: la cartella non risponde; resta al "
                                               "controllo di chi apre il profilo: %1")
                                    .arg(path);
    m_lost = m_keeper->lost();
    m_keeper.reset();
    return done;
}

void ProfileLock::markEnding(int waitMs)
{
    if (!isLocked() || isLost() || !m_keeper)
        return;
    // Whole or not at all, under its name; not synced to the disk, which may keep the end
    // waiting on a busy machine: a mark that a power cut loses or leaves behind names a
    // process that no longer holds the lock, and counts for nothing. Written by the lock's own
    // calls into its folder, waited for a moment at most.
    const QString mark = endingFilePath();
    m_keeper->callAndWait([mark](const HeldLock &, bool lost) {
        if (lost || !throughHeldCalls())
            return false;
        QFile file(mark + QStringLiteral(".%1").arg(QCoreApplication::applicationPid()));
        const QByteArray line = QByteArray::number(QCoreApplication::applicationPid()) + '\n';
        QString error;
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(line) != line.size() || !file.flush())
            error = file.errorString();
        file.close();
        if (error.isEmpty()
            && std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(mark).constData()) == 0)
            return true;
        if (error.isEmpty())
            error = qt_error_string(errno);
        file.remove();
        // The start meanwhile says the program is open, as before.
        qWarning().noquote() << QStringLiteral("Chiusura del programma non segnata in %1: %2").arg(mark, error);
        return false;
    }, waitMs);
}

bool ProfileLock::folderAnswers(int waitMs)
{
    return isLocked() && !isLost() && m_keeper && m_keeper->lookNow(waitMs);
}

qint64 ProfileLock::endingPidAt(const QString &mark)
{
    QFile file(mark);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const qint64 pid = file.readLine(32).trimmed().toLongLong(&ok);
    return ok ? pid : 0;
}

qint64 ProfileLock::endingPid() const
{
    return endingPidAt(endingFilePath());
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
    ProcessStanding &standing = processStanding();
    std::lock_guard<std::mutex> lock(standing.mutex);
    if (loss && standing.lost)
        *loss = standing.loss;
    return standing.lost;
}

ProfileLock::Standing ProfileLock::standing(QString *why)
{
    ProcessStanding &standing = processStanding();
    std::lock_guard<std::mutex> lock(standing.mutex);
    if (standing.lost) {
        if (why)
            *why = standing.loss.text();
        return Standing::Lost;
    }
    if (uncheckedNow(standing)) {
        if (why)
            *why = standing.unchecked.isEmpty() ? tr("la cartella del profilo non risponde") : standing.unchecked;
        return Standing::Unchecked;
    }
    if (why)
        why->clear();
    return Standing::Kept;
}

QString ProfileLock::writeRefusal()
{
    QString why;
    standing(&why);
    return why;
}

ProfileLock::Standing ProfileLock::waitWhileUnchecked(const std::function<bool()> &giveUp)
{
    ProcessStanding &standing = processStanding();
    std::unique_lock<std::mutex> lock(standing.mutex);
    forever {
        if (standing.lost)
            return Standing::Lost;
        if (!uncheckedNow(standing))
            return Standing::Kept;
        lock.unlock();
        const bool gaveUp = giveUp && giveUp();
        lock.lock();
        if (gaveUp)
            return uncheckedNow(standing) ? Standing::Unchecked : standing.lost ? Standing::Lost : Standing::Kept;
        standing.changed.wait_for(lock, std::chrono::milliseconds(100));
    }
}

void ProfileLock::holdFolderCalls(const QString &marker, int failAfterMs)
{
    const QByteArray name = QFile::encodeName(marker);
    heldCalls.marker[0] = '\0';
    if (size_t(name.size()) < sizeof heldCalls.marker)
        std::memcpy(heldCalls.marker, name.constData(), size_t(name.size()) + 1);
    heldCalls.failAfterMs = failAfterMs;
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
