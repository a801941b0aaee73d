// The upload queue sending orders to the laboratory simulator: whole queues, a resumed
// order, stopping and cancelling while a worker is busy, priorities written meanwhile.

#include <memory>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "damagedrecord.h"
#include "editedorderwriter.h"
#include "filesizelimit.h"
#include "enginefixture.h"
#include "heldrecord.h"
#include "korvexglobals.h"
#include "laboratorycheck.h"
#include "labsimulator.h"
#include "localclock.h"
#include "ordinefile.h"
#include "ordineupload.h"
#include "ordineuploadthread.h"
#include "ordersfolder.h"
#include "sentorders.h"
#include "updatepackage.h"
#include "undeletablequeue.h"
#include "utente.h"

namespace {

// The queue's signals in the order they came, by name (with the argument that matters).
class SignalLog : public QObject
{
public:
    explicit SignalLog(OrdineUpload &queue)
    {
        connect(&queue, &OrdineUpload::startProcessingQueue, this, [this] { entries << QStringLiteral("start"); });
        connect(&queue, &OrdineUpload::stopProcessingQueue, this, [this] { entries << QStringLiteral("stop"); });
        connect(&queue, &OrdineUpload::finishedProcessingQueue, this, [this] { entries << QStringLiteral("finished"); });
        connect(&queue, &OrdineUpload::orderTerminated, this,
                [this](int left) { entries << QStringLiteral("order %1").arg(left); });
        connect(&queue, &OrdineUpload::queueChanged, this,
                [this](int size) { entries << QStringLiteral("queue %1").arg(size); });
        connect(&queue, &OrdineUpload::fileTerminated, this,
                [this](int current, int total) { entries << QStringLiteral("file %1/%2").arg(current).arg(total); });
        connect(&queue, &OrdineUpload::currentProcessingFileChanged, this,
                [this](const QFileInfo &file) { entries << QStringLiteral("begin ") + file.fileName(); });
        connect(&queue, &OrdineUpload::errorOccurred, this,
                [this](const QString &message) { entries << QStringLiteral("error ") + message; });
        connect(&queue, &OrdineUpload::filesNotFound, this,
                [this](const QString &, const QList<QFileInfo> &) { entries << QStringLiteral("missing"); });
        connect(&queue, &OrdineUpload::CurrentOrderGlobalFileProgress, this, [this](qint64 sent, qint64 total) {
            if (sent < 0 || sent > total)
                progressBeyondTotal = true;
        });
    }

    QStringList without(const QString &prefix) const
    {
        QStringList kept;
        for (const QString &entry : entries) {
            if (!entry.startsWith(prefix))
                kept << entry;
        }
        return kept;
    }

    QStringList entries;
    bool progressBeyondTotal = false;
};

// One run of a queue of its own through the orders saved, heard from its start.
struct QueueRun
{
    OrdineUpload queue;
    QSignalSpy finished{&queue, &OrdineUpload::finishedProcessingQueue};
    QSignalSpy notSent{&queue, &OrdineUpload::changesNotSent};
    QSignalSpy error{&queue, &OrdineUpload::errorOccurred};

    // Starts the run and waits for its end; false when it did not end.
    bool toItsEnd()
    {
        queue.startUpload();
        return finished.wait(60000) && stopped();
    }
    // Starts the run and waits for the error it tells, then for its end; false when either did
    // not come.
    bool toAnError()
    {
        queue.startUpload();
        return error.wait(60000) && stopped();
    }
    QString firstError() const { return error.at(0).at(0).toString(); }
    // What the run told of the changes it did not send, the given time.
    UnsentChanges unsent(int time) const { return notSent.at(time).at(2).value<UnsentChanges>(); }

private:
    bool stopped()
    {
        return QTest::qWaitFor([this] { return !queue.processingUploads(); }, 60000);
    }
};

// Writes text over the record of the orders sent, which is then no record at all; false when
// it was not written.
bool overwriteSentOrdersRecord(const QByteArray &text)
{
    QFile record(SentOrders::path());
    return record.open(QIODevice::WriteOnly | QIODevice::Truncate) && record.write(text) == text.size();
}

// Writes damage over the record of the orders sent and reads it as a start does, while this
// computer's clock shows `shown` (its own clock when invalid): false unless it was rebuilt then.
bool rebuildSentOrdersRecord(const QByteArray &damage, const QDateTime &shown = QDateTime())
{
    if (!overwriteSentOrdersRecord(damage))
        return false;
    LocalClock::setShown(shown);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("registro degli ordini inviati")));
    const SentOrders::Record rebuilt = SentOrders::read();
    LocalClock::setShown(QDateTime());
    return rebuilt.rebuilt && (!shown.isValid() || rebuilt.rebuiltAt == shown);
}

} // namespace

class TestUploadSend : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void threeOrdersEndToEnd();
    void resumeAfterTheConnectionDropped();
    void resumedRowTakesNoOtherFileRecord();
    void stopReturnsAtOnce();
    void cancelTheOrderBeingSent();
    void prioritiesWrittenWhileSendingKeepTheRows();
    void orderQueuedAsTheLastOneEnds();
    void orderWhoseFileAnotherProgramRemovedIsNotRegistered_data();
    void orderWhoseFileAnotherProgramRemovedIsNotRegistered();
    void runRemembersWhatItSentAcrossTheQueuesRestarts();
    void runRemembersItsUndeletableOrderAcrossARestart();
    void orderFileUnderAnotherNameIsSentOnce_data();
    void orderFileUnderAnotherNameIsSentOnce();
    void lostAnswerOfTheOrderRecord_data();
    void lostAnswerOfTheOrderRecord();
    void recordCallThatNeverReachedTheLaboratory_data();
    void recordCallThatNeverReachedTheLaboratory();
    void emptySuccessOfTheOrderRecordIsALostAnswer();
    void rowsAddedAfterALostAnswerAreNeverDropped();
    void rowsAddedAfterALostAnswerAreSplitOffOnce_data();
    void rowsAddedAfterALostAnswerAreSplitOffOnce();
    void splitOffHeldWhileTheRecordWasBusyGoesOnceItCanSay_data();
    void splitOffHeldWhileTheRecordWasBusyGoesOnceItCanSay();
    void insertionMarkNamingNoRecordIsHeld();
    void damagedRecordIsToldAndTheQueueGoesOn_data();
    void damagedRecordIsToldAndTheQueueGoesOn();
    void recordThatCannotTakeTheOrderKeepsItsFile_data();
    void recordThatCannotTakeTheOrderKeepsItsFile();
    void damagedRecordThatCannotBeReplacedIsToldOnceInARun();
    void heldFileCarryingTheLaboratorysIdIsACopyOfAnOrderSent();
    void numberOfAnOrderSentIsItsOwn_data();
    void numberOfAnOrderSentIsItsOwn();

private:
    OrdiniLocal::OrdineLocal savedOrder(const QString &note, int prints, int files, int seed);
    // Sends ordine with the laboratory's answer to its record lost, then saves it edited as the
    // order's editor does, a photo added (made from seed) and, when given, the end customer
    // changed. What the lost run left on the disk into *onDisk.
    void loseTheAnswerThenAddAPhoto(const OrdiniLocal::OrdineLocal &ordine, int seed,
                                    const QString &clienteFinale, OrdiniLocal::OrdineLocal *onDisk);
    // Takes from the mark of the order uuid the record's token, as an earlier version marked it.
    void markAsAnEarlierVersion(const QString &uuid);

    std::unique_ptr<EngineFixture> m_fixture;
};

void TestUploadSend::initTestCase()
{
    qRegisterMetaType<QList<QFileInfo>>("QList<QFileInfo>");
}

void TestUploadSend::init()
{
    m_fixture = std::make_unique<EngineFixture>();
    QVERIFY2(m_fixture->isValid(), qPrintable(m_fixture->errorString()));
    QVERIFY2(m_fixture->startLab(), qPrintable(m_fixture->errorString()));
}

void TestUploadSend::cleanup()
{
    m_fixture.reset();
}

OrdiniLocal::OrdineLocal TestUploadSend::savedOrder(const QString &note, int prints, int files, int seed)
{
    OrdiniLocal::OrdineLocal ordine = EngineFixture::order();
    ordine.Note = note;
    // Orders made with a higher seed are younger.
    ordine.Data = QDateTime::currentDateTime().addSecs(seed - 1000);
    for (int i = 0; i < files; ++i) {
        ordine.righeFile << EngineFixture::fileRow(
            m_fixture->bytesFile(QStringLiteral("%1-file%2.bin").arg(seed).arg(i), 200000 + 1000 * i, seed * 10 + i));
    }
    for (int i = 0; i < prints; ++i) {
        const QSize size = i % 2 ? QSize(1200, 1600) : QSize(1600, 1200);
        ordine.righeStampa << EngineFixture::printRow(
            m_fixture->photo(QStringLiteral("%1-foto%2.jpg").arg(seed).arg(i), size, seed * 10 + i), 3 + i % 2,
            1 + i % 2);
    }
    if (!m_fixture->save(ordine))
        qWarning("order not saved");
    return ordine;
}

void TestUploadSend::threeOrdersEndToEnd()
{
    // Created in this order; the last has the lowest priority number, the first none.
    OrdiniLocal::OrdineLocal first = savedOrder(QStringLiteral("primo"), 2, 1, 1);
    OrdiniLocal::OrdineLocal second = savedOrder(QStringLiteral("secondo"), 1, 0, 2);
    second.Priorita = 1;
    QVERIFY(m_fixture->save(second));
    OrdiniLocal::OrdineLocal third = savedOrder(QStringLiteral("terzo"), 0, 2, 3);
    third.Priorita = 0;
    QVERIFY(m_fixture->save(third));

    OrdineUpload queue;
    SignalLog log(queue);
    QSignalSpy finished(&queue, &OrdineUpload::finishedProcessingQueue);
    queue.startUpload();
    QVERIFY(queue.processingUploads());
    QVERIFY(finished.wait(120000));
    QVERIFY(!queue.processingUploads());
    QCOMPARE(queue.queueSize(), 0);

    // Sending order: no priority first, then priorities ascending.
    const QStringList expected{
        "start", "begin 1-file0.bin", "file 1/3", "begin 1-foto0.jpg", "file 1/3", "begin 1-foto1.jpg", "file 2/3",
        "order 2", "queue 2",
        "start", "begin 3-file0.bin", "file 1/2", "begin 3-file1.bin", "file 2/2", "order 1", "queue 1",
        "start", "begin 2-foto0.jpg", "file 1/1", "order 0", "queue 0", "finished"};
    QCOMPARE(log.entries, expected);
    QVERIFY(!log.progressBeyondTotal);
    QVERIFY(m_fixture->orderFiles().isEmpty());

    const EngineFixture::LabState lab = m_fixture->labState();
    QCOMPARE(lab.orders.size(), 3);
    QCOMPARE(lab.orders.at(0).note, QStringLiteral("primo"));
    QCOMPARE(lab.orders.at(1).note, QStringLiteral("terzo"));
    QCOMPARE(lab.orders.at(2).note, QStringLiteral("secondo"));
    QCOMPARE(lab.orders.at(0).rows.size(), 3);
    QCOMPARE(lab.orders.at(1).rows.size(), 2);
    QCOMPARE(lab.orders.at(2).rows.size(), 1);
    for (const EngineFixture::LabOrder &order : lab.orders)
        QCOMPARE(order.idUtente, m_fixture->customer()->Getid());
    const QString fault = m_fixture->checkNoDuplicateOrOrphan();
    QVERIFY2(fault.isEmpty(), qPrintable(fault));

    // Each file once, whole; each print rendered to its format.
    for (const EngineFixture::LabRow &row : lab.rows) {
        const QString stored = m_fixture->ftpLocalPath(row.idFile);
        const EngineFixture::LabFile record = lab.files.value(row.idFile);
        if (row.tipoRiga == 1) {
            QCOMPARE(QFileInfo(stored).size(), record.dimensione);
        } else {
            // Fitted on white it has the format's size; a crop fits inside it.
            const QImage print(stored, "JPEG");
            const int longer = qMax(print.width(), print.height());
            const int shorter = qMin(print.width(), print.height());
            QVERIFY2(longer <= 1772 && shorter <= 1181 && (longer == 1772 || shorter == 1181),
                     qPrintable(record.nomeFile));
        }
    }
}

void TestUploadSend::resumeAfterTheConnectionDropped()
{
    OrdiniLocal::OrdineLocal ordine = savedOrder(QStringLiteral("ripreso"), 1, 2, 4);
    // The second upload loses its connection, and the server stays down for the rest of the run.
    QVERIFY(m_fixture->lab().control(QJsonObject{{"action", "ftpDropConnection"}, {"afterBytes", 50000},
                                                 {"times", 1}, {"skip", 1}, {"thenDown", true}}));

    OrdineUpload queue;
    SignalLog log(queue);
    QSignalSpy error(&queue, &OrdineUpload::errorOccurred);
    QSignalSpy start(&queue, &OrdineUpload::startProcessingQueue);
    queue.startUpload();
    QVERIFY(error.wait(60000));
    QTRY_VERIFY_WITH_TIMEOUT(!queue.processingUploads(), 60000);
    QCOMPARE(queue.queueSize(), 1);
    QCOMPARE(start.count(), 1);

    OrdiniLocal::OrdineLocal onDisk;
    QVERIFY(m_fixture->load(ordine.Uuid, onDisk));
    QVERIFY(onDisk.righeFile.at(0).Inviata);
    QVERIFY(!onDisk.righeFile.at(1).Inviata);
    const QString registered = onDisk.righeFile.at(1).WsFileId;
    QVERIFY(!registered.isEmpty());
    QVERIFY(onDisk.righeStampa.at(0).WsFileId.isEmpty());
    QCOMPARE(m_fixture->lab().counts().fileRecords, 2);
    QCOMPARE(m_fixture->lab().counts().orders, 0);

    // Started again once the server is back, it reuses the second row's record and sends only
    // the rest.
    QVERIFY(m_fixture->lab().control(QJsonObject{{"action", "ftpMode"}, {"down", false}}));
    QSignalSpy finished(&queue, &OrdineUpload::finishedProcessingQueue);
    queue.startUpload();
    QVERIFY(finished.wait(60000));
    QVERIFY(!m_fixture->orderFileExists(ordine.Uuid));
    const EngineFixture::LabState lab = m_fixture->labState();
    QCOMPARE(lab.orders.size(), 1);
    QCOMPARE(lab.orders.at(0).rows.size(), 3);
    QCOMPARE(lab.files.size(), 3);
    QVERIFY(lab.files.contains(registered));
    const QString fault = m_fixture->checkNoDuplicateOrOrphan();
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QCOMPARE(QFileInfo(m_fixture->ftpLocalPath(registered)).size(), QFileInfo(ordine.righeFile.at(1).FilePath).size());
}

