// A sending process killed (SIGKILL) at several points of an order, the order record's
// call included: the next run sends the rest, and the laboratory ends up with the order once,
// each file once, and nothing left over. And what a process sent stays sent for the next
// process on the same profile: copies and backups of its order file are left where they are.
// A removal of a saved order killed between its files leaves the order whole for the next
// process, never a copy that takes its name; so does a cancel or a removal of a queued order
// one of whose copies cannot be removed.

#include <memory>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "enginefixture.h"
#include "korvexglobals.h"
#include "labsimulator.h"
#include "ordinefile.h"
#include "ordersfolder.h"
#include "ordineupload.h"
#include "updatepackage.h"
#include "utente.h"

Q_DECLARE_METATYPE(OrdineUpload::Withdraw)
Q_DECLARE_METATYPE(OrdineUpload::Withdrawal::Outcome)

class TestUploadCrash : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void killedAndResumed_data();
    void killedAndResumed();
    void sentOrderStaysSentForTheNextProcess_data();
    void sentOrderStaysSentForTheNextProcess();
    void removalCutOffLeavesTheOrderWhole_data();
    void removalCutOffLeavesTheOrderWhole();
    void withdrawalWithACopyThatStaysKeepsTheOrder_data();
    void withdrawalWithACopyThatStaysKeepsTheOrder();

private:
    // told: what the child told of the order files it left out, one "told <file>: <reason>" a
    // line. With a held call named, the test kills the process once the laboratory holds it.
    QProcess::ExitStatus runChild(const QString &killAt, int *exitCode, QString *told = nullptr,
                                  LabSimulator *lab = nullptr, const QString &heldCall = QString());
};

void TestUploadCrash::initTestCase()
{
    qRegisterMetaType<QList<QFileInfo>>("QList<QFileInfo>");
}

QProcess::ExitStatus TestUploadCrash::runChild(const QString &killAt, int *exitCode, QString *told,
                                               LabSimulator *lab, const QString &heldCall)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=false"));
    child.setProcessEnvironment(environment);
    child.start(QStringLiteral(KORVEX_SENDCHILD),
                {QStringLiteral("--endpoint"), KorvexGlobals::WsEndpoint, QStringLiteral("--data"),
                 KorvexGlobals::appDataPath, QStringLiteral("--db"), KorvexGlobals::SqlDbHost,
                 QStringLiteral("--profile"), KorvexGlobals::iccColorProfileLocation, QStringLiteral("--user"),
                 QLatin1String(LabSimulator::DemoUser), QStringLiteral("--password"),
                 QLatin1String(LabSimulator::DemoPassword), QStringLiteral("--kill-at"), killAt});
    if (lab && !heldCall.isEmpty()) {
        QDeadlineTimer deadline(120000);
        while (lab->heldCalls(heldCall) < 1 && child.state() != QProcess::NotRunning && !deadline.hasExpired())
            child.waitForFinished(50);
        child.kill();
    }
    if (!child.waitForFinished(120000)) {
        child.kill();
        child.waitForFinished();
        *exitCode = -1;
        return QProcess::CrashExit;
    }
    *exitCode = child.exitCode();
    if (told)
        *told = QString::fromUtf8(child.readAllStandardOutput());
    return child.exitStatus();
}

void TestUploadCrash::killedAndResumed_data()
{
    // Rows in sending order: two file rows (the second large), then two prints.
    QTest::addColumn<QString>("killAt");
    QTest::addColumn<QList<bool>>("sentAfterKill"); // rows marked sent in the order file
    QTest::addColumn<bool>("orderSentAfterKill");
    QTest::addColumn<int>("labOrdersAfterKill");

    QTest::newRow("during an upload") << "upload:2" << QList<bool>{true, false, false, false} << false << 0;
    QTest::newRow("between rows") << "row:3" << QList<bool>{true, true, true, false} << false << 0;
    // The laboratory has stored the order; its answer is held when the process is killed.
    QTest::newRow("waiting for the order record's answer")
        << "record" << QList<bool>{true, true, true, true} << false << 1;
    QTest::newRow("sent, before the file was removed") << "sent" << QList<bool>{true, true, true, true} << true << 1;
}

