// One running copy per profile: copies of the program's start in processes of their own
// (gui_startupchild runs main()'s steps up to the main window), on profiles in a private home.

#include <ctime>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLockFile>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include "filesizelimit.h"
#include "startupcopy.h"
#include "profilelock.h"

namespace {

// Everything under a folder, hidden files too: path, size, time of change and content. The lock
// file's time, which its running copy re-writes, is left out.
QMap<QString, QString> snapshot(const QString &root)
{
    QMap<QString, QString> files;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const bool lock = info.fileName() == QLatin1String("Korvex2.lock");
        QString entry = QStringLiteral("%1 %2").arg(info.size()).arg(lock ? 0 : info.lastModified().toMSecsSinceEpoch());
        QFile file(path);
        if (info.isFile() && file.open(QIODevice::ReadOnly))
            entry += QLatin1Char(' ') + QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex());
        files.insert(path.mid(root.size()), entry);
    }
    return files;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

// The id of a process that has ended.
qint64 deadProcess()
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// A lock file's lines as the program writes them, naming pid on this computer, in the boot
// bootId; a null bootId leaves out the computer's id and the boot's, as older writers did.
QByteArray lockLine(qint64 pid, const QByteArray &bootId = QSysInfo::bootUniqueId())
{
    QByteArray lines = QByteArray::number(pid) + "\nKorvex2Negozio\n" + QSysInfo::machineHostName().toUtf8() + '\n';
    if (!bootId.isNull())
        lines += QSysInfo::machineUniqueId() + '\n' + bootId + '\n';
    return lines;
}

// The same lines as written on a computer named host, of id machineId (none: left out, as an
// older writer did), in the boot bootId.
QByteArray lockLineOf(qint64 pid, const QString &host, const QByteArray &machineId, const QByteArray &bootId)
{
    QByteArray lines = QByteArray::number(pid) + "\nKorvex2Negozio\n" + host.toUtf8() + '\n';
    if (!machineId.isEmpty())
        lines += machineId + '\n' + bootId + '\n';
    return lines;
}

// Whether a live process holds the system's lock on the file at path.
bool held(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return locked;
}

// The customer of the tests that need one: a user other than root, whom the permission bits of
// root's files stop.
const uid_t customerUid = 65534;
const gid_t customerGid = 65534;

QStringList asCustomer()
{
    return {QStandardPaths::findExecutable(QStringLiteral("setpriv")), QStringLiteral("--reuid=nobody"),
            QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups")};
}

// The same, in a pid namespace of its own (a sandbox): it sees only its own processes, and the
// system's table of locks lists only theirs. Empty when the sandbox cannot be made here.
QStringList asCustomerInASandbox()
{
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    const QStringList sandbox{unshare, QStringLiteral("--pid"), QStringLiteral("--fork"), QStringLiteral("--mount-proc"),
                              QStringLiteral("--kill-child")};
    if (unshare.isEmpty() || asCustomer().first().isEmpty()
        || QProcess::execute(unshare, sandbox.mid(1) + QStringList{QStringLiteral("true")}) != 0)
        return {};
    // Killed with the sandbox: the signal the sandbox asks for goes when the copy becomes the
    // customer, so the copy asks for its own.
    return sandbox + asCustomer() + QStringList{QStringLiteral("--pdeathsig"), QStringLiteral("KILL")};
}

// A copy in a pid namespace of its own, as a sandboxed desktop program runs: it is the first
// process there, the same number at every start. Empty when the sandbox cannot be made here.
QStringList inASandbox()
{
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    const QStringList sandbox{unshare, QStringLiteral("--pid"), QStringLiteral("--fork"), QStringLiteral("--mount-proc"),
                              QStringLiteral("--kill-child")};
    if (unshare.isEmpty() || QProcess::execute(unshare, sandbox.mid(1) + QStringList{QStringLiteral("true")}) != 0)
        return {};
    return sandbox;
}

// The process id a copy's "locked" line names.
qint64 lockedPid(const QString &line)
{
    return line.mid(int(qstrlen("locked "))).toLongLong();
}

// A time before this boot of the computer began: a file of an earlier boot was written then.
QDateTime beforeThisBoot()
{
    struct timespec sinceBoot;
    ::clock_gettime(CLOCK_BOOTTIME, &sinceBoot);
    return QDateTime::currentDateTime().addSecs(-qint64(sinceBoot.tv_sec) - 60);
}

bool setWrittenAt(const QString &path, const QDateTime &when)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(when, QFileDevice::FileModificationTime);
}

bool giveToCustomer(const QString &path)
{
    return ::lchown(QFile::encodeName(path).constData(), customerUid, customerGid) == 0;
}

} // namespace

class TestProfileLock : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void secondCopyOnTheProfileIsRefused_data();
    void secondCopyOnTheProfileIsRefused();
    void lockOfAKilledCopyIsTakenOver();
    void copyKilledInASandboxStartsAgain();
    void copiesOnOtherProfilesRunSideBySide();
    void lockThatCannotBeMadeIsTold_data();
    void lockThatCannotBeMadeIsTold();
    void lockFileThatNamesNobodyIsTaken_data();
    void lockFileThatNamesNobodyIsTaken();
    void copiesStartedTogetherOnADamagedLock();
    void liveCopyKeepsALockFileThatNamesNobody();
    void successorOfTheOwner_data();
    void successorOfTheOwner();
    void lockFileTheCustomerCannotOpen_data();
    void lockFileTheCustomerCannotOpen();
    void startWhileACopyIsEnding_data();
    void startWhileACopyIsEnding();
    void markOfACopyThatIsNotTheOwner();
    void copyStillEndingAfterTheWait();
    void copyHeldUpInItsRelease();
    void lockNamingALiveProcessThatHoldsNothing_data();
    void lockNamingALiveProcessThatHoldsNothing();
    void lockOfThisComputerUnderAnotherName_data();
    void lockOfThisComputerUnderAnotherName();
    void runningCopyKeepsItsLockRecent();

