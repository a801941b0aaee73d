// The upload worker sending one order to the laboratory simulator: what it sends, how each
// failure ends the run, and what the order file says afterwards.

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QScopeGuard>
#include <QSemaphore>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include "enginefixture.h"
#include "korvexglobals.h"
#include "laboratorycheck.h"
#include "labsimulator.h"
#include "messagecatcher.h"
#include "ordine.h"
#include "ordinefile.h"
#include "ordini.h"
#include "ordineuploadthread.h"
#include "printimagerenderer.h"
#include "testimages.h"
#include "utente.h"
#include "wssettingslock.h"

namespace {

// What one run of a worker reported.
struct RunReport
{
    int terminals = 0;
    bool terminated = false;
    bool sent = false;
    bool stopped = false;
    QString error;
    QStringList missing;
    QList<QPair<int, int>> filesTerminated;
    int filesStarted = 0;
    int answersLost = 0; // answerLost reports
    bool progressWithinTotal = true;
    bool finished = false;
    // The retry line as the worker told it, in order (empty: it ended), and for each end
    // whether it came once the server had taken data past what it took in the attempts before,
    // or the whole file (else it came with the row's end).
    QStringList retries;
    QList<bool> retryEndsOnNewData;
    // The most of the file, and of the order, the progress showed before the first retry was
    // told, and over the whole run.
    qint64 fileShownBeforeRetry = 0;
    qint64 orderShownBeforeRetry = 0;
    qint64 fileShown = 0;
    qint64 orderShown = 0;
};

// What a test does while the run goes on.
struct RunHooks
{
    std::function<void(OrdineUploadThread &)> made; // before its thread starts
    std::function<void(OrdineUploadThread &)> started;
    std::function<void(OrdineUploadThread &, int)> fileStarted; // 1-based count of rows begun
    std::function<void(OrdineUploadThread &, qint64)> fileProgress;
};

} // namespace

class TestUploadWorker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void skippedOrders_data();
    void skippedOrders();
    void sendsTheOrder();
    void settingsChangedDuringTheRun();
    void failures_data();
    void failures();
    void photosTheLibraryWarnsAboutOrRefuses();
    void ftpFaults_data();
    void ftpFaults();
    void fileDeletedDuringTheRun();
    void stopDuringAServiceCallKeepsItsAnswer();
    void stopAbortsTheTransfer();
    void orderKnownToTheService_data();
    void orderKnownToTheService();
    void refusedChangeOfAKnownOrder();
    void laboratorysOrderNamedAsItIsListed_data();
    void laboratorysOrderNamedAsItIsListed();

private:
    RunReport run(OrdiniLocal::OrdineLocal &ordine, const RunHooks &hooks = RunHooks());
    OrdiniLocal::OrdineLocal threeRowOrder();

    std::unique_ptr<EngineFixture> m_fixture;
};

void TestUploadWorker::initTestCase()
{
    qRegisterMetaType<QList<QFileInfo>>("QList<QFileInfo>");
}

void TestUploadWorker::init()
{
    m_fixture = std::make_unique<EngineFixture>();
    QVERIFY2(m_fixture->isValid(), qPrintable(m_fixture->errorString()));
    QVERIFY2(m_fixture->startLab(), qPrintable(m_fixture->errorString()));
}

void TestUploadWorker::cleanup()
{
    m_fixture.reset();
}

RunReport TestUploadWorker::run(OrdiniLocal::OrdineLocal &ordine, const RunHooks &hooks)
{
    RunReport report;
    OrdineUploadThread worker(ordine);
    connect(&worker, &OrdineUploadThread::orderTerminated, this, [&] {
        ++report.terminals;
        report.terminated = true;
        report.sent = worker.ordineInviato();
    });
    connect(&worker, &OrdineUploadThread::errorOccurred, this, [&](const QString &message) {
        ++report.terminals;
        report.error = message;
    });
    connect(&worker, &OrdineUploadThread::filesNotFound, this,
            [&](const QString &, const QList<QFileInfo> &files) {
                ++report.terminals;
                for (const QFileInfo &file : files)
                    report.missing << file.fileName();
            });
    connect(&worker, &OrdineUploadThread::uploadStopped, this, [&] {
        ++report.terminals;
        report.stopped = true;
    });
    connect(&worker, &OrdineUploadThread::fileTerminated, this,
            [&](int current, int total) { report.filesTerminated << qMakePair(current, total); });
    connect(&worker, &OrdineUploadThread::answerLost, this, [&] { ++report.answersLost; });
    connect(&worker, &OrdineUploadThread::currentProcessingFileChanged, this, [&](const QFileInfo &) {
        ++report.filesStarted;
        if (hooks.fileStarted)
            hooks.fileStarted(worker, report.filesStarted);
    });
    connect(&worker, &OrdineUploadThread::globalFileProgress, this, [&](qint64 sent, qint64 total) {
        if (sent < 0 || sent > total)
            report.progressWithinTotal = false;
        report.orderShown = std::max(report.orderShown, sent);
        if (report.retries.isEmpty())
            report.orderShownBeforeRetry = report.orderShown;
    });
    // The FTP client's progress reaches this thread in step with the retry line: each text comes
    // after the progress that preceded it where the worker runs.
    qint64 reached = 0;
    qint64 reachedAtRetry = 0;
    qint64 lastSent = 0;
    qint64 lastTotal = 0;
    connect(&worker, &OrdineUploadThread::currentProcessingFileChanged, this, [&] { reached = 0; });
    connect(&worker, &OrdineUploadThread::fileProgress, this, [&](qint64 sent, qint64 total) {
        reached = std::max(reached, sent);
        lastSent = sent;
        lastTotal = total;
        report.fileShown = std::max(report.fileShown, sent);
        if (report.retries.isEmpty())
            report.fileShownBeforeRetry = report.fileShown;
        if (hooks.fileProgress)
            hooks.fileProgress(worker, sent);
    });
    connect(&worker, &OrdineUploadThread::retryStatus, this, [&](const QString &text) {
        report.retries << text;
        if (!text.isEmpty())
            reachedAtRetry = reached;
        else
            report.retryEndsOnNewData << (lastSent > reachedAtRetry || (lastTotal > 0 && lastSent >= lastTotal));
    });
    QSignalSpy finished(&worker, &QThread::finished);
    if (hooks.made)
        hooks.made(worker);
    worker.start();
    if (hooks.started)
        hooks.started(worker);
    report.finished = finished.wait(120000);
    worker.wait();
    // The signals queued before finished() have all been delivered by now.
    QCoreApplication::processEvents();
    return report;
}