// An order resumed after a stop, with a laboratory whose listing of file records ignores its
// filter and answers first with another order's record: the row already uploaded is never
// taken for that record. The run fails, told why; nothing names the other file, and once the
// laboratory answers as asked the order goes with its own files.
void TestUploadSend::resumedRowTakesNoOtherFileRecord()
{
    LabSimulator &lab = m_fixture->lab();
    // An older order of the customer, with a photo: its record is the first of the listing.
    const QString other = lab.seedOrder(QJsonObject{
        {"username", QLatin1String(LabSimulator::DemoUser)},
        {"rows", QJsonArray{QJsonObject{{"tipo_riga", 1}, {"codice_articolo", "artfile"}, {"descrizione", "altro"},
                                        {"prezzo", 0}, {"nome_file", "altro.jpg"}, {"dimensione", 1000},
                                        {"percorso", "ordini"}}}}});
    QVERIFY2(!other.isEmpty(), qPrintable(lab.errorString()));
    const QString otherFile = m_fixture->labState().orders.at(0).rows.at(0).idFile;
    QVERIFY(!otherFile.isEmpty());

    const OrdiniLocal::OrdineLocal ordine = savedOrder(QStringLiteral("ripreso"), 0, 2, 28);
    QVERIFY(lab.control(QJsonObject{{"action", "ftpDropConnection"}, {"afterBytes", 50000}, {"times", 1},
                                    {"skip", 1}, {"thenDown", true}}));
    QVERIFY(QueueRun().toAnError());
    OrdiniLocal::OrdineLocal onDisk;
    QVERIFY(m_fixture->load(ordine.Uuid, onDisk));
    QVERIFY(onDisk.righeFile.at(0).Inviata);
    const QString ownFile = onDisk.righeFile.at(0).WsFileId;

    QVERIFY(lab.control(QJsonObject{{"action", "ftpMode"}, {"down", false}}));
    QVERIFY(lab.control(QJsonObject{{"action", "ignoreFilter"}, {"operation", "listaFile"}, {"times", -1}}));
    {
        QueueRun run;
        QVERIFY(run.toAnError());
        const QString text = run.firstError();
        QVERIFY2(text.contains(QStringLiteral("il laboratorio ha risposto con i dati di un altro file")), qPrintable(text));
        QVERIFY(!run.queue.orderSentThisRun());
    }
    QCOMPARE(lab.counts().orders, 1);
    QVERIFY(m_fixture->load(ordine.Uuid, onDisk));
    QCOMPARE(onDisk.righeFile.at(0).WsFileId, ownFile);
    for (const auto &riga : onDisk.righeFile)
        QVERIFY(riga.WsFileId != otherFile);

    QVERIFY(lab.resetKnobs());
    QueueRun run;
    QVERIFY(run.toItsEnd());
    QVERIFY(run.queue.wasSent(ordine.Uuid));
    const EngineFixture::LabState state = m_fixture->labState();
    QCOMPARE(state.orders.size(), 2);
    for (const EngineFixture::LabOrder &order : state.orders) {
        if (order.id == other)
            continue;
        QCOMPARE(order.rows.size(), 2);
        QSet<QString> named;
        for (const EngineFixture::LabRow &row : order.rows)
            named.insert(row.idFile);
        QVERIFY(named.contains(ownFile));
        QVERIFY(!named.contains(otherFile));
    }
}

void TestUploadSend::stopReturnsAtOnce()
{
    OrdiniLocal::OrdineLocal ordine = savedOrder(QStringLiteral("fermato"), 1, 1, 5);
    // The worker is in a service call, which the laboratory holds, when the stop comes.
    LabSimulator &lab = m_fixture->lab();
    QVERIFY(lab.holdAnswer(QStringLiteral("inserisciFile"), 1));

    OrdineUpload queue;
    SignalLog log(queue);
    QSignalSpy stopped(&queue, &OrdineUpload::stopProcessingQueue);
    queue.startUpload();
    QTRY_COMPARE_WITH_TIMEOUT(lab.heldCalls(), 1, 60000);
    queue.terminateUpload();
    // The stop returned, and the GUI thread serves its events, while the worker still waits
    // for the answer: the queue counts as stopped once the worker's thread has ended, not
    // before.
    bool served = false;
    QTimer::singleShot(0, this, [&served] { served = true; });
    QTRY_VERIFY(served);
    QVERIFY(queue.processingUploads());
    QCOMPARE(stopped.count(), 0);
    QCOMPARE(lab.heldCalls(), 1);
    QVERIFY(lab.releaseHeld());
    QVERIFY(stopped.wait(60000));
    QVERIFY(!queue.processingUploads());
    QCOMPARE(stopped.count(), 1);

    // The order stays queued, and the record the laboratory made is in its file; nothing is
    // marked sent that was not.
    QCOMPARE(queue.queueSize(), 1);
    OrdiniLocal::OrdineLocal onDisk;
    QVERIFY(m_fixture->load(ordine.Uuid, onDisk));
    QCOMPARE(m_fixture->sentRows(ordine.Uuid), 0);
    QVERIFY(!onDisk.righeFile.at(0).WsFileId.isEmpty());
    QCOMPARE(m_fixture->lab().counts().fileRecords, 1);
    QVERIFY(!log.entries.contains(QStringLiteral("finished")));

    // A start asked for while stopping takes effect once the worker has ended.
    QSignalSpy finished(&queue, &OrdineUpload::finishedProcessingQueue);
    queue.startUpload();
    QVERIFY(finished.wait(60000));
    QCOMPARE(m_fixture->lab().counts().orders, 1);
    QCOMPARE(m_fixture->lab().counts().fileRecords, 2);
}

void TestUploadSend::cancelTheOrderBeingSent()
{
    OrdiniLocal::OrdineLocal cancelled = savedOrder(QStringLiteral("annullato"), 2, 0, 6);
    OrdiniLocal::OrdineLocal next = savedOrder(QStringLiteral("successivo"), 0, 1, 7);
    // The worker waits in its second print's product call, which the laboratory holds.
    LabSimulator &lab = m_fixture->lab();
    QVERIFY(lab.holdAnswer(QStringLiteral("ottieniStampa"), 1, 1));

    OrdineUpload queue;
    SignalLog log(queue);
    QSignalSpy files(&queue, &OrdineUpload::fileTerminated);
    QSignalSpy finished(&queue, &OrdineUpload::finishedProcessingQueue);
    queue.startUpload();
    QVERIFY(files.wait(60000));
    QTRY_COMPARE_WITH_TIMEOUT(lab.heldCalls(), 1, 60000);

    // As the queue window does: the order is written inactive, then taken out of the queue.
    OrdiniLocal::OrdineLocal inactive;
    QVERIFY(m_fixture->load(cancelled.Uuid, inactive));
    inactive.Attivo = false;
    QVERIFY(m_fixture->save(inactive));
    QVERIFY(queue.removeItem(cancelled.Uuid, false));
    // It returned while the worker still waits, and the GUI thread serves its events.
    bool served = false;
    QTimer::singleShot(0, this, [&served] { served = true; });
    QTRY_VERIFY(served);
    QCOMPARE(lab.heldCalls(), 1);
    QVERIFY(!log.entries.contains(QStringLiteral("stop")));
    QVERIFY(lab.releaseHeld());

    // The next order goes out once the cancelled order's worker has ended.
    QVERIFY(finished.wait(60000));
    QVERIFY(log.entries.contains(QStringLiteral("stop")));
    OrdiniLocal::OrdineLocal onDisk;
    QVERIFY(m_fixture->load(cancelled.Uuid, onDisk));
    QVERIFY(!onDisk.Attivo);
    QVERIFY(!onDisk.Inviato);
    QCOMPARE(m_fixture->sentRows(cancelled.Uuid), 1);
    QVERIFY(!m_fixture->orderFileExists(next.Uuid));
    const EngineFixture::LabState labState = m_fixture->labState();
    QCOMPARE(labState.orders.size(), 1);
    QCOMPARE(labState.orders.at(0).note, QStringLiteral("successivo"));
}

void TestUploadSend::prioritiesWrittenWhileSendingKeepTheRows()
{
    OrdiniLocal::OrdineLocal sending = savedOrder(QStringLiteral("in invio"), 0, 3, 8);
    OrdiniLocal::OrdineLocal waiting = savedOrder(QStringLiteral("in attesa"), 0, 1, 9);
    // The third row's file record fails, so that the order stops with two rows sent.
    QVERIFY(m_fixture->lab().injectFault(QStringLiteral("inserisciFile"), QString(), 1, 2));

    OrdineUpload queue;
    QSignalSpy files(&queue, &OrdineUpload::fileTerminated);
    QSignalSpy error(&queue, &OrdineUpload::errorOccurred);
    queue.startUpload();
    QVERIFY(files.wait(60000));
    QCOMPARE(queue.aggiornaPrioritaCodaDownload(), 2);
    QVERIFY(error.wait(60000));
    QTRY_VERIFY_WITH_TIMEOUT(!queue.processingUploads(), 60000);

    OrdiniLocal::OrdineLocal onDisk;
    QVERIFY(m_fixture->load(sending.Uuid, onDisk));
    QCOMPARE(onDisk.Priorita, 0);
    QCOMPARE(m_fixture->sentRows(sending.Uuid), 2);
    QVERIFY(m_fixture->load(waiting.Uuid, onDisk));
    QCOMPARE(onDisk.Priorita, 1);
}

