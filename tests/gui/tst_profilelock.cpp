// One running copy per profile: copies of the program's start in processes of their own
// (gui_startupchild runs main()'s steps up to the main window), on profiles in a private home.

#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QMutex>
#include <QMutexLocker>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>
#include <QUuid>

#include "editedorderwriter.h"
#include "filesizelimit.h"
#include "guifixture.h"
#include "korvexglobals.h"
#include "labsimulator.h"
#include "ordersfolder.h"
#include "ordinefile.h"
#include "profilelock.h"
#include "sentorders.h"
#include "startupcopy.h"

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

// Another file with bytes in place of the one at path, in one step: a copy that looks at path
// meanwhile finds either file, never none.
bool replaceFile(const QString &path, const QByteArray &bytes)
{
    const QString other = path + QStringLiteral(".nuovo");
    writeFile(other, bytes);
    return ::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) == 0;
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
// older writer did), in the boot bootId; refreshed: with the line by which this version says
// that it re-writes its lock (earlier versions wrote none).
QByteArray lockLineOf(qint64 pid, const QString &host, const QByteArray &machineId, const QByteArray &bootId,
                      bool refreshed = false)
{
    QByteArray lines = QByteArray::number(pid) + "\nKorvex2Negozio\n" + host.toUtf8() + '\n';
    if (!machineId.isEmpty())
        lines += machineId + '\n' + bootId + '\n';
    if (refreshed)
        lines += "refreshed\n";
    return lines;
}

QByteArray anotherBoot()
{
    return QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
}

QByteArray anotherComputer()
{
    return QUuid::createUuid().toByteArray(QUuid::Id128);
}

// A running copy on another computer as the lock at path shows it: it re-writes the lock's time
// every 100 ms, by that computer's clock, offsetSeconds from this one's.
class RewritingCopy
{
public:
    RewritingCopy(const QString &path, qint64 offsetSeconds)
        : m_path(QFile::encodeName(path))
        , m_thread([this, offsetSeconds] {
            while (!m_stop.load()) {
                struct timespec times[2];
                ::clock_gettime(CLOCK_REALTIME, &times[0]);
                times[0].tv_sec += offsetSeconds;
                times[1] = times[0];
                ::utimensat(AT_FDCWD, m_path.constData(), times, 0);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        })
    {
    }
    ~RewritingCopy()
    {
        m_stop.store(true);
        m_thread.join();
    }
    Q_DISABLE_COPY(RewritingCopy)

private:
    const QByteArray m_path;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Which file is at path (device and number), and what it holds.
QString identity(const QString &path)
{
    struct stat entry;
    if (::lstat(QFile::encodeName(path).constData(), &entry) != 0)
        return QString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QStringLiteral("%1:%2 ").arg(entry.st_dev).arg(entry.st_ino) + QString::fromUtf8(file.readAll());
}

// A copy's environment with its lock re-written (and checked) every 200 ms, and a lock written
// elsewhere watched for watchMs.
QProcessEnvironment quickLock(int watchMs)
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("KORVEX2_TEST_LOCK_REFRESH_MS"), QStringLiteral("200"));
    environment.insert(QStringLiteral("KORVEX2_TEST_LOCK_WATCH_MS"), QString::number(watchMs));
    return environment;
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

// How a start on the profile "Negozio" tells, in its status, a copy open on the computer host.
QString openElsewhere(const QString &host)
{
    return QStringLiteral("box Programma già aperto\tIl programma è già aperto con il profilo \"Negozio\" sul "
                          "computer %1.\\n\\nChiudilo su quel computer")
        .arg(host);
}

// The process the lock file at path names, as QLockFile reads it; 0 when it names none.
qint64 lockOwner(const QString &path)
{
    qint64 pid = 0;
    QString host;
    QString application;
    return QLockFile(path).getLockInfo(&pid, &host, &application) ? pid : 0;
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

// The time of change of the file at path, to the nanosecond; empty when there is none.
QByteArray changedAt(const QString &path)
{
    struct stat entry;
    if (::stat(QFile::encodeName(path).constData(), &entry) != 0)
        return QByteArray();
    return QByteArray::number(qint64(entry.st_mtim.tv_sec)) + '.' + QByteArray::number(qint64(entry.st_mtim.tv_nsec));
}

// A copy's environment as the program on the computer host has it, over a network folder that
// passes no file locks, with its lock re-written every refreshMs and a lock written elsewhere
// watched for watchMs.
QProcessEnvironment onComputer(const QString &host, int refreshMs, int watchMs)
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("KORVEX2_TEST_OTHER_COMPUTER"), host);
    environment.insert(QStringLiteral("KORVEX2_TEST_LOCK_REFRESH_MS"), QString::number(refreshMs));
    environment.insert(QStringLiteral("KORVEX2_TEST_LOCK_WATCH_MS"), QString::number(watchMs));
    return environment;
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
    void initTestCase();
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
    void lockLeftNamingALiveCopyIsTakenAfterTheWait();
    void emptyLockOfAStartingCopyElsewhere_data();
    void emptyLockOfAStartingCopyElsewhere();
    void lockOfThisComputerUnderAnotherName_data();
    void lockOfThisComputerUnderAnotherName();
    void runningCopyKeepsItsLockRecent();
    void lockWrittenElsewhere_data();
    void lockWrittenElsewhere();
    void waitForALockElsewhereCanBeCancelled();
    void twoStartsOnALockLeftBehind_data();
    void twoStartsOnALockLeftBehind();
    void guardWrittenElsewhere_data();
    void guardWrittenElsewhere();
    void lockLostWhileTheCopyRuns_data();
    void lockLostWhileTheCopyRuns();
    void folderOutOfReachRightAfterARewrite();
    void folderThatDoesNotAnswer_data();
    void folderThatDoesNotAnswer();
    void folderBackAfterAWake();
    void esciWhileTheFolderDoesNotAnswer();
    void startOnAFolderThatDoesNotAnswer_data();
    void startOnAFolderThatDoesNotAnswer();
    void crashLeavesNoLock_data();
    void crashLeavesNoLock();
    void profileTakenWhileTheProgramSends_data();
    void profileTakenWhileTheProgramSends();
    void lostLockRefusesOrderWrites();
    void lockLostAndReleasedAtOnce();
    void folderHangsAndAnswersWhileTheSendWaits();

private:
    QString dataFolder(const QString &profile) const
    {
        return m_home->path() + QStringLiteral("/.Korvex2") + profile;
    }
    // The whole program's profile (its own home) with one order queued, of a file, whose send
    // will wait for the laboratory's first answer (held), the laboratory as a test before may have
    // left it: the order file's path, empty when the laboratory could not be set.
    QString queueOrderToSend();

    std::unique_ptr<QTemporaryDir> m_home;
    // The whole program's surroundings (its own home) and the laboratory, for the tests that
    // send.
    std::unique_ptr<GuiFixture> m_fixture;
    std::unique_ptr<LabSimulator> m_sim;
};

void TestProfileLock::initTestCase()
{
    m_fixture = std::make_unique<GuiFixture>();
    m_sim = std::make_unique<LabSimulator>();
    QVERIFY2(m_sim->start(), qPrintable(m_sim->errorString()));
}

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
    QCOMPARE(lockOwner(lockPath), lockedPid(locked));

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
    QVERIFY(lockOwner(lockPath) > 0);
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
    QCOMPARE(QStringLiteral("locked %1").arg(lockOwner(lockPath)), locked);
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
    QCOMPARE(lockOwner(lockPath), ownerPid);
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
    // A copy started after the lock was written (the id went to it since) is told from its
    // writer by no clock: it is waited for as the rows above, and a lock that stays through the
    // wait is taken (lockLeftNamingALiveCopyIsTakenAfterTheWait).
}

