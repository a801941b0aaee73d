#pragma once

#include <functional>
#include <memory>

#include <QMetaType>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>

// One running copy of the program per profile: a lock file in the profile's data folder,
// taken before the settings, the local database or the orders folder are read, and held
// until the process ends. Two copies on one profile would each load the same queued orders
// and send them.
//
// Who holds a lock (or the guard of its removal) is said in one place, which the start, the
// removal, the running copy's checks and its release all ask:
//  - this copy, while the file at the lock's path is the one it made, with its lines;
//  - a live copy on this computer (this computer's id and this boot): the system's lock on the
//    file tells, or its table of locks for a file this process may not open;
//  - a live copy elsewhere (another computer, or this computer's id in another boot: a computer
//    made from the same image, or this one's boot before): a running copy re-writes its lock's
//    time every half minute, so its lock is watched for a little longer than two re-writes. A
//    lock whose time alone moved meanwhile is a live copy's; another file or other lines at the
//    path are judged anew (a copy that took the profile meanwhile); one left unchanged was left
//    behind, and is taken;
//  - nobody: the lock is removed, under the file's own lock, and taken.
// A lock file that names no owner (empty or damaged by a power cut or a disk fault) is watched
// for a moment first, since a copy that is starting writes its lines into it within moments:
// one that stays unchanged was left so. No clock is compared with a file's time, but by the rule
// of an earlier version for its own locks (without the line that says their writer re-writes
// them): another computer's is left to it, and one of this computer's id and another boot is a
// live clone's while its time is less than two minutes old.
//
// A program started to replace this one (an update) finds its predecessor's process id in its
// environment and waits a bounded while for the predecessor to end; a copy whose window has gone
// marks that it is ending (markEnding), and a start meanwhile waits for it in the same way. The
// file is let go of while this process still holds the system's lock on it, so a start meanwhile
// finds either this copy's lock, held, or no file; a file that nobody holds naming a live copy of
// the program (a version that let go first) is waited for as a copy that is ending, and taken if
// it is still there then. A fatal signal removes the file too, when it is still this copy's
// (removeOnFatalSignal).
//
// A running copy looks at the file at the lock's path at every re-write, and first of all after a
// pause (a suspended computer, a stopped process). Another file or other lines there (another
// copy took the profile), or no file, lose the lock at once, whatever the held file says: lost()
// is emitted once, nothing of the file is touched again, and profileLost() tells the rest of the
// program, which then writes no order and starts no send. The calls into the profile's folder may
// hang or fail (a network folder out of reach): they are made by a thread of the lock's own,
// which nothing waits on without a bound, and a clock of its own counts from the last look that
// found the lock this copy's. Once that is two re-writes ago (before a watch elsewhere can end),
// the lock is unchecked: unchecked() is emitted, standing() says so to every thread, and the
// program acts on the profile no more until a look finds the lock this copy's again (checked(),
// and it goes on) or another's (lost()).
class ProfileLock : public QObject
{
    Q_OBJECT

public:
    enum class Result {
        Acquired,
        HeldByAnother, // another running copy holds it: owner() says which (pid 0: unknown)
        Failed,        // the lock file cannot be made, or a damaged one removed: errorString() says why
        Cancelled,     // the caller gave up a wait (see Pause): nothing was taken
    };

    struct Owner
    {
        qint64 pid = 0;
        QString hostName;   // empty when the lock file does not say
        bool onThisMachine = true;
        bool ending = false; // its window has gone and it is ending (markEnding)
    };

    // What a start is waiting for.
    enum class Wait {
        Moment,      // a copy that is starting, or a removal under way: moments
        Predecessor, // the program that started this one (an update) to end
        Ending,      // a copy whose window has gone to end
        Watch,       // whether the copy that wrote a lock elsewhere still re-writes it
        Folder,      // the profile's folder, which does not answer, to answer
    };
    struct Waiting
    {
        Wait what = Wait::Moment;
        QString hostName; // the computer the lock (or the guard of its removal) names
        qint64 elapsedMs = 0;
        qint64 lengthMs = 0; // how long the wait lasts at most
    };
    // Called by acquire() for each step of a wait: it returns after about ms milliseconds (the
    // caller may run its event loop meanwhile), false to give the start up.
    using Pause = std::function<bool(const Waiting &waiting, int ms)>;

