// The program's end as a customer meets it: the whole program (gui_startupchild "window",
// which runs main()'s steps) in a process of its own, against the laboratory simulator.

#include <csignal>
#include <memory>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include "guifixture.h"
#include "korvexglobals.h"
#include "labsimulator.h"
#include "ordinilocal.h"
#include "sentorders.h"
#include "startup.h"
#include "startupcopy.h"
#include "takenelsewhere.h"
#include "xhands.h"

class TestProgramEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void esciWhileTheLaboratoryHoldsACall();
    void esciWhileTheLaboratoryAnswersAnOrderRecord();
    void ordinaryEndLetsTheProfileGo_data();
    void ordinaryEndLetsTheProfileGo();
    void exitOnAThreadDuringTheEnd();
    void endAskedWhileTheStartWatchesALock();
    void profileLostWithTheOrderRecordCallUnderWay();
    void profileLostWithAnOrderOpen_data();
    void profileLostWithAnOrderOpen();

private:
    // The held calls would otherwise end at the client's time-out.
    static QProcessEnvironment patientEnvironment()
    {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("KORVEX2_WS_TIMEOUT"), QStringLiteral("600"));
        return environment;
    }
    QStringList queuedOrderFiles() const
    {
        return QDir(KorvexGlobals::ordersQueuePath()).entryList({QStringLiteral("*.kv2")}, QDir::Files);
    }

    std::unique_ptr<GuiFixture> m_fixture;
    std::unique_ptr<LabSimulator> m_sim;
};

void TestProgramEnd::initTestCase()
{
    m_fixture = std::make_unique<GuiFixture>();
    m_sim = std::make_unique<LabSimulator>();
    QVERIFY2(m_sim->start(), qPrintable(m_sim->errorString()));
}

void TestProgramEnd::init()
{
    QVERIFY(m_sim->resetKnobs());
    QVERIFY(m_sim->clearRequests());
    for (const QString &name : queuedOrderFiles())
        QFile::remove(KorvexGlobals::ordersQueuePath() + QLatin1Char('/') + name);
    // Another computer's lock that a test before left in the profile.
    QFile::remove(m_fixture->dataFolder() + QStringLiteral("/Korvex2.lock"));
    m_fixture->storeSettings(m_sim->baseUrl(), QString::fromLatin1(LabSimulator::DemoUser),
                             QString::fromLatin1(LabSimulator::DemoPassword), true);
}

void TestProgramEnd::esciWhileTheLaboratoryHoldsACall()
{
    // A customer whose two orders start sending at login; the laboratory is slow to hand out
    // the FTP server, and the customer quits meanwhile.
    GuiFixture::queueFileOrder({m_fixture->bytesFile(QStringLiteral("uno.pdf"), 30000)});
    GuiFixture::queueFileOrder({m_fixture->bytesFile(QStringLiteral("due.pdf"), 20000)});
    const LabSimulator::Counts before = m_sim->counts();
    QVERIFY(m_sim->holdAnswer(QStringLiteral("ottieniImpostazioniServerFTP")));
    const QProcessEnvironment patient = patientEnvironment();
    const QString lockPath = m_fixture->dataFolder() + QStringLiteral("/Korvex2.lock");

    {
        StartupCopy program(m_fixture->home(), QStringLiteral("window"), QString(), 0, patient);
        QTRY_VERIFY_WITH_TIMEOUT(m_sim->heldCalls(QStringLiteral("ottieniImpostazioniServerFTP")) == 1, 120000);
        QVERIFY(QFile::exists(lockPath));
        program.send("esci");
        QVERIFY2(!program.waitForLine(QStringLiteral("esci")).isEmpty(), qPrintable(program.output()));
        // The process ends while the laboratory still holds the call, and its lock goes with it.
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(m_sim->heldCalls(QStringLiteral("ottieniImpostazioniServerFTP")), 1);
        QVERIFY(!QFile::exists(lockPath));
        QVERIFY(!program.output().contains(QStringLiteral("box ")));
    }
    QVERIFY(m_sim->releaseHeld());
    QCOMPARE(queuedOrderFiles().size(), 2);
    QCOMPARE(m_sim->counts().orders, before.orders);

    // The next start takes the profile and sends both orders, each once.
    StartupCopy next(m_fixture->home(), QStringLiteral("window"), QString(), 0, patient);
    QTRY_VERIFY_WITH_TIMEOUT(queuedOrderFiles().isEmpty() && m_sim->counts().orders == before.orders + 2, 120000);
    next.send("esci");
    QCOMPARE(next.exitCode(), 0);
    QVERIFY(!next.output().contains(QStringLiteral("box ")));
    const LabSimulator::Counts after = m_sim->counts();
    QCOMPARE(after.orders, before.orders + 2);
    QCOMPARE(after.fileRecords, before.fileRecords + 2);
    QCOMPARE(m_sim->requests(QStringLiteral("inserisciOrdine")).size(), 2);
    QVERIFY(!QFile::exists(lockPath));
}