void TestProfileLock::lockNamingALiveProcessThatHoldsNothing()
{
    QFETCH(bool, thisProgram);
    QFETCH(QString, written);
    QFETCH(bool, waits);
    const QString lockPath = dataFolder(QStringLiteral("Negozio")) + QStringLiteral("/Korvex2.lock");
    std::unique_ptr<StartupCopy> named;
    qint64 namedPid = QCoreApplication::applicationPid();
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

void TestProfileLock::lockLeftNamingALiveCopyIsTakenAfterTheWait()
{
    // A lock here that nobody holds, naming a live copy of the program (this test's own program,
    // in a process of its own): waited for as a copy that is letting it go, and taken once it
    // stayed through the wait, with no clock asked whether that copy wrote it.
    const pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    QVERIFY(child > 0);
    const auto reap = qScopeGuard([child] {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    });
    const QString lockPath = dataFolder(QStringLiteral("Negozio")) + QStringLiteral("/Korvex2.lock");
    writeFile(lockPath, lockLine(child));
    QVERIFY(setWrittenAt(lockPath, QDateTime::currentDateTime().addDays(-1)));
    bool waited = false;
    ProfileLock lock(dataFolder(QStringLiteral("Negozio")));
    QCOMPARE(lock.acquire(0, 60000, 300,
                          [&waited](const ProfileLock::Waiting &waiting, int ms) {
                              waited = waited || waiting.what == ProfileLock::Wait::Ending;
                              QThread::msleep(ulong(ms));
                              return true;
                          }),
             ProfileLock::Result::Acquired);
    QVERIFY(waited);
    QCOMPARE(lockOwner(lockPath), QCoreApplication::applicationPid());
}

void TestProfileLock::emptyLockOfAStartingCopyElsewhere_data()
{
    QTest::addColumn<int>("clockOffset"); // seconds, of the computer that is making the lock
    // A copy starting on another computer has made its lock and is about to write its lines: the
    // file is empty for a moment, and its time is that computer's (or the network folder's)
    // clock, whatever this one's says.
    QTest::newRow("its clock a day behind") << -86400;
    QTest::newRow("its clock an hour ahead") << 3600;
}

// An empty lock is judged as a watch judges: one that gets its lines meanwhile is that copy's.
void TestProfileLock::emptyLockOfAStartingCopyElsewhere()
{
    QFETCH(int, clockOffset);
    const QString lockPath = dataFolder(QStringLiteral("Negozio")) + QStringLiteral("/Korvex2.lock");
    writeFile(lockPath, QByteArray());
    QVERIFY(setWrittenAt(lockPath, QDateTime::currentDateTime().addSecs(clockOffset)));
    const QByteArray lines = lockLineOf(deadProcess(), QStringLiteral("altro-pc"), anotherComputer(), anotherBoot(), true);
    StartupCopy start(m_home->path(), QStringLiteral("hold"), QStringLiteral("Negozio"), 0, quickLock(3000));
    // Its lines come once the start watches the empty lock (for two seconds at least); then that
    // copy re-writes its lock as the program does.
    QVERIFY2(start.waitForLine(QStringLiteral("unnamed ")) == QStringLiteral("unnamed Korvex2.lock"),
             qPrintable(start.output()));
    {
        QFile file(lockPath);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
        QCOMPARE(file.write(lines), qint64(lines.size()));
    }
    RewritingCopy copy(lockPath, clockOffset);
    QCOMPARE(start.exitCode(), 0);
    const QString box = start.waitForLine(QStringLiteral("box "));
    QVERIFY2(box.startsWith(openElsewhere(QStringLiteral("altro-pc"))), qPrintable(start.output()));
    QVERIFY(!start.output().contains(QStringLiteral("locked ")));
    QFile file(lockPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), lines);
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
    // The lock of an earlier version, which does not say whether it is re-written, is judged as
    // that version judged it (this version's own are watched: lockWrittenElsewhere). This
    // computer's id, another boot's, written within the last two minutes (or ahead of this
    // clock): a live copy on a computer made from the same image, whichever booted first.
    QTest::newRow("a computer of the same image, an earlier version") << "this id" << "another boot" << "gone"
                                                                      << "now" << "refused";
    QTest::newRow("a computer of the same image and name, an earlier version")
        << "this id, this name" << "another boot" << "live copy" << "now" << "refused";
    QTest::newRow("a computer of the same image booted first, an earlier version")
        << "this id" << "another boot" << "gone" << "50 s ago" << "refused";
    QTest::newRow("a computer of the same image with its clock ahead, an earlier version")
        << "this id" << "another boot" << "gone" << "in 10 min" << "refused";
    // Not re-written for minutes: left by an earlier boot of this computer (a crash, then a new
    // name) or by a copy gone from the other one.
    QTest::newRow("a lock of another boot left for minutes, an earlier version")
        << "this id" << "another boot" << "live copy" << "3 min ago" << "taken";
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
        QVERIFY2(box.startsWith(openElsewhere(host)), qPrintable(box));
        // Told at once, without a wait, and with no time to come back at: the customer who knows
        // that no copy runs is told which file to remove.
        QVERIFY2(!start.output().contains(QStringLiteral("wait ")), qPrintable(start.output()));
        QVERIFY2(!box.contains(QStringLiteral("riapri il programma fra")), qPrintable(box));
        QVERIFY2(box.contains(QStringLiteral("Il profilo è riservato dal file:")), qPrintable(box));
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
    const QString locked = copy.waitForLine(QStringLiteral("locked "));
    QVERIFY2(!locked.isEmpty(), qPrintable(copy.output()));
    const QString lockPath = dataFolder(QStringLiteral("Negozio")) + QStringLiteral("/Korvex2.lock");
    QFile file(lockPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray lines = file.readAll();
    file.close();
    // QLockFile's five lines, which every version reads alike, and the one that says the lock is
    // re-written.
    QCOMPARE(lines.split('\n').size(), 7);
    QVERIFY(lines.endsWith("\nrefreshed\n"));
    QCOMPARE(lockOwner(lockPath), lockedPid(locked));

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

void TestProfileLock::lockWrittenElsewhere_data()
{
    QTest::addColumn<QString>("computer");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("clockOffset"); // seconds; of the copy that re-writes it, or of its last write
    QTest::addColumn<bool>("rewritten");
    QTest::addColumn<bool>("taken");
    // Re-written by the program itself, a copy on that computer, rather than by a fake owner
    // that touches the file every 100 ms.
    QTest::addColumn<bool>("program");
    const QString here = QSysInfo::machineHostName();
    // A lock this version wrote, of this computer's id and of another boot, that nobody
    // re-writes: left by the boot before this one (a crash, a power cut), whatever its time says.
    // The clock set back since (a dead clock battery) dates it days ahead: taken all the same.
    QTest::newRow("the boot before, dated days ahead") << "this id" << here << 3 * 86400 << false << true << false;
    QTest::newRow("the boot before, just written") << "this id" << here << 0 << false << true << false;
    // A computer made from the same image, its copy running: it re-writes its lock, whatever its
    // clock (its own, or a network folder's) says against this one's.
    QTest::newRow("a clone, its clock 3 minutes behind") << "this id" << "gemello" << -180 << true << false << false;
    QTest::newRow("a clone, its clock 3 minutes ahead") << "this id" << "gemello" << 180 << true << false << false;
    // The same lock left alone: its copy is gone.
    QTest::newRow("a clone's lock left, 3 minutes behind") << "this id" << "gemello" << -180 << false << true << false;
    QTest::newRow("a clone's lock left, 3 minutes ahead") << "this id" << "gemello" << 180 << false << true << false;
    // Another computer's id: the same rule.
    QTest::newRow("another computer, its copy running") << "another id" << "altro-pc" << -180 << true << false << false;
    QTest::newRow("another computer's lock left") << "another id" << "altro-pc" << 0 << false << true << false;
    QTest::newRow("another computer, the program running there") << "another id" << "altro-pc" << 0 << true << false
                                                                 << true;
}

// A lock written elsewhere (another computer, or this computer's id in another boot) is watched:
// re-written meanwhile, it is a live copy's and the start is refused, naming its computer;
// unchanged, it was left behind and is taken. This computer's clock decides nothing.
void TestProfileLock::lockWrittenElsewhere()
{
    QFETCH(QString, computer);
    QFETCH(QString, host);
    QFETCH(int, clockOffset);
    QFETCH(bool, rewritten);
    QFETCH(bool, taken);
    QFETCH(bool, program);
    if (QSysInfo::machineUniqueId().isEmpty() || QSysInfo::bootUniqueId().isEmpty())
        QSKIP("this computer has no id of its own, or no id of its boot");
    const QString lockPath = dataFolder(QStringLiteral("Negozio")) + QStringLiteral("/Korvex2.lock");
    const QByteArray machineId = computer == QLatin1String("this id") ? QSysInfo::machineUniqueId() : anotherComputer();
    QByteArray lines = lockLineOf(deadProcess(), host, machineId, anotherBoot(), true);
    std::unique_ptr<RewritingCopy> copy;
    std::unique_ptr<StartupCopy> running;
    if (program) {
        // The program on that computer, over a network folder: its own keeper re-writes the lock.
        QProcessEnvironment there = quickLock(4000);
        there.insert(QStringLiteral("KORVEX2_TEST_OTHER_COMPUTER"), host);
        running = std::make_unique<StartupCopy>(m_home->path(), QStringLiteral("hold"), QStringLiteral("Negozio"), 0, there);
        QVERIFY2(!running->waitForLine(QStringLiteral("locked ")).isEmpty(), qPrintable(running->output()));
        QFile file(lockPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        lines = file.readAll();
    } else {
        writeFile(lockPath, lines);
        if (rewritten)
            copy = std::make_unique<RewritingCopy>(lockPath, clockOffset);
        else
            QVERIFY(setWrittenAt(lockPath, QDateTime::currentDateTime().addSecs(clockOffset)));
    }

    StartupCopy start(m_home->path(), QStringLiteral("hold"), QStringLiteral("Negozio"), 0, quickLock(4000));
    if (taken) {
        const QString locked = start.waitForLine(QStringLiteral("locked "));
        QVERIFY2(!locked.isEmpty(), qPrintable(start.output()));
        QVERIFY(!start.output().contains(QStringLiteral("box ")));
        // The lock is the start's now, a real one.
        QCOMPARE(lockOwner(lockPath), lockedPid(locked));
        QVERIFY(held(lockPath));
        return;
    }
    QCOMPARE(start.exitCode(), 0);
    const QString box = start.waitForLine(QStringLiteral("box "));
    QVERIFY2(box.startsWith(openElsewhere(host)), qPrintable(box));
    QVERIFY(!start.output().contains(QStringLiteral("locked ")));
    // Left as that computer wrote it, its copy running on.
    copy.reset();
    QFile file(lockPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), lines);
    if (running)
        QVERIFY(running->running());
}

void TestProfileLock::waitForALockElsewhereCanBeCancelled()
{
    // The wait says what it waits for; «Annulla» ends the start as a refusal would, with nothing
    // of the profile taken.
    const QString lockPath = dataFolder(QStringLiteral("Negozio")) + QStringLiteral("/Korvex2.lock");
    writeFile(lockPath, lockLineOf(deadProcess(), QStringLiteral("altro-pc"), anotherComputer(), anotherBoot(), true));
    const QString before = identity(lockPath);
    const QMap<QString, QString> profile = snapshot(m_home->path());
    // A watch far longer than the test waits: only the cancel ends it.
    QProcessEnvironment environment = quickLock(3600000);
    environment.insert(QStringLiteral("KORVEX2_TEST_CANCEL_WAIT"), QStringLiteral("1"));
    StartupCopy start(m_home->path(), QStringLiteral("hold"), QStringLiteral("Negozio"), 0, environment);
    QCOMPARE(start.exitCode(), 0);
    const QString wait = start.waitForLine(QStringLiteral("wait "));
    QVERIFY2(wait.startsWith(QStringLiteral("wait Controllo del profilo\tIl profilo \"Negozio\" è riservato dal computer "
                                            "altro-pc.\\n\\nControllo se il programma è ancora aperto su quel computer")),
             qPrintable(start.output()));
    QVERIFY(!start.output().contains(QStringLiteral("locked ")));
    QVERIFY(!start.output().contains(QStringLiteral("box ")));
    QCOMPARE(identity(lockPath), before);
    QCOMPARE(snapshot(m_home->path()), profile);
}

void TestProfileLock::twoStartsOnALockLeftBehind_data()
{
    QTest::addColumn<bool>("together");
    // Two computers start on a lock that a third left behind: at the same moment, or the second
    // one while the first one watches.
    QTest::newRow("together") << true;
    QTest::newRow("one during the other's watch") << false;
}

// One takes the profile; the other, which sees the lock change under its watch, judges the new
// lock and names the computer that holds the profile, never the one that left the old lock.
void TestProfileLock::twoStartsOnALockLeftBehind()
{
    QFETCH(bool, together);
    const QString lockPath = dataFolder(QStringLiteral("Negozio")) + QStringLiteral("/Korvex2.lock");
    writeFile(lockPath, lockLineOf(deadProcess(), QStringLiteral("altro-pc"), anotherComputer(), anotherBoot(), true));
    const QStringList computers{QStringLiteral("pc-uno"), QStringLiteral("pc-due")};
    std::vector<std::unique_ptr<StartupCopy>> starts;
    for (const QString &computer : computers) {
        starts.push_back(std::make_unique<StartupCopy>(m_home->path(), QStringLiteral("hold"), QStringLiteral("Negozio"),
                                                       0, onComputer(computer, 200, 3000)));
        if (!together)
            QVERIFY2(!starts.back()->waitForLine(QStringLiteral("wait ")).isEmpty(), qPrintable(starts.back()->output()));
    }
    int holder = -1;
    for (int i = 0; i < 2; ++i) {
        if (!starts[size_t(i)]->waitForLine(QStringLiteral("locked ")).isEmpty()) {
            QVERIFY2(holder < 0, "two computers hold one profile");
            holder = i;
        }
    }
    QVERIFY(holder >= 0);
    StartupCopy &other = *starts[size_t(1 - holder)];
    QCOMPARE(other.exitCode(), 0);
    const QString box = other.waitForLine(QStringLiteral("box "));
    QVERIFY2(box.startsWith(openElsewhere(computers.at(holder))), qPrintable(other.output()));
    QVERIFY2(!box.contains(QStringLiteral("altro-pc")), qPrintable(box));
    QVERIFY(starts[size_t(holder)]->running());
    QCOMPARE(lockOwner(lockPath), lockedPid(starts[size_t(holder)]->waitForLine(QStringLiteral("locked "))));
}

void TestProfileLock::guardWrittenElsewhere_data()
{
    QTest::addColumn<bool>("rewritten");
    // The guard of a removal another computer's copy made and left (killed in the middle of
    // it): watched, and removed once nothing moved.
    QTest::newRow("left behind") << false;
    // A remover at work there: the lock is not taken, and the customer is told who holds it.
    QTest::newRow("its remover at work") << true;
}

// The guard of a lock's removal written elsewhere follows the lock's own rule.
void TestProfileLock::guardWrittenElsewhere()
{
    QFETCH(bool, rewritten);
    const QString lockPath = dataFolder(QStringLiteral("Negozio")) + QStringLiteral("/Korvex2.lock");
    const QString guardPath = lockPath + QStringLiteral(".rmlock");
    writeFile(lockPath, lockLine(deadProcess()));
    writeFile(guardPath, lockLineOf(deadProcess(), QStringLiteral("altro-pc"), anotherComputer(), anotherBoot()));
    std::unique_ptr<RewritingCopy> remover;
    if (rewritten)
        remover = std::make_unique<RewritingCopy>(guardPath, 0);
    StartupCopy start(m_home->path(), QStringLiteral("hold"), QStringLiteral("Negozio"), 0, quickLock(3000));
    if (!rewritten) {
        QVERIFY2(!start.waitForLine(QStringLiteral("locked ")).isEmpty(), qPrintable(start.output()));
        QVERIFY(!QFileInfo::exists(guardPath));
        QVERIFY(held(lockPath));
        return;
    }
    QCOMPARE(start.exitCode(), 255); // -1
    const QString box = start.waitForLine(QStringLiteral("box "));
    QVERIFY2(box.startsWith(QStringLiteral("box Impossibile avviare l'applicazione\t")), qPrintable(box));
    QVERIFY2(box.contains(QStringLiteral("il file %1 è tenuto dal computer altro-pc")
                              .arg(QDir::toNativeSeparators(guardPath))),
             qPrintable(box));
    QVERIFY(!start.output().contains(QStringLiteral("locked ")));
    QVERIFY(QFileInfo::exists(guardPath));
}

void TestProfileLock::lockLostWhileTheCopyRuns_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<QString>("told");
    QTest::addColumn<int>("code");
    const QString taken = QStringLiteral("Profilo in uso su un altro computer\tIl profilo \"Negozio\" è ora in uso sul "
                                         "computer altro-pc.");
    // %1: the profile's data folder.
    const QString lockPath = QStringLiteral("%1/Korvex2.lock");
    // Another computer's copy took the profile over a network folder that passes no file locks:
    // its lock in place of this one's, while this copy runs, or while it was stopped (a laptop's
    // lid closed), or written over this one's.
    QTest::newRow("replaced while it runs") << "replaced" << taken << 0;
    QTest::newRow("replaced while it is stopped") << "replaced while stopped" << taken << 0;
    // Seen over a network folder, where the held handle of a file replaced there reads as a
    // failure (a stale handle): the file at the path tells, at the first look after the pause.
    QTest::newRow("replaced while it is stopped, through a stale handle")
        << "replaced through a stale handle while stopped" << taken << 0;
    QTest::newRow("written over") << "written over" << taken << 0;
    // Removed: a start may take the profile at once.
    QTest::newRow("removed") << "removed"
                             << QStringLiteral("Profilo non più riservato\tIl profilo \"Negozio\" non è più riservato a "
                                               "questo programma: il file %1 è stato eliminato.")
                                    .arg(lockPath)
                             << 255;
}

// A running copy whose lock is no longer its own tells the customer, and ends when the box is
// closed; the lock in its place stays as it is.
void TestProfileLock::lockLostWhileTheCopyRuns()
{
    QFETCH(QString, road);
    QFETCH(QString, told);
    QFETCH(int, code);
    const QString folder = dataFolder(QStringLiteral("Negozio"));
    const QString lockPath = folder + QStringLiteral("/Korvex2.lock");
    QProcessEnvironment environment = quickLock(3000);
    if (road.contains(QLatin1String("stale handle")))
        environment.insert(QStringLiteral("KORVEX2_TEST_OTHER_COMPUTER"), QStringLiteral("questo-pc"));
    StartupCopy copy(m_home->path(), QStringLiteral("hold"), QStringLiteral("Negozio"), 0, environment);
    const QString locked = copy.waitForLine(QStringLiteral("locked "));
    QVERIFY2(!locked.isEmpty(), qPrintable(copy.output()));
    const QByteArray theirs =
        lockLineOf(deadProcess(), QStringLiteral("altro-pc"), anotherComputer(), anotherBoot(), true);
    const bool stopped = road.endsWith(QLatin1String("while stopped"));
    if (stopped)
        QCOMPARE(::kill(pid_t(lockedPid(locked)), SIGSTOP), 0);
    if (road.startsWith(QLatin1String("replaced"))) {
        QVERIFY(replaceFile(lockPath, theirs));
    } else if (road == QLatin1String("written over")) {
        // The same file: its lines first, then its end, so that it never names nobody.
        const int file = ::open(QFile::encodeName(lockPath).constData(), O_WRONLY | O_CLOEXEC);
        QVERIFY(file >= 0);
        QCOMPARE(::pwrite(file, theirs.constData(), size_t(theirs.size()), 0), ssize_t(theirs.size()));
        QCOMPARE(::ftruncate(file, theirs.size()), 0);
        ::close(file);
    } else {
        QVERIFY(QFile::remove(lockPath));
    }
    const QString left = identity(lockPath);
    if (stopped) {
        // Stopped longer than its re-writes' interval.
        QTest::qSleep(1000);
        QCOMPARE(::kill(pid_t(lockedPid(locked)), SIGCONT), 0);
    }

    const QString box = copy.waitForLine(QStringLiteral("box "));
    told.replace(QLatin1String("%1"), QDir::toNativeSeparators(folder));
    QVERIFY2(box.startsWith(QStringLiteral("box ") + told), qPrintable(box));
    QVERIFY2(box.contains(QStringLiteral("Da ora il programma non invia e non salva ordini, e si chiude quando chiudi "
                                         "questo messaggio.")),
             qPrintable(box));
    // The box closed, the copy ends.
    QVERIFY2(!copy.waitForLine(QStringLiteral("ending")).isEmpty(), qPrintable(copy.output()));
    copy.send("fine");
    QCOMPARE(copy.exitCode(), code);
    // What is at the lock's path now is as it was left: the same file, the same lines.
    QCOMPARE(identity(lockPath), left);
    QVERIFY(!QFile::exists(lockPath + QStringLiteral(".ending")));
}

// The profile's folder goes out of a running copy's reach right after it re-wrote its lock (a
// network folder gone for this computer), and another computer starts on it: the copy says that
// the profile's folder does not answer before the other computer's watch can end, so that the two
// never act on the profile at once. Once its folder is back, the copy finds the other computer's
// lock and tells the loss.
void TestProfileLock::folderOutOfReachRightAfterARewrite()
{
    const QString profile = QStringLiteral("Negozio");
    const QString folder = dataFolder(profile);
    const QString lockPath = folder + QStringLiteral("/Korvex2.lock");
    // Re-written every second and watched for two re-writes and a margin, as the program does
    // with every half minute.
    QProcessEnvironment here;
    here.insert(QStringLiteral("KORVEX2_TEST_LOCK_REFRESH_MS"), QStringLiteral("1000"));
    here.insert(QStringLiteral("KORVEX2_TEST_HOLD_BOX"), QStringLiteral("Profilo non raggiungibile"));
    StartupCopy copy(m_home->path(), QStringLiteral("hold"), profile, 0, here);
    QVERIFY2(!copy.waitForLine(QStringLiteral("locked ")).isEmpty(), qPrintable(copy.output()));
    const QByteArray written = changedAt(lockPath);
    QTRY_VERIFY_WITH_TIMEOUT(changedAt(lockPath) != written, 30000);
    const QString elsewhere = m_home->path() + QStringLiteral("/altrove");
    const QString moved = elsewhere + QStringLiteral("/.Korvex2") + profile;
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(QDir().rename(folder, moved));

    StartupCopy other(elsewhere, QStringLiteral("hold"), profile, 0, onComputer(QStringLiteral("altro-pc"), 1000, 7000));
    const QString box = copy.waitForLine(QStringLiteral("box "));
    QVERIFY2(box.startsWith(QStringLiteral("box Profilo non raggiungibile\tIl profilo \"Negozio\" non è raggiungibile: "
                                           "la cartella del profilo %1 non risponde (file o cartella inesistente).")
                                .arg(QDir::toNativeSeparators(folder))),
             qPrintable(copy.output()));
    // Told while the other computer still watches (what it wrote so far read in full).
    QVERIFY2(other.waitForLine(QStringLiteral("locked "), 200).isEmpty(), qPrintable(other.output()));
    QVERIFY(other.running());
    QVERIFY2(!other.waitForLine(QStringLiteral("locked ")).isEmpty(), qPrintable(other.output()));
    QVERIFY(!other.output().contains(QStringLiteral("box ")));

    // The folder back for the first copy (the network folder reached again), the other
    // computer's lock in it: the loss, and the end once its box is closed.
    QVERIFY(QFile::link(moved, folder));
    const QString lost = copy.waitForLine(QStringLiteral("box Profilo in uso"));
    QVERIFY2(lost.startsWith(QStringLiteral("box Profilo in uso su un altro computer\tIl profilo \"Negozio\" è ora in uso "
                                            "sul computer altro-pc.")),
             qPrintable(copy.output()));
    // The box of the folder that did not answer went by itself, before the loss's.
    const QString output = copy.output();
    QVERIFY2(output.indexOf(QStringLiteral("gone Profilo non raggiungibile")) >= 0
                 && output.indexOf(QStringLiteral("gone Profilo non raggiungibile")) < output.indexOf(lost),
             qPrintable(output));
    QVERIFY2(!copy.waitForLine(QStringLiteral("ending")).isEmpty(), qPrintable(copy.output()));
    copy.send("fine");
    QCOMPARE(copy.exitCode(), 0);
    QVERIFY(other.running());
    QCOMPARE(lockOwner(lockPath), lockedPid(other.waitForLine(QStringLiteral("locked "))));
}

QString TestProfileLock::queueOrderToSend()
{
    if (!m_sim->resetKnobs() || !m_sim->clearRequests()
        || !m_sim->holdAnswer(QStringLiteral("ottieniImpostazioniServerFTP")))
        return QString();
    QDir queue(KorvexGlobals::ordersQueuePath());
    for (const QString &name : queue.entryList({QStringLiteral("*.kv2")}, QDir::Files))
        queue.remove(name);
    m_fixture->storeSettings(m_sim->baseUrl(), QString::fromLatin1(LabSimulator::DemoUser),
                             QString::fromLatin1(LabSimulator::DemoPassword), true);
    // A lock a test before left behind (another computer's) is not to be watched again.
    QFile::remove(m_fixture->dataFolder() + QStringLiteral("/Korvex2.lock"));
    return OrdineFile::path(KorvexGlobals::ordersQueuePath(),
                            GuiFixture::queueFileOrder({m_fixture->bytesFile(QStringLiteral("uno.pdf"), 30000)}));
}

namespace {

// Every request the laboratory received since its log was last cleared.
QJsonArray allRequests(const LabSimulator &sim)
{
    return sim.status().value(QStringLiteral("requests")).toArray();
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The whole program's environment with its lock re-written every second, the calls of its lock
// into the profile's folder held while marker exists (failing after failsAfterMs, 0: never), the
// laboratory's calls waited for as long as a test holds them, and the boxes of titles left open.
QProcessEnvironment folderHeldWhile(const QString &marker, int failsAfterMs, const QString &heldBoxes)
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("KORVEX2_TEST_LOCK_REFRESH_MS"), QStringLiteral("1000"));
    environment.insert(QStringLiteral("KORVEX2_WS_TIMEOUT"), QStringLiteral("600"));
    environment.insert(QStringLiteral("KORVEX2_TEST_FOLDER_HELD"), marker);
    if (failsAfterMs > 0)
        environment.insert(QStringLiteral("KORVEX2_TEST_FOLDER_FAILS_AFTER_MS"), QString::number(failsAfterMs));
    if (!heldBoxes.isEmpty())
        environment.insert(QStringLiteral("KORVEX2_TEST_HOLD_BOX"), heldBoxes);
    return environment;
}

} // namespace