void TestUploadSend::orderQueuedAsTheLastOneEnds()
{
    OrdiniLocal::OrdineLocal last = savedOrder(QStringLiteral("ultimo"), 0, 1, 10);

    OrdineUpload queue;
    SignalLog log(queue);
    QSignalSpy finished(&queue, &OrdineUpload::finishedProcessingQueue);
    // A composer queues an order and asks to send it just as the last order has ended, while
    // that order's worker is still ending.
    OrdiniLocal::OrdineLocal queued;
    bool queuedOnce = false;
    connect(&queue, &OrdineUpload::orderTerminated, this, [&] {
        if (queuedOnce)
            return;
        queuedOnce = true;
        queued = savedOrder(QStringLiteral("accodato"), 0, 1, 11);
        QVERIFY(queue.append(queued));
        queue.startUpload();
    });
    queue.startUpload();
    QVERIFY(finished.wait(60000));
    // The queue is done only once the order queued meanwhile has gone too.
    QTRY_VERIFY_WITH_TIMEOUT(!queue.processingUploads(), 60000);
    QVERIFY(queuedOnce);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(queue.queueSize(), 0);
    QVERIFY(!m_fixture->orderFileExists(last.Uuid));
    QVERIFY(!m_fixture->orderFileExists(queued.Uuid));
    const EngineFixture::LabState lab = m_fixture->labState();
    QCOMPARE(lab.orders.size(), 2);
    QCOMPARE(lab.orders.at(1).note, QStringLiteral("accodato"));
    const QString fault = m_fixture->checkNoDuplicateOrOrphan();
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void TestUploadSend::orderWhoseFileAnotherProgramRemovedIsNotRegistered_data()
{
    // Where the worker is when another program (another copy on the profile, which sent the
    // order) removes the order file.
    QTest::addColumn<QString>("moment");
    QTest::newRow("its file record being made") << QStringLiteral("inserisciFile");
    QTest::newRow("its file going to the server") << QStringLiteral("ftp");
    // All its rows went up in an earlier run: the next call would register the order.
    QTest::newRow("its sent rows being looked up") << QStringLiteral("listaFile");
}

void TestUploadSend::orderWhoseFileAnotherProgramRemovedIsNotRegistered()
{
    QFETCH(QString, moment);
    LabSimulator &lab = m_fixture->lab();
    const OrdiniLocal::OrdineLocal removed = savedOrder(QStringLiteral("rimosso"), 0, 1, 12);
    if (moment == QLatin1String("listaFile")) {
        // A first run sends the row and fails on the order record.
        QVERIFY(lab.injectFault(QStringLiteral("inserisciOrdine"), QStringLiteral("Servizio non disponibile")));
        OrdineUpload first;
        QSignalSpy error(&first, &OrdineUpload::errorOccurred);
        first.startUpload();
        QVERIFY(error.wait(60000));
        QTRY_VERIFY_WITH_TIMEOUT(!first.processingUploads(), 60000);
        QCOMPARE(m_fixture->sentRows(removed.Uuid), 1);
        QVERIFY(lab.resetKnobs());
    }
    const OrdiniLocal::OrdineLocal next = savedOrder(QStringLiteral("successivo"), 0, 1, 13);
    QVERIFY(lab.clearRequests());
    if (moment == QLatin1String("ftp"))
        QVERIFY(lab.holdFtpUploads(1));
    else
        QVERIFY(lab.holdAnswer(moment, 1));

    OrdineUpload queue;
    SignalLog log(queue);
    QSignalSpy finished(&queue, &OrdineUpload::finishedProcessingQueue);
    queue.startUpload();
    if (moment == QLatin1String("ftp"))
        QTRY_COMPARE_WITH_TIMEOUT(lab.heldFtpUploads(), 1, 60000);
    else
        QTRY_COMPARE_WITH_TIMEOUT(lab.heldCalls(), 1, 60000);
    QVERIFY(queue.isSending(removed.Uuid));
    QVERIFY(QFile::remove(OrdineFile::path(KorvexGlobals::ordersQueuePath(), removed.Uuid)));
    QVERIFY(moment == QLatin1String("ftp") ? lab.releaseFtpUploads() : lab.releaseHeld());

    // The order ends as not sent, and the queue goes on with the next one.
    QVERIFY(finished.wait(60000));
    QTRY_VERIFY_WITH_TIMEOUT(!queue.processingUploads(), 60000);
    QVERIFY(!queue.wasSent(removed.Uuid));
    QVERIFY(queue.wasSent(next.Uuid));
    QVERIFY(!log.entries.filter(QStringLiteral("error")).size());
    const QJsonArray registered = lab.requests(QStringLiteral("inserisciOrdine"));
    QCOMPARE(registered.size(), 1);
    const EngineFixture::LabState labState = m_fixture->labState();
    QCOMPARE(labState.orders.size(), 1);
    QCOMPARE(labState.orders.at(0).note, QStringLiteral("successivo"));
    // Its file is not brought back.
    QVERIFY(!m_fixture->orderFileExists(removed.Uuid));
    QVERIFY(!m_fixture->orderFileExists(next.Uuid));
}

void TestUploadSend::runRemembersWhatItSentAcrossTheQueuesRestarts()
{
    const OrdiniLocal::OrdineLocal sent = savedOrder(QStringLiteral("inviato"), 0, 1, 14);
    const OrdiniLocal::OrdineLocal removed = savedOrder(QStringLiteral("rimosso"), 0, 1, 15);
    const OrdiniLocal::OrdineLocal cancelled = savedOrder(QStringLiteral("annullato"), 0, 1, 16);
    // The first order's file record goes; the next two wait at theirs.
    LabSimulator &lab = m_fixture->lab();
    QVERIFY(lab.holdAnswer(QStringLiteral("inserisciFile"), 2, 1));

    OrdineUpload queue;
    QSignalSpy finished(&queue, &OrdineUpload::finishedProcessingQueue);
    queue.startUpload();
    QTRY_COMPARE_WITH_TIMEOUT(lab.heldCalls(), 1, 60000);
    QVERIFY(queue.isSending(removed.Uuid));
    QVERIFY(queue.orderSentThisRun());
    // The order being sent is removed: the queue restarts itself on the next one, the same run.
    QVERIFY(queue.removeItem(removed.Uuid, true));
    QVERIFY(lab.releaseHeld());
    QTRY_VERIFY_WITH_TIMEOUT(queue.isSending(cancelled.Uuid) && lab.heldCalls() == 1, 60000);
    // The last order is cancelled: the run ends, having sent the first order.
    QVERIFY(queue.removeItem(cancelled.Uuid, true));
    QVERIFY(finished.count() > 0 || finished.wait(60000));
    QVERIFY(queue.orderSentThisRun());
    QVERIFY(lab.releaseHeld());
    QTRY_VERIFY_WITH_TIMEOUT(!queue.processingUploads(), 60000);
    QVERIFY(queue.orderSentThisRun());
    QVERIFY(queue.wasSent(sent.Uuid));
    const EngineFixture::LabState labState = m_fixture->labState();
    QCOMPARE(labState.orders.size(), 1);
    QCOMPARE(labState.orders.at(0).note, QStringLiteral("inviato"));

    // A run begun anew forgets it.
    queue.startUpload();
    QVERIFY(!queue.orderSentThisRun());
}

void TestUploadSend::runRemembersItsUndeletableOrderAcrossARestart()
{
    // An order the laboratory has, whose file cannot be removed, then one to send.
    OrdiniLocal::OrdineLocal kept = EngineFixture::order();
    kept.Inviato = true;
    kept.WsId = QStringLiteral("O1");
    kept.Data = QDateTime::currentDateTime().addSecs(-5000);
    QVERIFY(m_fixture->save(kept));
    const OrdiniLocal::OrdineLocal changed = savedOrder(QStringLiteral("cambiato"), 0, 1, 17);
    LabSimulator &lab = m_fixture->lab();
    QVERIFY(lab.holdAnswer(QStringLiteral("inserisciFile"), 1));

    UndeletableQueue queue;
    queue.kept.insert(kept.Uuid);
    QSignalSpy notRemoved(&queue, &OrdineUpload::orderFileNotRemoved);
    QSignalSpy started(&queue, &OrdineUpload::startProcessingQueue);
    QSignalSpy finished(&queue, &OrdineUpload::finishedProcessingQueue);
    queue.startUpload();
    QTRY_COMPARE_WITH_TIMEOUT(lab.heldCalls(), 1, 60000);
    QVERIFY(queue.isSending(changed.Uuid));
    QCOMPARE(notRemoved.count(), 1);
    // The order being sent changes (a composer saved it): the queue restarts itself.
    OrdiniLocal::OrdineLocal edited = changed;
    edited.Note = QStringLiteral("cambiato ancora");
    QVERIFY(m_fixture->save(edited));
    QVERIFY(queue.append(edited));
    QVERIFY(lab.releaseHeld());
    QVERIFY(finished.wait(60000));
    QTRY_VERIFY_WITH_TIMEOUT(!queue.processingUploads(), 60000);
    // The order whose file stays is not met again in this run; the load that met it recorded
    // it as sent, and no worker was needed for it.
    QCOMPARE(notRemoved.count(), 1);
    QCOMPARE(started.count(), 2);
    QVERIFY(SentOrders::find(kept.Uuid));
    const EngineFixture::LabState labState = m_fixture->labState();
    QCOMPARE(labState.orders.size(), 1);
    QCOMPARE(labState.orders.at(0).note, QStringLiteral("cambiato ancora"));
    QVERIFY(m_fixture->orderFileExists(kept.Uuid));
}

void TestUploadSend::orderFileUnderAnotherNameIsSentOnce_data()
{
    // What the orders folder holds of the order when the first queue starts, and what is put
    // back into it once the order is sent: a copy as a file manager names it, with or without
    // the order's own file beside it; a backup of the order's file restored under its own
    // name; the copy again after a catalogue update replaced the catalogue database.
    QTest::addColumn<bool>("withOwnFile");
    QTest::addColumn<bool>("restoreBackup");
    QTest::addColumn<bool>("catalogueUpdate");
    QTest::newRow("only the copy") << false << false << false;
    QTest::newRow("the order's file and its copy") << true << false << false;
    QTest::newRow("a backup restored under its own name") << false << true << false;
    QTest::newRow("the copy after a catalogue update") << true << false << true;
}

void TestUploadSend::orderFileUnderAnotherNameIsSentOnce()
{
    QFETCH(bool, withOwnFile);
    QFETCH(bool, restoreBackup);
    QFETCH(bool, catalogueUpdate);
    LabSimulator &lab = m_fixture->lab();
    const OrdiniLocal::OrdineLocal ordine = savedOrder(QStringLiteral("copiato"), 0, 1, 18);
    const QString own = OrdineFile::path(KorvexGlobals::ordersQueuePath(), ordine.Uuid);
    const QString copyName = ordine.Uuid + QStringLiteral(" - Copia.kv2");
    const QString copy = QFileInfo(own).absolutePath() + QLatin1Char('/') + copyName;
    QFile ownFile(own);
    QVERIFY(ownFile.open(QIODevice::ReadOnly));
    const QByteArray backup = ownFile.readAll();
    ownFile.close();
    if (!restoreBackup) {
        QVERIFY(QFile::copy(own, copy));
        if (!withOwnFile)
            QVERIFY(QFile::remove(own));
    }
    QVERIFY(lab.clearRequests());
    const auto registrations = [&lab] {
        int count = 0;
        for (const QJsonValue &request : lab.requests(QStringLiteral("inserisciOrdine"))) {
            const QJsonObject order = request.toObject().value(QStringLiteral("OrdineRequest")).toObject();
            if (order.value(QStringLiteral("note")).toString() == QLatin1String("copiato"))
                ++count;
        }
        return count;
    };

    {
        OrdineUpload queue;
        QSignalSpy finished(&queue, &OrdineUpload::finishedProcessingQueue);
        QSignalSpy unreadable(&queue, &OrdineUpload::unreadableOrderFiles);
        QSignalSpy copies(&queue, &OrdineUpload::sentOrderCopies);
        if (withOwnFile) {
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QRegularExpression::escape(copyName) + QStringLiteral(".*copia")));
        }
        queue.startUpload();
        // Queued once, under its own file.
        QCOMPARE(queue.queueSize(), 1);
        QCOMPARE(queue.ordineAtIndex(0).Uuid, ordine.Uuid);
        QCOMPARE(QFileInfo::exists(copy), withOwnFile);
        QVERIFY(finished.wait(60000));
        QTRY_VERIFY_WITH_TIMEOUT(!queue.processingUploads(), 60000);
        QVERIFY(queue.wasSent(ordine.Uuid));
        QCOMPARE(registrations(), 1);
        QVERIFY(!m_fixture->orderFileExists(ordine.Uuid));
        // Once the order went, the queue's next look at the folder tells its copy as sent, as
        // a copy: it is readable.
        QCOMPARE(unreadable.count(), 0);
        QCOMPARE(copies.count(), withOwnFile ? 1 : 0);
        if (withOwnFile) {
            const QMap<QString, QString> told = copies.last().at(0).value<QMap<QString, QString>>();
            QCOMPARE(told.keys(), QStringList{copy});
            QVERIFY2(told.value(copy).startsWith(QStringLiteral("già inviato il ")), qPrintable(told.value(copy)));
        }
    }
    const QStringList left = withOwnFile ? QStringList{copyName} : QStringList();
    QCOMPARE(m_fixture->orderFiles(), left);
    // The profile remembers the order with the laboratory's id.
    SentOrders::Entry entry;
    QVERIFY(SentOrders::find(ordine.Uuid, &entry));
    QCOMPARE(entry.wsId, m_fixture->labState().orders.at(0).id);
    QCOMPARE(entry.number, m_fixture->labState().orders.at(0).numero);
    QVERIFY(entry.sentAt.isValid());

    if (restoreBackup) {
        QVERIFY(ownFile.open(QIODevice::WriteOnly));
        QCOMPARE(ownFile.write(backup), qint64(backup.size()));
        ownFile.close();
    }
    if (catalogueUpdate) {
        // The update renames a new catalogue database over the one in use.
        QString error;
        QVERIFY2(EngineFixture::installCatalogueUpdate(&error), qPrintable(error));
    }
    const QString keptPath = restoreBackup ? own : copy;
    const QStringList kept = restoreBackup ? QStringList{QFileInfo(own).fileName()} : left;
    QFile keptFile(keptPath);
    QByteArray keptBytes;
    if (!kept.isEmpty()) {
        QVERIFY(keptFile.open(QIODevice::ReadOnly));
        keptBytes = keptFile.readAll();
        keptFile.close();
    }

    // A queue made anew, as after the program's restart, leaves the copy or the backup of the
    // order sent where it is, and tells which file it is and when the order went: once, so a
    // copy told before the restart is not told again.
    OrdineUpload queue;
    QSignalSpy unreadable(&queue, &OrdineUpload::unreadableOrderFiles);
    QSignalSpy copies(&queue, &OrdineUpload::sentOrderCopies);
    if (!kept.isEmpty()) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(QFileInfo(keptPath).fileName())
                                                              + QStringLiteral(".*già inviato")));
    }
    queue.startUpload();
    QCOMPARE(queue.queueSize(), 0);
    QVERIFY(!queue.processingUploads());
    QVERIFY(queue.wasSent(ordine.Uuid));
    QCOMPARE(registrations(), 1);
    QCOMPARE(lab.requests(QStringLiteral("inserisciOrdine")).size(), 1);
    QCOMPARE(m_fixture->labState().orders.size(), 1);
    QCOMPARE(m_fixture->orderFiles(), kept);
    QCOMPARE(unreadable.count(), 0);
    QCOMPARE(copies.count(), restoreBackup ? 1 : 0);
    if (!kept.isEmpty()) {
        QVERIFY(keptFile.open(QIODevice::ReadOnly));
        QCOMPARE(keptFile.readAll(), keptBytes);
        keptFile.close();
    }
    if (!restoreBackup)
        return;
    const QMap<QString, QString> told = copies.at(0).at(0).value<QMap<QString, QString>>();
    QCOMPARE(told.keys(), QStringList{keptPath});
    QVERIFY2(told.value(keptPath).startsWith(QStringLiteral("già inviato il ")), qPrintable(told.value(keptPath)));
    QVERIFY2(told.value(keptPath).contains(QStringLiteral("ordine n° %1 del laboratorio").arg(entry.number)),
             qPrintable(told.value(keptPath)));
    QVERIFY2(!told.value(keptPath).contains(entry.wsId), qPrintable(told.value(keptPath)));
}

void TestUploadSend::lostAnswerOfTheOrderRecord_data()
{
    QTest::addColumn<bool>("stored");       // the laboratory did the work before the answer was lost
    QTest::addColumn<QString>("cannotAsk"); // what keeps the next run from asking the laboratory
    QTest::addColumn<QString>("change");    // what the customer changed in the order meanwhile
    QTest::addColumn<QString>("labChange"); // what the laboratory's staff changed in its copy meanwhile
    QTest::addColumn<int>("clockDays");     // how far this computer's clock was off when the order went
    QTest::addColumn<QString>("beside");    // the customer's other order at the laboratory, of this day
    QTest::newRow("stored") << true << QString() << QString() << QString() << 0 << QString();
    QTest::newRow("lost before the laboratory stored it") << false << QString() << QString() << QString() << 0 << QString();
    QTest::newRow("stored, the listing fails") << true << "listaOrdiniIntestazione" << QString() << QString() << 0 << QString();
    QTest::newRow("stored, reading an order fails") << true << "listaOrdini" << QString() << QString() << 0 << QString();
    QTest::newRow("stored, no connection") << true << "connection" << QString() << QString() << 0 << QString();
    QTest::newRow("stored, then a file added") << true << QString() << "file added" << QString() << 0 << QString();
    QTest::newRow("stored, then every file replaced") << true << QString() << "every file replaced" << QString() << 0 << QString();
    QTest::newRow("stored, then a row removed") << true << QString() << "row removed" << QString() << 0 << QString();
    QTest::newRow("stored, then a quantity changed") << true << QString() << "quantity changed" << QString() << 0 << QString();
    QTest::newRow("stored, then a file added and a quantity changed")
        << true << QString() << "file added and quantity changed" << QString() << 0 << QString();
    QTest::newRow("stored, then the note and the end customer changed")
        << true << QString() << "note and end customer" << QString() << 0 << QString();
    QTest::newRow("stored by an older version, then a quantity changed")
        << true << QString() << "quantity changed, older mark" << QString() << 0 << QString();
    QTest::newRow("stored, then every file replaced, the listing fails")
        << true << "listaOrdiniIntestazione" << "every file replaced" << QString() << 0 << QString();
    QTest::newRow("lost before the laboratory stored it, then every file replaced")
        << false << QString() << "every file replaced" << QString() << 0 << QString();
    QTest::newRow("stored, the laboratory removes a row") << true << QString() << QString() << "row removed" << 0 << QString();
    QTest::newRow("stored, the laboratory changes a quantity")
        << true << QString() << QString() << "quantity changed" << 0 << QString();
    QTest::newRow("stored, the laboratory removes a row, then a quantity changed")
        << true << QString() << "quantity changed" << "file row removed" << 0 << QString();
    QTest::newRow("stored, the laboratory and the customer remove the same row")
        << true << QString() << "row removed" << "row removed" << 0 << QString();
    QTest::newRow("stored, the laboratory and the customer change a quantity")
        << true << QString() << "quantity changed" << "quantity changed" << 0 << QString();
    QTest::newRow("stored, the laboratory removes a row whose copies the customer changed")
        << true << QString() << "quantity changed" << "row removed" << 0 << QString();
    QTest::newRow("stored by an older version, the laboratory changes a quantity")
        << true << QString() << "older mark" << "quantity changed" << 0 << QString();
    QTest::newRow("stored, the laboratory removes every row")
        << true << QString() << QString() << "every row removed" << 0 << QString();
    QTest::newRow("stored, the clock days ahead") << true << QString() << QString() << QString() << 3 << QString();
    QTest::newRow("stored, the clock days behind") << true << QString() << QString() << QString() << -3 << QString();
    QTest::newRow("stored, the clock days ahead, then a file added")
        << true << QString() << "file added" << QString() << 3 << QString();
    QTest::newRow("lost before the laboratory stored it, the clock days ahead")
        << false << QString() << QString() << QString() << 3 << QString();
    // Nothing at the laboratory names the order's files, and another order there names none.
    QTest::newRow("lost before the laboratory stored it, a header without rows beside")
        << false << QString() << QString() << QString() << 0 << "no rows";
    QTest::newRow("lost before the laboratory stored it, an order of other products beside")
        << false << QString() << QString() << QString() << 0 << "other products";
    QTest::newRow("lost before the laboratory stored it, an emptied copy of this order beside")
        << false << QString() << QString() << QString() << 0 << "emptied copy";
    QTest::newRow("lost before the laboratory stored it, an older mark, an emptied copy of this order beside")
        << false << QString() << "older mark" << QString() << 0 << "emptied copy";
    QTest::newRow("lost before the laboratory stored it, an older mark, a header of another date beside")
        << false << QString() << "older mark" << QString() << 0 << "no rows";
    // A mark of the release before: a copy of what was sent without its date. Compared by the
    // order's own date, and told so.
    QTest::newRow("lost before the laboratory stored it, a mark without its date, an emptied copy beside")
        << false << QString() << "mark without its date" << QString() << 0 << "emptied copy";
    // Neither this order nor the other one has a note or an end customer: the other one, of
    // products only and hours older, is another order.
    QTest::newRow("lost before the laboratory stored it, a mark without its date, other products of another time")
        << false << QString() << "mark without its date" << QString() << 0 << "other products, earlier, no note";
}