void TestProgramEnd::esciWhileTheLaboratoryAnswersAnOrderRecord()
{
    // The laboratory has stored the order and holds its answer when the customer quits: the
    // program ends all the same, and its next start finds the order at the laboratory.
    GuiFixture::queueFileOrder({m_fixture->bytesFile(QStringLiteral("tre.pdf"), 20000)});
    const LabSimulator::Counts before = m_sim->counts();
    QVERIFY(m_sim->holdAnswer(QStringLiteral("inserisciOrdine"), 1, 0, true));
    const QString lockPath = m_fixture->dataFolder() + QStringLiteral("/Korvex2.lock");

    {
        StartupCopy program(m_fixture->home(), QStringLiteral("window"), QString(), 0, patientEnvironment());
        QTRY_VERIFY_WITH_TIMEOUT(m_sim->heldCalls(QStringLiteral("inserisciOrdine")) == 1, 120000);
        QCOMPARE(m_sim->counts().orders, before.orders + 1);
        program.send("esci");
        QVERIFY2(!program.waitForLine(QStringLiteral("esci")).isEmpty(), qPrintable(program.output()));
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(m_sim->heldCalls(QStringLiteral("inserisciOrdine")), 1);
        QVERIFY(!QFile::exists(lockPath));
        QVERIFY(!program.output().contains(QStringLiteral("box ")));
    }
    QVERIFY(m_sim->releaseHeld());
    QCOMPARE(queuedOrderFiles().size(), 1);

    // The next start sends nothing twice: the order's file goes, the laboratory has it once,
    // and the customer is told that it was found there, with its number.
    StartupCopy next(m_fixture->home(), QStringLiteral("window"), QString(), 0, patientEnvironment());
    QTRY_VERIFY_WITH_TIMEOUT(queuedOrderFiles().isEmpty(), 120000);
    const QString told = next.waitForLine(QStringLiteral("box "));
    QVERIFY2(told.startsWith(QString::fromUtf8("box Ordine già ricevuto\t<h3>Il laboratorio aveva già ricevuto l'ordine n° ")),
             qPrintable(next.output()));
    next.send("esci");
    QCOMPARE(next.exitCode(), 0);
    QCOMPARE(next.output().count(QStringLiteral("box ")), 1);
    QCOMPARE(m_sim->counts().orders, before.orders + 1);
    QCOMPARE(m_sim->requests(QStringLiteral("inserisciOrdine")).size(), 1);
}

namespace {

// The files of the program's profile, each with its size, time and content: its data folder
// (the lock left out, whose time its copy re-writes) and its settings.
QMap<QString, QString> profileFiles(const QString &dataFolder, const QString &settingsFile)
{
    QMap<QString, QString> files;
    QDirIterator it(dataFolder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    QStringList paths{settingsFile};
    while (it.hasNext())
        paths << it.next();
    for (const QString &path : qAsConst(paths)) {
        const QFileInfo info(path);
        if (info.fileName() == QLatin1String("Korvex2.lock"))
            continue;
        QFile file(path);
        QString entry = QStringLiteral("%1 %2").arg(info.size()).arg(info.lastModified().toMSecsSinceEpoch());
        if (file.open(QIODevice::ReadOnly))
            entry += QLatin1Char(' ') + QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex());
        files.insert(path, entry);
    }
    return files;
}

} // namespace