private:
    QString dataFolder(const QString &profile) const
    {
        return m_home->path() + QStringLiteral("/.Korvex2") + profile;
    }

    std::unique_ptr<QTemporaryDir> m_home;
};

void TestProfileLock::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
}

void TestProfileLock::secondCopyOnTheProfileIsRefused_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("text");
    QTest::newRow("plain profile") << QString() << QStringLiteral("Il programma è già aperto.\\n\\n");
    QTest::newRow("named profile") << QStringLiteral("Negozio")
                                   << QStringLiteral("Il programma è già aperto con il profilo \"Negozio\".\\n\\n");
}

void TestProfileLock::secondCopyOnTheProfileIsRefused()
{
    QFETCH(QString, profile);
    QFETCH(QString, text);
    // The profile as a customer's: settings, catalogue, a queued order.
    const QString folder = dataFolder(profile);
    writeFile(folder + QStringLiteral("/korvex.s3db"), "catalogo");
    writeFile(folder + QStringLiteral("/orders_queue/{00000000-0000-4000-8000-000000000001}.kv2"), "<Ordine/>");
    writeFile(m_home->path() + QStringLiteral("/.config/Vendrel/Korvex2") + profile + QStringLiteral(".conf"),
              "[General]\nUploadsAutoStart=true\n");

    StartupCopy first(m_home->path(), QStringLiteral("hold"), profile);
    QVERIFY(first.waitForLine(QStringLiteral("locked ")).size() > 0);
    const QMap<QString, QString> before = snapshot(m_home->path());

    StartupCopy second(m_home->path(), QStringLiteral("once"), profile);
    QCOMPARE(second.exitCode(), 0);
    const QString box = second.waitForLine(QStringLiteral("box "));
    QVERIFY2(box.startsWith(QStringLiteral("box Programma già aperto\t") + text), qPrintable(box));
    QVERIFY(box.contains(QStringLiteral("Usa la finestra già aperta")));
    // The file that keeps the profile, for a customer who knows no copy runs.
    QVERIFY2(box.contains(QStringLiteral("Il profilo è riservato dal file:\\n%1\\n\\nSe il programma non è aperto")
                              .arg(QDir::toNativeSeparators(folder + QStringLiteral("/Korvex2.lock")))),
             qPrintable(box));
    QVERIFY(!second.output().contains(QStringLiteral("locked ")));
    // Nothing of the profile was touched, and the first copy still holds it.
    QCOMPARE(snapshot(m_home->path()), before);
    QVERIFY(first.running());
    StartupCopy third(m_home->path(), QStringLiteral("once"), profile);
    QCOMPARE(third.exitCode(), 0);
    QVERIFY(!third.output().contains(QStringLiteral("locked ")));
}

void TestProfileLock::lockOfAKilledCopyIsTakenOver()
{
    StartupCopy killed(m_home->path(), QStringLiteral("hold"), QStringLiteral("Negozio"));
    QVERIFY(killed.waitForLine(QStringLiteral("locked ")).size() > 0);
    killed.killHard();
    // Its lock stays behind, naming a process that no longer runs.
    QVERIFY(QFile::exists(dataFolder(QStringLiteral("Negozio")) + QStringLiteral("/Korvex2.lock")));

    StartupCopy next(m_home->path(), QStringLiteral("hold"), QStringLiteral("Negozio"));
    QVERIFY2(next.waitForLine(QStringLiteral("locked ")).size() > 0, qPrintable(next.output()));
    QVERIFY(!next.output().contains(QStringLiteral("box ")));
    // The lock taken over is a real one.
    StartupCopy another(m_home->path(), QStringLiteral("once"), QStringLiteral("Negozio"));
    QCOMPARE(another.exitCode(), 0);
    QVERIFY(another.output().contains(QStringLiteral("box Programma già aperto")));
}

void TestProfileLock::copyKilledInASandboxStartsAgain()
{
    // The lock of a copy killed in a sandbox names the number that the next start there has
    // again: that start itself, which takes the lock at once.
    const QStringList sandbox = inASandbox();
    if (sandbox.isEmpty())
        QSKIP("needs unshare and the right to make a pid namespace");
    const QString profile = QStringLiteral("Negozio");
    const QString lockPath = dataFolder(profile) + QStringLiteral("/Korvex2.lock");
    StartupCopy killed(m_home->path(), QStringLiteral("hold"), profile, 0, {}, sandbox);
    const QString locked = killed.waitForLine(QStringLiteral("locked "));
    QVERIFY2(!locked.isEmpty(), qPrintable(killed.output()));
    killed.killHard();
    // The copy's end lets the system's lock go; its file stays, naming it.
    QTRY_VERIFY_WITH_TIMEOUT(!held(lockPath), 30000);
    QLockFile reader(lockPath);
    qint64 pid = 0;
    QString host;
    QString application;
    QVERIFY(reader.getLockInfo(&pid, &host, &application));
    QCOMPARE(pid, lockedPid(locked));

    StartupCopy next(m_home->path(), QStringLiteral("hold"), profile, 0, {}, sandbox);
    const QString nextLocked = next.waitForLine(QStringLiteral("locked "));
    QVERIFY2(!nextLocked.isEmpty(), qPrintable(next.output()));
    QCOMPARE(nextLocked, locked); // the same number
    QVERIFY2(!next.output().contains(QStringLiteral("waiting")), qPrintable(next.output()));
    QVERIFY(!next.output().contains(QStringLiteral("box ")));
    // The lock taken is a real one: a start with the same number again is refused at once.
    StartupCopy third(m_home->path(), QStringLiteral("once"), profile, 0, {}, sandbox);
    QCOMPARE(third.exitCode(), 0);
    QVERIFY2(third.output().contains(QStringLiteral("box Programma già aperto")), qPrintable(third.output()));
    QVERIFY(!third.output().contains(QStringLiteral("waiting")));
    QVERIFY(!third.output().contains(QStringLiteral("locked ")));
    QVERIFY(next.running());
}