    // How a held lock was lost: to another copy, on the computer its lock names, or because it
    // could no longer be kept (reason, in the customer's words).
    struct Loss
    {
        QString hostName;
        QString reason;
        // "il profilo è ora in uso sul computer …", or why it is no longer this program's.
        QString text() const;
    };

    // How this process stands with its profile, for every thread: its lock kept (or none held),
    // unchecked for too long (nothing may be done on the profile until it is checked again), or
    // lost.
    enum class Standing {
        Kept,
        Unchecked,
        Lost,
    };

    // How long release() waits for the folder by default.
    static constexpr int releaseWaitMs = 1000;

    // dataFolder: the profile's data folder (made when missing).
    explicit ProfileLock(const QString &dataFolder);
    ~ProfileLock() override;
    Q_DISABLE_COPY(ProfileLock)

    // Takes the lock; when it is held by `predecessorPid` (see takePredecessorFromEnvironment),
    // waits up to waitForPredecessorMs for it to be let go, and up to waitForEndingMs when it is
    // held by a copy that is ending. pause: each step of a wait (a short sleep when none). A
    // profile's folder that does not answer at once (a network folder out of reach) is waited
    // for, from a thread of the lock's own, for as long as a watch lasts at most: then the lock
    // cannot be made (Failed).
    Result acquire(qint64 predecessorPid = 0, int waitForPredecessorMs = 60000, int waitForEndingMs = 30000,
                   const Pause &pause = {});
    // Lets the lock go (the file is removed, when it is still this copy's) once the checks and
    // re-writes have stopped; also done by the destructor. The folder is waited for up to waitMs,
    // after the calls into it under way: one that does not answer in time keeps the file, for a
    // start's watch: false then (the calls left to end by themselves; the process should end
    // without tearing anything down under them).
    bool release(int waitMs = releaseWaitMs);
    // Tells a start meanwhile that this copy is ending: a file beside the lock names this
    // process until the lock is let go. Nothing once the lock is lost. The folder is waited for
    // up to waitMs: a mark it takes later still counts.
    void markEnding(int waitMs = 500);
    // Looks at the lock at once and waits up to waitMs: true when the folder answered and the
    // lock is this copy's, its time re-written. False too when the lock is not held, or lost.
    bool folderAnswers(int waitMs);
    bool isLocked() const;
    // The lock was held and is no longer this copy's (lost() was emitted).
    bool isLost() const;

    QString filePath() const;
    Owner owner() const;
    QString errorString() const;

    // From now on a fatal signal (SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL) removes the lock file
    // when the file at its path is still this copy's, then goes on as it would have (the crash
    // stays a crash). Called once the lock is taken; the release and a later call supersede it.
    void removeOnFatalSignal();

    // Whether the lock this process held last was lost, and how; any thread.
    static bool profileLost(Loss *loss = nullptr);
    // How this process stands with its profile now; *why: the loss's text, or why the lock is
    // unchecked (its folder named), in the customer's words. Any thread.
    static Standing standing(QString *why = nullptr);
    // Why nothing may be written into the profile now (the loss, or a lock unchecked); empty
    // while it may. Any thread.
    static QString writeRefusal();
    // Waits while the lock is unchecked: until it is kept again or lost, or giveUp (asked every
    // tenth of a second) says true; how it stands then. At once when it is not unchecked.
    static Standing waitWhileUnchecked(const std::function<bool()> &giveUp = {});