void TestProgramEnd::ordinaryEndLetsTheProfileGo_data()
{
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("step");
    QTest::addColumn<int>("code");
    // Where the end finds the customer, each while the queued order is being sent: its file at
    // the laboratory's FTP server, the completion still to come; its order record stored by the
    // laboratory, the answer still to come; the box the queue raises for an order file it cannot
    // read, open over the window; a composer open on a new order not saved.
    const QList<QPair<QString, QString>> steps{{QStringLiteral("upload"), QStringLiteral("during an upload")},
                                               {QStringLiteral("record"), QStringLiteral("during the order record")},
                                               {QStringLiteral("box"), QStringLiteral("with a box open")},
                                               {QStringLiteral("composer"), QStringLiteral("with a composer open")}};
    // A shutdown or a logout ends the programs still open with SIGTERM; the session manager ends
    // the program through Qt's quit; the X server gone at the end of the desktop session makes
    // the display's plugin end the process.
    struct End
    {
        QString end;
        QString name;
        int code;
    };
    const QList<End> ends{{QStringLiteral("SIGTERM"), QStringLiteral("SIGTERM"), 0},
                          {QStringLiteral("session"), QStringLiteral("the session's end"), 0},
                          {QStringLiteral("display"), QStringLiteral("the display gone"), 1}};
    for (const End &end : ends) {
        for (const auto &step : steps)
            QTest::newRow(qPrintable(end.name + QLatin1Char(' ') + step.second)) << end.end << step.first << end.code;
    }
    // Ctrl-C in a terminal sends SIGINT, a terminal closed SIGHUP: they reach the program through
    // the same handler as SIGTERM (Korvex2Client/endsignals.*), and from there the end is
    // SIGTERM's whatever the step; each is tried once.
    QTest::newRow("SIGINT during an upload") << "SIGINT" << "upload" << 0;
    QTest::newRow("SIGHUP during an upload") << "SIGHUP" << "upload" << 0;
    // A library that gives up calls exit() on whatever thread met its fault: here the sending
    // thread, as the upload of the order's file begins (its record made at the laboratory), and
    // the image library, whose errors it cannot go on from come to the program's own end, on a
    // thread of the thumbnails' pool. The process ends at once, with the code exit() was given.
    QTest::newRow("exit() on the sending thread during an upload") << "thread" << "upload" << 1;
    QTest::newRow("the image library's fatal error during an upload") << "fatal" << "upload" << 1;
    // A logout sends SIGTERM, and then its X server goes while the program is still ending: the
    // end keeps the time and the code of the first.
    QTest::newRow("SIGTERM, the display gone 2.5 s later, during the order record") << "SIGTERM display" << "record" << 0;
}

namespace {

// The titles of the boxes a copy told, in the order told.
QStringList boxesTold(const QString &output)
{
    QStringList titles;
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("box ")))
            titles << line.mid(4).section(QLatin1Char('\t'), 0, 0);
    }
    return titles;
}

} // namespace

