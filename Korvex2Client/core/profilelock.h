#pragma once

#include <memory>

#include <QProcessEnvironment>
#include <QString>

class QLockFile;

// One running copy of the program per profile: a lock file in the profile's data folder,
// taken before the settings, the local database or the orders folder are read, and held
// until the process ends. Two copies on one profile would each load the same queued orders
// and send them.
//
// Only a live process that holds the system's lock on the file keeps the profile: a lock file
// that no live process holds (its copy was killed, crashed, lost to a power cut) is removed and
// taken over at once, whoever owns the file, as long as the folder can be written. A lock file
// that names no owner (empty or damaged by a power cut or a disk fault) is looked at again for a
// short while first, since a copy that is starting writes its line within moments. A program
// started to replace this one (an update) finds its predecessor's process id in its environment
// and waits a bounded while for the predecessor to end; a copy whose window has gone marks that
// it is ending (markEnding), and a start meanwhile waits for it in the same way.
//
// The lock file is written as QLockFile writes it (every version of the program reads it
// alike), but let go of in the other order: the file is removed while this process still holds
// the system's lock on it, and only then is the lock let go. A start meanwhile finds either this
// copy's lock, held, or no file; never a file that nobody holds naming this live copy. Such a
// file (left by a version that let go first, or naming a process that is this program though
// it holds nothing) is not taken as abandoned while its process runs: the start waits for the
// process to end or the file to go. Unless that process cannot be the copy that wrote the file,
// whose number has gone to another: the number is this start's own (in a sandbox, a pid
// namespace of its own, every start gets the same one), the file was written in an earlier boot
// of the computer (QLockFile's line with the boot's id, and written before this boot began), or
// the process started after the file was written (by the file's time of change). Such a file is
// abandoned like any other.
//
// A lock file written on another computer is left to it (its system knows whether its copy
// runs): one of another computer's id, or one of this computer's id and of another boot whose
// time of change is less than two minutes old. A running copy re-writes its lock's time every
// half minute, on a thread of its own, so that such a lock is a live copy's on a computer made
// from the same image, whichever of the two booted first; one of another boot left alone for
// longer was left by an earlier boot of this computer, and is judged here.
class ProfileLock
{
public:
    enum class Result {
        Acquired,
        HeldByAnother, // another running copy holds it: owner() says which (pid 0: unknown)
        Failed,        // the lock file cannot be made, or a damaged one removed: errorString() says why
    };

    struct Owner
    {
        qint64 pid = 0;
        QString hostName;   // empty when the lock file does not say
        bool onThisMachine = true;
        bool ending = false; // its window has gone and it is ending (markEnding)
        // A lock of this computer's id and of another boot, its time re-written lately: a copy
        // running on a computer made from the same image, or one left by the boot before this
        // one, which cannot be told apart until its time is old. Seconds until it counts as left.
        int secondsUntilOld = 0;
    };

    // dataFolder: the profile's data folder (made when missing).
    explicit ProfileLock(const QString &dataFolder);
    ~ProfileLock();
    Q_DISABLE_COPY(ProfileLock)

    // One attempt; when the lock is held by `predecessorPid` (see takePredecessorFromEnvironment),
    // waits up to waitForPredecessorMs for it to be let go, and up to waitForEndingMs when it is
    // held by a copy that is ending.
    Result acquire(qint64 predecessorPid = 0, int waitForPredecessorMs = 60000, int waitForEndingMs = 30000);
    // Lets the lock go (the file is removed) once the refreshes of its time have stopped; also
    // done by the destructor.
    void release();
    // Tells a start meanwhile that this copy is ending: a file beside the lock names this
    // process until the lock is let go.
    void markEnding();
    bool isLocked() const;

    QString filePath() const;
    Owner owner() const;
    QString errorString() const;

    // For the tests: runs in release() once the file is removed and before the system's lock on
    // it is let go, where the process may be held up as a descheduled one would be. The program
    // never sets it.
    using ReleaseHook = void (*)();
    static void setReleaseHook(ReleaseHook hook);
    // For the tests: how often a held lock's time is re-written from the next acquire on (0: as
    // the program does).
    static void setRefreshInterval(int ms);

    // The variable that names the predecessor of a program started to replace this one.
    static const char *predecessorVariable();
    // The environment for a program that replaces this process: this one's with the
    // predecessor variable set to this process's id.
    static QProcessEnvironment successorEnvironment();
    // Reads the predecessor's id (0 when none) and removes the variable, so that what this
    // process starts later does not inherit it.
    static qint64 takePredecessorFromEnvironment();

private:
    enum class Takeover {
        NotYet,
        Taken,
        HeldByLiveProcess,
        LetGoByLiveCopy, // nobody holds it, but the process it names runs and is this program
        Failed,
    };

    // One attempt at making the lock file as a new file, held and with this process's line;
    // false with m_error set when it cannot be made (*exists: another one is there).
    bool makeLock(bool *exists);
    // The owner's process id and computer, as the lock file names them; false when it names nobody.
    bool readOwner(qint64 *pid, QString *host) const;

    // The lock file names no owner (ownerPid 0), or one on this machine: removed and taken when
    // no live process holds it (one that names nobody, once it has been so for a while).
    Takeover takeAbandonedLock(qint64 ownerPid);
    // The guard of the removal, one remover at a time; one left behind is removed.
    Takeover takeGuard(QLockFile &guard);
    Result acquired();
    // Why a lock that no live process is known to hold could not be taken.
    QString notTakenReason() const;
    QString guardFilePath() const;
    QString endingFilePath() const;
    qint64 endingPid() const;
    QString probeWriteFailure() const;
    // Why the file at path (the lock or its guard) could not be made.
    QString diagnoseFailure(const QString &path, bool permissionError) const;

    class TimeRefresher;

    QString m_folder;
    int m_handle = -1; // the open lock file, with the system's lock on it
    std::unique_ptr<TimeRefresher> m_refresher; // while the lock is held
    Owner m_owner;
    QString m_error;
};