// The connection closes instead of the answer to the order record. Each later run is a new
// queue, as after a restart of the program: the order reaches the laboratory once, whatever
// this computer's clock said and whatever the laboratory's staff changed in their copy. A
// change the customer makes meanwhile (written as the editors write it) reaches it only when
// the laboratory never stored the order; otherwise the customer is told what did not reach it,
// and the rows added are kept as a new saved order.
void TestUploadSend::lostAnswerOfTheOrderRecord()
{
    QFETCH(bool, stored);
    QFETCH(QString, cannotAsk);
    QFETCH(QString, change);
    QFETCH(QString, labChange);
    QFETCH(int, clockDays);
    QFETCH(QString, beside);
    LabSimulator &lab = m_fixture->lab();
    const QString note = beside.endsWith(QLatin1String("no note")) ? QString() : QStringLiteral("risposta persa");
    OrdiniLocal::OrdineLocal ordine = savedOrder(note, 1, 1, 19);
    if (note.isEmpty()) {
        ordine.ClienteFinale.clear();
        QVERIFY(m_fixture->save(ordine));
    }
    // The order made and sent under a clock that was off: its date, and below the mark of the
    // insertion, are the clock's.
    if (clockDays != 0) {
        ordine.Data = ordine.Data.addDays(clockDays);
        QVERIFY(m_fixture->save(ordine));
    }
    QVERIFY(lab.control(QJsonObject{{"action", "dropAnswer"}, {"operation", "inserisciOrdine"}, {"after", stored}}));
    {
        OrdineUpload queue;
        QSignalSpy error(&queue, &OrdineUpload::errorOccurred);
        queue.startUpload();
        QVERIFY(error.wait(60000));
        QTRY_VERIFY_WITH_TIMEOUT(!queue.processingUploads(), 60000);
        QVERIFY(!queue.orderSentThisRun());
        // Told as what it is, in the program's words: the laboratory may hold the order.
        const QString text = error.at(0).at(0).toString();
        QVERIFY2(text.contains(QStringLiteral("potrebbe aver ricevuto")), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("Impossibile inserire")), qPrintable(text));
        QVERIFY2(!text.contains(QRegularExpression(QStringLiteral("\\b(input|timed|transfer|message|error)\\b"),
                                                   QRegularExpression::CaseInsensitiveOption)),
                 qPrintable(text));
    }
    QCOMPARE(lab.counts().orders, stored ? 1 : 0);
    OrdiniLocal::OrdineLocal onDisk;
    QVERIFY(m_fixture->load(ordine.Uuid, onDisk));
    QVERIFY(!onDisk.Inviato);
    QVERIFY(onDisk.WsId.isEmpty());
    QVERIFY(!onDisk.InserimentoIniziato.isNull());
    QCOMPARE(m_fixture->sentRows(ordine.Uuid), 2);
    const QString fileRowId = onDisk.righeFile.at(0).WsFileId;
    const QString printRowId = onDisk.righeStampa.at(0).WsFileId;
    const int sentQuantity = onDisk.righeStampa.at(0).Qta;
    QSet<QString> ownFiles{fileRowId, printRowId};
    const QStringList marked = onDisk.InserimentoFileIds;
    QCOMPARE(QSet<QString>(marked.cbegin(), marked.cend()), ownFiles);
    // Beside the mark, what the order record sent.
    QVERIFY(onDisk.InserimentoInvio.Presente);
    QCOMPARE(onDisk.InserimentoInvio.Note, note);
    QCOMPARE(onDisk.InserimentoInvio.Righe.size(), 2);
    if (clockDays != 0) {
        onDisk.InserimentoIniziato = onDisk.InserimentoIniziato.addDays(clockDays);
        QVERIFY(m_fixture->save(onDisk));
    }

    // The customer, told of the failure, changes the order and saves it as the editors do.
    const QString fileName = QFileInfo(onDisk.righeFile.at(0).FilePath).fileName();
    const QString printName = QFileInfo(onDisk.righeStampa.at(0).FilePath).fileName();
    int expectedRows = 2;
    QStringList added;
    QStringList removed;
    QStringList labRemoved; // rows the laboratory's staff removed, still in the order
    QStringList quantities; // name: at the laboratory -> now
    if (!change.isEmpty()) {
        OrdiniLocal::OrdineLocal edited = onDisk;
        if (change.startsWith(QLatin1String("file added"))) {
            edited.righeFile << EngineFixture::fileRow(m_fixture->bytesFile(QStringLiteral("aggiunto.bin"), 150000, 77));
            added << QStringLiteral("aggiunto.bin");
            expectedRows = 3;
        } else if (change == QLatin1String("every file replaced")) {
            edited.righeFile[0] = EngineFixture::fileRow(m_fixture->bytesFile(QStringLiteral("nuovo.bin"), 180000, 78));
            edited.righeStampa[0] = EngineFixture::printRow(m_fixture->photo(QStringLiteral("nuova.jpg"), QSize(1600, 1200), 79));
            added << QStringLiteral("nuovo.bin") << QStringLiteral("nuova.jpg");
            removed << fileName << printName;
        } else if (change == QLatin1String("row removed")) {
            edited.righeStampa.clear();
            removed << printName;
            expectedRows = 1;
        } else if (change == QLatin1String("note and end customer")) {
            edited.Note = QStringLiteral("URGENTE: stampa opaca");
            edited.ClienteFinale = QStringLiteral("Sposi Bianchi - spedire a Torino");
        }
        if (change.contains(QLatin1String("quantity changed"))) {
            // Told with what the laboratory holds: as sent, or as its staff changed it.
            const int atLab = labChange == QLatin1String("quantity changed") ? 5 : edited.righeStampa[0].Qta;
            quantities << QStringLiteral("%1: %2 -> 3").arg(printName).arg(atLab);
            edited.righeStampa[0].Qta = 3;
        }
        EditedOrderWriter writer;
        QSignalSpy written(&writer, &EditedOrderWriter::finished);
        QVERIFY(writer.write(edited, true));
        QVERIFY(written.wait(30000));
        QCOMPARE(written.at(0).at(0).value<EditedOrderWriter::Outcome>(), EditedOrderWriter::Saved);
        // The mark stays, with the file records the lost insertion named and what it sent.
        QVERIFY(m_fixture->load(ordine.Uuid, onDisk));
        QVERIFY(!onDisk.InserimentoIniziato.isNull());
        QCOMPARE(onDisk.InserimentoFileIds, marked);
        QVERIFY(onDisk.InserimentoInvio.Presente);
        QCOMPARE(onDisk.InserimentoInvio.Note, note);
        if (change.endsWith(QLatin1String("older mark"))) {
            // As an older version leaves it: the mark without what was sent.
            onDisk.InserimentoInvio = OrdiniLocal::InvioLocal();
            QVERIFY(m_fixture->save(onDisk));
        } else if (change == QLatin1String("mark without its date")) {
            // As the release before leaves it: what was sent, without the date.
            onDisk.InserimentoInvio.Data = QDateTime();
            QVERIFY(m_fixture->save(onDisk));
        }
    }

    // The laboratory's staff change their copy.
    QSet<QString> atLaboratory = ownFiles;
    if (!labChange.isEmpty()) {
        const EngineFixture::LabState before = m_fixture->labState();
        QCOMPARE(before.orders.size(), 1);
        QJsonObject edit{{"action", "editOrderRows"}, {"id", before.orders.at(0).id}};
        if (labChange == QLatin1String("row removed")) {
            edit.insert("remove", QJsonArray{printRowId});
            atLaboratory.remove(printRowId);
            // What the laboratory no longer holds is not told as still there; a row the
            // customer still has is told as gone from the laboratory.
            if (!removed.removeAll(printName))
                labRemoved << printName;
            // Told as gone from the laboratory, whatever the customer did to its copies.
            quantities.clear();
        } else if (labChange == QLatin1String("file row removed")) {
            edit.insert("remove", QJsonArray{fileRowId});
            atLaboratory.remove(fileRowId);
            labRemoved << fileName;
        } else if (labChange == QLatin1String("quantity changed")) {
            edit.insert("quantita", QJsonObject{{printRowId, 5}});
            // A difference the staff made alone is told too.
            if (quantities.isEmpty())
                quantities << QStringLiteral("%1: 5 -> %2").arg(printName).arg(onDisk.righeStampa.at(0).Qta);
        } else if (labChange == QLatin1String("every row removed")) {
            edit.insert("remove", "all");
            atLaboratory.clear();
        }
        QVERIFY2(lab.control(edit), qPrintable(lab.errorString()));
    }

    // Meanwhile the customer's latest order at the laboratory is another one, of this day: of
    // another file, a header without rows an older attempt left, an order of other products
    // only, or one with the header this order's record carried and no rows (this one, emptied?).
    QJsonObject otherOrder{{"username", QLatin1String(LabSimulator::DemoUser)}};
    int otherRows = 1;
    if (beside.isEmpty()) {
        otherOrder.insert("rows", QJsonArray{QJsonObject{{"tipo_riga", 1}, {"codice_articolo", "artfile"},
                                                         {"descrizione", "altro"}, {"prezzo", 0},
                                                         {"nome_file", "altro.bin"}, {"dimensione", 1000},
                                                         {"percorso", "ordini"}}});
    } else if (beside.startsWith(QLatin1String("other products"))) {
        otherOrder.insert("rows", QJsonArray{QJsonObject{{"tipo_riga", 0}, {"codice_articolo", "cornice"},
                                                         {"descrizione", "cornice 20x30"}, {"prezzo", 12}}});
        if (beside.contains(QLatin1String("earlier")))
            otherOrder.insert("data", ordine.Data.addSecs(-3 * 3600).toSecsSinceEpoch());
    } else if (beside == QLatin1String("emptied copy")) {
        otherOrder.insert("data", ordine.Data.toSecsSinceEpoch());
        otherOrder.insert("note", ordine.Note);
        otherOrder.insert("cliente_finale", ordine.ClienteFinale);
        otherRows = 0;
    } else {
        otherRows = 0;
    }
    const QString other = lab.seedOrder(otherOrder);
    QVERIFY2(!other.isEmpty(), qPrintable(lab.errorString()));

    if (!cannotAsk.isEmpty()) {
        if (cannotAsk == QLatin1String("connection"))
            QVERIFY(lab.stop());
        else
            QVERIFY(lab.injectFault(cannotAsk, QStringLiteral("Servizio non disponibile")));
        OrdineUpload queue;
        QSignalSpy error(&queue, &OrdineUpload::errorOccurred);
        queue.startUpload();
        QVERIFY(error.wait(60000));
        QTRY_VERIFY_WITH_TIMEOUT(!queue.processingUploads(), 60000);
        QVERIFY2(error.at(0).at(0).toString().contains(QStringLiteral("verificare")),
                 qPrintable(error.at(0).at(0).toString()));
        QVERIFY(!queue.orderSentThisRun());
        if (cannotAsk == QLatin1String("connection"))
            QVERIFY2(lab.start(), qPrintable(lab.errorString()));
        QVERIFY(lab.resetKnobs());
        // Never inserted blind: the order waits, as it was, for a run that can ask.
        QVERIFY(m_fixture->load(ordine.Uuid, onDisk));
        QVERIFY(!onDisk.Inviato && onDisk.WsId.isEmpty() && !onDisk.InserimentoIniziato.isNull());
        QCOMPARE(onDisk.InserimentoFileIds, marked);
        QCOMPARE(lab.counts().orders, 2);
    }

    if (labChange == QLatin1String("every row removed") || beside == QLatin1String("emptied copy")) {
        // Nothing at the laboratory names the order's files any more, and an order there names
        // none and carries the header this order's record sent: it may be this one. Held and
        // told, naming it, at every run, never inserted blind.
        const QString emptied = labChange.isEmpty() ? other : m_fixture->labState().orders.at(0).id;
        int emptiedNumber = 0;
        for (const EngineFixture::LabOrder &order : m_fixture->labState().orders) {
            if (order.id == emptied)
                emptiedNumber = order.numero;
        }
        QVERIFY(emptiedNumber > 0);
        for (int run = 0; run < 2; ++run) {
            OrdineUpload queue;
            QSignalSpy error(&queue, &OrdineUpload::errorOccurred);
            queue.startUpload();
            QVERIFY(error.wait(60000));
            QTRY_VERIFY_WITH_TIMEOUT(!queue.processingUploads(), 60000);
            const QString text = error.at(0).at(0).toString();
            QVERIFY2(text.contains(QStringLiteral("Impossibile verificare")), qPrintable(text));
            QVERIFY2(text.contains(QString::fromUtf8("l'ordine n° %1 del %2, cliente finale: %3")
                                       .arg(emptiedNumber)
                                       .arg(ordine.Data.toString(QStringLiteral("dd/MM/yyyy - hh:mm:ss")),
                                            ordine.ClienteFinale)),
                     qPrintable(text));
            // Told what was compared, and that alone: an older mark kept no copy of what was
            // sent, and is compared by the order's date alone.
            const bool olderMark = change == QLatin1String("older mark");
            const QString compared = olderMark ? QStringLiteral("senza più file né stampe, con la data di questo:")
                                               : QStringLiteral("senza più file né stampe, con la data, le note e il "
                                                                "cliente finale di questo:");
            QVERIFY2(text.contains(compared), qPrintable(text));
            QVERIFY2(text.contains(QStringLiteral("\"Inviati\"")), qPrintable(text));
            QVERIFY2(text.contains(QStringLiteral("Se hai verificato che il laboratorio non lo ha, annullane l'invio "
                                                  "in \"I tuoi ordini\", pagina \"In coda\" (\"Annulla\" "
                                                  "sull'ordine): l'ordine passa nella pagina \"Da Inviare\", dove "
                                                  "potrai inviarlo di nuovo.")),
                     qPrintable(text));
            QVERIFY(!queue.orderSentThisRun());
        }
        QCOMPARE(lab.requests(QStringLiteral("inserisciOrdine")).size(), 1);
        QCOMPARE(lab.counts().orders, stored ? 2 : 1);
        QVERIFY(m_fixture->load(ordine.Uuid, onDisk));
        QVERIFY(!onDisk.Inviato && onDisk.WsId.isEmpty() && !onDisk.InserimentoIniziato.isNull());
        QCOMPARE(onDisk.InserimentoFileIds, marked);
        return;
    }

    OrdineUpload queue;
    QSignalSpy finished(&queue, &OrdineUpload::finishedProcessingQueue);
    QSignalSpy error(&queue, &OrdineUpload::errorOccurred);
    QSignalSpy notSent(&queue, &OrdineUpload::changesNotSent);
    QSignalSpy settled(&queue, &OrdineUpload::markedOrderSettled);
    queue.startUpload();
    QVERIFY(finished.wait(60000));
    QTRY_VERIFY_WITH_TIMEOUT(!queue.processingUploads(), 60000);
    QCOMPARE(error.count(), 0);
    QVERIFY(queue.orderSentThisRun());
    QVERIFY(queue.wasSent(ordine.Uuid));
    QVERIFY(!m_fixture->orderFileExists(ordine.Uuid));
    // Inserted again only when the laboratory had not stored it; the other order is untouched.
    const EngineFixture::LabState labState = m_fixture->labState();
    QCOMPARE(labState.orders.size(), 2);
    int ours = 0;
    for (const EngineFixture::LabOrder &order : labState.orders) {
        QSet<QString> named;
        for (const EngineFixture::LabRow &row : order.rows)
            named.insert(row.idFile);
        if (order.id == other) {
            QCOMPARE(order.rows.size(), otherRows);
            QVERIFY(!named.intersects(ownFiles));
            continue;
        }
        ++ours;
        QCOMPARE(order.note, note);
        SentOrders::Entry entry;
        QVERIFY(SentOrders::find(ordine.Uuid, &entry));
        QCOMPARE(entry.wsId, order.id);
        if (stored) {
            // The laboratory's order as first sent (and as its staff left it); the customer
            // told once, with its number, of what did not reach it.
            QCOMPARE(named, atLaboratory);
            QCOMPARE(order.clienteFinale, ordine.ClienteFinale);
            const bool toldNothing = added.isEmpty() && removed.isEmpty() && labRemoved.isEmpty() && quantities.isEmpty()
                                     && change != QLatin1String("note and end customer");
            if (toldNothing) {
                QCOMPARE(notSent.count(), 0);
                // What came of it reported once: found at the laboratory, with its number.
                QCOMPARE(settled.count(), 1);
                QCOMPARE(settled.at(0).at(0).toString(), ordine.Uuid);
                QCOMPARE(settled.at(0).at(1).toBool(), true);
                QCOMPARE(settled.at(0).at(2).toInt(), order.numero);
                QVERIFY2(settled.at(0).at(3).toString().startsWith(
                             QStringLiteral("ordine del %1").arg(ordine.Data.toString(QStringLiteral("dd/MM/yyyy - hh:mm:ss")))),
                         qPrintable(settled.at(0).at(3).toString()));
            } else {
                // The differences' report says it was found: not reported twice.
                QCOMPARE(settled.count(), 0);
                QCOMPARE(notSent.count(), 1);
                QCOMPARE(notSent.at(0).at(0).toString(), ordine.Uuid);
                QCOMPARE(notSent.at(0).at(1).toString(), QString::number(order.numero));
                const UnsentChanges told = notSent.at(0).at(2).value<UnsentChanges>();
                QCOMPARE(told.added, added);
                QCOMPARE(told.removed, removed);
                QCOMPARE(told.labRemoved, labRemoved);
                QStringList toldQuantities;
                for (const UnsentChanges::Quantity &q : told.quantities)
                    toldQuantities << QStringLiteral("%1: %2 -> %3").arg(q.name).arg(q.sent).arg(q.now);
                QCOMPARE(toldQuantities, quantities);
                // The quantity sent is known only where the mark kept what was sent: an older
                // one says nothing of who changed it.
                for (const UnsentChanges::Quantity &q : told.quantities)
                    QCOMPARE(q.asSent, change.endsWith(QLatin1String("older mark")) ? 0 : sentQuantity);
                const bool noteChanged = change == QLatin1String("note and end customer");
                QCOMPARE(told.noteChanged, noteChanged);
                QCOMPARE(told.clienteFinaleChanged, noteChanged);
                if (noteChanged) {
                    QCOMPARE(told.noteSent, QStringLiteral("risposta persa"));
                    QCOMPARE(told.note, QStringLiteral("URGENTE: stampa opaca"));
                    QCOMPARE(told.clienteFinaleSent, ordine.ClienteFinale);
                    QCOMPARE(told.clienteFinale, QStringLiteral("Sposi Bianchi - spedire a Torino"));
                }
                // The rows added wait in a new saved order, not sent: the customer sends it.
                QCOMPARE(told.newOrderUuid.isEmpty(), added.isEmpty());
                if (!added.isEmpty()) {
                    QCOMPARE(told.newOrderUuid, OrdineUploadThread::addedRowsOrderUuid(ordine.Uuid, order.id));
                    OrdiniLocal::OrdineLocal kept;
                    QVERIFY(m_fixture->load(told.newOrderUuid, kept));
                    QVERIFY(!kept.Attivo && !kept.Inviato && kept.WsId.isEmpty());
                    QVERIFY(kept.InserimentoIniziato.isNull() && kept.InserimentoFileIds.isEmpty());
                    QStringList keptRows;
                    for (const auto &riga : kept.righeFile) {
                        QVERIFY(!riga.Inviata && riga.WsFileId.isEmpty());
                        keptRows << QFileInfo(riga.FilePath).fileName();
                    }
                    for (const auto &riga : kept.righeStampa) {
                        QVERIFY(!riga.Inviata && riga.WsFileId.isEmpty());
                        keptRows << QFileInfo(riga.FilePath).fileName();
                    }
                    QCOMPARE(keptRows, added);
                    QVERIFY(!queue.wasSent(told.newOrderUuid));
                }
            }
            QCOMPARE(m_fixture->orderFiles().size(), added.isEmpty() ? 0 : 1);
        } else {
            // Never stored: the order as it stands now goes out, once.
            QCOMPARE(order.rows.size(), expectedRows);
            QCOMPARE(named.intersects(ownFiles), change != QLatin1String("every file replaced"));
            QCOMPARE(notSent.count(), 0);
            QCOMPARE(m_fixture->orderFiles().size(), 0);
            // Reported as not found at the laboratory and sent now, with its number.
            QCOMPARE(settled.count(), 1);
            QCOMPARE(settled.at(0).at(1).toBool(), false);
            QCOMPARE(settled.at(0).at(2).toInt(), order.numero);
        }
    }
    QCOMPARE(ours, 1);
    if (stored)
        QCOMPARE(labState.files.size(), 3);
}