// Every end but a kill lets the profile go, wherever it finds the customer while an order is
// being sent: the program ends within the end's time, counted from the first end when a second
// one comes (the display gone, or an exit() on another thread: at once, with code 1), the order
// stops where it resumes, nothing is left of the lock, and the next start, after a restart,
// takes the profile at once and leaves the laboratory with the order once.
void TestProgramEnd::ordinaryEndLetsTheProfileGo()
{
    QFETCH(QString, end);
    QFETCH(QString, step);
    QFETCH(int, code);
    const QString orderFile = GuiFixture::queueFileOrder({m_fixture->bytesFile(QStringLiteral("quattro.pdf"), 20000)})
                              + QStringLiteral(".kv2");
    const LabSimulator::Counts before = m_sim->counts();
    QProcessEnvironment environment = patientEnvironment();
    // The boxes the copy tells before its end, and those its next start tells, by title.
    QStringList told;
    QStringList toldNext;
    if (step == QLatin1String("record")) {
        // The laboratory stores the order and holds its answer; the next start finds the order
        // there by the mark of its insertion, and says so.
        QVERIFY(m_sim->holdAnswer(QStringLiteral("inserisciOrdine"), 1, 0, true));
        toldNext << QString::fromUtf8("Ordine già ricevuto");
    } else if (end == QLatin1String("thread")) {
        // The sending thread calls exit() as it begins the file's upload.
        environment.insert(QStringLiteral("KORVEX2_TEST_EXIT_ON_LOG"),
                           QStringLiteral("Inserito riferimento al file nel database"));
    } else {
        // The laboratory's FTP server has received the file and holds its completion.
        QVERIFY(m_sim->holdFtpUploads());
    }
    if (step == QLatin1String("box")) {
        // An order file cut short beside the order: the queue says that it cannot read it, in a
        // box left open, and sends the other order meanwhile; every start says so again.
        QFile unreadable(KorvexGlobals::ordersQueuePath()
                         + QStringLiteral("/{00000000-0000-4000-8000-0000000000e1}.kv2"));
        QVERIFY(unreadable.open(QIODevice::WriteOnly));
        unreadable.write("<?xml version=\"1.0\"?>\n<Ordine>\n    <Uuid>x</Uuid>\n    <Ri");
        unreadable.close();
        environment.insert(QStringLiteral("KORVEX2_TEST_HOLD_BOX"), QStringLiteral("Ordini non leggibili"));
        told << QStringLiteral("Ordini non leggibili");
        toldNext << QStringLiteral("Ordini non leggibili");
    }
    TestDisplay display;
    if (end.endsWith(QLatin1String("display"))) {
        if (!display.start())
            QSKIP("no X server of the test's own can be started here (Xvfb)");
        environment.insert(display.environment());
    }
    const QString lockPath = m_fixture->dataFolder() + QStringLiteral("/Korvex2.lock");

    {
        StartupCopy program(m_fixture->home(), QStringLiteral("window"), QString(), 0, environment);
        if (step == QLatin1String("record"))
            QTRY_VERIFY_WITH_TIMEOUT(m_sim->heldCalls(QStringLiteral("inserisciOrdine")) == 1, 120000);
        else if (end == QLatin1String("thread"))
            QVERIFY2(!program.waitForLine(QStringLiteral("exit dal thread"), 120000).isEmpty(), qPrintable(program.output()));
        else
            QTRY_VERIFY_WITH_TIMEOUT(m_sim->heldFtpUploads() == 1, 120000);
        for (const QString &title : qAsConst(told))
            QVERIFY2(!program.waitForLine(QStringLiteral("box ") + title).isEmpty(), qPrintable(program.output()));
        if (step == QLatin1String("composer")) {
            const QString file = m_fixture->bytesFile(QStringLiteral("otto.pdf"), 10000);
            program.send("componi file " + QFile::encodeName(file));
            QVERIFY2(!program.waitForLine(QStringLiteral("componi")).isEmpty(), qPrintable(program.output()));
        }
        // Held while the program runs (an exit() on the sending thread ends it by itself).
        if (end != QLatin1String("thread"))
            QVERIFY(QFile::exists(lockPath));
        const pid_t pid = pid_t(program.processId());
        QElapsedTimer ending;
        ending.start();
        if (end.startsWith(QLatin1String("SIGTERM")))
            QCOMPARE(::kill(pid, SIGTERM), 0);
        else if (end == QLatin1String("SIGINT"))
            QCOMPARE(::kill(pid, SIGINT), 0);
        else if (end == QLatin1String("SIGHUP"))
            QCOMPARE(::kill(pid, SIGHUP), 0);
        else if (end == QLatin1String("session"))
            program.send("sessione");
        else if (end == QLatin1String("fatal"))
            program.send("errore fatale");
        if (end == QLatin1String("SIGTERM display")) {
            // The logout's X server goes while the program still waits for the order record
            // (its end waits for it up to 3.5 s from the SIGTERM).
            QTest::qSleep(2500);
            QVERIFY2(program.running(), qPrintable(program.output()));
        }
        if (end.endsWith(QLatin1String("display")))
            display.kill();
        if (end == QLatin1String("session") && step == QLatin1String("composer")) {
            // Qt's quit closes the windows first, and the composer asks whether to save the
            // order: the end goes on from the customer's answer.
            QVERIFY2(!program.waitForLine(QStringLiteral("box Chiudi\t")).isEmpty(),
                     qPrintable(program.output()));
            told << QStringLiteral("Chiudi");
            ending.start();
            program.send("premi Chiudi senza salvare");
        }
        // Ended without a word, and without a crash, while the laboratory still holds the call
        // or the upload; its lock gone with it.
        const int exitCode = program.exitCode();
        const qint64 took = ending.elapsed();
        QVERIFY2(exitCode == code, qPrintable(QStringLiteral("exit %1\n%2").arg(exitCode).arg(program.output())));
        QVERIFY2(took <= Startup::endOfProgramWaitMs,
                 qPrintable(QStringLiteral("ended %1 ms after the end came").arg(took)));
        // The display's plugin and the image library ended it through exit(), which came to the
        // program's end on exit: after the SIGTERM, while the program was ending.
        if (end.endsWith(QLatin1String("display")) || end == QLatin1String("fatal"))
            QVERIFY2(program.output().split(QLatin1Char('\n')).contains(QStringLiteral("fine su exit")),
                     qPrintable(program.output()));
        if (end == QLatin1String("fatal"))
            QVERIFY2(program.output().split(QLatin1Char('\n')).contains(QStringLiteral("errore irreparabile")),
                     qPrintable(program.output()));
        QVERIFY2(!QFile::exists(lockPath), qPrintable(program.output()));
        QVERIFY(!QFile::exists(lockPath + QStringLiteral(".ending")));
        QCOMPARE(boxesTold(program.output()), told);
    }
    QVERIFY(m_sim->resetKnobs());
    QVERIFY(queuedOrderFiles().contains(orderFile));
    QCOMPARE(m_sim->counts().orders, before.orders + (step == QLatin1String("record") ? 1 : 0));

    // The next start, after a restart: a lock left behind would be watched (and the watch told).
    // It takes the profile at once and sends the order, or finds it at the laboratory.
    QProcessEnvironment restarted = patientEnvironment();
    restarted.insert(QStringLiteral("KORVEX2_TEST_ANOTHER_BOOT"), QStringLiteral("1"));
    restarted.insert(QStringLiteral("KORVEX2_TEST_LOCK_WATCH_MS"), QStringLiteral("2000"));
    StartupCopy next(m_fixture->home(), QStringLiteral("window"), QString(), 0, restarted);
    QTRY_VERIFY_WITH_TIMEOUT(!queuedOrderFiles().contains(orderFile) && m_sim->counts().orders == before.orders + 1,
                             120000);
    for (const QString &title : qAsConst(toldNext))
        QVERIFY2(!next.waitForLine(QStringLiteral("box ") + title).isEmpty(), qPrintable(next.output()));
    next.send("esci");
    QCOMPARE(next.exitCode(), 0);
    QCOMPARE(boxesTold(next.output()), toldNext);
    const LabSimulator::Counts after = m_sim->counts();
    QCOMPARE(after.orders, before.orders + 1);
    QCOMPARE(m_sim->requests(QStringLiteral("inserisciOrdine")).size(), 1);
    // The file's record made once, and the file at the FTP server once, under that record.
    QCOMPARE(after.fileRecords, before.fileRecords + 1);
    QCOMPARE(after.ftpFiles, before.ftpFiles + 1);
    QVERIFY(!QFile::exists(lockPath));
}