void TestUploadCrash::killedAndResumed()
{
    QFETCH(QString, killAt);
    QFETCH(QList<bool>, sentAfterKill);
    QFETCH(bool, orderSentAfterKill);
    QFETCH(int, labOrdersAfterKill);

    EngineFixture fixture;
    QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
    QVERIFY2(fixture.startLab(), qPrintable(fixture.errorString()));

    OrdiniLocal::OrdineLocal ordine = EngineFixture::order();
    ordine.righeFile << EngineFixture::fileRow(fixture.bytesFile(QStringLiteral("piccolo.bin"), 100000, 1));
    ordine.righeFile << EngineFixture::fileRow(fixture.bytesFile(QStringLiteral("grande.bin"), 64 << 20, 2));
    ordine.righeStampa << EngineFixture::printRow(fixture.photo(QStringLiteral("uno.jpg"), QSize(1600, 1200), 3));
    ordine.righeStampa << EngineFixture::printRow(fixture.photo(QStringLiteral("due.jpg"), QSize(1200, 1600), 4));
    QVERIFY(fixture.save(ordine));
    // The process kills itself once it has heard of the row or the progress; until then the
    // laboratory holds the worker: between rows in the catalogue call of the next print (a
    // call that changes nothing), during an upload by the upload's completion.
    if (killAt.startsWith(QLatin1String("row")))
        QVERIFY(fixture.lab().holdAnswer(QStringLiteral("ottieniStampa"), 1, 1));
    else if (killAt.startsWith(QLatin1String("upload")))
        QVERIFY(fixture.lab().holdFtpUploads(1, killAt.section(QLatin1Char(':'), 1).toInt() - 1));
    const bool killedByTheTest = killAt == QLatin1String("record");
    if (killedByTheTest)
        QVERIFY(fixture.lab().holdAnswer(QStringLiteral("inserisciOrdine"), 1, 0, true));

    int exitCode = 0;
    if (killedByTheTest) {
        QCOMPARE(runChild(QStringLiteral("none"), &exitCode, nullptr, &fixture.lab(), QStringLiteral("inserisciOrdine")),
                 QProcess::CrashExit);
    } else {
        QCOMPARE(runChild(killAt, &exitCode), QProcess::CrashExit);
    }
    QCOMPARE(exitCode, 9);
    QVERIFY(fixture.lab().resetKnobs());

    OrdiniLocal::OrdineLocal onDisk;
    QVERIFY(fixture.load(ordine.Uuid, onDisk));
    const QList<bool> sent{onDisk.righeFile.at(0).Inviata, onDisk.righeFile.at(1).Inviata,
                           onDisk.righeStampa.at(0).Inviata, onDisk.righeStampa.at(1).Inviata};
    QCOMPARE(sent, sentAfterKill);
    QCOMPARE(onDisk.Inviato, orderSentAfterKill);
    // The mark of an insertion begun stays only while its answer is unknown.
    QCOMPARE(!onDisk.InserimentoIniziato.isNull(), killedByTheTest);
    QCOMPARE(fixture.lab().counts().orders, labOrdersAfterKill);

    // The next run, in another process, finishes the order.
    QCOMPARE(runChild(QStringLiteral("none"), &exitCode), QProcess::NormalExit);
    QCOMPARE(exitCode, 0);
    QVERIFY(!fixture.orderFileExists(ordine.Uuid));
    const EngineFixture::LabState lab = fixture.labState();
    QCOMPARE(lab.orders.size(), 1);
    QCOMPARE(lab.orders.at(0).rows.size(), 4);
    QCOMPARE(lab.files.size(), 4);
    const QString fault = fixture.checkNoDuplicateOrOrphan();
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    const QString large = lab.orders.at(0).rows.at(1).idFile;
    QCOMPARE(QFileInfo(fixture.ftpLocalPath(large)).size(), qint64(64 << 20));
}

void TestUploadCrash::sentOrderStaysSentForTheNextProcess_data()
{
    // What the orders folder holds of the order once the first process has ended.
    QTest::addColumn<QString>("left");
    QTest::newRow("a copy made before the order was sent") << "copy";
    QTest::newRow("a copy, after a catalogue update") << "copy, catalogue update";
    QTest::newRow("a backup restored under its own name") << "backup";
    // Removed with its copy by the customer before any process sent it.
    QTest::newRow("nothing: the order was removed") << "removed";
}