    // For the tests: runs in release() once the file is removed and before the system's lock on
    // it is let go, where the process may be held up as a descheduled one would be. The program
    // never sets it.
    using ReleaseHook = void (*)();
    static void setReleaseHook(ReleaseHook hook);
    // For the tests: how often a held lock's time is re-written and checked, and how long a lock
    // written elsewhere is watched (and a held one may go unchecked before it counts as lost),
    // from the next acquire on (0: as the program does).
    static void setRefreshInterval(int ms);
    static void setWatchLength(int ms);
    // For the tests: this process reaches profiles as a copy on another computer, named hostName,
    // does over a network folder that passes no file locks: its locks name that computer (with
    // an id and a boot of their own), the system's locks on the files say nothing to it, and its
    // held lock reads as a stale handle once removed or replaced at its path. Empty: as the
    // program runs.
    static void setOtherComputer(const QString &hostName);
    // For the tests: this process runs in a boot of this computer of its own, as a start after a
    // restart does: its locks name that boot, and a lock of the boot the system names reads as
    // one left by this computer before it restarted. False: as the program runs.
    static void setAnotherBoot(bool another);
    // For the tests: a profile's folder that does not answer. While the file marker exists, every
    // call the lock makes into its folder from a thread of its own (the start's first look at
    // it, and once held its looks, re-writes, mark and release) waits; after failAfterMs it fails
    // (0: it waits until the marker goes). Empty: as the program runs.
    static void holdFolderCalls(const QString &marker, int failAfterMs = 0);

    // The variable that names the predecessor of a program started to replace this one.
    static const char *predecessorVariable();
    // The environment for a program that replaces this process: this one's with the
    // predecessor variable set to this process's id.
    static QProcessEnvironment successorEnvironment();
    // Reads the predecessor's id (0 when none) and removes the variable, so that what this
    // process starts later does not inherit it.
    static qint64 takePredecessorFromEnvironment();

signals:
    // Emitted once, from the thread that keeps the lock: it is no longer this copy's. The thread
    // emits it holding its own lock, so that release() never returns while it is under way: a
    // receiver that releases the lock must be reached through the event loop (a receiver of
    // another thread, or a queued connection), never directly.
    void lost(const ProfileLock::Loss &loss);
    // From the same thread, the same way: the lock has gone unchecked for too long and a look at
    // it has failed or has not come back within a moment (reason: the folder that does not
    // answer, in the customer's words); and, whenever it was unchecked (told or not, as after a
    // computer's sleep), that it was found this copy's again.
    void unchecked(const QString &reason);
    void checked();

private:
    enum class Takeover {
        NotYet,
        Taken,
        Held, // a live process holds the lock
        Failed,
        Cancelled,
    };
    enum class Watched;

    // Waits while the profile's folder does not answer a look from a thread of its own (see
    // acquire): Acquired once it has, or how the start ends.
    Result awaitFolder(const Pause &pause);
    // One attempt at making the lock file as a new file, held and with this process's lines;
    // false with m_error set when it cannot be made (*exists: another one is there).
    bool makeLock(bool *exists);
    // Watches the file at path (the lock or its guard) until it moves, changes or goes: one
    // written elsewhere (on hostName) for a little longer than two re-writes, one that names
    // nobody for a moment; *left: the file as it stayed.
    Watched watch(const QString &path, bool elsewhere, const QString &hostName, const Pause &pause,
                  QByteArray *left) const;
    // Removes the lock, still as judged (a look at it) left behind, under the guard of the
    // removal, and takes it.
    Takeover take(const QByteArray &judged, const Pause &pause);
    // The guard of the removal, one remover at a time (*guard: its open handle); one left behind
    // is removed, judged as a lock is.
    Takeover takeGuard(int *guard, const Pause &pause);
    void letGoOfGuard(int guard) const;
    Result acquired();
    // Why a lock that no live process is known to hold could not be taken.
    QString notTakenReason() const;
    QString guardFilePath() const;
    QString endingFilePath() const;
    qint64 endingPid() const;
    static qint64 endingPidAt(const QString &mark);

    class Keeper;

    QString m_folder;
    int m_handle = -1; // the open lock file, with the system's lock on it
    QByteArray m_lines; // what this copy wrote into it
    std::unique_ptr<Keeper> m_keeper; // while the lock is held
    bool m_lost = false; // the lock was lost before its release
    Owner m_owner;
    QString m_error;
};

Q_DECLARE_METATYPE(ProfileLock::Loss)