void TestProfileLock::folderThatDoesNotAnswer_data()
{
    QTest::addColumn<int>("failsAfterMs");
    // A network folder whose server this computer no longer reaches: its calls block until it
    // answers again (a hard mount), or fail only after a long while (longer than a re-write).
    QTest::newRow("its calls hang") << 0;
    QTest::newRow("its calls fail slowly") << 1500;
}

// The whole program, sending an order, reaches its profile through a folder that stops answering
// right after a re-write of its lock, and another computer starts on the profile (the same folder
// through its own view). The program pauses the send and says so before the other computer's
// watch can end; the other takes the profile; once the folder answers, the program finds the
// other's lock and tells the loss. Nothing of it reaches the laboratory from the pause on.
void TestProfileLock::folderThatDoesNotAnswer()
{
    QFETCH(int, failsAfterMs);
    const QString orderPath = queueOrderToSend();
    QVERIFY(!orderPath.isEmpty());
    const QByteArray order = fileBytes(orderPath);
    const LabSimulator::Counts before = m_sim->counts();
    const QString marker = m_home->path() + QStringLiteral("/cartella-ferma");
    const QString unreachable = QStringLiteral("Profilo non raggiungibile");
    const QString taken = QStringLiteral("Profilo in uso su un altro computer");
    StartupCopy program(m_fixture->home(), QStringLiteral("window"), QString(), 0,
                        folderHeldWhile(marker, failsAfterMs, unreachable + QLatin1Char('|') + taken));
    QTRY_VERIFY_WITH_TIMEOUT(m_sim->heldCalls(QStringLiteral("ottieniImpostazioniServerFTP")) == 1, 120000);
    const QString lockPath = m_fixture->dataFolder() + QStringLiteral("/Korvex2.lock");
    const QByteArray written = changedAt(lockPath);
    QTRY_VERIFY_WITH_TIMEOUT(changedAt(lockPath) != written, 30000);
    writeFile(marker, QByteArray());

    StartupCopy other(m_fixture->home(), QStringLiteral("hold"), QString(), 0,
                      onComputer(QStringLiteral("altro-pc"), 1000, 7000));
    const QString box = program.waitForLine(QStringLiteral("box "));
    QVERIFY2(box.startsWith(QStringLiteral("box Profilo non raggiungibile\tIl profilo non è raggiungibile: la cartella "
                                           "del profilo %1 non risponde")
                                .arg(QDir::toNativeSeparators(m_fixture->dataFolder()))),
             qPrintable(program.output()));
    QVERIFY2(box.contains(QStringLiteral("L'invio riprende da solo appena la cartella risponde di nuovo.")), qPrintable(box));
    // Told while the other computer still watches (what it wrote so far read in full).
    QVERIFY2(other.waitForLine(QStringLiteral("locked "), 200).isEmpty(), qPrintable(other.output()));
    QVERIFY(other.running());
    // The laboratory answers meanwhile: the send goes no further.
    QVERIFY(m_sim->clearRequests());
    QVERIFY(m_sim->releaseHeld());
    QVERIFY2(!other.waitForLine(QStringLiteral("locked ")).isEmpty(), qPrintable(other.output()));

    // The folder answers again: the lock in it is the other computer's.
    QVERIFY(QFile::remove(marker));
    const QString lost = program.waitForLine(QStringLiteral("box ") + taken);
    QVERIFY2(lost.startsWith(QStringLiteral("box Profilo in uso su un altro computer\tIl profilo è ora in uso sul "
                                            "computer altro-pc.")),
             qPrintable(program.output()));
    const QString output = program.output();
    QVERIFY2(output.indexOf(QStringLiteral("gone ") + unreachable) >= 0
                 && output.indexOf(QStringLiteral("gone ") + unreachable) < output.indexOf(lost),
             qPrintable(output));
    program.send("ok");
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(program.output().count(QStringLiteral("box ")), 2);
    const QJsonArray requests = allRequests(*m_sim);
    QVERIFY2(requests.isEmpty(), QJsonDocument(requests).toJson().constData());
    const LabSimulator::Counts after = m_sim->counts();
    QCOMPARE(after.ftpFiles, before.ftpFiles);
    QCOMPARE(after.fileRecords, before.fileRecords);
    QCOMPARE(after.orders, before.orders);
    // The order as it was, for the computer that holds the profile now.
    QCOMPARE(fileBytes(orderPath), order);
    QVERIFY(other.running());
    QCOMPARE(lockOwner(lockPath), lockedPid(other.waitForLine(QStringLiteral("locked "))));
}