void TestProfileLock::copiesOnOtherProfilesRunSideBySide()
{
    StartupCopy first(m_home->path(), QStringLiteral("hold"), QStringLiteral("Casa"));
    QVERIFY(first.waitForLine(QStringLiteral("locked ")).size() > 0);
    StartupCopy second(m_home->path(), QStringLiteral("hold"), QStringLiteral("Negozio"));
    QVERIFY2(second.waitForLine(QStringLiteral("locked ")).size() > 0, qPrintable(second.output()));
    StartupCopy plain(m_home->path(), QStringLiteral("hold"), QString());
    QVERIFY2(plain.waitForLine(QStringLiteral("locked ")).size() > 0, qPrintable(plain.output()));
    for (const QString &profile : {QStringLiteral("Casa"), QStringLiteral("Negozio"), QString()})
        QVERIFY(QFile::exists(dataFolder(profile) + QStringLiteral("/Korvex2.lock")));
    QVERIFY(first.running() && second.running() && plain.running());
}

void TestProfileLock::lockThatCannotBeMadeIsTold_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("reason");
    // Writes past a few bytes fail, as on a full disk.
    QTest::newRow("disk full") << "disk full" << QStringLiteral("Korvex2.lock: il file supera la dimensione massima consentita");
    // Tests run as root, whom no permission stops: a file where the folder should be.
    QTest::newRow("data folder is a file") << "file for folder" << QStringLiteral("impossibile creare la cartella");
    // Something in place of the lock file that names no owner and cannot be removed.
    QTest::newRow("a folder in place of the lock file")
        << "folder for lock" << QString::fromUtf8("non dice quale programma usa il profilo e non si può rimuovere: "
                                                  "al suo posto c'è una cartella");
}

void TestProfileLock::lockThatCannotBeMadeIsTold()
{
    QFETCH(QString, setup);
    QFETCH(QString, reason);
    const QString folder = dataFolder(QStringLiteral("Negozio"));
    const QString lockPath = folder + QStringLiteral("/Korvex2.lock");
    if (setup == QLatin1String("file for folder"))
        writeFile(folder, "non una cartella");
    else if (setup == QLatin1String("folder for lock"))
        writeFile(lockPath + QStringLiteral("/dentro"), "qualcosa");
    else
        QVERIFY(QDir().mkpath(folder));

    std::unique_ptr<FileSizeLimit> limit;
    if (setup == QLatin1String("disk full")) {
        // The copy inherits the limit; its status goes to a pipe, which the limit spares.
        limit = std::make_unique<FileSizeLimit>(16);
        QVERIFY(limit->ok());
    }
    StartupCopy copy(m_home->path(), QStringLiteral("hold"), QStringLiteral("Negozio"));
    const int code = copy.exitCode();
    limit.reset();
    QCOMPARE(code, 255); // -1
    const QString box = copy.waitForLine(QStringLiteral("box "));
    QVERIFY2(box.startsWith(QStringLiteral("box Impossibile avviare l'applicazione\t")), qPrintable(box));
    QVERIFY2(box.contains(reason), qPrintable(box));
    QVERIFY(!copy.output().contains(QStringLiteral("locked ")));
    if (setup == QLatin1String("folder for lock")) {
        // What the program cannot tell as its own stays as it was.
        QVERIFY(QFileInfo(lockPath).isDir());
        QVERIFY(QFile::exists(lockPath + QStringLiteral("/dentro")));
    } else {
        // No lock is left behind.
        QVERIFY(!QFileInfo(lockPath).exists());
    }
}

void TestProfileLock::lockFileThatNamesNobodyIsTaken_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("old");
    // What a power cut or a disk fault leaves: just made, or from long ago.
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("zero bytes") << QByteArray(96, '\0') << false;
    QTest::newRow("a line of garbage") << QByteArray("\x7f\x03garbage 12 ab\n") << false;
    QTest::newRow("empty, from yesterday") << QByteArray() << true;
}

void TestProfileLock::lockFileThatNamesNobodyIsTaken()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, old);
    const QString lockPath = dataFolder(QStringLiteral("Negozio")) + QStringLiteral("/Korvex2.lock");
    writeFile(lockPath, content);
    if (old) {
        QFile file(lockPath);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime));
    }

    StartupCopy copy(m_home->path(), QStringLiteral("hold"), QStringLiteral("Negozio"));
    QVERIFY2(copy.waitForLine(QStringLiteral("locked ")).size() > 0, qPrintable(copy.output()));
    QVERIFY(!copy.output().contains(QStringLiteral("box ")));
    // The lock is the copy's now, a real one: the next copy is refused.
    QLockFile reader(lockPath);
    qint64 pid = 0;
    QString host;
    QString application;
    QVERIFY(reader.getLockInfo(&pid, &host, &application));
    QVERIFY(pid > 0);
    StartupCopy next(m_home->path(), QStringLiteral("once"), QStringLiteral("Negozio"));
    QCOMPARE(next.exitCode(), 0);
    QVERIFY2(next.output().contains(QStringLiteral("box Programma già aperto")), qPrintable(next.output()));
    QVERIFY(!next.output().contains(QStringLiteral("locked ")));
    QVERIFY(copy.running());
}

void TestProfileLock::copiesStartedTogetherOnADamagedLock()
{
    // Copies that meet the same damaged lock at the same moment: one takes the profile, the
    // others are refused as by a running copy.
    const QString lockPath = dataFolder(QStringLiteral("Negozio")) + QStringLiteral("/Korvex2.lock");
    for (int round = 0; round < 3; ++round) {
        writeFile(lockPath, QByteArray());
        std::vector<std::unique_ptr<StartupCopy>> copies;
        for (int i = 0; i < 4; ++i)
            copies.push_back(std::make_unique<StartupCopy>(m_home->path(), QStringLiteral("hold"), QStringLiteral("Negozio")));
        int locked = 0;
        int refused = 0;
        for (auto &copy : copies) {
            // A copy either holds the lock (and runs on) or ends, refused.
            const QString line = copy->waitForLine(QStringLiteral("locked "));
            if (!line.isEmpty()) {
                ++locked;
                continue;
            }
            QCOMPARE(copy->exitCode(), 0);
            QVERIFY2(copy->output().contains(QStringLiteral("box Programma già aperto")), qPrintable(copy->output()));
            ++refused;
        }
        QCOMPARE(locked, 1);
        QCOMPARE(refused, 3);
        copies.clear(); // killed: the next round meets a lock whose owner is gone
        QFile::remove(lockPath);
    }
}