OrdiniLocal::OrdineLocal TestUploadWorker::threeRowOrder()
{
    OrdiniLocal::OrdineLocal ordine = EngineFixture::order();
    ordine.righeFile << EngineFixture::fileRow(m_fixture->bytesFile(QStringLiteral("listino prezzi.pdf"), 300000, 1));
    ordine.righeStampa << EngineFixture::printRow(m_fixture->photo(QStringLiteral("mare.jpg"), QSize(1600, 1200), 2), 3, 1);
    ordine.righeStampa << EngineFixture::printRow(m_fixture->photo(QStringLiteral("monti.jpg"), QSize(1200, 1600), 3), 4, 2);
    ordine.righeStampa.last().Transformation.CropRect = QRectF(100, 200, 800, 1200);
    if (!m_fixture->save(ordine))
        qWarning("order not saved");
    return ordine;
}

void TestUploadWorker::skippedOrders_data()
{
    QTest::addColumn<bool>("attivo");
    QTest::addColumn<bool>("inviato");
    QTest::addColumn<int>("utente"); // -1: the logged-in customer's id
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<bool>("fileMissing");
    QTest::addColumn<QString>("outcome"); // skipped, sent (already), missing

    QTest::newRow("inactive") << false << false << 0 << true << false << "skipped";
    QTest::newRow("inactive with a missing file") << false << false << 0 << true << true << "missing";
    QTest::newRow("already sent") << true << true << -1 << true << false << "sent";
    QTest::newRow("another customer's") << true << false << 99999 << true << false << "skipped";
    QTest::newRow("nobody logged in") << true << false << 0 << false << false << "skipped";
}

void TestUploadWorker::skippedOrders()
{
    QFETCH(bool, attivo);
    QFETCH(bool, inviato);
    QFETCH(int, utente);
    QFETCH(bool, loggedIn);
    QFETCH(bool, fileMissing);
    QFETCH(QString, outcome);

    OrdiniLocal::OrdineLocal ordine = EngineFixture::order();
    ordine.Attivo = attivo;
    ordine.Inviato = inviato;
    ordine.Utente = utente < 0 ? m_fixture->customer()->Getid() : utente;
    const QString path = m_fixture->bytesFile(QStringLiteral("a.bin"), 1000);
    ordine.righeFile << EngineFixture::fileRow(path);
    QVERIFY(m_fixture->save(ordine));
    if (fileMissing)
        QVERIFY(QFile::remove(path));
    if (!loggedIn)
        m_fixture->logout();

    const RunReport report = run(ordine);
    QVERIFY(report.finished);
    QCOMPARE(report.terminals, 1);
    if (outcome == QLatin1String("missing")) {
        QCOMPARE(report.missing, QStringList{QStringLiteral("a.bin")});
    } else {
        QVERIFY(report.terminated);
        QCOMPARE(report.sent, outcome == QLatin1String("sent"));
    }
    // The laboratory was not asked anything.
    QCOMPARE(m_fixture->lab().counts().fileRecords, 0);
    QCOMPARE(m_fixture->lab().counts().orders, 0);
    QVERIFY(m_fixture->orderFileExists(ordine.Uuid));
}

void TestUploadWorker::sendsTheOrder()
{
    OrdiniLocal::OrdineLocal ordine = threeRowOrder();
    const RunReport report = run(ordine);
    QVERIFY(report.finished);
    QCOMPARE(report.terminals, 1);
    QVERIFY2(report.terminated && report.sent, qPrintable(report.error));
    QCOMPARE(report.filesStarted, 3);
    // Positions count within each list, the total over both.
    const QList<QPair<int, int>> expected{{1, 3}, {1, 3}, {2, 3}};
    QCOMPARE(report.filesTerminated, expected);
    QVERIFY(report.progressWithinTotal);

    OrdiniLocal::OrdineLocal onDisk;
    QVERIFY(m_fixture->load(ordine.Uuid, onDisk));
    QVERIFY(onDisk.Inviato);
    QCOMPARE(onDisk.Utente, m_fixture->customer()->Getid());
    QVERIFY(!onDisk.WsId.isEmpty());
    QCOMPARE(m_fixture->sentRows(ordine.Uuid), 3);

    const EngineFixture::LabState lab = m_fixture->labState();
    QCOMPARE(lab.orders.size(), 1);
    const EngineFixture::LabOrder &order = lab.orders.first();
    QCOMPARE(order.id, onDisk.WsId);
    QCOMPARE(order.stato, 2);
    QCOMPARE(order.note, ordine.Note);
    QCOMPARE(order.clienteFinale, ordine.ClienteFinale);
    QCOMPARE(order.rows.size(), 3);
    QCOMPARE(order.rows.at(0).codiceArticolo, QStringLiteral("artfile"));
    QCOMPARE(order.rows.at(1).codiceArticolo, QStringLiteral("ST1015L"));
    QCOMPARE(order.rows.at(2).codiceArticolo, QStringLiteral("ST1015O"));
    QCOMPARE(order.rows.at(2).quantita, 2);
    QVERIFY2(m_fixture->checkNoDuplicateOrOrphan().isEmpty(), qPrintable(m_fixture->checkNoDuplicateOrOrphan()));

    // The file row's file arrived whole; each print is the rendering, of the format's size
    // turned to the photograph's orientation, while its record describes the photograph.
    const QList<OrdiniLocal::OrdineRigaStampaLocal> &stampe = onDisk.righeStampa;
    QFile sentFile(m_fixture->ftpLocalPath(onDisk.righeFile.at(0).WsFileId));
    QVERIFY(sentFile.open(QIODevice::ReadOnly));
    QFile original(ordine.righeFile.at(0).FilePath);
    QVERIFY(original.open(QIODevice::ReadOnly));
    QVERIFY(sentFile.readAll() == original.readAll());
    const QImage landscape(m_fixture->ftpLocalPath(stampe.at(0).WsFileId), "JPEG");
    QCOMPARE(landscape.size(), QSize(1772, 1181));
    const QImage cropped(m_fixture->ftpLocalPath(stampe.at(1).WsFileId), "JPEG");
    QCOMPARE(cropped.size(), QSize(1181, 1772));
    const EngineFixture::LabFile record = lab.files.value(stampe.at(0).WsFileId);
    QCOMPARE(record.nomeFile, QStringLiteral("mare.jpg"));
    QCOMPARE(record.dimensione, QFileInfo(ordine.righeStampa.at(0).FilePath).size());
    // No rendering is left behind.
    QCOMPARE(QDir(PrintImageRenderer::temporaryFolder()).entryList(QDir::Files).size(), 0);
}