// A computer put to sleep, for longer than the lock may go unchecked, while the program sends an
// order; its network folder reconnects only a few seconds after it wakes, and no other computer
// has started meanwhile. The program pauses the send and says so; once the folder answers, it
// finds its lock as it left it, re-writes it, and sends the order, once: the profile is not lost.
void TestProfileLock::folderBackAfterAWake()
{
    const QString orderPath = queueOrderToSend();
    QVERIFY(!orderPath.isEmpty());
    const LabSimulator::Counts before = m_sim->counts();
    const QString marker = m_home->path() + QStringLiteral("/cartella-ferma");
    const QString unreachable = QStringLiteral("Profilo non raggiungibile");
    StartupCopy program(m_fixture->home(), QStringLiteral("window"), QString(), 0, folderHeldWhile(marker, 300, unreachable));
    QTRY_VERIFY_WITH_TIMEOUT(m_sim->heldCalls(QStringLiteral("ottieniImpostazioniServerFTP")) == 1, 120000);
    const QString lockPath = m_fixture->dataFolder() + QStringLiteral("/Korvex2.lock");
    const qint64 pid = lockOwner(lockPath);
    QVERIFY(pid > 0);

    // Asleep three seconds, three times as long as the lock may go unchecked here: its folder
    // fails from the sleep on, and a while after the wake.
    QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
    writeFile(marker, QByteArray());
    QTest::qSleep(3000);
    QCOMPARE(::kill(pid_t(pid), SIGCONT), 0);
    const QString box = program.waitForLine(QStringLiteral("box "));
    QVERIFY2(box.startsWith(QStringLiteral("box Profilo non raggiungibile\tIl profilo non è raggiungibile: la cartella "
                                           "del profilo %1 non risponde")
                                .arg(QDir::toNativeSeparators(m_fixture->dataFolder()))),
             qPrintable(program.output()));
    // The laboratory answers while the folder fails: the send waits at its next step, where it
    // would otherwise have gone on to the laboratory.
    QVERIFY(m_sim->clearRequests());
    QVERIFY(m_sim->releaseHeld());
    const QByteArray written = changedAt(lockPath);
    QVERIFY2(!program.waitForLine(QStringLiteral("in attesa del profilo")).isEmpty(), qPrintable(program.output()));
    QVERIFY2(allRequests(*m_sim).isEmpty(), QJsonDocument(allRequests(*m_sim)).toJson().constData());

    // The folder answers: the lock is found as it was, re-written, and the send goes on.
    QVERIFY(QFile::remove(marker));
    QVERIFY2(!program.waitForLine(QStringLiteral("gone ") + unreachable).isEmpty(), qPrintable(program.output()));
    QTRY_VERIFY_WITH_TIMEOUT(changedAt(lockPath) != written, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(QDir(KorvexGlobals::ordersQueuePath()).entryList({QStringLiteral("*.kv2")}, QDir::Files).isEmpty()
                                 && m_sim->counts().orders == before.orders + 1,
                             120000);
    program.send("esci");
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(program.output().count(QStringLiteral("box ")), 1);
    QCOMPARE(m_sim->counts().orders, before.orders + 1);
    QCOMPARE(m_sim->counts().fileRecords, before.fileRecords + 1);
    QCOMPARE(m_sim->requests(QStringLiteral("inserisciOrdine")).size(), 1);
    QVERIFY(!QFile::exists(lockPath));
}

// «Esci» while a call into the profile's folder hangs: the program ends within its time all the
// same; its lock, which it cannot let go, stays for a start's watch, and the next start takes it
// and sends the order once.
void TestProfileLock::esciWhileTheFolderDoesNotAnswer()
{
    const QString orderPath = queueOrderToSend();
    QVERIFY(!orderPath.isEmpty());
    const LabSimulator::Counts before = m_sim->counts();
    const QString marker = m_home->path() + QStringLiteral("/cartella-ferma");
    StartupCopy program(m_fixture->home(), QStringLiteral("window"), QString(), 0, folderHeldWhile(marker, 0, QString()));
    QTRY_VERIFY_WITH_TIMEOUT(m_sim->heldCalls(QStringLiteral("ottieniImpostazioniServerFTP")) == 1, 120000);
    const QString lockPath = m_fixture->dataFolder() + QStringLiteral("/Korvex2.lock");
    const QByteArray lines = fileBytes(lockPath);
    writeFile(marker, QByteArray());
    QElapsedTimer end;
    end.start();
    program.send("esci");
    QVERIFY2(!program.waitForLine(QStringLiteral("esci")).isEmpty(), qPrintable(program.output()));
    QCOMPARE(program.exitCode(), 0);
    // Within the five seconds the program's end may take from «Esci».
    QVERIFY2(end.elapsed() < 5000, qPrintable(QString::number(end.elapsed())));
    QCOMPARE(fileBytes(lockPath), lines);
    QVERIFY(!QFile::exists(lockPath + QStringLiteral(".ending")));
    QVERIFY(QFile::remove(marker));
    QVERIFY(m_sim->resetKnobs());

    StartupCopy next(m_fixture->home(), QStringLiteral("window"), QString(), 0, folderHeldWhile(marker, 0, QString()));
    QTRY_VERIFY_WITH_TIMEOUT(QDir(KorvexGlobals::ordersQueuePath()).entryList({QStringLiteral("*.kv2")}, QDir::Files).isEmpty()
                                 && m_sim->counts().orders == before.orders + 1,
                             120000);
    next.send("esci");
    QCOMPARE(next.exitCode(), 0);
    QVERIFY2(!next.output().contains(QStringLiteral("box ")), qPrintable(next.output()));
    QCOMPARE(m_sim->requests(QStringLiteral("inserisciOrdine")).size(), 1);
    QVERIFY(!QFile::exists(lockPath));
}

void TestProfileLock::startOnAFolderThatDoesNotAnswer_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<int>("code");
    // The network folder reached again while the start waits: the start goes on and takes it.
    QTest::newRow("it answers meanwhile") << "answers" << -1;
    // «Annulla» on the wait: nothing taken.
    QTest::newRow("the customer gives up") << "cancel" << 0;
    // Not within as long as a watch lasts: the start ends, its reason told.
    QTest::newRow("it does not answer in time") << "silent" << 255;
}