void TestUploadCrash::sentOrderStaysSentForTheNextProcess()
{
    QFETCH(QString, left);
    EngineFixture fixture;
    QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
    QVERIFY2(fixture.startLab(), qPrintable(fixture.errorString()));

    OrdiniLocal::OrdineLocal ordine = EngineFixture::order();
    ordine.righeFile << EngineFixture::fileRow(fixture.bytesFile(QStringLiteral("piccolo.bin"), 100000, 1));
    ordine.righeStampa << EngineFixture::printRow(fixture.photo(QStringLiteral("uno.jpg"), QSize(1600, 1200), 3));
    QVERIFY(fixture.save(ordine));
    const QString own = OrdineFile::path(KorvexGlobals::ordersQueuePath(), ordine.Uuid);
    const QString copy = KorvexGlobals::ordersQueuePath() + QLatin1Char('/') + ordine.Uuid + QStringLiteral(" - Copia.kv2");
    QFile ownFile(own);
    QVERIFY(ownFile.open(QIODevice::ReadOnly));
    const QByteArray saved = ownFile.readAll();
    ownFile.close();
    if (left != QLatin1String("backup"))
        QVERIFY(QFile::copy(own, copy));

    int exitCode = -1;
    QString toldFirst;
    if (left == QLatin1String("removed")) {
        // "Elimina" in the queue window.
        OrdineUpload queue;
        queue.loadQueue();
        QCOMPARE(queue.queueSize(), 1);
        QVERIFY(queue.removeItem(ordine.Uuid, true));
        QCOMPARE(fixture.orderFiles(), QStringList());
    } else {
        QCOMPARE(runChild(QStringLiteral("none"), &exitCode, &toldFirst), QProcess::NormalExit);
        QCOMPARE(exitCode, 0);
        QCOMPARE(fixture.lab().counts().orders, 1);
        QVERIFY(!fixture.orderFileExists(ordine.Uuid));
    }
    if (left == QLatin1String("backup")) {
        QVERIFY(ownFile.open(QIODevice::WriteOnly));
        QCOMPARE(ownFile.write(saved), qint64(saved.size()));
        ownFile.close();
    }
    if (left.contains(QLatin1String("catalogue update"))) {
        // The update renames a new catalogue database over the one in use.
        QString error;
        QVERIFY2(EngineFixture::installCatalogueUpdate(&error), qPrintable(error));
    }
    const QString keptPath = left == QLatin1String("removed") ? QString() : left == QLatin1String("backup") ? own : copy;
    QByteArray keptBytes;
    if (!keptPath.isEmpty()) {
        QFile kept(keptPath);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        keptBytes = kept.readAll();
    }
    const int insertions = fixture.lab().requests(QStringLiteral("inserisciOrdine")).size();

    // The next process on the profile sends nothing, and tells the file it leaves unless a
    // process told it before: a copy that was there when the order went was told by the
    // process that sent it, once that order went.
    QString told;
    QCOMPARE(runChild(QStringLiteral("none"), &exitCode, &told), QProcess::NormalExit);
    QCOMPARE(exitCode, 0);
    QCOMPARE(fixture.lab().requests(QStringLiteral("inserisciOrdine")).size(), insertions);
    QCOMPARE(fixture.lab().counts().orders, left == QLatin1String("removed") ? 0 : 1);
    if (keptPath.isEmpty()) {
        QCOMPARE(fixture.orderFiles(), QStringList());
        QCOMPARE(told, QString());
        return;
    }
    QCOMPARE(fixture.orderFiles(), QStringList{QFileInfo(keptPath).fileName()});
    QFile kept(keptPath);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), keptBytes);
    const bool toldBySender = left != QLatin1String("backup");
    QCOMPARE(told.isEmpty(), toldBySender);
    if (toldBySender)
        told = toldFirst;
    const QRegularExpression line(QStringLiteral("^told %1: già inviato il \\d\\d/\\d\\d/\\d{4} alle \\d\\d:\\d\\d "
                                                 "\\(ordine n° %2 del laboratorio\\)\n$")
                                      .arg(QRegularExpression::escape(keptPath))
                                      .arg(fixture.labState().orders.at(0).numero));
    QVERIFY2(line.match(told).hasMatch(), qPrintable(told));
}

void TestUploadCrash::removalCutOffLeavesTheOrderWhole_data()
{
    // The file of the removal (of the order's three) before which its process is killed; 0: it
    // runs to its end.
    QTest::addColumn<int>("killBefore");
    QTest::newRow("cut off after one file") << 2;
    QTest::newRow("cut off before the last file") << 3;
    QTest::newRow("not cut off") << 0;
}