void TestProfileLock::liveCopyKeepsALockFileThatNamesNobody()
{
    // A running copy's lock file that lost its line (and long ago, by its time) is still the
    // running copy's: the system's lock on the file says so, and nothing removes it.
    StartupCopy first(m_home->path(), QStringLiteral("hold"), QStringLiteral("Negozio"));
    QVERIFY(first.waitForLine(QStringLiteral("locked ")).size() > 0);
    const QString lockPath = dataFolder(QStringLiteral("Negozio")) + QStringLiteral("/Korvex2.lock");
    {
        QFile file(lockPath);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.resize(0));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime));
    }
    StartupCopy second(m_home->path(), QStringLiteral("once"), QStringLiteral("Negozio"));
    QCOMPARE(second.exitCode(), 0);
    QVERIFY2(second.output().contains(QStringLiteral("box Programma già aperto")), qPrintable(second.output()));
    QVERIFY(!second.output().contains(QStringLiteral("locked ")));
    QVERIFY(QFile::exists(lockPath));
    QVERIFY(first.running());
}

void TestProfileLock::successorOfTheOwner_data()
{
    QTest::addColumn<bool>("ownerIsThePredecessor");
    // An update's new program, started by this process, which holds the lock and then ends.
    QTest::newRow("the predecessor holds the lock") << true;
    // The predecessor named is not the copy that holds the lock: no waiting.
    QTest::newRow("another copy holds the lock") << false;
}

void TestProfileLock::successorOfTheOwner()
{
    QFETCH(bool, ownerIsThePredecessor);
    const QString profile = QStringLiteral("Negozio");
    ProfileLock ours(dataFolder(profile));
    std::unique_ptr<StartupCopy> owner;
    if (ownerIsThePredecessor) {
        QCOMPARE(ours.acquire(), ProfileLock::Result::Acquired);
    } else {
        owner = std::make_unique<StartupCopy>(m_home->path(), QStringLiteral("hold"), profile);
        QVERIFY(owner->waitForLine(QStringLiteral("locked ")).size() > 0);
    }

    StartupCopy successor(m_home->path(), QStringLiteral("once"), profile, QCoreApplication::applicationPid());
    if (!ownerIsThePredecessor) {
        QCOMPARE(successor.exitCode(), 0);
        QVERIFY(successor.output().contains(QStringLiteral("box Programma già aperto")));
        QVERIFY(!successor.output().contains(QStringLiteral("waiting")));
        return;
    }
    // It waits while this process holds the lock, and takes it once the lock is let go, as
    // this process's end lets it go.
    QVERIFY2(successor.waitForLine(QStringLiteral("waiting")).size() > 0, qPrintable(successor.output()));
    QVERIFY(successor.running());
    ours.release();
    QVERIFY2(successor.waitForLine(QStringLiteral("locked ")).size() > 0, qPrintable(successor.output()));
    QCOMPARE(successor.exitCode(), 0);
    QVERIFY(!successor.output().contains(QStringLiteral("box ")));
}

void TestProfileLock::lockFileTheCustomerCannotOpen_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("outcome");
    // Left by a run with root's rights that kept the customer's home, in the customer's own data
    // folder: the customer may remove it, not open it for writing (nor read it, 0600).
    QTest::newRow("another user's lock, 0644, of a process that no longer runs") << "root 0644 dead" << "taken";
    QTest::newRow("another user's lock, 0600, of a process that no longer runs") << "root 0600 dead" << "taken";
    // No time of change: it counts as old.
    QTest::newRow("a link to nothing") << "broken link" << "taken";
    // A copy killed before it wrote its line into the guard of a removal.
    QTest::newRow("a fresh empty guard beside a lock of a process that no longer runs") << "guard dead" << "taken";
    QTest::newRow("another user's fresh empty guard beside a damaged lock") << "root guard damaged" << "taken";
    // Another user's copy that runs keeps the profile, whether the customer may read its lock or not.
    QTest::newRow("another user's running copy, 0644") << "root running 0644" << "open";
    QTest::newRow("another user's running copy, 0600") << "root running 0600" << "open";
    // Seen from a sandbox, the system's table of locks does not list the running copy's lock:
    // not a lock that nobody holds, but one that cannot be told. Nothing is taken.
    QTest::newRow("another user's running copy, 0600, from a sandbox")
        << "root running 0600 sandbox" << "e il sistema non dice se un altro programma lo tiene";
    // The data folder itself is the other user's: nothing in it can be removed or made.
    QTest::newRow("another user's lock in another user's folder") << "root folder dead"
                                                                   << "Korvex2.lock.rmlock: permesso negato";
}