// A start on a profile whose folder does not answer (a network folder out of reach) shows its
// wait, which the customer may cancel, instead of hanging with no window in its first call; the
// wait is as long as a watch at most.
void TestProfileLock::startOnAFolderThatDoesNotAnswer()
{
    QFETCH(QString, road);
    QFETCH(int, code);
    const QString folder = dataFolder(QStringLiteral("Negozio"));
    QVERIFY(QDir().mkpath(folder));
    const QString marker = m_home->path() + QStringLiteral("/cartella-ferma");
    writeFile(marker, QByteArray());
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("KORVEX2_TEST_FOLDER_HELD"), marker);
    environment.insert(QStringLiteral("KORVEX2_TEST_LOCK_WATCH_MS"), road == QLatin1String("silent") ? QStringLiteral("2000")
                                                                                                     : QStringLiteral("600000"));
    if (road == QLatin1String("cancel"))
        environment.insert(QStringLiteral("KORVEX2_TEST_CANCEL_WAIT"), QStringLiteral("1"));
    StartupCopy start(m_home->path(), QStringLiteral("hold"), QStringLiteral("Negozio"), 0, environment);
    const QString wait = start.waitForLine(QStringLiteral("wait "));
    QVERIFY2(wait.startsWith(QStringLiteral("wait Controllo del profilo\tLa cartella del profilo \"Negozio\", %1, non "
                                            "risponde.")
                                 .arg(QDir::toNativeSeparators(folder))),
             qPrintable(start.output()));
    if (road == QLatin1String("answers")) {
        QVERIFY(QFile::remove(marker));
        QVERIFY2(!start.waitForLine(QStringLiteral("locked ")).isEmpty(), qPrintable(start.output()));
        QVERIFY(held(folder + QStringLiteral("/Korvex2.lock")));
        return;
    }
    QCOMPARE(start.exitCode(), code);
    QVERIFY(!start.output().contains(QStringLiteral("locked ")));
    if (road == QLatin1String("silent")) {
        const QString box = start.waitForLine(QStringLiteral("box "));
        QVERIFY2(box.startsWith(QStringLiteral("box Impossibile avviare l'applicazione\tImpossibile riservare il profilo "
                                               "a questo programma: la cartella %1 non risponde.")
                                    .arg(QDir::toNativeSeparators(folder))),
                 qPrintable(start.output()));
    } else {
        QVERIFY(!start.output().contains(QStringLiteral("box ")));
    }
    QVERIFY(!QFile::exists(folder + QStringLiteral("/Korvex2.lock")));
}