void TestUploadWorker::settingsChangedDuringTheRun()
{
    // The GUI thread names another catalogue (one that cannot be opened) and another data
    // folder while the worker runs: the worker goes on with the ones it was made with.
    OrdiniLocal::OrdineLocal ordine = threeRowOrder();
    const QString catalogue = KorvexGlobals::SqlDbHost;
    const QString dataFolder = KorvexGlobals::appDataPath;
    RunHooks hooks;
    hooks.started = [&](OrdineUploadThread &) {
        KorvexGlobals::SqlDbHost = m_fixture->homePath() + QStringLiteral("/missing/korvex.s3db");
        KorvexGlobals::appDataPath = m_fixture->homePath() + QStringLiteral("/missing");
    };
    const RunReport report = run(ordine, hooks);
    KorvexGlobals::SqlDbHost = catalogue;
    KorvexGlobals::appDataPath = dataFolder;

    QVERIFY(report.finished);
    QVERIFY2(report.terminated && report.sent, qPrintable(report.error));
    QCOMPARE(m_fixture->sentRows(ordine.Uuid), 3);
    QCOMPARE(m_fixture->labState().orders.size(), 1);
}

void TestUploadWorker::failures_data()
{
    QTest::addColumn<QJsonObject>("knob");
    QTest::addColumn<QString>("message"); // the start of the error text
    QTest::addColumn<int>("rowsSent");     // rows marked sent in the order file afterwards
    // How the order record's call ended: not made or never reaching the laboratory (empty),
    // answered with an error ("refused") or without an answer ("lost").
    QTest::addColumn<QString>("recordEnd");

    const auto knob = [](const char *action, const char *operation, int skip = 0) {
        return QJsonObject{{QStringLiteral("action"), QLatin1String(action)},
                           {QStringLiteral("operation"), QLatin1String(operation)},
                           {QStringLiteral("skip"), skip}};
    };
    QTest::newRow("FTP settings fault")
        << knob("fault", "ottieniImpostazioniServerFTP")
        << "Impossibile ottenere le impostazioni del server FTP\n\nErrore simulato dal laboratorio" << 0 << "";
    QTest::newRow("file record fault on the second row")
        << knob("fault", "inserisciFile", 1)
        << "Impossibile aggiungere le informazioni sul file nel database:\r\nErrore simulato dal laboratorio" << 1 << "";
    QTest::newRow("file record without an id")
        << knob("false", "inserisciFile", 2)
        << "Impossibile aggiungere le informazioni sul file nel database:\r\n" << 2 << "";
    QTest::newRow("catalogue fault") << knob("fault", "ottieniStampa") << "Errore simulato dal laboratorio" << 1 << "";
    QTest::newRow("product not available")
        << knob("false", "ottieniStampa", 1)
        << "L'articolo n°ST1015O associato all'ordine non è disponibile." << 2 << "";
    QTest::newRow("order insert fault")
        << knob("fault", "inserisciOrdine") << "Impossibile inserire l'ordine:\r\nErrore simulato dal laboratorio" << 3 << "refused";
    QTest::newRow("order insert without an id")
        << knob("false", "inserisciOrdine") << "Impossibile inserire l'ordine:\r\n" << 3 << "refused";
    QTest::newRow("order insert, HTTP error") << knob("httpError", "inserisciOrdine") << "Impossibile inserire l'ordine:\r\n" << 3 << "refused";
    // No answer at all: the laboratory did nothing, but the program cannot know it.
    QTest::newRow("order insert, answer dropped")
        << QJsonObject{{"action", "dropAnswer"}, {"operation", "inserisciOrdine"}, {"after", false}}
        << "Il laboratorio non ha risposto alla registrazione dell'ordine" << 3 << "lost";
    QTest::newRow("order insert, a success with nothing in it")
        << QJsonObject{{"action", "emptyAnswer"}, {"operation", "inserisciOrdine"}, {"after", false}}
        << "Il laboratorio non ha risposto alla registrazione dell'ordine" << 3 << "lost";
    // The port closed once the last file record was made: the call never reached the laboratory.
    QTest::newRow("order insert, connection refused")
        << QJsonObject{{"action", "closePort"}, {"operation", "inserisciFile"}, {"skip", 2}}
        << "Impossibile contattare il laboratorio per registrare l'ordine: il server ha rifiutato la connessione."
        << 3 << "";
}