void TestProfileLock::lockFileTheCustomerCannotOpen()
{
    QFETCH(QString, setup);
    QFETCH(QString, outcome);
    if (::geteuid() != 0 || asCustomer().first().isEmpty())
        QSKIP("needs root and setpriv to start the program as a customer");
    const QString folder = dataFolder(QStringLiteral("Negozio"));
    const QString lockPath = folder + QStringLiteral("/Korvex2.lock");
    const QString guardPath = lockPath + QStringLiteral(".rmlock");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(giveToCustomer(m_home->path()));
    if (setup != QLatin1String("root folder dead"))
        QVERIFY(giveToCustomer(folder));

    std::unique_ptr<StartupCopy> rootCopy;
    if (setup.startsWith(QLatin1String("root running"))) {
        rootCopy = std::make_unique<StartupCopy>(m_home->path(), QStringLiteral("hold"), QStringLiteral("Negozio"));
        QVERIFY(rootCopy->waitForLine(QStringLiteral("locked ")).size() > 0);
    } else if (setup.startsWith(QLatin1String("root 06")) || setup == QLatin1String("root folder dead")) {
        writeFile(lockPath, lockLine(deadProcess()));
    } else if (setup == QLatin1String("broken link")) {
        QVERIFY(QFile::link(folder + QStringLiteral("/altrove/Korvex2.lock"), lockPath));
        QVERIFY(giveToCustomer(lockPath));
    } else if (setup == QLatin1String("guard dead")) {
        writeFile(lockPath, lockLine(deadProcess()));
        writeFile(guardPath, QByteArray());
        QVERIFY(giveToCustomer(lockPath) && giveToCustomer(guardPath));
    } else if (setup == QLatin1String("root guard damaged")) {
        writeFile(lockPath, QByteArray());
        QFile file(lockPath);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime));
        QVERIFY(giveToCustomer(lockPath));
        writeFile(guardPath, QByteArray());
    }
    if (setup.contains(QLatin1String("0600")))
        QVERIFY(QFile::setPermissions(lockPath, QFile::ReadOwner | QFile::WriteOwner));

    QStringList runAs = asCustomer();
    if (setup.endsWith(QLatin1String("sandbox"))) {
        runAs = asCustomerInASandbox();
        if (runAs.isEmpty())
            QSKIP("needs unshare and the right to make a pid namespace");
    }
    StartupCopy copy(m_home->path(), QStringLiteral("hold"), QStringLiteral("Negozio"), 0, {}, runAs);
    if (outcome != QLatin1String("taken") && outcome != QLatin1String("open")) {
        // Said with its reason, and nothing of the other user's is touched.
        QCOMPARE(copy.exitCode(), 255); // -1
        const QString box = copy.waitForLine(QStringLiteral("box "));
        QVERIFY2(box.startsWith(QStringLiteral("box Impossibile avviare l'applicazione\t")), qPrintable(box));
        QVERIFY2(box.contains(outcome), qPrintable(box));
        QVERIFY(!copy.output().contains(QStringLiteral("locked ")));
        QCOMPARE(QFileInfo(lockPath).ownerId(), uint(0));
        QVERIFY(!QFileInfo::exists(guardPath));
        if (rootCopy)
            QVERIFY(rootCopy->running());
        return;
    }
    if (outcome == QLatin1String("open")) {
        QCOMPARE(copy.exitCode(), 0);
        const QString box = copy.waitForLine(QStringLiteral("box "));
        QVERIFY2(box.startsWith(QStringLiteral("box Programma già aperto\tIl programma è già aperto con il profilo")),
                 qPrintable(copy.output()));
        QVERIFY(QFileInfo(lockPath).ownerId() == 0);
        QVERIFY(rootCopy->running());
        return;
    }
    const QString locked = copy.waitForLine(QStringLiteral("locked "));
    QVERIFY2(!locked.isEmpty(), qPrintable(copy.output()));
    QVERIFY(!copy.output().contains(QStringLiteral("box ")));
    // The lock is the customer's copy's now, a real one, and the guard is gone.
    const QFileInfo lock(lockPath);
    QVERIFY(!lock.isSymLink());
    QCOMPARE(lock.ownerId(), uint(customerUid));
    QLockFile reader(lockPath);
    qint64 pid = 0;
    QString host;
    QString application;
    QVERIFY(reader.getLockInfo(&pid, &host, &application));
    QCOMPARE(QStringLiteral("locked %1").arg(pid), locked);
    QVERIFY(!QFileInfo(guardPath).exists() && !QFileInfo(guardPath).isSymLink());
    StartupCopy next(m_home->path(), QStringLiteral("once"), QStringLiteral("Negozio"), 0, {}, asCustomer());
    QCOMPARE(next.exitCode(), 0);
    QVERIFY2(next.output().contains(QStringLiteral("box Programma già aperto")), qPrintable(next.output()));
    QVERIFY(copy.running());
}

void TestProfileLock::startWhileACopyIsEnding_data()
{
    QTest::addColumn<bool>("killed");
    // The copy's window went and it ends within moments, letting the lock go.
    QTest::newRow("the ending copy lets the lock go") << false;
    // Killed in its end: its lock and its mark stay behind.
    QTest::newRow("the ending copy is killed") << true;
}

void TestProfileLock::startWhileACopyIsEnding()
{
    QFETCH(bool, killed);
    const QString profile = QStringLiteral("Negozio");
    const QString markPath = dataFolder(profile) + QStringLiteral("/Korvex2.lock.ending");
    StartupCopy ending(m_home->path(), QStringLiteral("hold"), profile);
    const QString locked = ending.waitForLine(QStringLiteral("locked "));
    QVERIFY(!locked.isEmpty());
    QVERIFY(!QFile::exists(markPath));
    ending.send("esci");
    QVERIFY2(!ending.waitForLine(QStringLiteral("ending")).isEmpty(), qPrintable(ending.output()));
    QFile mark(markPath);
    QVERIFY(mark.open(QIODevice::ReadOnly));
    QCOMPARE(QStringLiteral("locked ") + QString::fromLatin1(mark.readAll().trimmed()), locked);

    // A start meanwhile waits for it instead of sending the customer to a window that is gone.
    StartupCopy next(m_home->path(), QStringLiteral("hold"), profile);
    QVERIFY2(!next.waitForLine(QStringLiteral("waiting")).isEmpty(), qPrintable(next.output()));
    QVERIFY(next.running());
    QVERIFY(!next.output().contains(QStringLiteral("locked ")));
    if (killed) {
        ending.killHard();
    } else {
        ending.send("fine");
        QCOMPARE(ending.exitCode(), 0);
    }
    QVERIFY2(!next.waitForLine(QStringLiteral("locked ")).isEmpty(), qPrintable(next.output()));
    QVERIFY(!next.output().contains(QStringLiteral("box ")));
    // The mark went with the lock it spoke of: the next start is told the program is open, at once.
    QVERIFY(!QFile::exists(markPath));
    StartupCopy third(m_home->path(), QStringLiteral("once"), profile);
    QCOMPARE(third.exitCode(), 0);
    QVERIFY2(third.output().contains(QStringLiteral("box Programma già aperto\tIl programma è già aperto")),
             qPrintable(third.output()));
    QVERIFY(!third.output().contains(QStringLiteral("waiting")));
}