void TestUploadSend::recordCallThatNeverReachedTheLaboratory_data()
{
    // An earlier run's answer was lost before the laboratory stored the order: this run looks
    // for it, does not find it, and inserts it.
    QTest::addColumn<bool>("markedBefore");
    QTest::addColumn<QString>("lastCall"); // the run's last call before the order record
    QTest::newRow("a new order") << false << "inserisciFile";
    QTest::newRow("an order whose earlier answer was lost") << true << "ottieniStampa";
}

// The laboratory's port closes before the order record's call: the connection is refused and
// nothing of the call reached the laboratory. Told as what it is, never as an answer that may
// have been lost; the order file keeps no mark of the insertion, and the next run sends the
// order at once, once, without looking for it first.
void TestUploadSend::recordCallThatNeverReachedTheLaboratory()
{
    QFETCH(bool, markedBefore);
    QFETCH(QString, lastCall);
    LabSimulator &lab = m_fixture->lab();
    const OrdiniLocal::OrdineLocal ordine = savedOrder(QStringLiteral("porta chiusa"), 1, 1, 31);
    if (markedBefore) {
        QVERIFY(lab.control(QJsonObject{{"action", "dropAnswer"}, {"operation", "inserisciOrdine"}, {"after", false}}));
        QueueRun lost;
        QVERIFY(lost.toAnError());
        OrdiniLocal::OrdineLocal marked;
        QVERIFY(m_fixture->load(ordine.Uuid, marked));
        QVERIFY(lost.queue.tellsLostAnswer(marked));
    }
    QVERIFY(lab.control(QJsonObject{{"action", "closePort"}, {"operation", lastCall}, {"skip", markedBefore ? 0 : 1}}));
    {
        QueueRun run;
        QSignalSpy lost(&run.queue, &OrdineUpload::answerLost);
        QSignalSpy markChanged(&run.queue, &OrdineUpload::insertionMarkChanged);
        QVERIFY(run.toAnError());
        const QString text = run.firstError();
        QVERIFY2(text.startsWith(QStringLiteral("Impossibile contattare il laboratorio per registrare l'ordine: il "
                                                "server ha rifiutato la connessione.")),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("La registrazione non è arrivata al laboratorio: l'ordine resta in coda")),
                 qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("potrebbe")), qPrintable(text));
        QCOMPARE(lost.count(), 0);
        OrdiniLocal::OrdineLocal onDisk;
        QVERIFY(m_fixture->load(ordine.Uuid, onDisk));
        QVERIFY(onDisk.InserimentoIniziato.isNull());
        QVERIFY(onDisk.InserimentoFileIds.isEmpty());
        QVERIFY(!onDisk.Inviato && onDisk.WsId.isEmpty());
        QCOMPARE(m_fixture->sentRows(ordine.Uuid), 2);
        // The order still queued says nothing of a mark any more, whatever it bore before.
        QCOMPARE(run.queue.queueSize(), 1);
        QCOMPARE(int(run.queue.markTold(run.queue.items().constFirst())), int(OrdineUpload::MarkTold::None));
        QCOMPARE(markChanged.count(), markedBefore ? 1 : 0);
    }
    QVERIFY2(lab.restart(), qPrintable(lab.errorString()));
    QVERIFY(lab.clearRequests());
    {
        QueueRun run;
        QSignalSpy settled(&run.queue, &OrdineUpload::markedOrderSettled);
        QVERIFY(run.toItsEnd());
        QCOMPARE(run.error.count(), 0);
        QCOMPARE(settled.count(), 0);
        QVERIFY(run.queue.wasSent(ordine.Uuid));
    }
    // Sent at once, its rows not uploaded again.
    QCOMPARE(lab.requests(QStringLiteral("listaOrdiniIntestazione")).size(), 0);
    QCOMPARE(lab.requests(QStringLiteral("inserisciFile")).size(), 0);
    QCOMPARE(lab.requests(QStringLiteral("inserisciOrdine")).size(), 1);
    const EngineFixture::LabState state = m_fixture->labState();
    QCOMPARE(state.orders.size(), 1);
    QCOMPARE(state.orders.constFirst().rows.size(), 2);
    QCOMPARE(m_fixture->checkNoDuplicateOrOrphan(), QString());
}

// The laboratory stores the order and answers its record with a success that carries nothing:
// no refusal, an answer lost. The next run finds the order and sends nothing again; the record
// keeps the time the laboratory took it, when its insertion began, and says it so.
void TestUploadSend::emptySuccessOfTheOrderRecordIsALostAnswer()
{
    LabSimulator &lab = m_fixture->lab();
    const OrdiniLocal::OrdineLocal ordine = savedOrder(QStringLiteral("risposta vuota"), 1, 1, 32);
    QVERIFY(lab.control(QJsonObject{{"action", "emptyAnswer"}, {"operation", "inserisciOrdine"}}));
    OrdiniLocal::OrdineLocal onDisk;
    {
        QueueRun run;
        QSignalSpy lost(&run.queue, &OrdineUpload::answerLost);
        QVERIFY(run.toAnError());
        QVERIFY2(run.firstError().contains(QStringLiteral("potrebbe aver ricevuto l'ordine")), qPrintable(run.firstError()));
        QCOMPARE(lost.count(), 1);
        QVERIFY(m_fixture->load(ordine.Uuid, onDisk));
        QVERIFY(!onDisk.InserimentoIniziato.isNull());
        QVERIFY(!OrdineFile::insertionRefused(onDisk));
        QVERIFY(run.queue.tellsLostAnswer(onDisk));
    }
    QCOMPARE(lab.counts().orders, 1);
    // The first run was minutes before this one.
    onDisk.InserimentoIniziato = onDisk.InserimentoIniziato.addSecs(-420);
    QVERIFY(m_fixture->save(onDisk));
    {
        QueueRun run;
        QSignalSpy settled(&run.queue, &OrdineUpload::markedOrderSettled);
        QVERIFY(run.toItsEnd());
        QCOMPARE(settled.count(), 1);
        QVERIFY(settled.at(0).at(1).toBool());
        QVERIFY(!settled.at(0).at(4).toBool());
        SentOrders::Entry entry;
        QVERIFY(run.queue.wasSent(ordine.Uuid, &entry));
        QCOMPARE(entry.sentAt, onDisk.InserimentoIniziato);
        QVERIFY(entry.timeOfSend);
        const QDateTime at = onDisk.InserimentoIniziato;
        QVERIFY2(SentOrders::sentText(entry).startsWith(
                     QStringLiteral("già inviato il %1 alle %2")
                         .arg(at.toString(QStringLiteral("dd/MM/yyyy")), at.toString(QStringLiteral("HH:mm")))),
                 qPrintable(SentOrders::sentText(entry)));
    }
    QCOMPARE(lab.counts().orders, 1);
    QCOMPARE(lab.requests(QStringLiteral("inserisciOrdine")).size(), 1);
}

// After a lost answer the customer adds a photo; the laboratory holds the order as first sent.
// When the new order that should keep the photo cannot be written, the customer is told and the
// order stays as it is, its file and mark with it; the next run saves the photo and ends the
// order as sent, once.
void TestUploadSend::loseTheAnswerThenAddAPhoto(const OrdiniLocal::OrdineLocal &ordine, int seed,
                                                const QString &clienteFinale, OrdiniLocal::OrdineLocal *onDisk)
{
    QVERIFY(m_fixture->lab().control(
        QJsonObject{{"action", "dropAnswer"}, {"operation", "inserisciOrdine"}, {"after", true}}));
    {
        OrdineUpload queue;
        QSignalSpy error(&queue, &OrdineUpload::errorOccurred);
        queue.startUpload();
        QVERIFY(error.wait(60000));
        QTRY_VERIFY_WITH_TIMEOUT(!queue.processingUploads(), 60000);
    }
    QVERIFY(m_fixture->load(ordine.Uuid, *onDisk));
    OrdiniLocal::OrdineLocal edited = *onDisk;
    if (!clienteFinale.isEmpty())
        edited.ClienteFinale = clienteFinale;
    edited.righeStampa << EngineFixture::printRow(m_fixture->photo(QStringLiteral("aggiunta.jpg"), QSize(1200, 1600), seed));
    EditedOrderWriter writer;
    QSignalSpy written(&writer, &EditedOrderWriter::finished);
    QVERIFY(writer.write(edited, true));
    QVERIFY(written.wait(30000));
    QCOMPARE(written.at(0).at(0).value<EditedOrderWriter::Outcome>(), EditedOrderWriter::Saved);
}