// An exit() on a thread of the program while the program's own end runs («Esci» during an
// upload), at every moment of that end in turn, round after round: before the click is taken,
// while the send stops, while the lock is let go, after the end. Whichever end comes to the lock
// first lets it go and ends the process, never both and never neither: no crash, no lock or mark
// of the end left, the order queued for the next start and not recorded at the laboratory.
void TestProgramEnd::exitOnAThreadDuringTheEnd()
{
    const LabSimulator::Counts before = m_sim->counts();
    const QString lockPath = m_fixture->dataFolder() + QStringLiteral("/Korvex2.lock");
    constexpr int spread = 16;
    // How long the end takes here, from the test's line to the process's end: measured by the
    // first round, whose end is the program's alone; the thread's exit of the rounds after it
    // comes at moments spread over that time.
    qint64 endTakes = 0;
    QElapsedTimer bound;
    bound.start();
    int rounds = 0;
    for (int round = 0; round <= spread && !bound.hasExpired(150000); ++round, ++rounds) {
        // An order of its own at each round, whose file the laboratory's FTP server receives and
        // holds the completion of (an earlier round's has reached the server whole).
        for (const QString &name : queuedOrderFiles())
            QVERIFY(QFile::remove(KorvexGlobals::ordersQueuePath() + QLatin1Char('/') + name));
        const QString orderFile =
            GuiFixture::queueFileOrder({m_fixture->bytesFile(QStringLiteral("giro%1.pdf").arg(round), 20000)})
            + QStringLiteral(".kv2");
        QVERIFY(m_sim->resetKnobs());
        QVERIFY(m_sim->holdFtpUploads());
        StartupCopy program(m_fixture->home(), QStringLiteral("window"), QString(), 0, patientEnvironment());
        QTRY_VERIFY_WITH_TIMEOUT(m_sim->heldFtpUploads() == 1, 120000);
        QElapsedTimer ending;
        ending.start();
        if (round == 0)
            program.send("esci");
        else
            program.send("esci ed exit tra " + QByteArray::number(endTakes * (round - 1) / (spread - 1)));
        const int code = program.exitCode();
        if (round == 0)
            endTakes = ending.elapsed();
        QVERIFY2(code == 0 || code == 1,
                 qPrintable(QStringLiteral("round %1: exit %2\n%3").arg(round).arg(code).arg(program.output())));
        QVERIFY2(!QFile::exists(lockPath), qPrintable(QStringLiteral("round %1\n%2").arg(round).arg(program.output())));
        QVERIFY(!QFile::exists(lockPath + QStringLiteral(".ending")));
        QCOMPARE(queuedOrderFiles(), QStringList{orderFile});
    }
    QVERIFY(rounds >= 4);
    QVERIFY(m_sim->resetKnobs());
    QCOMPARE(m_sim->counts().orders, before.orders);
}