void TestUploadWorker::failures()
{
    QFETCH(QJsonObject, knob);
    QFETCH(QString, message);
    QFETCH(int, rowsSent);
    QFETCH(QString, recordEnd);

    OrdiniLocal::OrdineLocal ordine = threeRowOrder();
    QVERIFY(m_fixture->lab().control(knob));
    const RunReport report = run(ordine);
    QVERIFY(report.finished);
    QCOMPARE(report.terminals, 1);
    QVERIFY2(report.error.startsWith(message), qPrintable(report.error));
    // A refusal says, after the laboratory's words, that the order stays queued and what the next
    // run does with it, as the order's card does.
    if (recordEnd == QLatin1String("refused")) {
        for (const QString &part : {QStringLiteral("\r\nIl laboratorio ha risposto con un errore, ma potrebbe aver "
                                                   "registrato l'ordine lo stesso: l'ordine resta in coda"),
                                    QStringLiteral("lo cerca prima fra i tuoi ordini presso il laboratorio"),
                                    QStringLiteral("Se non parte, annulla l'invio")})
            QVERIFY2(report.error.contains(part), qPrintable(part + QStringLiteral("\n") + report.error));
    }
    // Told only where the call ended without an answer: a refusal is an answer.
    QCOMPARE(report.answersLost, recordEnd == QLatin1String("lost") ? 1 : 0);
    if (knob.value(QStringLiteral("action")).toString() == QLatin1String("closePort"))
        QVERIFY2(m_fixture->lab().restart(), qPrintable(m_fixture->lab().errorString()));

    OrdiniLocal::OrdineLocal onDisk;
    QVERIFY(m_fixture->load(ordine.Uuid, onDisk));
    // The mark of the insertion stays once the call was made, for the next run to look the order
    // up; the file says whether the laboratory answered it with an error.
    QCOMPARE(onDisk.InserimentoIniziato.isNull(), recordEnd.isEmpty());
    QCOMPARE(OrdineFile::insertionRefused(onDisk), recordEnd == QLatin1String("refused"));
    QVERIFY(!onDisk.Inviato);
    QVERIFY(onDisk.WsId.isEmpty());
    QCOMPARE(m_fixture->sentRows(ordine.Uuid), rowsSent);
    QCOMPARE(m_fixture->lab().counts().orders, 0);
    // No rendering is left behind, also one made ahead for a row that was not reached.
    QCOMPARE(QDir(PrintImageRenderer::temporaryFolder()).entryList(QDir::Files).size(), 0);
    // Every row marked sent is on the FTP server under its record.
    for (const auto &riga : qAsConst(onDisk.righeStampa)) {
        if (riga.Inviata)
            QVERIFY(QFileInfo::exists(m_fixture->ftpLocalPath(riga.WsFileId)));
    }
}

// A print of a JPEG that ends early is printed as it was read and reaches the laboratory; a
// print that needs its photo read beyond the image library's limits (set low here; 16,000
// pixels a side by this system's policy) stops the send with an Italian text that names the
// print and the photo and says what to do, the library's words after it. Once the customer
// has the photo fitted instead, the order goes on and is sent once.
void TestUploadWorker::photosTheLibraryWarnsAboutOrRefuses()
{
    const TestImages::LoweredLimits limits;

    const QString truncated = m_fixture->filesFolder() + QStringLiteral("/tagliata.jpg");
    const QByteArray jpeg = TestImages::jpegBytes(TestImages::photoLike(QSize(1600, 1200)));
    QVERIFY(TestImages::writeFile(truncated, jpeg.left(jpeg.size() * 2 / 3)));
    const QString strip = m_fixture->filesFolder() + QStringLiteral("/striscia.jpg");
    QVERIFY(TestImages::writeJpeg(strip, TestImages::photoLike(QSize(6000, 150))));

    OrdiniLocal::OrdineLocal ordine = EngineFixture::order();
    ordine.righeStampa << EngineFixture::printRow(truncated, 3, 1);
    ordine.righeStampa << EngineFixture::printRow(strip, 3, 2);
    // The crop the composer gives a landscape 10 x 15: the full height, 225 pixels wide.
    ordine.righeStampa.last().Transformation.CropRect = QRectF(2887, 0, 225, 150);
    QVERIFY(m_fixture->save(ordine));

    RunReport report = run(ordine);
    QVERIFY(report.finished);
    QCOMPARE(report.terminals, 1);
    const QString named = QStringLiteral("Impossibile preparare la stampa n°2 dell'ordine (%1, foto %2): l'invio si è "
                                         "fermato e l'ordine resta in coda.\r\nLa foto %2 (6000x150 pixel) non si può "
                                         "stampare così: per questa stampa va letta a 6000x150 pixel")
                              .arg(ordine.righeStampa.last().Descrizione, QDir::toNativeSeparators(strip));
    QVERIFY2(report.error.startsWith(named), qPrintable(report.error));
    QVERIFY2(report.error.contains(QStringLiteral(" (motivo: ")) && report.error.contains(QStringLiteral("exceeds limit")),
             qPrintable(report.error));
    // The way on, in the order the customer takes it: the sending cancelled in the queue window,
    // the order opened from the page it then lies on, the print fitted in the photo editor, the
    // order sent again. Nothing before it tells of a step out of that order.
    const QStringList lines = report.error.split(QStringLiteral("\r\n"));
    QCOMPARE(lines.size(), 3);
    QVERIFY2(!lines.at(1).contains(QStringLiteral("Adatta")) && !lines.at(1).contains(QStringLiteral("doppio click")),
             qPrintable(lines.at(1)));
    QCOMPARE(lines.at(2),
             QStringLiteral("Per continuare: nella finestra della coda di invio scegli «Annulla Invio» sull'ordine "
                            "(l'ordine resta salvato nella pagina \"Da Inviare\" di \"I tuoi ordini\"); in quella "
                            "pagina scegli «Modifica» sull'ordine; nella finestra che si apre fai doppio click sulla "
                            "stampa della foto striscia.jpg, scegli «Adatta al formato» (la foto intera su fondo "
                            "bianco) e «Salva»; infine scegli «Avanti» e «Salva e invia» (le stampe già inviate non "
                            "saranno inviate di nuovo)."));
    QVERIFY2(!report.error.contains(QStringLiteral(" @ ")), qPrintable(report.error));

    // The truncated photo went as read: a print of the format's size.
    OrdiniLocal::OrdineLocal onDisk;
    QVERIFY(m_fixture->load(ordine.Uuid, onDisk));
    QVERIFY(!onDisk.Inviato);
    QVERIFY(onDisk.righeStampa.at(0).Inviata);
    QVERIFY(!onDisk.righeStampa.at(1).Inviata);
    const QImage sent(m_fixture->ftpLocalPath(onDisk.righeStampa.at(0).WsFileId), "JPEG");
    QCOMPARE(sent.size(), QSize(1772, 1181));
    QCOMPARE(m_fixture->lab().counts().orders, 0);
    QCOMPARE(QDir(PrintImageRenderer::temporaryFolder()).entryList(QDir::Files).size(), 0);

    // Fitted, as the text advises: the order goes on from the print it stopped at.
    onDisk.righeStampa[1].Transformation.Type = 1;
    onDisk.righeStampa[1].Transformation.CropRect = QRectF();
    QVERIFY(m_fixture->save(onDisk));
    report = run(onDisk);
    QVERIFY(report.finished);
    QVERIFY2(report.terminated && report.sent, qPrintable(report.error));
    const EngineFixture::LabState lab = m_fixture->labState();
    QCOMPARE(lab.orders.size(), 1);
    QCOMPARE(lab.orders.first().rows.size(), 2);
    QVERIFY(m_fixture->load(ordine.Uuid, onDisk));
    QCOMPARE(QImage(m_fixture->ftpLocalPath(onDisk.righeStampa.at(1).WsFileId), "JPEG").size(), QSize(1772, 1181));
    QVERIFY2(m_fixture->checkNoDuplicateOrOrphan().isEmpty(), qPrintable(m_fixture->checkNoDuplicateOrOrphan()));
}