void TestProfileLock::markOfACopyThatIsNotTheOwner()
{
    // A mark beside a running copy's lock that names another process (one that no longer runs)
    // counts for nothing: the copy is open, and a start says so at once.
    const QString profile = QStringLiteral("Negozio");
    StartupCopy running(m_home->path(), QStringLiteral("hold"), profile);
    QVERIFY(running.waitForLine(QStringLiteral("locked ")).size() > 0);
    writeFile(dataFolder(profile) + QStringLiteral("/Korvex2.lock.ending"), QByteArray::number(deadProcess()) + '\n');
    StartupCopy next(m_home->path(), QStringLiteral("once"), profile);
    QCOMPARE(next.exitCode(), 0);
    QVERIFY2(next.output().contains(QStringLiteral("box Programma già aperto\tIl programma è già aperto")),
             qPrintable(next.output()));
    QVERIFY(!next.output().contains(QStringLiteral("waiting")));
    QVERIFY(running.running());
}

void TestProfileLock::copyStillEndingAfterTheWait()
{
    // This process holds the lock and is ending; a start that has waited its while for it is
    // told so, not sent to a window.
    ProfileLock ours(dataFolder(QStringLiteral("Negozio")));
    QCOMPARE(ours.acquire(), ProfileLock::Result::Acquired);
    ours.markEnding();
    ProfileLock other(dataFolder(QStringLiteral("Negozio")));
    QCOMPARE(other.acquire(0, 60000, 300), ProfileLock::Result::HeldByAnother);
    QCOMPARE(other.owner().pid, QCoreApplication::applicationPid());
    QVERIFY(other.owner().ending);
    // Once let go, the mark is gone and the next attempt takes the lock.
    ours.release();
    QVERIFY(!QFile::exists(ours.filePath() + QStringLiteral(".ending")));
    QCOMPARE(other.acquire(), ProfileLock::Result::Acquired);
}

void TestProfileLock::copyHeldUpInItsRelease()
{
    // An ending copy held up in the middle of letting its lock go, as a descheduled process may
    // be, with two starts waiting for it: exactly one of them takes the profile, and what is
    // left of the ending copy's release takes nothing of the new owner's.
    const QString profile = QStringLiteral("Negozio");
    const QString lockPath = dataFolder(profile) + QStringLiteral("/Korvex2.lock");
    QProcessEnvironment pause;
    pause.insert(QStringLiteral("KORVEX2_TEST_RELEASE_PAUSE"), QStringLiteral("1"));
    StartupCopy ending(m_home->path(), QStringLiteral("hold"), profile, 0, pause);
    QVERIFY(!ending.waitForLine(QStringLiteral("locked ")).isEmpty());
    ending.send("esci");
    QVERIFY2(!ending.waitForLine(QStringLiteral("ending")).isEmpty(), qPrintable(ending.output()));
    std::vector<std::unique_ptr<StartupCopy>> starts;
    for (int i = 0; i < 2; ++i) {
        starts.push_back(std::make_unique<StartupCopy>(m_home->path(), QStringLiteral("hold"), profile));
        QVERIFY2(!starts.back()->waitForLine(QStringLiteral("waiting")).isEmpty(), qPrintable(starts.back()->output()));
    }

    ending.send("fine");
    QVERIFY2(!ending.waitForLine(QStringLiteral("releasing")).isEmpty(), qPrintable(ending.output()));
    QVERIFY(ending.running());
    StartupCopy *owner = nullptr;
    qint64 ownerPid = 0;
    for (auto &start : starts) {
        const QString locked = start->waitForLine(QStringLiteral("locked "));
        if (!locked.isEmpty()) {
            QVERIFY2(!owner, "two copies run on one profile");
            owner = start.get();
            ownerPid = lockedPid(locked);
            continue;
        }
        QCOMPARE(start->exitCode(), 0);
        QVERIFY2(start->output().contains(QStringLiteral("box Programma già aperto\tIl programma è già aperto")),
                 qPrintable(start->output()));
    }
    QVERIFY(owner);

    // The ending copy ends; the profile stays the new owner's, and a start is refused.
    ending.send("via");
    QCOMPARE(ending.exitCode(), 0);
    QLockFile reader(lockPath);
    qint64 pid = 0;
    QString host;
    QString application;
    QVERIFY(reader.getLockInfo(&pid, &host, &application));
    QCOMPARE(pid, ownerPid);
    StartupCopy next(m_home->path(), QStringLiteral("once"), profile);
    QCOMPARE(next.exitCode(), 0);
    QVERIFY2(next.output().contains(QStringLiteral("box Programma già aperto\tIl programma è già aperto")),
             qPrintable(next.output()));
    QVERIFY(!next.output().contains(QStringLiteral("locked ")));
    QVERIFY(owner->running());
}

void TestProfileLock::lockNamingALiveProcessThatHoldsNothing_data()
{
    QTest::addColumn<bool>("thisProgram");
    QTest::addColumn<QString>("written");
    QTest::addColumn<bool>("waits");
    // The id of the copy that left the lock went to another program: the lock is abandoned.
    QTest::newRow("another program") << false << "now" << false;
    // A copy of the program that has let go of the lock and not yet removed it (as a version
    // that let go first leaves it), or one that got the id of a copy that did: the profile is
    // not taken while it runs.
    QTest::newRow("a copy of the program") << true << "now" << true;
    // Written without the boot's id, as by an older writer: judged by the rest alike.
    QTest::newRow("a copy of the program, the boot not recorded") << true << "no boot" << true;
    // Written before the computer's last start: whatever runs now under that id did not write it.
    QTest::newRow("a copy of the program, a lock of an earlier boot") << true << "another boot" << false;
    // Written before the copy it names started: the id was the copy's that wrote it, now gone.
    QTest::newRow("a copy of the program started after the lock") << true << "before the copy" << false;
}