// A shutdown while the start watches a lock written elsewhere: the start ends at once, with
// nothing of the profile taken or read, the lock as it was.
void TestProgramEnd::endAskedWhileTheStartWatchesALock()
{
    const QString lockPath = m_fixture->dataFolder() + QStringLiteral("/Korvex2.lock");
    const QByteArray lines = elsewhereLockLines();
    QFile lock(lockPath);
    QVERIFY(lock.open(QIODevice::WriteOnly));
    QCOMPARE(lock.write(lines), qint64(lines.size()));
    lock.close();
    // A watch longer than the test would wait.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("KORVEX2_TEST_LOCK_WATCH_MS"), QStringLiteral("600000"));
    StartupCopy start(m_fixture->home(), QStringLiteral("window"), QString(), 0, environment);
    QVERIFY2(start.waitForLine(QStringLiteral("wait Controllo del profilo")).contains(QStringLiteral("altro-pc")),
             qPrintable(start.output()));
    QCOMPARE(::kill(pid_t(start.processId()), SIGTERM), 0);
    QCOMPARE(start.exitCode(), 0);
    QVERIFY(!start.output().contains(QStringLiteral("box ")));
    QVERIFY(lock.open(QIODevice::ReadOnly));
    QCOMPARE(lock.readAll(), lines);
}