void TestProfileLock::crashLeavesNoLock_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("replaced");
    QTest::addColumn<bool>("left");
    // A crash: the lock goes with the program, and the next start takes the profile at once.
    QTest::newRow("SIGSEGV") << int(SIGSEGV) << false << false;
    QTest::newRow("SIGBUS") << int(SIGBUS) << false << false;
    QTest::newRow("SIGABRT") << int(SIGABRT) << false << false;
    QTest::newRow("SIGFPE") << int(SIGFPE) << false << false;
    QTest::newRow("SIGILL") << int(SIGILL) << false << false;
    // Another copy's lock in its place is not the crashing copy's to remove.
    QTest::newRow("SIGSEGV, the lock replaced") << int(SIGSEGV) << true << true;
    // Nothing runs at a kill -9: the lock stays for the next start to judge.
    QTest::newRow("SIGKILL") << int(SIGKILL) << false << true;
}

void TestProfileLock::crashLeavesNoLock()
{
    QFETCH(int, signal);
    QFETCH(bool, replaced);
    QFETCH(bool, left);
    // No core file of the crashes.
    struct rlimit core;
    QCOMPARE(::getrlimit(RLIMIT_CORE, &core), 0);
    const struct rlimit none = {0, core.rlim_max};
    QCOMPARE(::setrlimit(RLIMIT_CORE, &none), 0);
    const auto restore = qScopeGuard([core] { ::setrlimit(RLIMIT_CORE, &core); });

    const QString lockPath = dataFolder(QStringLiteral("Negozio")) + QStringLiteral("/Korvex2.lock");
    StartupCopy copy(m_home->path(), QStringLiteral("hold"), QStringLiteral("Negozio"));
    const QString locked = copy.waitForLine(QStringLiteral("locked "));
    QVERIFY2(!locked.isEmpty(), qPrintable(copy.output()));
    if (replaced)
        QVERIFY(replaceFile(lockPath, lockLineOf(deadProcess(), QStringLiteral("altro-pc"), anotherComputer(),
                                                 anotherBoot(), true)));
    const QString before = identity(lockPath);
    QCOMPARE(::kill(pid_t(lockedPid(locked)), signal), 0);
    // Still a crash (or, under a memory checker, its report and failure).
    const int code = copy.exitCode();
    QVERIFY2(code != 0 && code != -1000, qPrintable(QString::number(code)));
    if (left) {
        QCOMPARE(identity(lockPath), before);
        return;
    }
    QVERIFY(!QFileInfo::exists(lockPath));
    StartupCopy next(m_home->path(), QStringLiteral("hold"), QStringLiteral("Negozio"));
    QVERIFY2(!next.waitForLine(QStringLiteral("locked ")).isEmpty(), qPrintable(next.output()));
    QVERIFY(!next.output().contains(QStringLiteral("waiting")));
    QVERIFY(!next.output().contains(QStringLiteral("box ")));
}