void TestUploadSend::markAsAnEarlierVersion(const QString &uuid)
{
    OrdiniLocal::OrdineLocal marked;
    QVERIFY(m_fixture->load(uuid, marked));
    QVERIFY(!marked.InserimentoIniziato.isNull());
    marked.InserimentoRegistro.clear();
    QVERIFY(m_fixture->save(marked));
}

void TestUploadSend::rowsAddedAfterALostAnswerAreNeverDropped()
{
    LabSimulator &lab = m_fixture->lab();
    const OrdiniLocal::OrdineLocal ordine = savedOrder(QStringLiteral("foto aggiunta"), 1, 0, 24);
    OrdiniLocal::OrdineLocal onDisk;
    loseTheAnswerThenAddAPhoto(ordine, 80, QString(), &onDisk);
    if (QTest::currentTestFailed())
        return;
    const EngineFixture::LabState before = m_fixture->labState();
    QCOMPARE(before.orders.size(), 1);
    const QString newUuid = OrdineUploadThread::addedRowsOrderUuid(ordine.Uuid, before.orders.at(0).id);
    // Where the new order's file goes, a folder: the write fails.
    const QString blocked = OrdineFile::path(KorvexGlobals::ordersQueuePath(), newUuid);
    QVERIFY(QDir().mkpath(blocked));
    {
        OrdineUpload queue;
        QSignalSpy error(&queue, &OrdineUpload::errorOccurred);
        QSignalSpy notSent(&queue, &OrdineUpload::changesNotSent);
        queue.startUpload();
        QVERIFY(error.wait(60000));
        QTRY_VERIFY_WITH_TIMEOUT(!queue.processingUploads(), 60000);
        const QString text = error.at(0).at(0).toString();
        QVERIFY2(text.contains(QStringLiteral("non si possono salvare come nuovo ordine")), qPrintable(text));
        QVERIFY2(text.contains(QString::number(before.orders.at(0).numero)), qPrintable(text));
        QVERIFY(!queue.orderSentThisRun());
        QCOMPARE(notSent.count(), 0);
    }
    QVERIFY(m_fixture->load(ordine.Uuid, onDisk));
    QVERIFY(!onDisk.Inviato && !onDisk.InserimentoIniziato.isNull());
    QCOMPARE(onDisk.righeStampa.size(), 2);
    QVERIFY(!SentOrders::find(ordine.Uuid, nullptr));

    QVERIFY(QDir(blocked).removeRecursively());
    OrdineUpload queue;
    QSignalSpy finished(&queue, &OrdineUpload::finishedProcessingQueue);
    QSignalSpy notSent(&queue, &OrdineUpload::changesNotSent);
    queue.startUpload();
    QVERIFY(finished.wait(60000));
    QTRY_VERIFY_WITH_TIMEOUT(!queue.processingUploads(), 60000);
    QVERIFY(queue.wasSent(ordine.Uuid));
    QCOMPARE(notSent.count(), 1);
    QCOMPARE(notSent.at(0).at(2).value<UnsentChanges>().newOrderUuid, newUuid);
    QVERIFY(!m_fixture->orderFileExists(ordine.Uuid));
    OrdiniLocal::OrdineLocal kept;
    QVERIFY(m_fixture->load(newUuid, kept));
    QCOMPARE(kept.righeStampa.size(), 1);
    QCOMPARE(QFileInfo(kept.righeStampa.at(0).FilePath).fileName(), QStringLiteral("aggiunta.jpg"));
    QCOMPARE(lab.counts().orders, 1);
}

void TestUploadSend::rowsAddedAfterALostAnswerAreSplitOffOnce_data()
{
    // What the record of sent orders holds when the copy comes back under the order's name;
    // "rebuilt before": rebuilt at a start before the order was sent, it has seen every order
    // since.
    QTest::addColumn<QString>("record");
    // What this computer's clock showed, in milliseconds from the test's start, at the insertion
    // and at the rebuild.
    QTest::addColumn<qint64>("insertedAt");
    QTest::addColumn<qint64>("rebuiltAt");
    // The mark keeps the record's token (as this version writes it), or not (an earlier one).
    QTest::addColumn<bool>("noted");
    const qint64 minute = 60 * 1000;
    const qint64 days = 2 * 24 * 60 * minute;
    QTest::newRow("the record rebuilt") << "rebuilt" << qint64(0) << minute << true;
    QTest::newRow("the record rebuilt, its clock two days behind") << "rebuilt" << qint64(0) << -days << true;
    QTest::newRow("the record rebuilt, the insertion's clock two days ahead") << "rebuilt" << days << minute << true;
    QTest::newRow("the record holds the split-off order alone") << "split-off order alone" << qint64(0) << qint64(0)
                                                                << true;
    QTest::newRow("the record rebuilt before the order began") << "rebuilt before" << qint64(0) << -minute << true;
    QTest::newRow("the record rebuilt in the insertion's own second")
        << "rebuilt before" << qint64(500) << qint64(0) << true;
    QTest::newRow("the record rebuilt in the insertion's own second, a mark of an earlier version")
        << "rebuilt before" << qint64(500) << qint64(0) << false;
    // Rebuilt before the order began, it is replaced afterwards by one that looks whole.
    QTest::newRow("the record rebuilt before the order began, then deleted by hand")
        << "rebuilt before, deleted" << qint64(0) << -minute << true;
    QTest::newRow("the record rebuilt before the order began, then restored from a copy made before")
        << "rebuilt before, restored" << qint64(0) << -minute << true;
    // Never rebuilt, it is replaced afterwards: deleted by hand and begun anew, or restored from
    // a copy made before the order was sent.
    QTest::newRow("the record deleted by hand") << "deleted" << qint64(0) << qint64(0) << true;
    QTest::newRow("the record restored from a copy made before") << "restored" << qint64(0) << qint64(0) << true;
}

// After a lost answer the customer adds a photo and a copy of the order file is left beside.
// The next run finds the order and saves the photo as a new order, which the customer sends.
// Later the record of sent orders no longer knows the first order, and the customer renames
// the copy (described by what was sent, as "Inviati" shows it) to send it: the run that finds
// the order again never saves the photo as an order a plain send sends; it is sent once.
void TestUploadSend::rowsAddedAfterALostAnswerAreSplitOffOnce()
{
    QFETCH(QString, record);
    QFETCH(qint64, insertedAt);
    QFETCH(qint64, rebuiltAt);
    QFETCH(bool, noted);
    LabSimulator &lab = m_fixture->lab();
    const QDateTime start = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch()).addMSecs(300);
    const auto clockShown = qScopeGuard([] { LocalClock::setShown(QDateTime()); });
    const QDateTime rebuildShows = start.addMSecs(rebuiltAt);
    // The record replaced after the split-off order went: deleted by hand, or restored from a
    // copy of it as it was before the order was sent (and before the rebuild, if any).
    const bool replaced = record.endsWith(QLatin1String("deleted")) || record.endsWith(QLatin1String("restored"));
    // The split-off rows may have gone: held, never saved under a name that a plain send sends.
    const bool holds = record == QLatin1String("rebuilt") || replaced;
    QTemporaryDir recordCopy;
    QVERIFY(recordCopy.isValid());
    QVERIFY(SentOrders::read().known());
    QVERIFY(QFile::copy(SentOrders::path(), recordCopy.filePath(QStringLiteral("sent_orders.s3db"))));
    if (record.startsWith(QLatin1String("rebuilt before")))
        QVERIFY(rebuildSentOrdersRecord("non un registro\n", rebuildShows));
    const OrdiniLocal::OrdineLocal ordine = savedOrder(QStringLiteral("righe separate"), 1, 0, 26);
    const QString folder = KorvexGlobals::ordersQueuePath();
    OrdiniLocal::OrdineLocal onDisk;
    LocalClock::setShown(start.addMSecs(insertedAt));
    loseTheAnswerThenAddAPhoto(ordine, 81, QStringLiteral("Anna Neri"), &onDisk);
    LocalClock::setShown(QDateTime());
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(onDisk.InserimentoIniziato, QDateTime::fromSecsSinceEpoch(start.addMSecs(insertedAt).toSecsSinceEpoch()));
    QVERIFY(!onDisk.InserimentoRegistro.isEmpty());
    if (!noted)
        markAsAnEarlierVersion(ordine.Uuid);
    const QString sentName = QFileInfo(onDisk.righeStampa.at(0).FilePath).fileName();
    const QString copy = folder + QLatin1Char('/') + ordine.Uuid + QStringLiteral(" - Copia.kv2");
    QVERIFY(QFile::copy(OrdineFile::path(folder, ordine.Uuid), copy));
    // A second copy, kept out of the folder, for one more run later.
    QTemporaryDir aside;
    QVERIFY(aside.isValid());
    const QString secondCopy = aside.filePath(QStringLiteral("copia.kv2"));
    QVERIFY(QFile::copy(OrdineFile::path(folder, ordine.Uuid), secondCopy));

    // Found at the laboratory: the photo saved as a new order, which names where it comes from.
    QString splitOff;
    int firstNumber = 0;
    {
        QueueRun run;
        QVERIFY(run.toItsEnd());
        QCOMPARE(run.notSent.count(), 1);
        const UnsentChanges told = run.unsent(0);
        QCOMPARE(told.addedState, UnsentChanges::Added::Saved);
        QCOMPARE(told.added, QStringList{QStringLiteral("aggiunta.jpg")});
        splitOff = told.newOrderUuid;
        firstNumber = run.notSent.at(0).at(1).toString().toInt();
    }
    QVERIFY(firstNumber > 0);
    OrdiniLocal::OrdineLocal added;
    QVERIFY(m_fixture->load(splitOff, added));
    const QString splitOffNote =
        QString::fromUtf8("File e stampe aggiunti all'ordine n° %1 dopo il suo invio - righe separate").arg(firstNumber);
    QCOMPARE(added.Note, splitOffNote);
    // Dated when the first order's insertion began: the rows cannot have gone before.
    QCOMPARE(added.Data, QDateTime::fromSecsSinceEpoch(onDisk.InserimentoIniziato.toSecsSinceEpoch()));
    QCOMPARE(added.AggiuntiANumero, firstNumber);
    added.Attivo = true;
    QVERIFY(m_fixture->save(added));
    {
        QueueRun run;
        QVERIFY(run.toItsEnd());
        QVERIFY(run.queue.wasSent(splitOff));
    }
    QCOMPARE(lab.counts().orders, 2);
    SentOrders::Entry splitOffEntry;
    QVERIFY(SentOrders::read().status(splitOff, &splitOffEntry) == SentOrders::Status::Sent);
    QVERIFY(splitOffEntry.number > 0);
    if (record == QLatin1String("rebuilt before")) {
        // Kept as a plain saved order, and sent once.
        QCOMPARE(lab.requests(QStringLiteral("inserisciOrdine")).size(), 2);
        QVERIFY(!QFileInfo::exists(folder + QLatin1Char('/') + splitOff + QStringLiteral(" - file aggiunti.kv2")));
        return;
    }

    // The record forgets the first order.
    if (record == QLatin1String("rebuilt")) {
        QVERIFY(rebuildSentOrdersRecord("questo non è un registro\n", rebuildShows));
        const SentOrders::Record rebuilt = SentOrders::read();
        // The copy is held, described by what was sent: the first end customer, one row.
        OrdiniLocal store;
        OrdiniLocal::OrdineLocal copied;
        QVERIFY(OrdineFile::read(copy, store, copied));
        const OrdersFolder::Met met = OrdersFolder::meet(copy, copied, rebuilt);
        QCOMPARE(met.kind, OrdersFolder::Kind::Held);
        QVERIFY2(met.reason.startsWith(QStringLiteral("ordine inviato del %1, cliente finale: %2, note: «righe separate», 1 riga (%3")
                                           .arg(ordine.Data.toString(QStringLiteral("dd/MM/yyyy - hh:mm:ss")),
                                                ordine.ClienteFinale, sentName)),
                 qPrintable(met.reason));
        QVERIFY2(!met.reason.contains(QStringLiteral("aggiunta.jpg")) && !met.reason.contains(QStringLiteral("Anna Neri")),
                 qPrintable(met.reason));
    } else if (replaced) {
        QVERIFY(QFile::remove(SentOrders::path()));
        if (record.endsWith(QLatin1String("restored")))
            QVERIFY(QFile::copy(recordCopy.filePath(QStringLiteral("sent_orders.s3db")), SentOrders::path()));
        QVERIFY(SentOrders::read().known());
    } else {
        QVERIFY(QFile::remove(SentOrders::path()));
        QString error;
        QVERIFY2(SentOrders::add(splitOffEntry, &error), qPrintable(error));
    }
    // The customer renames the copy to send it.
    QVERIFY(QFile::rename(copy, OrdineFile::path(folder, ordine.Uuid)));
    {
        QueueRun run;
        QVERIFY(run.toItsEnd());
        QCOMPARE(run.error.count(), 0);
        QCOMPARE(run.notSent.count(), 1);
        const UnsentChanges told = run.unsent(0);
        QCOMPARE(told.added, QStringList{QStringLiteral("aggiunta.jpg")});
        QVERIFY(told.newOrderUuid.isEmpty());
        if (holds) {
            // It may have gone: kept under a name the queue holds, and the customer told.
            QCOMPARE(told.addedState, UnsentChanges::Added::Held);
            QCOMPARE(told.addedText, splitOff + QStringLiteral(" - file aggiunti.kv2"));
        } else {
            QCOMPARE(told.addedState, UnsentChanges::Added::AlreadySent);
            QCOMPARE(told.addedText, SentOrders::sentText(splitOffEntry));
        }
    }
    QVERIFY(!m_fixture->orderFileExists(splitOff));
    const QString heldFile = folder + QLatin1Char('/') + splitOff + QStringLiteral(" - file aggiunti.kv2");
    QCOMPARE(QFileInfo::exists(heldFile), holds);
    // Whatever runs next sends nothing more: the photo is at the laboratory once.
    if (holds) {
        OrdiniLocal store;
        OrdiniLocal::OrdineLocal kept;
        QVERIFY(OrdineFile::read(heldFile, store, kept));
        QCOMPARE(kept.Uuid, splitOff);
        QCOMPARE(OrdersFolder::meet(heldFile, kept, SentOrders::read()).kind, OrdersFolder::Kind::Held);
    }
    {
        OrdineUpload queue;
        queue.loadQueue();
        QCOMPARE(queue.queueSize(), 0);
    }
    if (holds) {
        // Held as what it is: its own date and note, the first order's number, the days to
        // look at; and the laboratory, asked, finds it by its note.
        OrdiniLocal store;
        OrdiniLocal::OrdineLocal kept;
        QVERIFY(OrdineFile::read(heldFile, store, kept));
        QCOMPARE(kept.Data, added.Data);
        const QString reason = OrdersFolder::meet(heldFile, kept, SentOrders::read()).reason;
        for (const QString &piece :
             {QStringLiteral("ordine del %1").arg(added.Data.toString(QStringLiteral("dd/MM/yyyy - hh:mm:ss"))),
              QString::fromUtf8("note: «%1»").arg(splitOffNote),
              QString::fromUtf8("aggiunti all'ordine n° %1 del ").arg(firstNumber),
              QStringLiteral("dal %1 in poi").arg(added.Data.toString(QStringLiteral("dd/MM/yyyy")))})
            QVERIFY2(reason.contains(piece), qPrintable(piece + QStringLiteral("\n") + reason));
        // A record that looks whole says why it cannot tell.
        if (replaced)
            QVERIFY2(reason.contains(QStringLiteral("non è più quello che c'era quando il programma ha cominciato a "
                                                    "inviare l'ordine a cui sono stati aggiunti")),
                     qPrintable(reason));
        QVERIFY(LaboratoryCheck::canAsk(kept));
        const LaboratoryCheck::Result answer = LaboratoryCheck::ask(kept, KorvexGlobals::utente->username);
        QCOMPARE(int(answer.outcome), int(LaboratoryCheck::Outcome::Found));
        QCOMPARE(answer.numero, splitOffEntry.number);
    }
    if (record == QLatin1String("rebuilt")) {
        OrdiniLocal store;
        OrdiniLocal::OrdineLocal kept;

        // The record is damaged once more and the first order's file comes back while the held
        // file is still there: the rows stay held, in that one file, under the same date.
        QVERIFY(rebuildSentOrdersRecord("di nuovo non un registro\n", rebuildShows));
        QVERIFY(QFile::copy(secondCopy, OrdineFile::path(folder, ordine.Uuid)));
        QueueRun run;
        QVERIFY(run.toItsEnd());
        QCOMPARE(run.notSent.count(), 1);
        const UnsentChanges told = run.unsent(0);
        QCOMPARE(told.addedState, UnsentChanges::Added::Held);
        QCOMPARE(told.addedText, QFileInfo(heldFile).fileName());
        QCOMPARE(told.newOrderDate, added.Data);
        QVERIFY(OrdineFile::read(heldFile, store, kept));
        QCOMPARE(kept.Data, added.Data);
        QCOMPARE(kept.Note, splitOffNote);
        QStringList filesOfIt;
        for (const QString &name : QDir(folder).entryList({QStringLiteral("*.kv2")}, QDir::Files)) {
            OrdiniLocal::OrdineLocal any;
            if (OrdineFile::read(QDir(folder).absoluteFilePath(name), store, any) && any.Uuid == splitOff)
                filesOfIt << name;
        }
        QCOMPARE(filesOfIt, QStringList{QFileInfo(heldFile).fileName()});
        QCOMPARE(OrdersFolder::meet(heldFile, kept, SentOrders::read()).kind, OrdersFolder::Kind::Held);
    }
    QCOMPARE(lab.counts().orders, 2);
    QCOMPARE(lab.requests(QStringLiteral("inserisciOrdine")).size(), 2);
}