// The profile taken by another computer while the laboratory holds the answer to the order
// record: the copy that lost it writes nothing more into it (the record of the orders sent
// included) and shows no box but the loss's; the copy that holds the profile then finds the
// order at the laboratory by the mark of its insertion, and learns its number.
void TestProgramEnd::profileLostWithTheOrderRecordCallUnderWay()
{
    const QString uuid = GuiFixture::queueFileOrder({m_fixture->bytesFile(QStringLiteral("cinque.pdf"), 20000)});
    const LabSimulator::Counts before = m_sim->counts();
    // The laboratory stores the order and holds its answer.
    QVERIFY(m_sim->holdAnswer(QStringLiteral("inserisciOrdine"), 1, 0, true));
    QProcessEnvironment environment = patientEnvironment();
    // The lock checked every 200 ms; the box of the loss left open until the test closes it.
    environment.insert(QStringLiteral("KORVEX2_TEST_LOCK_REFRESH_MS"), QStringLiteral("200"));
    environment.insert(QStringLiteral("KORVEX2_TEST_LOCK_WATCH_MS"), QStringLiteral("3000"));
    environment.insert(QStringLiteral("KORVEX2_TEST_HOLD_BOX"), QStringLiteral("Profilo in uso su un altro computer"));
    const QString lockPath = m_fixture->dataFolder() + QStringLiteral("/Korvex2.lock");

    {
        StartupCopy program(m_fixture->home(), QStringLiteral("window"), QString(), 0, environment);
        QTRY_VERIFY_WITH_TIMEOUT(m_sim->heldCalls(QStringLiteral("inserisciOrdine")) == 1, 120000);
        QCOMPARE(m_sim->counts().orders, before.orders + 1);
        const QMap<QString, QString> profile = profileFiles(m_fixture->dataFolder(), m_fixture->settingsFile());
        QVERIFY(takeProfileElsewhere(lockPath));
        const QString told = program.waitForLine(QStringLiteral("box "));
        QVERIFY2(told.startsWith(QStringLiteral("box Profilo in uso su un altro computer\tIl profilo è ora in uso sul "
                                                "computer altro-pc.")),
                 qPrintable(program.output()));
        // The answer comes while the box is open: the worker ends with it.
        QVERIFY(m_sim->releaseHeld());
        QVERIFY2(!program.waitForLine(QStringLiteral("stopped")).isEmpty(), qPrintable(program.output()));
        program.send("ok");
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(program.output().count(QStringLiteral("box ")), 1);
        QCOMPARE(profileFiles(m_fixture->dataFolder(), m_fixture->settingsFile()), profile);
    }
    QCOMPARE(queuedOrderFiles(), QStringList{uuid + QStringLiteral(".kv2")});
    QVERIFY(!SentOrders::find(uuid));
    const QJsonArray orders = m_sim->status().value(QStringLiteral("data")).toObject().value(QStringLiteral("orders")).toArray();
    const int number = orders.last().toObject().value(QStringLiteral("numero")).toInt();
    QVERIFY(number > 0);

    // The copy that holds the profile now (the other computer, gone, left it to this one).
    QVERIFY(QFile::remove(lockPath));
    StartupCopy holder(m_fixture->home(), QStringLiteral("window"), QString(), 0, patientEnvironment());
    const QString found = holder.waitForLine(QStringLiteral("box "));
    QVERIFY2(found.startsWith(QStringLiteral("box Ordine già ricevuto\t<h3>Il laboratorio aveva già ricevuto l'ordine "
                                             "n° %1</h3>").arg(number)),
             qPrintable(holder.output()));
    QTRY_VERIFY_WITH_TIMEOUT(queuedOrderFiles().isEmpty(), 120000);
    holder.send("esci");
    QCOMPARE(holder.exitCode(), 0);
    SentOrders::Entry entry;
    QVERIFY(SentOrders::find(uuid, &entry));
    QCOMPARE(entry.number, number);
    QCOMPARE(m_sim->counts().orders, before.orders + 1);
    QCOMPARE(m_sim->requests(QStringLiteral("inserisciOrdine")).size(), 1);
}