void TestProfileLock::lockNamingALiveProcessThatHoldsNothing()
{
    QFETCH(bool, thisProgram);
    QFETCH(QString, written);
    QFETCH(bool, waits);
    const QString lockPath = dataFolder(QStringLiteral("Negozio")) + QStringLiteral("/Korvex2.lock");
    std::unique_ptr<StartupCopy> named;
    qint64 namedPid = QCoreApplication::applicationPid();
    const QDateTime beforeTheCopy = QDateTime::currentDateTime();
    if (thisProgram) {
        // A copy on another profile: a live process of the program that holds nothing of this one.
        named = std::make_unique<StartupCopy>(m_home->path(), QStringLiteral("hold"), QStringLiteral("Casa"));
        namedPid = lockedPid(named->waitForLine(QStringLiteral("locked ")));
        QVERIFY(namedPid > 0);
    }
    if (written == QLatin1String("no boot"))
        writeFile(lockPath, lockLine(namedPid, QByteArray()));
    else if (written == QLatin1String("another boot"))
        writeFile(lockPath, lockLine(namedPid, QUuid::createUuid().toByteArray(QUuid::WithoutBraces)));
    else
        writeFile(lockPath, lockLine(namedPid));
    if (written == QLatin1String("before the copy"))
        QVERIFY(setWrittenAt(lockPath, beforeTheCopy.addSecs(-60)));
    if (written == QLatin1String("another boot"))
        QVERIFY(setWrittenAt(lockPath, beforeThisBoot()));

    StartupCopy start(m_home->path(), QStringLiteral("hold"), QStringLiteral("Negozio"));
    if (!waits) {
        QVERIFY2(!start.waitForLine(QStringLiteral("locked ")).isEmpty(), qPrintable(start.output()));
        QVERIFY(!start.output().contains(QStringLiteral("waiting")));
        QVERIFY(!start.output().contains(QStringLiteral("box ")));
        if (named)
            QVERIFY(named->running());
        return;
    }
    // It waits for that copy, and takes the profile once the copy has ended.
    QVERIFY2(!start.waitForLine(QStringLiteral("waiting")).isEmpty(), qPrintable(start.output()));
    QVERIFY(start.running());
    QVERIFY(!start.output().contains(QStringLiteral("locked ")));
    QVERIFY(QFile::exists(lockPath));
    named->send("esci");
    QVERIFY(!named->waitForLine(QStringLiteral("ending")).isEmpty());
    named->send("fine");
    QCOMPARE(named->exitCode(), 0);
    QVERIFY2(!start.waitForLine(QStringLiteral("locked ")).isEmpty(), qPrintable(start.output()));
    QVERIFY(!start.output().contains(QStringLiteral("box ")));
}

void TestProfileLock::lockOfThisComputerUnderAnotherName_data()
{
    QTest::addColumn<QString>("computer");
    QTest::addColumn<QString>("boot");
    QTest::addColumn<QString>("process");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("outcome");
    const QByteArray ours = QSysInfo::machineUniqueId();
    if (ours.isEmpty() || QSysInfo::bootUniqueId().isEmpty())
        QSKIP("this computer has no id of its own, or no id of its boot");
    // This computer's id under the name it had before (a copy killed, the computer renamed): the
    // lock is judged here, by its boot and its process, as one written under today's name.
    QTest::newRow("this computer renamed, its copy gone") << "this id" << "this boot" << "gone" << "now" << "taken";
    // Written before this boot began: the computer renamed after a crash (the number it names
    // now a copy's on another profile).
    QTest::newRow("this computer renamed, a lock of an earlier boot")
        << "this id" << "another boot" << "live copy" << "before this boot" << "taken";
    // A copy of the program that let go of the lock and has yet to remove it: waited for.
    QTest::newRow("this computer renamed, its copy ending") << "this id" << "this boot" << "live copy" << "now"
                                                            << "waits";
    // Another computer's id: its own system knows whether its copy runs, whatever the name says
    // (two computers may carry the same name) and whatever runs here under that number.
    QTest::newRow("another computer") << "another id" << "this boot" << "gone" << "now" << "refused";
    QTest::newRow("another computer, this computer's name") << "another id, this name" << "this boot" << "gone"
                                                            << "now" << "refused";
    // This computer's id, another boot's, its time re-written within the last two minutes: the
    // live copy of a computer made from the same image (over a folder that passes no file locks,
    // nobody holds it here), whichever of the two booted first and whatever runs here under its
    // number. A running copy re-writes its lock's time every half minute.
    QTest::newRow("a computer of the same image") << "this id" << "another boot" << "gone" << "now" << "refused";
    QTest::newRow("a computer of the same image and name") << "this id, this name" << "another boot" << "live copy"
                                                           << "now" << "refused";
    QTest::newRow("a computer of the same image booted first, its copy running")
        << "this id" << "another boot" << "gone" << "50 s ago" << "refused";
    // Its clock ahead of this one's: its time is no older for that.
    QTest::newRow("a computer of the same image with its clock ahead")
        << "this id" << "another boot" << "gone" << "in 10 min" << "refused";
    // Not re-written for minutes: no copy runs on it, whenever it was written; left by an earlier
    // boot of this computer (a crash, then a new name) or by a copy gone from the other one.
    QTest::newRow("a lock of another boot left for minutes") << "this id" << "another boot" << "live copy"
                                                             << "3 min ago" << "taken";
    // A file without the computer's id, as older writers left it: the name decides.
    QTest::newRow("another name, no id") << "no id" << "this boot" << "gone" << "now" << "refused";
}