void TestUploadWorker::ftpFaults_data()
{
    QTest::addColumn<QJsonObject>("knob");
    QTest::addColumn<int>("timeout"); // the FTP time-out in seconds; 0: the program's own
    QTest::addColumn<bool>("print");  // the row is a print of the photo mare.jpg, else the file archivio.zip
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QString>("message"); // the error, as a pattern; empty: none looked at
    QTest::addColumn<int>("attemptsFailed"); // upload attempts the worker reports as failed
    QTest::addColumn<QStringList>("retries"); // the texts of the retry line told, as patterns

    const QString shortCause = QStringLiteral("Il server FTP ha salvato 200000 byte su 400000");
    // The file named as the customer chose it, never by the laboratory's record.
    const auto stallCause = [](const QString &name) {
        return QStringLiteral("Invio di %1 a 127\\.0\\.0\\.1:\\d+ interrotto: il server FTP non ha accettato dati per 2 "
                              "secondi")
            .arg(QRegularExpression::escape(name));
    };
    const auto told = [](int attempt, const QString &cause) {
        return QStringList{QStringLiteral("^Nuovo tentativo %1 di 5: %2$").arg(attempt).arg(cause)};
    };
    const auto failedWith = [](const QString &cause) {
        return QStringLiteral("^") + QRegularExpression::escape(QStringLiteral(
                   "Impossibile aggiungere l'articolo all'ordine:\r\nL'invio del file archivio.zip è fallito dopo 5 "
                   "tentativi, riprovare a inviare l'ordine.\r\nUltimo errore: "))
            + cause + QStringLiteral("$");
    };
    QTest::newRow("wrong password, not retried")
        << QJsonObject{{"action", "setFtpSettings"}, {"password", "sbagliata"}} << 0 << false << false << QString()
        << 0 << QStringList();
    QTest::newRow("stored short once, retried")
        << QJsonObject{{"action", "ftpStoreShort"}, {"times", 1}} << 0 << false << true << QString() << 1
        << told(2, shortCause);
    // The cause in the FTP client's words, whatever they are: the line does not say less.
    QTest::newRow("connection dropped twice, retried")
        << QJsonObject{{"action", "ftpDropConnection"}, {"afterBytes", 65536}, {"times", 2}} << 0 << false << true
        << QString() << 2 << told(2, QStringLiteral("\\S.*")) + told(3, QStringLiteral("\\S.*"));
    QTest::newRow("stored short every time")
        << QJsonObject{{"action", "ftpStoreShort"}, {"times", 5}} << 0 << false << false
        << failedWith(QRegularExpression::escape(shortCause)) << 5
        << told(2, shortCause) + told(3, shortCause) + told(4, shortCause) + told(5, shortCause);
    // The file is smaller than what the buffers of the line take: written whole at once while
    // the server takes none of it.
    const QString fileStall = stallCause(QStringLiteral("archivio.zip"));
    QTest::newRow("server takes no data once, retried")
        << QJsonObject{{"action", "ftpStallUploads"}, {"times", 1}} << 2 << false << true << QString() << 1
        << told(2, fileStall);
    QTest::newRow("server takes no data every time")
        << QJsonObject{{"action", "ftpStallUploads"}, {"times", 5}} << 2 << false << false << failedWith(fileStall)
        << 5 << told(2, fileStall) + told(3, fileStall) + told(4, fileStall) + told(5, fileStall);
    // A print: its photo, and the print it is for (its number and product), not the rendering.
    const QString printStall = stallCause(QStringLiteral("mare.jpg"));
    QTest::newRow("print: server takes no data every time")
        << QJsonObject{{"action", "ftpStallUploads"}, {"times", 5}} << 2 << true << false
        << QRegularExpression::escape(QStringLiteral("L'invio della stampa n°1 ("))
               + QStringLiteral("[^\\r\\n]+")
               + QRegularExpression::escape(QStringLiteral(", foto mare.jpg) è fallito dopo 5 tentativi, riprovare "
                                                           "a inviare l'ordine.\r\nUltimo errore: "))
               + printStall + QStringLiteral("$")
        << 5 << told(2, printStall) + told(3, printStall) + told(4, printStall) + told(5, printStall);
}