void TestUploadSend::splitOffHeldWhileTheRecordWasBusyGoesOnceItCanSay_data()
{
    // The mark keeps the record's token (as this version writes it), or not (an earlier one).
    QTest::addColumn<bool>("noted");
    QTest::newRow("the mark with the record's token") << true;
    QTest::newRow("a mark of an earlier version") << false;
}

// The record, rebuilt at a start before the order was sent, is held by another program when
// the next run finds the order and the photo added since: the photo is held. Once the record
// can be read, the file is met by the same rule as when it was made: the record has seen every
// order sent since the insertion, so the file takes its own name and is sent, once.
void TestUploadSend::splitOffHeldWhileTheRecordWasBusyGoesOnceItCanSay()
{
    QFETCH(bool, noted);
    LabSimulator &lab = m_fixture->lab();
    QVERIFY(SentOrders::read().known());
    QVERIFY(rebuildSentOrdersRecord("non un registro\n"));
    const OrdiniLocal::OrdineLocal ordine = savedOrder(QStringLiteral("registro occupato"), 1, 0, 27);
    OrdiniLocal::OrdineLocal onDisk;
    loseTheAnswerThenAddAPhoto(ordine, 82, QString(), &onDisk);
    if (QTest::currentTestFailed())
        return;
    if (!noted)
        markAsAnEarlierVersion(ordine.Uuid);
    const QString folder = KorvexGlobals::ordersQueuePath();
    QString heldFile;
    {
        HeldRecord busy(SentOrders::path(), "EXCLUSIVE");
        QVERIFY(busy.isHeld());
        QueueRun run;
        QVERIFY(run.toItsEnd());
        QCOMPARE(run.notSent.count(), 1);
        const UnsentChanges told = run.unsent(0);
        // Told as held until the record can be read, not for good.
        QCOMPARE(told.addedState, UnsentChanges::Added::HeldUntilReadable);
        heldFile = QDir(folder).absoluteFilePath(told.addedText);
    }
    QCOMPARE(lab.counts().orders, 1);
    OrdiniLocal store;
    OrdiniLocal::OrdineLocal kept;
    QVERIFY(OrdineFile::read(heldFile, store, kept));
    QVERIFY(!kept.AggiuntiA.isEmpty());
    QCOMPARE(kept.AggiuntiRegistro.isEmpty(), !noted);

    // A later load, the record free again: the file takes its own name, a saved order.
    const SentOrders::Record record = SentOrders::read();
    QVERIFY(record.rebuilt);
    QCOMPARE(record.status(kept.Uuid), SentOrders::Status::Unknown);
    const OrdersFolder::Met met = OrdersFolder::meet(heldFile, kept, record);
    QCOMPARE(met.kind, OrdersFolder::Kind::Own);
    QCOMPARE(met.path, OrdineFile::path(folder, kept.Uuid));
    QVERIFY(!QFileInfo::exists(heldFile));

    // The customer sends it: the photo reaches the laboratory once.
    QVERIFY(m_fixture->load(kept.Uuid, kept));
    kept.Attivo = true;
    QVERIFY(m_fixture->save(kept));
    {
        QueueRun run;
        QVERIFY(run.toItsEnd());
        QVERIFY(run.queue.wasSent(kept.Uuid));
        QCOMPARE(run.error.count(), 0);
    }
    QCOMPARE(lab.counts().orders, 2);
    QCOMPARE(lab.requests(QStringLiteral("inserisciOrdine")).size(), 2);
    QVERIFY(m_fixture->orderFiles().isEmpty());
}

// An order file of an older version whose mark of a lost insertion carries no file records,
// and whose rows the customer has all replaced since: the laboratory's copy cannot be looked
// for, so nothing is sent; the order stays queued as it is and the customer is told why.
void TestUploadSend::insertionMarkNamingNoRecordIsHeld()
{
    OrdiniLocal::OrdineLocal ordine = savedOrder(QStringLiteral("segno vecchio"), 1, 1, 23);
    const QDateTime begun = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 600);
    ordine.InserimentoIniziato = begun;
    QVERIFY(m_fixture->save(ordine));

    OrdineUpload queue;
    QSignalSpy error(&queue, &OrdineUpload::errorOccurred);
    queue.startUpload();
    QVERIFY(error.wait(60000));
    QTRY_VERIFY_WITH_TIMEOUT(!queue.processingUploads(), 60000);
    const QString text = error.at(0).at(0).toString();
    QVERIFY2(text.contains(QStringLiteral("Impossibile verificare")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("non indica più quali file erano stati registrati")), qPrintable(text));
    // Where the way out is, once the customer has checked.
    QVERIFY2(text.endsWith(QStringLiteral("Se hai verificato che il laboratorio non lo ha, annullane l'invio in "
                                          "\"I tuoi ordini\", pagina \"In coda\" (\"Annulla\" sull'ordine): "
                                          "l'ordine passa nella pagina \"Da Inviare\", dove potrai inviarlo di nuovo.")),
             qPrintable(text));
    QVERIFY(!queue.orderSentThisRun());
    LabSimulator &lab = m_fixture->lab();
    QCOMPARE(lab.requests(QStringLiteral("inserisciOrdine")).size(), 0);
    QCOMPARE(lab.counts().orders, 0);
    OrdiniLocal::OrdineLocal onDisk;
    QVERIFY(m_fixture->load(ordine.Uuid, onDisk));
    QCOMPARE(onDisk.InserimentoIniziato, begun);
    QVERIFY(!onDisk.Inviato && onDisk.WsId.isEmpty());
    QCOMPARE(m_fixture->sentRows(ordine.Uuid), 0);
}

void TestUploadSend::damagedRecordIsToldAndTheQueueGoesOn_data()
{
    // What is left of the record: nothing that can be read, or its orders without their index.
    QTest::addColumn<bool>("ordersReadable");
    QTest::newRow("not a database") << false;
    QTest::newRow("the index damaged") << true;
}

// An order sent earlier, whose copy made before it went is in the folder, and a new order;
// then the record is found damaged. The new order goes; the copy never does.
void TestUploadSend::damagedRecordIsToldAndTheQueueGoesOn()
{
    QFETCH(bool, ordersReadable);
    LabSimulator &lab = m_fixture->lab();
    const OrdiniLocal::OrdineLocal earlier = savedOrder(QStringLiteral("inviato prima"), 0, 1, 20);
    const QString earlierFile = OrdineFile::path(KorvexGlobals::ordersQueuePath(), earlier.Uuid);
    QFile earlierOwn(earlierFile);
    QVERIFY(earlierOwn.open(QIODevice::ReadOnly));
    const QByteArray earlierBytes = earlierOwn.readAll();
    earlierOwn.close();
    {
        OrdineUpload queue;
        QSignalSpy finished(&queue, &OrdineUpload::finishedProcessingQueue);
        queue.startUpload();
        QVERIFY(finished.wait(60000));
        QTRY_VERIFY_WITH_TIMEOUT(!queue.processingUploads(), 60000);
    }
    QCOMPARE(lab.counts().orders, 1);
    const QString copy = KorvexGlobals::ordersQueuePath() + QLatin1Char('/') + earlier.Uuid + QStringLiteral(" - Copia.kv2");
    QFile copyFile(copy);
    QVERIFY(copyFile.open(QIODevice::WriteOnly));
    QCOMPARE(copyFile.write(earlierBytes), qint64(earlierBytes.size()));
    copyFile.close();

    const OrdiniLocal::OrdineLocal ordine = savedOrder(QStringLiteral("registro rotto"), 0, 1, 21);
    if (ordersReadable) {
        QVERIFY(damageSentOrdersIndex(SentOrders::path()));
    } else {
        QVERIFY(overwriteSentOrdersRecord("questo non è un registro\n"));
    }
    const auto insertions = [&lab](const QString &note) {
        int count = 0;
        for (const QJsonValue &request : lab.requests(QStringLiteral("inserisciOrdine"))) {
            const QJsonObject order = request.toObject().value(QStringLiteral("OrdineRequest")).toObject();
            if (order.value(QStringLiteral("note")).toString() == note)
                ++count;
        }
        return count;
    };

    {
        OrdineUpload queue;
        QSignalSpy reset(&queue, &OrdineUpload::sentRecordReset);
        QSignalSpy held(&queue, &OrdineUpload::heldOrderFiles);
        QSignalSpy copies(&queue, &OrdineUpload::sentOrderCopies);
        QSignalSpy finished(&queue, &OrdineUpload::finishedProcessingQueue);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("registro degli ordini inviati non leggibile")));
        queue.startUpload();
        // Told at once, before anything is sent: the record is reset within the load.
        QCOMPARE(reset.count(), 1);
        QCOMPARE(queue.queueSize(), 1);
        QCOMPARE(queue.ordineAtIndex(0).Uuid, ordine.Uuid);
        QVERIFY(finished.wait(60000));
        QTRY_VERIFY_WITH_TIMEOUT(!queue.processingUploads(), 60000);
        QCOMPARE(reset.count(), 1);
        const QString text = reset.at(0).at(0).toString();
        // Both files by their names in the data folder, not by their whole paths.
        QVERIFY2(text.contains(QStringLiteral("<b>%1.danneggiato-").arg(QFileInfo(SentOrders::path()).fileName())),
                 qPrintable(text));
        QVERIFY2(!text.contains(QDir::toNativeSeparators(SentOrders::path())), qPrintable(text));
        // The copy: told as a copy of the order sent when the record still names it, else held
        // with the reason and what the customer may do.
        const QSignalSpy &tellings = ordersReadable ? copies : held;
        QVERIFY(!tellings.isEmpty());
        const QMap<QString, QString> told = tellings.first().at(0).value<QMap<QString, QString>>();
        QCOMPARE(told.keys(), QStringList{copy});
        if (ordersReadable) {
            QVERIFY2(told.value(copy).startsWith(QStringLiteral("già inviato il ")), qPrintable(told.value(copy)));
            QCOMPARE(held.count(), 0);
        } else {
            QVERIFY2(told.value(copy).contains(QStringLiteral("ricostruito")), qPrintable(told.value(copy)));
            // Decided from the program: no file is renamed by hand.
            QVERIFY2(told.value(copy).contains(QStringLiteral("\"Da Inviare\", fra gli \"Ordini trattenuti\"")),
                     qPrintable(told.value(copy)));
            QVERIFY2(!told.value(copy).contains(QStringLiteral("rinomina")), qPrintable(told.value(copy)));
            QCOMPARE(copies.count(), 0);
        }
    }
    // The new order went out, into the new record.
    QCOMPARE(lab.counts().orders, 2);
    QCOMPARE(insertions(QStringLiteral("registro rotto")), 1);
    QVERIFY(!m_fixture->orderFileExists(ordine.Uuid));
    SentOrders::Entry entry;
    QVERIFY(SentOrders::find(ordine.Uuid, &entry));
    QCOMPARE(entry.wsId, m_fixture->labState().orders.at(1).id);

    // Nor at a later start: the rebuilt record never passes for a whole one.
    {
        OrdineUpload queue;
        QSignalSpy reset(&queue, &OrdineUpload::sentRecordReset);
        queue.startUpload();
        QCOMPARE(queue.queueSize(), 0);
        QVERIFY(!queue.processingUploads());
        QCOMPARE(reset.count(), 0);
    }
    QCOMPARE(insertions(QStringLiteral("inviato prima")), 1);
    QCOMPARE(lab.counts().orders, 2);
    QCOMPARE(m_fixture->orderFiles(), QStringList{QFileInfo(copy).fileName()});
    QVERIFY(copyFile.open(QIODevice::ReadOnly));
    QCOMPARE(copyFile.readAll(), earlierBytes);
}