void TestProfileLock::profileTakenWhileTheProgramSends_data()
{
    QTest::addColumn<bool>("stopped");
    QTest::newRow("taken while it runs") << false;
    // A laptop's lid closed while an order goes out, the profile taken meanwhile.
    QTest::newRow("taken while it is stopped") << true;
}

// The whole program, sending an order, finds its profile taken by another computer: it tells
// the customer, starts nothing more of the send, writes nothing of the order, and ends when the
// box is closed.
void TestProfileLock::profileTakenWhileTheProgramSends()
{
    QFETCH(bool, stopped);
    const QString lockPath = m_fixture->dataFolder() + QStringLiteral("/Korvex2.lock");
    const QString orderPath = queueOrderToSend();
    QVERIFY(!orderPath.isEmpty());
    QFile orderFile(orderPath);
    QVERIFY(orderFile.open(QIODevice::ReadOnly));
    const QByteArray order = orderFile.readAll();
    orderFile.close();
    const LabSimulator::Counts before = m_sim->counts();
    QProcessEnvironment environment = quickLock(3000);
    environment.insert(QStringLiteral("KORVEX2_WS_TIMEOUT"), QStringLiteral("600"));
    environment.insert(QStringLiteral("KORVEX2_TEST_HOLD_BOX"), QStringLiteral("Profilo in uso su un altro computer"));
    StartupCopy program(m_fixture->home(), QStringLiteral("window"), QString(), 0, environment);
    QTRY_VERIFY_WITH_TIMEOUT(m_sim->heldCalls(QStringLiteral("ottieniImpostazioniServerFTP")) == 1, 120000);

    const qint64 pid = lockOwner(lockPath);
    QVERIFY(pid > 0);
    if (stopped)
        QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
    QVERIFY(replaceFile(lockPath, lockLineOf(deadProcess(), QStringLiteral("altro-pc"), anotherComputer(), anotherBoot(), true)));
    const QString theirs = identity(lockPath);
    if (stopped) {
        QTest::qSleep(1000);
        QCOMPARE(::kill(pid_t(pid), SIGCONT), 0);
    }
    const QString box = program.waitForLine(QStringLiteral("box "));
    QVERIFY2(box.startsWith(QStringLiteral("box Profilo in uso su un altro computer\tIl profilo è ora in uso sul "
                                           "computer altro-pc.")),
             qPrintable(program.output()));

    // While the box is open the laboratory answers: the send goes no further.
    QVERIFY(m_sim->releaseHeld());
    QVERIFY2(!program.waitForLine(QStringLiteral("stopped")).isEmpty(), qPrintable(program.output()));
    program.send("ok");
    QCOMPARE(program.exitCode(), 0);
    const LabSimulator::Counts after = m_sim->counts();
    QCOMPARE(after.ftpFiles, before.ftpFiles);
    QCOMPARE(after.fileRecords, before.fileRecords);
    QCOMPARE(after.orders, before.orders);
    QVERIFY(m_sim->requests(QStringLiteral("inserisciOrdine")).isEmpty());
    // The order is as it was, for the computer that holds the profile now; its lock as it wrote it.
    QVERIFY(orderFile.open(QIODevice::ReadOnly));
    QCOMPARE(orderFile.readAll(), order);
    QCOMPARE(identity(lockPath), theirs);
    QVERIFY(!QFile::exists(lockPath + QStringLiteral(".ending")));
    QCOMPARE(program.output().count(QStringLiteral("box ")), 1);
}