void TestUploadWorker::ftpFaults()
{
    QFETCH(QJsonObject, knob);
    QFETCH(int, timeout);
    QFETCH(bool, print);
    QFETCH(bool, sent);
    QFETCH(QString, message);
    QFETCH(int, attemptsFailed);
    QFETCH(QStringList, retries);

    if (timeout > 0)
        qputenv("KORVEX2_FTP_TIMEOUT", QByteArray::number(timeout));
    const auto restore = qScopeGuard([] { qunsetenv("KORVEX2_FTP_TIMEOUT"); });
    OrdiniLocal::OrdineLocal ordine = EngineFixture::order();
    const qint64 size = 400000;
    const QString path = print ? m_fixture->photo(QStringLiteral("mare.jpg"), QSize(1600, 1200), 5)
                               : m_fixture->bytesFile(QStringLiteral("archivio.zip"), size, 5);
    if (print)
        ordine.righeStampa << EngineFixture::printRow(path);
    else
        ordine.righeFile << EngineFixture::fileRow(path);
    QVERIFY(m_fixture->save(ordine));
    LabSimulator &lab = m_fixture->lab();
    QVERIFY(lab.control(knob));

    // The worker's log tells each failed attempt: a refusal is not tried again, and the
    // attempts are bounded.
    MessageCatcher log;
    const RunReport report = run(ordine);
    QVERIFY(report.finished);
    QCOMPARE(log.matching(QStringLiteral("FTP: attempt ")).size(), attemptsFailed);
    QCOMPARE(report.terminals, 1);
    QCOMPARE(report.sent, sent);
    if (!message.isEmpty())
        QVERIFY2(QRegularExpression(message).match(report.error).hasMatch(), qPrintable(report.error));
    // Each new attempt is told with the cause of the one before; the line ends once data moves
    // again (an attempt that never got past the one before goes straight to the next text), and
    // has ended by the row's end.
    QStringList texts = report.retries;
    texts.removeAll(QString());
    QCOMPARE(texts.size(), retries.size());
    for (int i = 0; i < retries.size(); ++i)
        QVERIFY2(QRegularExpression(retries.at(i)).match(texts.at(i)).hasMatch(), qPrintable(texts.at(i)));
    for (int i = 1; i < report.retries.size(); ++i)
        QVERIFY(!report.retries.at(i).isEmpty() || !report.retries.at(i - 1).isEmpty());
    if (!report.retries.isEmpty())
        QCOMPARE(report.retries.last(), QString());
    // Only the end of a row that failed may come without new data.
    for (int i = 0; i < report.retryEndsOnNewData.size(); ++i) {
        if (sent || i + 1 < report.retryEndsOnNewData.size())
            QVERIFY2(report.retryEndsOnNewData.at(i), qPrintable(QString::number(i)));
    }

    // A server that took no data: the progress never showed more than it took (what it read
    // and what its side of the line holds unread, as the simulator tells each upload), and so
    // never the file, until an attempt went.
    if (knob.value(QStringLiteral("action")) == QLatin1String("ftpStallUploads")) {
        qint64 took = -1;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                int stalled = 0;
                took = -1;
                for (const QJsonValue &entry : lab.status().value(QStringLiteral("ftpUploads")).toArray()) {
                    const QJsonObject upload = entry.toObject();
                    if (!upload.contains(QStringLiteral("unread")))
                        continue;
                    ++stalled;
                    took = std::max(took, qint64(upload.value(QStringLiteral("bytes")).toDouble()
                                                 + upload.value(QStringLiteral("unread")).toDouble()));
                }
                return stalled == attemptsFailed;
            }(),
            30000);
        QVERIFY2(took >= 0 && (print || took < size), qPrintable(QString::number(took)));
        const qint64 fileShown = sent ? report.fileShownBeforeRetry : report.fileShown;
        const qint64 orderShown = sent ? report.orderShownBeforeRetry : report.orderShown;
        QVERIFY2(fileShown <= took, qPrintable(QStringLiteral("%1 shown, %2 taken").arg(fileShown).arg(took)));
        QVERIFY2(orderShown <= took, qPrintable(QStringLiteral("%1 shown, %2 taken").arg(orderShown).arg(took)));
    }

    OrdiniLocal::OrdineLocal onDisk;
    QVERIFY(m_fixture->load(ordine.Uuid, onDisk));
    const bool rowSent = print ? onDisk.righeStampa.at(0).Inviata : onDisk.righeFile.at(0).Inviata;
    const QString rowId = print ? onDisk.righeStampa.at(0).WsFileId : onDisk.righeFile.at(0).WsFileId;
    QCOMPARE(rowSent, sent);
    // The row's file record was registered before the upload, whatever came of it.
    QVERIFY(!rowId.isEmpty());
    if (sent)
        QCOMPARE(QFileInfo(m_fixture->ftpLocalPath(rowId)).size(), QFileInfo(path).size());
}

void TestUploadWorker::fileDeletedDuringTheRun()
{
    OrdiniLocal::OrdineLocal ordine = threeRowOrder();
    const QString last = ordine.righeStampa.at(1).FilePath;
    // The worker waits for the catalogue on the last row while the photograph goes.
    LabSimulator &lab = m_fixture->lab();
    QVERIFY(lab.holdAnswer(QStringLiteral("ottieniStampa"), 1, 1));
    RunHooks hooks;
    hooks.started = [&](OrdineUploadThread &) {
        QVERIFY(QTest::qWaitFor([&] { return lab.heldCalls() == 1; }, 60000));
        QVERIFY(QFile::remove(last));
        QVERIFY(lab.releaseHeld());
    };
    const RunReport report = run(ordine, hooks);
    QVERIFY(report.finished);
    QCOMPARE(report.terminals, 1);
    QCOMPARE(report.missing, QStringList{QStringLiteral("monti.jpg")});
    QCOMPARE(m_fixture->sentRows(ordine.Uuid), 2);
    OrdiniLocal::OrdineLocal onDisk;
    QVERIFY(m_fixture->load(ordine.Uuid, onDisk));
    QVERIFY(onDisk.righeStampa.at(1).WsFileId.isEmpty());
    QCOMPARE(lab.counts().orders, 0);
}