// A saved order (in "Da Inviare", not queued) has two copies under other names, made while it
// was queued. Its removal is cut off between two of its files, as the program's end cuts off a
// removal still running after its time: the next start, in another process, finds the order as
// it was saved under its own name, or nothing of it, and sends nothing; no copy has taken the
// order's name and gone to the queue.
void TestUploadCrash::removalCutOffLeavesTheOrderWhole()
{
    QFETCH(int, killBefore);
    EngineFixture fixture;
    QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
    QVERIFY2(fixture.startLab(), qPrintable(fixture.errorString()));

    OrdiniLocal::OrdineLocal ordine = EngineFixture::order();
    ordine.righeStampa << EngineFixture::printRow(fixture.photo(QStringLiteral("uno.jpg"), QSize(1600, 1200), 5));
    QVERIFY(fixture.save(ordine));
    const QString folder = KorvexGlobals::ordersQueuePath();
    const QString own = OrdineFile::path(folder, ordine.Uuid);
    for (const QString &name : {ordine.Uuid + QStringLiteral(" - Copia.kv2"), QStringLiteral("backup di martedì.kv2")})
        QVERIFY(QFile::copy(own, folder + QLatin1Char('/') + name));
    ordine.Attivo = false;
    QVERIFY(fixture.save(ordine));
    const auto ownBytes = [&own] {
        QFile file(own);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray saved = ownBytes();
    QVERIFY(!saved.isEmpty());

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QStringLiteral(KORVEX_REMOVECHILD), {QStringLiteral("--data"), KorvexGlobals::appDataPath,
                                                      QStringLiteral("--kill-before"), QString::number(killBefore),
                                                      ordine.Uuid});
    QVERIFY(child.waitForFinished(120000));
    QCOMPARE(child.exitStatus(), killBefore > 0 ? QProcess::CrashExit : QProcess::NormalExit);
    QCOMPARE(child.exitCode(), killBefore > 0 ? 9 : 0);
    // Cut off, the removal has left the order's own file as it was saved; the copies went
    // first, as many as the removal reached.
    const QStringList left = fixture.orderFiles();
    QCOMPARE(left.size(), killBefore > 0 ? 4 - killBefore : 0);
    if (killBefore > 0) {
        QVERIFY(left.contains(QFileInfo(own).fileName()));
        QCOMPARE(ownBytes(), saved);
    }

    // The next start, in another process, sends its queue: nothing of the order goes, and its
    // files stay as the removal left them.
    int exitCode = -1;
    QCOMPARE(runChild(QStringLiteral("none"), &exitCode), QProcess::NormalExit);
    QCOMPARE(exitCode, 0);
    QCOMPARE(fixture.lab().counts().orders, 0);
    QCOMPARE(fixture.orderFiles(), left);
    if (killBefore > 0)
        QCOMPARE(ownBytes(), saved);
}

namespace {

// A copy that another program holds as a folder of its name at the moment it is removed: its
// removal fails with the system's reason, as for any file that cannot be removed.
QString heldCopy;

void holdCopyAsAFolder(const QString &path)
{
    if (path == heldCopy && QFile::remove(path))
        QDir().mkpath(path + QStringLiteral("/dentro"));
}

} // namespace

void TestUploadCrash::withdrawalWithACopyThatStaysKeepsTheOrder_data()
{
    QTest::addColumn<OrdineUpload::Withdraw>("how");
    QTest::addColumn<bool>("sending"); // a worker is sending the order meanwhile
    QTest::addColumn<OrdineUpload::Withdrawal::Outcome>("outcome");
    using O = OrdineUpload::Withdrawal::Outcome;
    QTest::newRow("«Elimina»") << OrdineUpload::Withdraw::Remove << false << O::Kept;
    QTest::newRow("«Elimina» on the order being sent") << OrdineUpload::Withdraw::Remove << true << O::Kept;
    QTest::newRow("«Annulla invio»") << OrdineUpload::Withdraw::Cancel << false << O::Done;
    QTest::newRow("«Annulla invio» on the order being sent") << OrdineUpload::Withdraw::Cancel << true << O::Done;
}