void TestProfileLock::lockOfThisComputerUnderAnotherName()
{
    QFETCH(QString, computer);
    QFETCH(QString, boot);
    QFETCH(QString, process);
    QFETCH(QString, written);
    QFETCH(QString, outcome);
    const QString profile = QStringLiteral("Negozio");
    const QString lockPath = dataFolder(profile) + QStringLiteral("/Korvex2.lock");
    std::unique_ptr<StartupCopy> named;
    qint64 pid = deadProcess();
    if (process == QLatin1String("live copy")) {
        // A live copy of the program, on another profile: it holds nothing of this one.
        named = std::make_unique<StartupCopy>(m_home->path(), QStringLiteral("hold"), QStringLiteral("Casa"));
        pid = lockedPid(named->waitForLine(QStringLiteral("locked ")));
        QVERIFY(pid > 0);
    }
    QString host = QStringLiteral("vecchio-nome-") + QSysInfo::machineHostName();
    QByteArray machineId = QSysInfo::machineUniqueId();
    if (computer.startsWith(QLatin1String("another id")))
        machineId = QUuid::createUuid().toByteArray(QUuid::Id128);
    if (computer.endsWith(QLatin1String(", this name")))
        host = QSysInfo::machineHostName();
    if (computer == QLatin1String("no id"))
        machineId.clear();
    const QByteArray bootId = boot == QLatin1String("another boot")
                                  ? QUuid::createUuid().toByteArray(QUuid::WithoutBraces)
                                  : QSysInfo::bootUniqueId();
    const QByteArray lines = lockLineOf(pid, host, machineId, bootId);
    writeFile(lockPath, lines);
    const QDateTime now = QDateTime::currentDateTime();
    const QMap<QString, QDateTime> times{{QStringLiteral("before this boot"), beforeThisBoot()},
                                         {QStringLiteral("50 s ago"), now.addSecs(-50)},
                                         {QStringLiteral("3 min ago"), now.addSecs(-180)},
                                         {QStringLiteral("in 10 min"), now.addSecs(600)}};
    if (written != QLatin1String("now")) {
        QVERIFY(times.contains(written));
        QVERIFY(setWrittenAt(lockPath, times.value(written)));
    }

    StartupCopy start(m_home->path(), QStringLiteral("hold"), profile);
    if (outcome == QLatin1String("taken")) {
        QVERIFY2(!start.waitForLine(QStringLiteral("locked ")).isEmpty(), qPrintable(start.output()));
        QVERIFY(!start.output().contains(QStringLiteral("box ")));
        QVERIFY(held(lockPath));
        if (named)
            QVERIFY(named->running());
        return;
    }
    if (outcome == QLatin1String("refused")) {
        QCOMPARE(start.exitCode(), 0);
        const QString box = start.waitForLine(QStringLiteral("box "));
        QVERIFY2(box.startsWith(QStringLiteral("box Programma già aperto\tIl programma è già aperto con il profilo "
                                               "\"Negozio\" sul computer %1.\\n\\nChiudilo su quel computer")
                                    .arg(host)),
                 qPrintable(box));
        // A lock of this computer's id may be the boot before this one's: the box says when it
        // will count as left. Another computer's is its own.
        QCOMPARE(box.contains(QStringLiteral("riapri il programma fra ")), computer.startsWith(QLatin1String("this id")));
        if (written == QLatin1String("in 10 min"))
            QVERIFY2(box.contains(QStringLiteral("fra 12 minuti")), qPrintable(box));
        QVERIFY(!start.output().contains(QStringLiteral("locked ")));
        // Left as that computer wrote it.
        QFile file(lockPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), lines);
        return;
    }
    // It waits for that copy, and takes the profile once the copy has ended.
    QVERIFY2(!start.waitForLine(QStringLiteral("waiting")).isEmpty(), qPrintable(start.output()));
    QVERIFY(!start.output().contains(QStringLiteral("locked ")));
    named->send("esci");
    QVERIFY(!named->waitForLine(QStringLiteral("ending")).isEmpty());
    named->send("fine");
    QCOMPARE(named->exitCode(), 0);
    QVERIFY2(!start.waitForLine(QStringLiteral("locked ")).isEmpty(), qPrintable(start.output()));
    QVERIFY(!start.output().contains(QStringLiteral("box ")));
}

// A running copy re-writes its lock's time (every half minute; here, through the tests' seam,
// every 200 ms), so that a computer made from the same image finds it recent: only the time,
// the lines and the system's lock stay as they were. The refreshes end before the lock goes.
void TestProfileLock::runningCopyKeepsItsLockRecent()
{
    QProcessEnvironment often;
    often.insert(QStringLiteral("KORVEX2_TEST_LOCK_REFRESH_MS"), QStringLiteral("200"));
    StartupCopy copy(m_home->path(), QStringLiteral("hold"), QStringLiteral("Negozio"), 0, often);
    QVERIFY2(!copy.waitForLine(QStringLiteral("locked ")).isEmpty(), qPrintable(copy.output()));
    const QString lockPath = dataFolder(QStringLiteral("Negozio")) + QStringLiteral("/Korvex2.lock");
    QFile file(lockPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray lines = file.readAll();
    file.close();

    // Put back ten minutes, as the time of a lock nobody re-writes.
    QVERIFY(setWrittenAt(lockPath, QDateTime::currentDateTime().addSecs(-600)));
    QVERIFY(QFileInfo(lockPath).lastModified() < QDateTime::currentDateTime().addSecs(-500));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(lockPath).lastModified() > QDateTime::currentDateTime().addSecs(-60), 60000);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), lines);
    file.close();
    QVERIFY(held(lockPath));

    copy.send("esci");
    QVERIFY(!copy.waitForLine(QStringLiteral("ending")).isEmpty());
    copy.send("fine");
    QCOMPARE(copy.exitCode(), 0);
    QVERIFY(!QFile::exists(lockPath));
}

QTEST_GUILESS_MAIN(TestProfileLock)
#include "tst_profilelock.moc"