void TestUploadWorker::stopDuringAServiceCallKeepsItsAnswer()
{
    OrdiniLocal::OrdineLocal ordine = threeRowOrder();
    // The laboratory makes the first file record and holds its answer; the stop is asked for
    // meanwhile, and returns while the worker still waits.
    LabSimulator &lab = m_fixture->lab();
    QVERIFY(lab.holdAnswer(QStringLiteral("inserisciFile"), 1, 0, true));
    bool runningAfterStop = false;
    RunHooks hooks;
    hooks.started = [&](OrdineUploadThread &worker) {
        QVERIFY(QTest::qWaitFor([&] { return lab.heldCalls() == 1; }, 60000));
        worker.requestStop();
        runningAfterStop = worker.isRunning();
        QVERIFY(lab.releaseHeld());
    };
    const RunReport report = run(ordine, hooks);
    QVERIFY(report.finished);
    QVERIFY(runningAfterStop);
    QCOMPARE(report.terminals, 1);
    QVERIFY(report.stopped);
    // The file record the laboratory made was recorded before the run ended.
    OrdiniLocal::OrdineLocal onDisk;
    QVERIFY(m_fixture->load(ordine.Uuid, onDisk));
    const EngineFixture::LabState labState = m_fixture->labState();
    QCOMPARE(labState.files.size(), 1);
    QCOMPARE(onDisk.righeFile.at(0).WsFileId, labState.files.firstKey());
    QVERIFY(!onDisk.righeFile.at(0).Inviata);
}

void TestUploadWorker::stopAbortsTheTransfer()
{
    OrdiniLocal::OrdineLocal ordine = EngineFixture::order();
    const qint64 size = qint64(200) << 20;
    const QString path = m_fixture->bytesFile(QStringLiteral("video.mov"), size, 9);
    ordine.righeFile << EngineFixture::fileRow(path);
    QVERIFY(m_fixture->save(ordine));

    // The stop comes from the GUI thread on the first progress report, while the worker's
    // thread waits in that report: the transfer cannot end before it, at any speed.
    bool stopAsked = false;
    QSemaphore stopDone;
    std::atomic<bool> waited{false};
    RunHooks hooks;
    hooks.made = [&](OrdineUploadThread &worker) {
        connect(&worker, &OrdineUploadThread::fileProgress, &worker,
                [&](qint64 sent, qint64) {
                    if (sent > 0 && !waited.exchange(true))
                        stopDone.tryAcquire(1, 60000);
                },
                Qt::DirectConnection);
    };
    hooks.fileProgress = [&](OrdineUploadThread &worker, qint64 sent) {
        if (sent > 0 && !stopAsked) {
            stopAsked = true;
            worker.requestStop();
            stopDone.release();
        }
    };
    const RunReport report = run(ordine, hooks);
    QVERIFY(report.finished);
    QVERIFY(stopAsked);
    QCOMPARE(report.terminals, 1);
    QVERIFY(report.stopped);
    // The transfer was cut short, not finished: a whole upload would have marked the row sent.
    OrdiniLocal::OrdineLocal onDisk;
    QVERIFY(m_fixture->load(ordine.Uuid, onDisk));
    QVERIFY(!onDisk.righeFile.at(0).Inviata);
    QVERIFY(!onDisk.righeFile.at(0).WsFileId.isEmpty());
    QVERIFY(QFileInfo(m_fixture->ftpLocalPath(onDisk.righeFile.at(0).WsFileId)).size() < size);
}

void TestUploadWorker::orderKnownToTheService_data()
{
    QTest::addColumn<int>("remoteState");
    QTest::addColumn<bool>("modified");
    QTest::newRow("not sent yet: modified") << 1 << true;
    QTest::newRow("in progress: a new order") << 5 << false;
}

void TestUploadWorker::orderKnownToTheService()
{
    QFETCH(int, remoteState);
    QFETCH(bool, modified);

    // The laboratory already holds the order, without rows, from an earlier attempt.
    std::string remoteId;
    {
        {
            std::lock_guard<std::mutex> lock(korvexWsSettingsMutex());
            Ordini::WsEndpoint = KorvexGlobals::WsEndpoint.toStdString();
            Ordini::WsUsername = LabSimulator::DemoUser;
            Ordini::WsPassword = LabSimulator::DemoPassword;
        }
        Ordine remote(m_fixture->customer());
        remote.stato = remoteState;
        remote.note = "vecchia nota";
        QVERIFY(remote.inserisci());
        remoteId = remote.Getguid();
    }
    OrdiniLocal::OrdineLocal ordine = EngineFixture::order();
    ordine.WsId = QString::fromStdString(remoteId);
    ordine.righeFile << EngineFixture::fileRow(m_fixture->bytesFile(QStringLiteral("uno.bin"), 5000, 1));
    ordine.righeStampa << EngineFixture::printRow(m_fixture->photo(QStringLiteral("due.jpg")));
    QVERIFY(m_fixture->save(ordine));

    const RunReport report = run(ordine);
    QVERIFY2(report.sent, qPrintable(report.error));

    OrdiniLocal::OrdineLocal onDisk;
    QVERIFY(m_fixture->load(ordine.Uuid, onDisk));
    const EngineFixture::LabState lab = m_fixture->labState();
    QCOMPARE(lab.orders.size(), modified ? 1 : 2);
    QCOMPARE(onDisk.WsId == ordine.WsId, modified);
    const EngineFixture::LabOrder *sent = nullptr;
    for (const EngineFixture::LabOrder &order : lab.orders) {
        if (order.id == onDisk.WsId)
            sent = &order;
    }
    QVERIFY(sent);
    // The laboratory holds the order as sent now: its note, its state, this run's rows.
    QCOMPARE(sent->note, ordine.Note);
    QCOMPARE(sent->stato, 2);
    QCOMPARE(sent->rows.size(), 2);
    QCOMPARE(sent->rows.at(0).idFile, onDisk.righeFile.at(0).WsFileId);
    QCOMPARE(sent->rows.at(1).idFile, onDisk.righeStampa.at(0).WsFileId);
}