// A queued order has a copy under another name, which cannot be removed when the customer
// cancels or removes the order. The order is kept whole under its own name, saved and out of
// the queue, and the copy that stayed is told with the system's reason. The copy is there again
// when the program starts anew, in another process: it is a copy of an order that has its own
// file, and nothing of the order goes to the laboratory.
void TestUploadCrash::withdrawalWithACopyThatStaysKeepsTheOrder()
{
    QFETCH(OrdineUpload::Withdraw, how);
    QFETCH(bool, sending);
    QFETCH(OrdineUpload::Withdrawal::Outcome, outcome);
    EngineFixture fixture;
    QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
    QVERIFY2(fixture.startLab(), qPrintable(fixture.errorString()));

    OrdiniLocal::OrdineLocal ordine = EngineFixture::order();
    ordine.righeStampa << EngineFixture::printRow(fixture.photo(QStringLiteral("uno.jpg"), QSize(1600, 1200), 5));
    ordine.righeStampa << EngineFixture::printRow(fixture.photo(QStringLiteral("due.jpg"), QSize(1200, 1600), 6));
    QVERIFY(fixture.save(ordine));
    const QString folder = KorvexGlobals::ordersQueuePath();
    const QString own = OrdineFile::path(folder, ordine.Uuid);
    const QString copy = folder + QLatin1Char('/') + ordine.Uuid + QStringLiteral(" - Copia.kv2");
    QVERIFY(QFile::copy(own, copy));
    QFile copyFile(copy);
    QVERIFY(copyFile.open(QIODevice::ReadOnly));
    const QByteArray copyBytes = copyFile.readAll();
    copyFile.close();

    OrdineUpload queue;
    QSignalSpy files(&queue, &OrdineUpload::fileTerminated);
    if (sending) {
        // The worker waits in its second print's product call, once the first row went up.
        QVERIFY(fixture.lab().holdAnswer(QStringLiteral("ottieniStampa"), 1, 1));
        queue.startUpload();
        QVERIFY(files.wait(60000));
        QTRY_COMPARE_WITH_TIMEOUT(fixture.lab().heldCalls(), 1, 60000);
        QVERIFY(queue.isSending(ordine.Uuid));
    } else {
        queue.loadQueue();
        QCOMPARE(queue.queueSize(), 1);
    }

    heldCopy = copy;
    OrdersFolder::setRemovalHook(holdCopyAsAFolder);
    const auto unhook = qScopeGuard([] { OrdersFolder::setRemovalHook(nullptr); });
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("copia dell'ordine .* non eliminata")));
    const OrdineUpload::Withdrawal done = queue.withdraw(ordine.Uuid, how);
    OrdersFolder::setRemovalHook(nullptr);
    QCOMPARE(done.outcome, outcome);
    QCOMPARE(done.path, copy);
    QCOMPARE(done.reason, QStringLiteral("è una cartella"));
    QCOMPARE(queue.index(ordine.Uuid), -1);
    if (sending) {
        QVERIFY(fixture.lab().releaseHeld());
        QTRY_VERIFY_WITH_TIMEOUT(!queue.processingUploads(), 60000);
    }
    // The order's own file stays, whole and saved, not queued.
    OrdiniLocal::OrdineLocal onDisk;
    QVERIFY(fixture.load(ordine.Uuid, onDisk));
    QVERIFY(!onDisk.Attivo);
    QCOMPARE(onDisk.righeStampa.size(), 2);
    QCOMPARE(fixture.lab().counts().orders, 0);

    // The copy is there again, as it was, when the program starts anew: it is left as a copy,
    // and nothing of the order goes.
    QVERIFY(QDir(copy).removeRecursively());
    QVERIFY(copyFile.open(QIODevice::WriteOnly));
    QCOMPARE(copyFile.write(copyBytes), qint64(copyBytes.size()));
    copyFile.close();
    int exitCode = -1;
    QCOMPARE(runChild(QStringLiteral("none"), &exitCode), QProcess::NormalExit);
    QCOMPARE(exitCode, 0);
    QCOMPARE(fixture.lab().counts().orders, 0);
    QCOMPARE(fixture.lab().requests(QStringLiteral("inserisciOrdine")).size(), 0);
    QStringList left{QFileInfo(copy).fileName(), QFileInfo(own).fileName()};
    left.sort(Qt::CaseInsensitive);
    QStringList found = fixture.orderFiles();
    found.sort(Qt::CaseInsensitive);
    QCOMPARE(found, left);
    QVERIFY(fixture.load(ordine.Uuid, onDisk));
    QVERIFY(!onDisk.Attivo);
}

QTEST_GUILESS_MAIN(TestUploadCrash)
#include "tst_uploadcrash.moc"