// Once this copy's lock is lost, no order file is written, renamed or removed by any road the
// customer's windows take (the composers' and the order manager's saves and removals go through
// these), until a lock is held again.
void TestProfileLock::lostLockRefusesOrderWrites()
{
    const QString folder = dataFolder(QStringLiteral("Negozio"));
    const QString savedDataPath = KorvexGlobals::appDataPath;
    KorvexGlobals::appDataPath = folder;
    const auto restore = qScopeGuard([&savedDataPath] {
        // The catalogue's connection that the order files' store opened on this profile goes
        // with it.
        KorvexGlobals::closeDatabase();
        KorvexGlobals::appDataPath = savedDataPath;
        ProfileLock::setRefreshInterval(0);
        ProfileLock::setWatchLength(0);
    });
    ProfileLock::setRefreshInterval(50);
    ProfileLock::setWatchLength(2000);
    const QString orders = KorvexGlobals::ordersQueuePath();
    ProfileLock lock(folder);
    QCOMPARE(lock.acquire(), ProfileLock::Result::Acquired);
    OrdiniLocal store;
    OrdiniLocal::OrdineLocal ordine;
    store.initOrdineLocal(ordine);
    ordine.Attivo = true;
    QString error;
    QVERIFY2(store.SaveXML(ordine, orders, &error), qPrintable(error));
    // And an order whose file is under another name (a restored copy), which the customer may
    // choose to send.
    OrdiniLocal::OrdineLocal held;
    store.initOrdineLocal(held);
    held.Uuid = QUuid::createUuid().toString(QUuid::WithBraces);
    const QString heldPath = orders + QLatin1Char('/') + held.Uuid + QStringLiteral(" - Copia.kv2");
    QVERIFY2(store.SaveXML(held, orders, &error, QFileInfo(heldPath).fileName()), qPrintable(error));
    const QMap<QString, QString> before = snapshot(orders);

    // Told on this thread, as the program's windows hear it.
    QStringList told;
    connect(&lock, &ProfileLock::lost, this, [&told](const ProfileLock::Loss &loss) { told << loss.hostName; });
    QVERIFY(replaceFile(lock.filePath(),
                        lockLineOf(deadProcess(), QStringLiteral("altro-pc"), anotherComputer(), anotherBoot(), true)));
    QTRY_COMPARE_WITH_TIMEOUT(told, QStringList{QStringLiteral("altro-pc")}, 30000);
    QVERIFY(ProfileLock::profileLost());
    QVERIFY(lock.isLost());
    const QString reason = QStringLiteral("il profilo è ora in uso sul computer altro-pc");

    ordine.Note = QStringLiteral("cambiata");
    QVERIFY(!store.SaveXML(ordine, orders, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    error.clear();
    QVERIFY(!store.DeleteXML(ordine, orders, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    error.clear();
    QCOMPARE(OrdersFolder::removeFile(OrdineFile::path(orders, ordine.Uuid), &error), OrdersFolder::FileRemoval::Failed);
    QVERIFY2(error.contains(reason), qPrintable(error));
    const OrdersFolder::Removal removal = OrdersFolder::removeOrders(orders, {ordine.Uuid, held.Uuid});
    QVERIFY(removal.removed.isEmpty());
    QCOMPARE(removal.failures.size(), 2);
    for (const QString &why : removal.failures)
        QVERIFY2(why.contains(reason), qPrintable(why));
    error.clear();
    QVERIFY(!OrdersFolder::release(heldPath, 0, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    // Nor does a load give a copy its order's name.
    const OrdersFolder::Met met = OrdersFolder::meet(heldPath, held, SentOrders::read());
    QCOMPARE(int(met.kind), int(OrdersFolder::Kind::Refused));
    QVERIFY2(met.reason.contains(reason), qPrintable(met.reason));
    // A composer's or the order manager's save: refused with the reason its box tells.
    EditedOrderWriter writer;
    QSignalSpy finished(&writer, &EditedOrderWriter::finished);
    OrdiniLocal::OrdineLocal fresh;
    store.initOrdineLocal(fresh);
    fresh.Attivo = true;
    QVERIFY(writer.write(fresh, false));
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.first().at(0).value<EditedOrderWriter::Outcome>(), EditedOrderWriter::Failed);
    QVERIFY2(finished.first().at(2).toString().contains(reason), qPrintable(finished.first().at(2).toString()));
    QCOMPARE(snapshot(orders), before);

    // The lock in its place is left as it is; a lock held again lets orders be written.
    const QString theirs = identity(lock.filePath());
    lock.release();
    QCOMPARE(identity(lock.filePath()), theirs);
    ProfileLock again(dataFolder(QStringLiteral("Casa")));
    QCOMPARE(again.acquire(), ProfileLock::Result::Acquired);
    QVERIFY(!ProfileLock::profileLost());
    QVERIFY2(store.SaveXML(ordine, orders, &error), qPrintable(error));
}

// The thread that keeps a lock and the release on the GUI thread meet at every end of a copy
// whose lock was just replaced: locks lost and let go at once, several at a time, many times.
// The lock in their place is never touched, and each loss is told once at most.
void TestProfileLock::lockLostAndReleasedAtOnce()
{
    ProfileLock::setRefreshInterval(2);
    ProfileLock::setWatchLength(1000);
    // The log of each loss and release, hundreds of lines, is left out.
    static QtMessageHandler previous = nullptr;
    previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &message) {
        if (!message.startsWith(QLatin1String("Blocco del profilo")))
            previous(type, context, message);
    });
    const auto restore = qScopeGuard([] {
        qInstallMessageHandler(previous);
        ProfileLock::setRefreshInterval(0);
        ProfileLock::setWatchLength(0);
    });
    const QByteArray theirs =
        lockLineOf(deadProcess(), QStringLiteral("altro-pc"), anotherComputer(), anotherBoot(), true);
    QElapsedTimer bound;
    bound.start();
    for (int round = 0; round < 60 && !bound.hasExpired(60000); ++round) {
        std::vector<std::unique_ptr<ProfileLock>> locks;
        std::vector<std::unique_ptr<std::atomic<int>>> told;
        for (int i = 0; i < 4; ++i) {
            locks.push_back(std::make_unique<ProfileLock>(dataFolder(QStringLiteral("Negozio%1").arg(i))));
            QCOMPARE(locks.back()->acquire(), ProfileLock::Result::Acquired);
            told.push_back(std::make_unique<std::atomic<int>>(0));
            std::atomic<int> *count = told.back().get();
            connect(locks.back().get(), &ProfileLock::lost, this, [count] { ++*count; }, Qt::DirectConnection);
        }
        QStringList left;
        for (const auto &lock : locks) {
            QVERIFY(replaceFile(lock->filePath(), theirs));
            left << identity(lock->filePath());
        }
        // Some are let go before their keeper sees the loss, some while it tells it, some after.
        QThread::usleep(ulong(round % 5) * 1000);
        for (int i = 0; i < 4; ++i) {
            locks[size_t(i)]->release();
            QVERIFY(told[size_t(i)]->load() <= 1);
            QCOMPARE(identity(locks[size_t(i)]->filePath()), left.at(i));
            QVERIFY(QFile::remove(locks[size_t(i)]->filePath()));
        }
    }
    // A lock held again: this process writes orders again.
    ProfileLock again(dataFolder(QStringLiteral("Casa")));
    QCOMPARE(again.acquire(), ProfileLock::Result::Acquired);
    QVERIFY(!ProfileLock::profileLost());
}

// The lock's clock, its calls into the folder, the threads that wait while it is unchecked (the
// send's worker) and the release (the GUI thread's end) meet at every hang of a network folder:
// folders that hang and answer again, waiters, and releases while the folder hangs or answers,
// several at a time, many times. Every waiter goes on once the folder answers, or ends when it
// gives up; the change of the lock's standing is told in turn, never twice the same; a release
// keeps its bound while the folder hangs; and nothing is lost that nobody took.
void TestProfileLock::folderHangsAndAnswersWhileTheSendWaits()
{
    // Re-written every 40 ms: unchecked 70 ms after the last look that found it.
    ProfileLock::setRefreshInterval(40);
    static QtMessageHandler previous = nullptr;
    previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &message) {
        if (!message.startsWith(QLatin1String("Blocco del profilo")))
            previous(type, context, message);
    });
    const QString marker = m_home->path() + QStringLiteral("/cartella-ferma");
    const auto restore = qScopeGuard([] {
        qInstallMessageHandler(previous);
        ProfileLock::holdFolderCalls(QString());
        ProfileLock::setRefreshInterval(0);
    });
    ProfileLock::holdFolderCalls(marker);
    QElapsedTimer bound;
    bound.start();
    int rounds = 0;
    for (int round = 0; round < 40 && !bound.hasExpired(60000); ++round, ++rounds) {
        ProfileLock lock(dataFolder(QStringLiteral("Negozio%1").arg(round)));
        QCOMPARE(lock.acquire(), ProfileLock::Result::Acquired);
        // What the lock told, in turn: 'u' unchecked, 'c' checked again, 'l' lost.
        QMutex toldMutex;
        QString told;
        const auto tell = [&toldMutex, &told](QChar what) {
            QMutexLocker locker(&toldMutex);
            told += what;
        };
        connect(&lock, &ProfileLock::unchecked, this, [&tell] { tell(QLatin1Char('u')); }, Qt::DirectConnection);
        connect(&lock, &ProfileLock::checked, this, [&tell] { tell(QLatin1Char('c')); }, Qt::DirectConnection);
        connect(&lock, &ProfileLock::lost, this, [&tell] { tell(QLatin1Char('l')); }, Qt::DirectConnection);
        std::atomic<bool> stop{false};
        std::atomic<int> kept{0};
        std::atomic<int> gaveUp{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 3; ++i) {
            waiters.emplace_back([&stop, &kept, &gaveUp] {
                while (!stop.load()) {
                    const ProfileLock::Standing standing = ProfileLock::waitWhileUnchecked([&stop] { return stop.load(); });
                    if (standing == ProfileLock::Standing::Kept)
                        ++kept;
                    else if (standing == ProfileLock::Standing::Unchecked)
                        ++gaveUp;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
        }
        // The folder hangs until the lock is unchecked, and answers again until it is found.
        writeFile(marker, QByteArray());
        QVERIFY(QTest::qWaitFor([] { return ProfileLock::standing() == ProfileLock::Standing::Unchecked; }, 30000));
        // Half of the hangs last until the customer is told.
        const bool toldHang = round % 2 == 0;
        if (toldHang) {
            QVERIFY(QTest::qWaitFor([&toldMutex, &told] {
                QMutexLocker locker(&toldMutex);
                return told.contains(QLatin1Char('u'));
            }, 30000));
        }
        const bool releaseWhileHung = round % 3 == 0;
        if (!releaseWhileHung) {
            QVERIFY(QFile::remove(marker));
            QVERIFY(QTest::qWaitFor([] { return ProfileLock::standing() == ProfileLock::Standing::Kept; }, 30000));
            const int before = kept.load();
            QVERIFY(QTest::qWaitFor([&kept, before] { return kept.load() > before; }, 30000));
        }
        // Some let go at once, some after a moment: the end of the program while the folder
        // hangs, or once it answers.
        QThread::usleep(ulong(round % 4) * 5000);
        QElapsedTimer release;
        release.start();
        const bool letGo = lock.release(200);
        // Its 200 ms, with room for a busy machine: short of the second a release waits unasked.
        QVERIFY2(release.elapsed() < 800, qPrintable(QString::number(release.elapsed())));
        stop.store(true);
        for (std::thread &waiter : waiters)
            waiter.join();
        // The release ended the waits of the send: none was left waiting on a lock no longer
        // held, to give up only when told to stop.
        QCOMPARE(gaveUp.load(), 0);
        if (releaseWhileHung) {
            QVERIFY(!letGo);
            QVERIFY(QFile::remove(marker));
        }
        QVERIFY(!ProfileLock::profileLost());
        QMutexLocker locker(&toldMutex);
        // Nothing lost; a hang told once, and its end told after it (a hang too short to be
        // told ends all the same, for the send that waited).
        QVERIFY2(!told.contains(QLatin1Char('l')) && !told.contains(QStringLiteral("uu")), qPrintable(told));
        if (toldHang)
            QVERIFY2(told.contains(QLatin1Char('u'))
                         && (releaseWhileHung || told.lastIndexOf(QLatin1Char('c')) > told.lastIndexOf(QLatin1Char('u'))),
                     qPrintable(told));
    }
    QVERIFY(rounds >= 10);
}

QTEST_GUILESS_MAIN(TestProfileLock)
#include "tst_profilelock.moc"