void TestUploadSend::recordThatCannotTakeTheOrderKeepsItsFile_data()
{
    // How another program holds the record while the order is sent and at the next start, and
    // the name of the copy (after the order's Uuid): listed before the order's file, or after.
    QTest::addColumn<QString>("lock");
    QTest::addColumn<QString>("copySuffix");
    QTest::newRow("read, not written") << "IMMEDIATE" << " - Copia.kv2";
    QTest::newRow("neither read nor written") << "EXCLUSIVE" << " - Copia.kv2";
    QTest::newRow("read, not written; the copy listed last") << "IMMEDIATE" << "_copia.kv2";
}

// The record cannot take the order sent: its file stays, marked sent, and a copy of it made
// before the send, put beside it, is not sent either; the first start that can write the
// record records the order and removes the file.
void TestUploadSend::recordThatCannotTakeTheOrderKeepsItsFile()
{
    QFETCH(QString, lock);
    QFETCH(QString, copySuffix);
    LabSimulator &lab = m_fixture->lab();
    const OrdiniLocal::OrdineLocal ordine = savedOrder(QStringLiteral("registro occupato"), 0, 1, 22);
    const QString own = OrdineFile::path(KorvexGlobals::ordersQueuePath(), ordine.Uuid);
    const QString copy = KorvexGlobals::ordersQueuePath() + QLatin1Char('/') + ordine.Uuid + copySuffix;
    QFile ownFile(own);
    QVERIFY(ownFile.open(QIODevice::ReadOnly));
    const QByteArray beforeSend = ownFile.readAll();
    ownFile.close();
    QVERIFY(SentOrders::read().known());

    const QString holderName = QStringLiteral("holder");
    QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), holderName);
    holder.setDatabaseName(SentOrders::path());
    QVERIFY(holder.open());
    QVERIFY(QSqlQuery(holder).exec(QStringLiteral("BEGIN %1").arg(lock)));
    QString wsId;
    QString reason;
    {
        OrdineUpload queue;
        QSignalSpy notRecorded(&queue, &OrdineUpload::sentOrderNotRecorded);
        QSignalSpy notRemoved(&queue, &OrdineUpload::orderFileNotRemoved);
        QSignalSpy finished(&queue, &OrdineUpload::finishedProcessingQueue);
        queue.startUpload();
        QVERIFY(finished.wait(60000));
        QTRY_VERIFY_WITH_TIMEOUT(!queue.processingUploads(), 60000);
        QCOMPARE(lab.counts().orders, 1);
        wsId = m_fixture->labState().orders.at(0).id;
        // Told once, with the file, the laboratory's number and the reason.
        QCOMPARE(notRecorded.count(), 1);
        QCOMPARE(notRecorded.at(0).at(0).toString(), ordine.Uuid);
        QCOMPARE(notRecorded.at(0).at(1).toString(), own);
        QCOMPARE(notRecorded.at(0).at(2).toInt(), m_fixture->labState().orders.at(0).numero);
        reason = notRecorded.at(0).at(3).toString();
        QVERIFY(!reason.isEmpty());
        QCOMPARE(notRemoved.count(), 0);
        QVERIFY(queue.wasSent(ordine.Uuid));
    }
    // The file stays, and says the laboratory has the order.
    OrdiniLocal::OrdineLocal onDisk;
    QVERIFY(m_fixture->load(ordine.Uuid, onDisk));
    QVERIFY(onDisk.Inviato);
    QCOMPARE(onDisk.WsId, wsId);
    QFile copyFile(copy);
    QVERIFY(copyFile.open(QIODevice::WriteOnly));
    QCOMPARE(copyFile.write(beforeSend), qint64(beforeSend.size()));
    copyFile.close();
    QStringList both{QFileInfo(copy).fileName(), QFileInfo(own).fileName()};
    both.sort(Qt::CaseInsensitive);

    // A restart while the record is still held sends nothing, tries the record again and tells
    // nothing more: the kept file remembers what it was told. Told again only for another
    // reason than the one told.
    for (const bool otherReasonTold : {false, true}) {
        if (otherReasonTold) {
            OrdiniLocal::OrdineLocal kept;
            QVERIFY(m_fixture->load(ordine.Uuid, kept));
            QCOMPARE(kept.NonRegistratoDetto, reason);
            kept.NonRegistratoDetto = QStringLiteral("disk I/O error");
            QVERIFY(OrdiniLocal().SaveXML(kept, KorvexGlobals::ordersQueuePath()));
        }
        OrdineUpload queue;
        QSignalSpy notRecorded(&queue, &OrdineUpload::sentOrderNotRecorded);
        queue.startUpload();
        QCOMPARE(queue.queueSize(), 0);
        QVERIFY(!queue.processingUploads());
        QCOMPARE(notRecorded.count(), otherReasonTold ? 1 : 0);
        if (otherReasonTold) {
            QCOMPARE(notRecorded.at(0).at(1).toString(), own);
            QCOMPARE(notRecorded.at(0).at(3).toString(), reason);
        }
    }
    QCOMPARE(lab.requests(QStringLiteral("inserisciOrdine")).size(), 1);
    QCOMPARE(m_fixture->orderFiles(), both);

    QVERIFY(QSqlQuery(holder).exec(QStringLiteral("ROLLBACK")));
    holder.close();
    holder = QSqlDatabase();
    QSqlDatabase::removeDatabase(holderName);

    // The first start that can write it records the order and removes its file; the copy is
    // then known for what it is, and told once.
    for (int start = 0; start < 2; ++start) {
        OrdineUpload queue;
        QSignalSpy notRecorded(&queue, &OrdineUpload::sentOrderNotRecorded);
        QSignalSpy copies(&queue, &OrdineUpload::sentOrderCopies);
        queue.startUpload();
        QCOMPARE(queue.queueSize(), 0);
        QVERIFY(!queue.processingUploads());
        QCOMPARE(notRecorded.count(), 0);
        QCOMPARE(copies.count(), start == 0 ? 1 : 0);
        if (start == 0) {
            const QMap<QString, QString> told = copies.at(0).at(0).value<QMap<QString, QString>>();
            QCOMPARE(told.keys(), QStringList{copy});
            QVERIFY2(told.value(copy).contains(QStringLiteral("(ordine n° %1 del laboratorio)")
                                                   .arg(m_fixture->labState().orders.at(0).numero)),
                     qPrintable(told.value(copy)));
        }
    }
    SentOrders::Entry entry;
    QVERIFY(SentOrders::find(ordine.Uuid, &entry));
    QCOMPARE(entry.wsId, wsId);
    QCOMPARE(entry.number, m_fixture->labState().orders.at(0).numero);
    QCOMPARE(m_fixture->orderFiles(), QStringList{QFileInfo(copy).fileName()});
    QCOMPARE(lab.requests(QStringLiteral("inserisciOrdine")).size(), 1);
    QCOMPARE(lab.counts().orders, 1);
}

// The record is damaged and its folder takes no new file: each use of the record in the run
// (the load, the record of the order sent, the next Start's load) meets the damage again,
// and the customer is told once.
void TestUploadSend::damagedRecordThatCannotBeReplacedIsToldOnceInARun()
{
    LabSimulator &lab = m_fixture->lab();
    const OrdiniLocal::OrdineLocal ordine = savedOrder(QStringLiteral("registro insostituibile"), 0, 1, 23);
    SentOrders::Entry earlier;
    earlier.uuid = QStringLiteral("{00000000-0000-4000-8000-0000000000e1}");
    earlier.wsId = QStringLiteral("O1");
    QString error;
    QVERIFY2(SentOrders::add(earlier, &error), qPrintable(error));
    QVERIFY(damageSentOrdersIndex(SentOrders::path()));
    {
        // The order file stays within a page; a new record does not.
        FileSizeLimit limit(rlim_t(4096));
        QVERIFY(limit.ok());
        OrdineUpload queue;
        QSignalSpy reset(&queue, &OrdineUpload::sentRecordReset);
        QSignalSpy notRecorded(&queue, &OrdineUpload::sentOrderNotRecorded);
        QSignalSpy finished(&queue, &OrdineUpload::finishedProcessingQueue);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("non leggibile .*non sostituito"),
                                                            QRegularExpression::DotMatchesEverythingOption));
        queue.startUpload();
        QCOMPARE(reset.count(), 1);
        QVERIFY(finished.wait(60000));
        QTRY_VERIFY_WITH_TIMEOUT(!queue.processingUploads(), 60000);
        queue.startUpload();
        QVERIFY(!queue.processingUploads());
        QCOMPARE(lab.counts().orders, 1);
        QCOMPARE(reset.count(), 1);
        const QString text = reset.at(0).at(0).toString();
        QVERIFY2(text.contains(QStringLiteral("non si può leggere (motivo: ")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("e non si può sostituire (motivo: ")), qPrintable(text));
        // The order went, and its file stays, marked sent, since the record cannot take it.
        QCOMPARE(notRecorded.count(), 1);
    }
    OrdiniLocal::OrdineLocal kept;
    QVERIFY(m_fixture->load(ordine.Uuid, kept));
    QVERIFY(kept.Inviato);
    QCOMPARE(lab.requests(QStringLiteral("inserisciOrdine")).size(), 1);
}

// While the record cannot say which orders went, a file under another name that carries the
// laboratory's id of its order (a copy made after the order was sent) is known without asking
// anyone: a copy of an order sent, never held for the customer to rename.
void TestUploadSend::heldFileCarryingTheLaboratorysIdIsACopyOfAnOrderSent()
{
    OrdiniLocal::OrdineLocal ordine = savedOrder(QStringLiteral("copia dopo l'invio"), 0, 1, 24);
    const OrdiniLocal::OrdineLocal unsent = savedOrder(QStringLiteral("mai inviato"), 0, 1, 25);
    const QString folder = KorvexGlobals::ordersQueuePath();
    const QString copy = folder + QStringLiteral("/copia dell'ordine inviato.kv2");
    const QString restored = folder + QStringLiteral("/ripristinato.kv2");
    ordine.WsId = QStringLiteral("O9");
    ordine.Numero = 9;
    ordine.Inviato = true;
    QVERIFY(m_fixture->save(ordine));
    QVERIFY(QFile::rename(OrdineFile::path(folder, ordine.Uuid), copy));
    QVERIFY(QFile::rename(OrdineFile::path(folder, unsent.Uuid), restored));
    QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
    {
        QString error;
        SentOrders::Entry other;
        other.uuid = QStringLiteral("{00000000-0000-4000-8000-0000000000e2}");
        QVERIFY2(SentOrders::add(other, &error), qPrintable(error));
        holder.setDatabaseName(SentOrders::path());
        QVERIFY(holder.open());
        QVERIFY(QSqlQuery(holder).exec(QStringLiteral("BEGIN EXCLUSIVE")));
    }
    {
        OrdineUpload queue;
        QSignalSpy held(&queue, &OrdineUpload::heldOrderFiles);
        QSignalSpy copies(&queue, &OrdineUpload::sentOrderCopies);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("non accessibile")));
        queue.loadQueue();
        QCOMPARE(queue.queueSize(), 0);
        QCOMPARE(copies.count(), 1);
        const QMap<QString, QString> copy1 = copies.at(0).at(0).value<QMap<QString, QString>>();
        QCOMPARE(copy1.keys(), QStringList{copy});
        QCOMPARE(copy1.value(copy), QStringLiteral("già ricevuto dal laboratorio (ordine n° 9)"));
        QCOMPARE(held.count(), 1);
        const QMap<QString, QString> held1 = held.at(0).at(0).value<QMap<QString, QString>>();
        QCOMPARE(held1.keys(), QStringList{restored});
    }
    QVERIFY(QSqlQuery(holder).exec(QStringLiteral("ROLLBACK")));
    holder.close();
    holder = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    QVERIFY(QFileInfo::exists(copy));
    QVERIFY(QFileInfo::exists(restored));
}

void TestUploadSend::numberOfAnOrderSentIsItsOwn_data()
{
    QTest::addColumn<QString>("listing"); // what becomes of the question for the number
    QTest::newRow("answered with another order") << "another order";
    QTest::newRow("held, the stop asked") << "held";
}

// The laboratory's answer to an order carries its id alone; the number is asked for after.
// A service that answers with another order gives no number, and a question that hangs ends
// with the stop, which never waits for it: the order is sent, named without its number.
void TestUploadSend::numberOfAnOrderSentIsItsOwn()
{
    QFETCH(QString, listing);
    LabSimulator &lab = m_fixture->lab();
    // An older order of the customer: the first a listing without its filter gives.
    const QString other = lab.seedOrder(QJsonObject{{"username", QLatin1String(LabSimulator::DemoUser)},
                                                    {"note", "un altro ordine"}});
    QVERIFY2(!other.isEmpty(), qPrintable(lab.errorString()));
    const OrdiniLocal::OrdineLocal ordine = savedOrder(QStringLiteral("numero"), 1, 0, 27);
    // Only the stop can end the held question here: no time-out runs out meanwhile.
    const QByteArray wsTimeout = qgetenv("KORVEX2_WS_TIMEOUT");
    const auto restore = qScopeGuard([&wsTimeout] {
        qputenv("KORVEX2_WS_TIMEOUT", wsTimeout);
        qunsetenv("KORVEX2_NUMBER_TIMEOUT");
    });
    if (listing == QLatin1String("held")) {
        qputenv("KORVEX2_WS_TIMEOUT", "900");
        qputenv("KORVEX2_NUMBER_TIMEOUT", "900");
        QVERIFY(lab.holdAnswer(QStringLiteral("listaOrdini"), 1));
    } else {
        QVERIFY(lab.control(QJsonObject{{"action", "ignoreFilter"}, {"operation", "listaOrdini"}, {"times", -1}}));
    }

    OrdineUpload queue;
    QSignalSpy error(&queue, &OrdineUpload::errorOccurred);
    queue.startUpload();
    if (listing == QLatin1String("held")) {
        QTRY_COMPARE_WITH_TIMEOUT(lab.heldCalls(QStringLiteral("listaOrdini")), 1, 60000);
        queue.terminateUpload();
        // The queue ends while the laboratory still holds the question.
        QTRY_VERIFY_WITH_TIMEOUT(!queue.processingUploads(), 60000);
        QCOMPARE(lab.heldCalls(QStringLiteral("listaOrdini")), 1);
        QVERIFY(lab.releaseHeld());
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!queue.processingUploads(), 60000);
        QVERIFY(lab.requests(QStringLiteral("listaOrdini")).size() >= 1);
    }
    QCOMPARE(error.count(), 0);
    SentOrders::Entry entry;
    QVERIFY(queue.wasSent(ordine.Uuid, &entry));
    QVERIFY(!m_fixture->orderFileExists(ordine.Uuid));
    const EngineFixture::LabState state = m_fixture->labState();
    QCOMPARE(state.orders.size(), 2);
    for (const EngineFixture::LabOrder &order : state.orders) {
        if (order.id != other)
            QCOMPARE(entry.wsId, order.id);
    }
    // Named without a number rather than with another order's.
    QCOMPARE(entry.number, 0);
}

QTEST_GUILESS_MAIN(TestUploadSend)
#include "tst_uploadsend.moc"