// The change of an order the laboratory holds in progress, refused: the order stays queued as
// it is and the next run tries the change again; nothing says the laboratory may have inserted
// it (no insertion was made).
void TestUploadWorker::refusedChangeOfAKnownOrder()
{
    std::string remoteId;
    {
        {
            std::lock_guard<std::mutex> lock(korvexWsSettingsMutex());
            Ordini::WsEndpoint = KorvexGlobals::WsEndpoint.toStdString();
            Ordini::WsUsername = LabSimulator::DemoUser;
            Ordini::WsPassword = LabSimulator::DemoPassword;
        }
        Ordine remote(m_fixture->customer());
        remote.stato = 1;
        QVERIFY(remote.inserisci());
        remoteId = remote.Getguid();
    }
    OrdiniLocal::OrdineLocal ordine = EngineFixture::order();
    ordine.WsId = QString::fromStdString(remoteId);
    ordine.righeFile << EngineFixture::fileRow(m_fixture->bytesFile(QStringLiteral("uno.bin"), 5000, 1));
    QVERIFY(m_fixture->save(ordine));
    QVERIFY(m_fixture->lab().control({{QStringLiteral("action"), QStringLiteral("fault")},
                                      {QStringLiteral("operation"), QStringLiteral("modificaOrdine")}}));

    const RunReport report = run(ordine);
    QVERIFY(report.finished);
    QVERIFY2(report.error.startsWith(QStringLiteral("Impossibile inserire l'ordine:\r\nErrore simulato dal laboratorio\r\n"
                                                    "L'ordine resta in coda: al prossimo avvio dell'invio il "
                                                    "programma riprova a registrarlo")),
             qPrintable(report.error));
    QVERIFY2(!report.error.contains(QStringLiteral("potrebbe")), qPrintable(report.error));
    OrdiniLocal::OrdineLocal onDisk;
    QVERIFY(m_fixture->load(ordine.Uuid, onDisk));
    QVERIFY(onDisk.InserimentoIniziato.isNull());
    QCOMPARE(onDisk.WsId, ordine.WsId);
    QVERIFY(!onDisk.Inviato);
}

void TestUploadWorker::laboratorysOrderNamedAsItIsListed_data()
{
    // The date the laboratory's answers carry for its order: the one it stored, or a text of no
    // date, as a laboratory database may hand it out.
    QTest::addColumn<bool>("dated");
    QTest::newRow("dated") << true;
    QTest::newRow("listed without a date") << false;
}

// An order whose answer was lost, and at the laboratory an order without rows bearing the
// header the record sent: it may be this one emptied. The held error and the laboratory check
// name it as the laboratory lists it, its date only where it has one; the check names an order
// found by its id the same way.
void TestUploadWorker::laboratorysOrderNamedAsItIsListed()
{
    QFETCH(bool, dated);
    LabSimulator &lab = m_fixture->lab();
    OrdiniLocal::OrdineLocal ordine = EngineFixture::order();
    ordine.righeFile << EngineFixture::fileRow(m_fixture->bytesFile(QStringLiteral("uno.bin"), 5000, 1));
    QVERIFY(m_fixture->save(ordine));
    QVERIFY(lab.control(QJsonObject{{"action", "dropAnswer"}, {"operation", "inserisciOrdine"}, {"after", false}}));
    RunReport report = run(ordine);
    QCOMPARE(report.answersLost, 1);
    OrdiniLocal::OrdineLocal onDisk;
    QVERIFY(m_fixture->load(ordine.Uuid, onDisk));
    QVERIFY(onDisk.InserimentoInvio.Data.isValid());

    QJsonObject emptied{{"username", QLatin1String(LabSimulator::DemoUser)},
                        {"data", onDisk.InserimentoInvio.Data.toSecsSinceEpoch()},
                        {"note", ordine.Note},
                        {"cliente_finale", ordine.ClienteFinale}};
    if (!dated)
        emptied.insert("wireDates", QJsonObject{{"data", "0000-00-00T00:00:00"}});
    const QString emptiedId = lab.seedOrder(emptied);
    QVERIFY2(!emptiedId.isEmpty(), qPrintable(lab.errorString()));
    int number = 0;
    for (const EngineFixture::LabOrder &order : m_fixture->labState().orders) {
        if (order.id == emptiedId)
            number = order.numero;
    }
    QVERIFY(number > 0);
    const QString name = dated ? QString::fromUtf8("l'ordine n° %1 del %2, cliente finale: %3")
                                     .arg(number)
                                     .arg(onDisk.InserimentoInvio.Data.toString(QStringLiteral("dd/MM/yyyy - hh:mm:ss")),
                                          ordine.ClienteFinale)
                               : QString::fromUtf8("l'ordine n° %1, senza data, cliente finale: %2")
                                     .arg(number)
                                     .arg(ordine.ClienteFinale);

    // Held, never inserted blind; what was compared said, the date only where there was one.
    report = run(onDisk);
    QVERIFY2(report.error.contains(QString::fromUtf8("c'è %1, senza più file né stampe, con %2 di questo")
                                       .arg(name, dated ? QStringLiteral("la data, le note e il cliente finale")
                                                        : QStringLiteral("le note e il cliente finale"))),
             qPrintable(report.error));
    QVERIFY2(!report.error.contains(QStringLiteral("del senza")), qPrintable(report.error));
    QCOMPARE(lab.requests(QStringLiteral("inserisciOrdine")).size(), 1);

    // The laboratory check of the order manager, by the mark and by the laboratory's id.
    QVERIFY(m_fixture->load(ordine.Uuid, onDisk));
    const std::string username = LabSimulator::DemoUser;
    LaboratoryCheck::Result result = LaboratoryCheck::ask(onDisk, username);
    QCOMPARE(result.outcome, LaboratoryCheck::Outcome::NotFound);
    QVERIFY2(result.text.contains(QString::fromUtf8("C'è però %1, senza più file né stampe").arg(name)),
             qPrintable(result.text));
    OrdiniLocal::OrdineLocal byId = onDisk;
    byId.WsId = emptiedId;
    result = LaboratoryCheck::ask(byId, username);
    QCOMPARE(result.outcome, LaboratoryCheck::Outcome::Found);
    QVERIFY2(result.text.contains(QString::fromUtf8("è %1 (pagina \"Inviati\")").arg(name)), qPrintable(result.text));
}

QTEST_GUILESS_MAIN(TestUploadWorker)
#include "tst_uploadworker.moc"