void TestProgramEnd::profileLostWithAnOrderOpen_data()
{
    QTest::addColumn<QString>("composer");
    QTest::addColumn<QString>("told");
    QTest::newRow("a new order with a file")
        << "file" << QString::fromUtf8("Il nuovo ordine aperto nella finestra «Invio File», 1 riga, non era salvato ed è perso.");
    QTest::newRow("a saved order")
        << "salvato"
        << QString::fromUtf8("L'ordine del 12/05/2026 - 10:11:12, cliente finale: Rossi, 1 riga (sei.pdf), aperto nella "
                             "finestra «Invio File», non era salvato: ciò che vi hai cambiato dall'ultimo salvataggio è "
                             "perso.");
}

// The profile taken by another computer while a composer holds an order not saved: the box of
// the loss says which order is lost, since the copy may no longer save it.
void TestProgramEnd::profileLostWithAnOrderOpen()
{
    QFETCH(QString, composer);
    QFETCH(QString, told);
    const QString file = m_fixture->bytesFile(QStringLiteral("sei.pdf"), 10000);
    QByteArray line = "componi " + composer.toLatin1();
    if (composer == QLatin1String("file")) {
        line += ' ' + QFile::encodeName(file);
    } else if (composer == QLatin1String("salvato")) {
        // Saved and not sent, as "Salva e chiudi" leaves it.
        OrdiniLocal store;
        OrdiniLocal::OrdineLocal ordine;
        store.initOrdineLocal(ordine);
        ordine.Attivo = false;
        ordine.ClienteFinale = QStringLiteral("Rossi");
        ordine.Data = QDateTime(QDate(2026, 5, 12), QTime(10, 11, 12));
        OrdiniLocal::OrdineRigaFileLocal riga;
        riga.Codice = QStringLiteral("artfile");
        riga.TipoRiga = 1;
        riga.FilePath = file;
        riga.FileSize = 10000;
        ordine.righeFile << riga;
        QString error;
        QVERIFY2(store.SaveXML(ordine, KorvexGlobals::ordersQueuePath(), &error), qPrintable(error));
        line += ' ' + ordine.Uuid.toLatin1();
    }
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("KORVEX2_TEST_LOCK_REFRESH_MS"), QStringLiteral("200"));
    environment.insert(QStringLiteral("KORVEX2_TEST_LOCK_WATCH_MS"), QStringLiteral("3000"));
    StartupCopy program(m_fixture->home(), QStringLiteral("window"), QString(), 0, environment);
    program.send(line);
    QVERIFY2(!program.waitForLine(QStringLiteral("componi")).isEmpty(), qPrintable(program.output()));
    QVERIFY(takeProfileElsewhere(m_fixture->dataFolder() + QStringLiteral("/Korvex2.lock")));
    const QString box = program.waitForLine(QStringLiteral("box "));
    QVERIFY2(box.startsWith(QStringLiteral("box Profilo in uso su un altro computer\tIl profilo è ora in uso sul computer "
                                           "altro-pc.")),
             qPrintable(program.output()));
    const QString kept = QStringLiteral("Gli ordini non ancora inviati restano nel profilo.");
    QCOMPARE(box.mid(box.indexOf(kept) + kept.size()), QStringLiteral("\\n\\n") + told);
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(program.output().count(QStringLiteral("box ")), 1);
}

QTEST_GUILESS_MAIN(TestProgramEnd)
#include "tst_programend.moc"
