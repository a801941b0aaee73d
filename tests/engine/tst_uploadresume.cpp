// Uploads to the laboratory's FTP server that were cut off, broken off by the server or
// answered with a lost reply: the next attempt or Start goes on from what the server holds,
// a refusal is told in the server's words, and no partial file is left where it is of no use.

#include <algorithm>
#include <memory>

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include "enginefixture.h"
#include "korvexglobals.h"
#include "labsimulator.h"
#include "ordineupload.h"
#include "printimagerenderer.h"

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QByteArray sha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

struct Received
{
    QString command;
    qint64 offset = 0;
    qint64 bytes = 0;
    bool complete = false;
};

// The uploads the laboratory's FTP server received of one file, oldest first.
QList<Received> uploadsOf(const LabSimulator &lab, const QString &path)
{
    QList<Received> uploads;
    for (const QJsonValue &value : lab.status().value(QStringLiteral("ftpUploads")).toArray()) {
        const QJsonObject o = value.toObject();
        if (o.value(QStringLiteral("upload")).toString() != path)
            continue;
        Received upload;
        upload.command = o.value(QStringLiteral("command")).toString();
        upload.offset = qint64(o.value(QStringLiteral("offset")).toDouble());
        upload.bytes = qint64(o.value(QStringLiteral("bytes")).toDouble());
        upload.complete = o.value(QStringLiteral("complete")).toBool();
        uploads << upload;
    }
    return uploads;
}

} // namespace

class TestUploadResume : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cutOffUploadGoesOnAtTheNextStart_data();
    void cutOffUploadGoesOnAtTheNextStart();
    void cutOffPrintIsReplacedAtTheNextStart_data();
    void cutOffPrintIsReplacedAtTheNextStart();
    void transferBrokenOffByTheServer_data();
    void transferBrokenOffByTheServer();
    void wholeFileWhoseReplyWasLostCountsAsSent();

private:
    // A saved order of one file row; the row's file.
    QString savedFileOrder(const QString &note, qint64 size, int seed, OrdiniLocal::OrdineLocal &ordine);
    // The row's file as the order file on disk names it.
    QString rowFileId(const QString &uuid) const;

    std::unique_ptr<EngineFixture> m_fixture;
};

void TestUploadResume::initTestCase()
{
    qRegisterMetaType<QList<QFileInfo>>("QList<QFileInfo>");
}

void TestUploadResume::init()
{
    m_fixture = std::make_unique<EngineFixture>();
    QVERIFY2(m_fixture->isValid(), qPrintable(m_fixture->errorString()));
    QVERIFY2(m_fixture->startLab(), qPrintable(m_fixture->errorString()));
}

void TestUploadResume::cleanup()
{
    m_fixture.reset();
}

QString TestUploadResume::savedFileOrder(const QString &note, qint64 size, int seed, OrdiniLocal::OrdineLocal &ordine)
{
    ordine = EngineFixture::order();
    ordine.Note = note;
    ordine.Data = QDateTime::currentDateTime();
    const QString path = m_fixture->bytesFile(QStringLiteral("%1.bin").arg(note), size, seed);
    ordine.righeFile << EngineFixture::fileRow(path);
    if (!m_fixture->save(ordine))
        qWarning("order not saved");
    return path;
}

QString TestUploadResume::rowFileId(const QString &uuid) const
{
    OrdiniLocal::OrdineLocal onDisk;
    if (!m_fixture->load(uuid, onDisk) || onDisk.righeFile.isEmpty())
        return QString();
    return onDisk.righeFile.at(0).WsFileId;
}

void TestUploadResume::cutOffUploadGoesOnAtTheNextStart_data()
{
    QTest::addColumn<QJsonObject>("mode");   // what the server allows
    QTest::addColumn<bool>("overwrite");     // the settings' flag
    QTest::addColumn<bool>("resumed");       // the second upload goes on from what was kept

    QTest::newRow("overwriting allowed, flag false") << QJsonObject() << false << true;
    QTest::newRow("no REST or APPE, flag false") << QJsonObject{{"noResume", true}} << false << false;
    QTest::newRow("overwriting refused, flag true") << QJsonObject{{"noOverwrite", true}} << true << true;
    QTest::newRow("overwriting refused, no REST or APPE, flag true")
        << QJsonObject{{"noOverwrite", true}, {"noResume", true}} << true << false;
}

void TestUploadResume::cutOffUploadGoesOnAtTheNextStart()
{
    QFETCH(QJsonObject, mode);
    QFETCH(bool, overwrite);
    QFETCH(bool, resumed);
    LabSimulator &lab = m_fixture->lab();
    const qint64 size = 8 * 1024 * 1024;
    const qint64 dropAt = size / 2;
    OrdiniLocal::OrdineLocal ordine;
    const QString local = savedFileOrder(QStringLiteral("interrotto"), size, 21, ordine);
    QVERIFY(lab.control(QJsonObject{{"action", "setFtpSettings"}, {"sovrascrivi", overwrite}}));
    mode.insert(QStringLiteral("action"), QStringLiteral("ftpMode"));
    QVERIFY(lab.control(mode));
    // The server dies halfway through the file and stays down for the rest of the run.
    QVERIFY(lab.control(QJsonObject{{"action", "ftpDropConnection"}, {"afterBytes", dropAt}, {"thenDown", true}}));

    OrdineUpload queue;
    QSignalSpy error(&queue, &OrdineUpload::errorOccurred);
    queue.startUpload();
    QVERIFY(error.wait(120000));
    QTRY_VERIFY_WITH_TIMEOUT(!queue.processingUploads(), 60000);
    // The box names what went wrong last, not only that the send failed.
    const QString message = error.first().first().toString();
    QVERIFY2(message.contains(QStringLiteral("Ultimo errore: Il server FTP %1:%2 ha chiuso la connessione senza rispondere")
                                  .arg(lab.ftpHost())
                                  .arg(lab.ftpPort())),
             qPrintable(message));
    QCOMPARE(queue.queueSize(), 1);
    QCOMPARE(m_fixture->sentRows(ordine.Uuid), 0);
    const QString id = rowFileId(ordine.Uuid);
    QVERIFY(!id.isEmpty());
    const QString remote = m_fixture->ftpPath(id);
    QList<Received> uploads = uploadsOf(lab, remote);
    QCOMPARE(uploads.size(), 1);
    QVERIFY(!uploads.at(0).complete);
    QVERIFY(uploads.at(0).bytes >= dropAt && uploads.at(0).bytes < size);
    const qint64 kept = uploads.at(0).bytes;

    // The server is back: the next Start sends the order once, the file whole.
    QVERIFY(lab.control(QJsonObject{{"action", "ftpMode"}, {"down", false}}));
    QList<qint64> reported;
    connect(&queue, &OrdineUpload::CurrentOrderCurrentFileProgress, this,
            [&reported, size](qint64 sent, qint64 total) {
                if (total == size)
                    reported << sent;
            });
    QSignalSpy finished(&queue, &OrdineUpload::finishedProcessingQueue);
    queue.startUpload();
    QVERIFY(finished.wait(120000));
    QTRY_VERIFY_WITH_TIMEOUT(!queue.processingUploads(), 60000);
    QVERIFY(!m_fixture->orderFileExists(ordine.Uuid));
    const EngineFixture::LabState state = m_fixture->labState();
    QCOMPARE(state.orders.size(), 1);
    QCOMPARE(state.orders.at(0).rows.size(), 1);
    QCOMPARE(state.orders.at(0).rows.at(0).idFile, id);
    const QString fault = m_fixture->checkNoDuplicateOrOrphan();
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QCOMPARE(sha256(m_fixture->ftpLocalPath(id)), sha256(local));

    // What went the second time: the missing half from where the server's file ended, or
    // the whole file where the server cannot go on from a byte.
    uploads = uploadsOf(lab, remote);
    QCOMPARE(uploads.size(), 2);
    const Received &second = uploads.at(1);
    QVERIFY(second.complete);
    QCOMPARE(second.offset, resumed ? kept : qint64(0));
    QCOMPARE(second.bytes, size - second.offset);
    if (resumed)
        QCOMPARE(second.command, mode.contains(QStringLiteral("noOverwrite")) ? QStringLiteral("APPE") : QStringLiteral("STOR"));
    // The progress of the second transfer starts where it does.
    QVERIFY(!reported.isEmpty());
    QCOMPARE(*std::min_element(reported.cbegin(), reported.cend()), second.offset);
    QCOMPARE(reported.last(), size);
}

void TestUploadResume::cutOffPrintIsReplacedAtTheNextStart_data()
{
    QTest::addColumn<int>("quality");        // JPEG quality of the second run (the first: 90)
    QTest::addColumn<int>("refused");        // connections the server closes at once then
    QTest::addColumn<QJsonObject>("mode");   // how the server treats the file it holds
    QTest::addColumn<bool>("keptAndTold");   // the server keeps the earlier print: not sent, told
    QTest::addColumn<bool>("cutAgain");      // the second run's first transfer is cut off too

    const QJsonObject plain;
    const QJsonObject renaming{{"rename", true}};
    const QJsonObject noDelete{{"noDelete", true}};
    QTest::newRow("same rendering") << 90 << 0 << plain << false << false;
    QTest::newRow("same rendering, first connection refused") << 90 << 1 << plain << false << false;
    QTest::newRow("another quality") << 98 << 0 << plain << false << false;
    QTest::newRow("another quality, first connection refused") << 98 << 1 << plain << false << false;
    QTest::newRow("another quality, no deleting: overwritten") << 98 << 1 << noDelete << false << false;
    QTest::newRow("another quality, renaming server") << 98 << 1 << renaming << false << false;
    QTest::newRow("another quality, renaming server without deleting")
        << 98 << 1 << QJsonObject{{"rename", true}, {"noDelete", true}} << true << false;
    QTest::newRow("another quality, neither deleting nor overwriting")
        << 98 << 0 << QJsonObject{{"noOverwrite", true}, {"noDelete", true}} << true << false;
    // What this run wrote itself from byte 0 is gone on from.
    QTest::newRow("another quality, cut off again") << 98 << 1 << plain << false << true;
}

void TestUploadResume::cutOffPrintIsReplacedAtTheNextStart()
{
    // A print is rendered anew by each run, and an earlier run's rendering may differ in its
    // bytes (another JPEG quality, another colour profile): what the server kept of it is
    // never gone on from, also when the next run's first attempt fails before it reaches
    // the file. A server that keeps the earlier print whatever is sent holds the row back.
    QFETCH(int, quality);
    QFETCH(int, refused);
    QFETCH(QJsonObject, mode);
    QFETCH(bool, keptAndTold);
    QFETCH(bool, cutAgain);
    LabSimulator &lab = m_fixture->lab();
    OrdiniLocal::OrdineLocal ordine = EngineFixture::order();
    ordine.Note = QStringLiteral("stampa");
    ordine.righeStampa << EngineFixture::printRow(m_fixture->photo(QStringLiteral("stampa.jpg"), QSize(1600, 1200), 24));
    QVERIFY(m_fixture->save(ordine));
    QVERIFY(lab.control(QJsonObject{{"action", "ftpDropConnection"}, {"afterBytes", 100000}, {"thenDown", true}}));

    OrdineUpload queue;
    QSignalSpy error(&queue, &OrdineUpload::errorOccurred);
    queue.startUpload();
    QVERIFY(error.wait(120000));
    QTRY_VERIFY_WITH_TIMEOUT(!queue.processingUploads(), 60000);
    OrdiniLocal::OrdineLocal onDisk;
    QVERIFY(m_fixture->load(ordine.Uuid, onDisk));
    const QString id = onDisk.righeStampa.at(0).WsFileId;
    QVERIFY(!id.isEmpty());
    const QString remote = m_fixture->ftpPath(id);
    QCOMPARE(uploadsOf(lab, remote).size(), 1);
    const QByteArray earlier = readAll(m_fixture->ftpLocalPath(id));
    QVERIFY(earlier.size() >= 100000);

    // What this run sends: the print rendered as the worker renders it.
    KorvexGlobals::JpegCompressionQuality = quality;
    QByteArray rendering;
    {
        const QString path = PrintImageRenderer::renderOrdineRigaStampa(ordine.righeStampa.at(0));
        rendering = readAll(path);
        QFile::remove(path);
    }
    QVERIFY2(rendering.size() > earlier.size(), qPrintable(QStringLiteral("%1 %2").arg(rendering.size()).arg(earlier.size())));

    // The server is back, but may close the first connections at once.
    if (refused > 0)
        QVERIFY(lab.control(QJsonObject{{"action", "ftpRefuseConnections"}, {"times", refused}}));
    if (cutAgain)
        QVERIFY(lab.control(QJsonObject{{"action", "ftpDropConnection"}, {"afterBytes", 100000}}));
    mode.insert(QStringLiteral("action"), QStringLiteral("ftpMode"));
    mode.insert(QStringLiteral("down"), false);
    QVERIFY(lab.control(mode));
    error.clear();
    QSignalSpy finished(&queue, &OrdineUpload::finishedProcessingQueue);
    queue.startUpload();
    if (keptAndTold) {
        // Held back, in the server's words, with what the server keeps: the earlier print.
        QVERIFY(error.wait(120000));
        QTRY_VERIFY_WITH_TIMEOUT(!queue.processingUploads(), 60000);
        const QString message = error.first().first().toString();
        QVERIFY2(message.contains(QStringLiteral("Il server FTP del laboratorio conserva una copia precedente di "
                                                 "questa stampa")),
                 qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("550 Delete permission denied.")), qPrintable(message));
        QCOMPARE(queue.queueSize(), 1);
        QCOMPARE(m_fixture->sentRows(ordine.Uuid), 0);
        QCOMPARE(lab.counts().orders, 0);
        QVERIFY(readAll(m_fixture->ftpLocalPath(id)) == earlier);

        // Once the laboratory lets the earlier file go, the print goes.
        QVERIFY(lab.control(QJsonObject{{"action", "ftpMode"}, {"noDelete", false}}));
        queue.startUpload();
    }
    QVERIFY(finished.wait(120000));
    QTRY_VERIFY_WITH_TIMEOUT(!queue.processingUploads(), 60000);
    QCOMPARE(lab.counts().orders, 1);
    QCOMPARE(m_fixture->labState().orders.at(0).rows.at(0).idFile, id);
    // The stored print is this run's rendering, byte for byte: sent whole from byte 0, or
    // gone on from where this run's own transfer from byte 0 was cut off.
    QVERIFY(readAll(m_fixture->ftpLocalPath(id)) == rendering);
    const QList<Received> uploads = uploadsOf(lab, remote);
    QVERIFY(uploads.size() >= 2);
    const Received &last = uploads.last();
    QVERIFY(last.complete);
    QCOMPARE(last.offset + last.bytes, qint64(rendering.size()));
    if (cutAgain) {
        const Received &cut = uploads.at(uploads.size() - 2);
        QVERIFY(!cut.complete);
        QCOMPARE(cut.offset, qint64(0));
        QCOMPARE(last.offset, cut.bytes);
    } else {
        QCOMPARE(last.offset, qint64(0));
    }
}

void TestUploadResume::transferBrokenOffByTheServer_data()
{
    QTest::addColumn<QString>("reply");   // on the control connection, once the data connection is shut
    QTest::addColumn<int>("attempts");    // uploads the server receives
    QTest::addColumn<QString>("told");    // in the box

    QTest::newRow("quota: refused at once") << "552 Quota exceeded: the file won't be saved." << 1
                                            << "Lo spazio del laboratorio sul server FTP è esaurito";
    QTest::newRow("full disk: retried, then told")
        << "451 Failure writing to local file." << 5
        << "L'invio del file spazio.bin è fallito dopo 5 tentativi, riprovare a inviare l'ordine.\r\nUltimo errore: "
           "Il server FTP ha interrotto l'invio di spazio.bin: ";
}

void TestUploadResume::transferBrokenOffByTheServer()
{
    QFETCH(QString, reply);
    QFETCH(int, attempts);
    QFETCH(QString, told);
    LabSimulator &lab = m_fixture->lab();
    // Broken off after a megabyte on every upload; more than five megabytes to send.
    const qint64 size = 8 * 1024 * 1024;
    OrdiniLocal::OrdineLocal ordine;
    const QString local = savedFileOrder(QStringLiteral("spazio"), size, 22, ordine);
    QVERIFY(lab.control(QJsonObject{{"action", "setFtpSettings"}, {"sovrascrivi", false}}));
    QVERIFY(lab.control(QJsonObject{{"action", "ftpBreakUploads"}, {"afterBytes", 1024 * 1024}, {"times", 5},
                                    {"reply", reply}}));

    OrdineUpload queue;
    QSignalSpy error(&queue, &OrdineUpload::errorOccurred);
    queue.startUpload();
    QVERIFY(error.wait(120000));
    QTRY_VERIFY_WITH_TIMEOUT(!queue.processingUploads(), 60000);
    const QString id = rowFileId(ordine.Uuid);
    QVERIFY(!id.isEmpty());
    const QString remote = m_fixture->ftpPath(id);
    // The server's words, code first.
    const QString message = error.first().first().toString();
    QVERIFY2(message.contains(told.contains(QLatin1String("%1")) ? told.arg(remote) : told), qPrintable(message));
    QVERIFY2(message.contains(reply), qPrintable(message));
    QCOMPARE(uploadsOf(lab, remote).size(), attempts);
    // The order stays queued, with nothing of it at the laboratory but its file record: what
    // the server kept of the file is gone.
    QCOMPARE(queue.queueSize(), 1);
    QVERIFY(m_fixture->orderFileExists(ordine.Uuid));
    QCOMPARE(m_fixture->sentRows(ordine.Uuid), 0);
    QCOMPARE(lab.counts().orders, 0);
    QVERIFY(!m_fixture->labState().ftpFiles.contains(remote));

    // Once the server has room again, the order goes.
    QVERIFY(lab.resetKnobs());
    QSignalSpy finished(&queue, &OrdineUpload::finishedProcessingQueue);
    queue.startUpload();
    QVERIFY(finished.wait(120000));
    QTRY_VERIFY_WITH_TIMEOUT(!queue.processingUploads(), 60000);
    QCOMPARE(lab.counts().orders, 1);
    QCOMPARE(sha256(m_fixture->ftpLocalPath(id)), sha256(local));
    const QList<Received> uploads = uploadsOf(lab, remote);
    QCOMPARE(uploads.size(), attempts + 1);
    QCOMPARE(uploads.last().offset, qint64(0));
}

void TestUploadResume::wholeFileWhoseReplyWasLostCountsAsSent()
{
    LabSimulator &lab = m_fixture->lab();
    OrdiniLocal::OrdineLocal ordine;
    const QString local = savedFileOrder(QStringLiteral("intero"), 3 * 1024 * 1024, 23, ordine);
    QVERIFY(lab.control(QJsonObject{{"action", "setFtpSettings"}, {"sovrascrivi", false}}));
    // The server receives the whole file and holds its reply; the run stops meanwhile, so
    // the reply never reaches the program.
    QVERIFY(lab.holdFtpUploads(1));

    OrdineUpload queue;
    QSignalSpy stopped(&queue, &OrdineUpload::stopProcessingQueue);
    queue.startUpload();
    QTRY_COMPARE_WITH_TIMEOUT(lab.heldFtpUploads(), 1, 60000);
    queue.terminateUpload();
    QVERIFY(stopped.count() > 0 || stopped.wait(60000));
    QTRY_VERIFY_WITH_TIMEOUT(!queue.processingUploads(), 60000);
    QVERIFY(lab.releaseFtpUploads());
    const QString id = rowFileId(ordine.Uuid);
    QVERIFY(!id.isEmpty());
    const QString remote = m_fixture->ftpPath(id);
    QCOMPARE(m_fixture->sentRows(ordine.Uuid), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture->labState().ftpFiles.value(remote), QFileInfo(local).size(), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(uploadsOf(lab, remote).size(), 1, 60000);

    // The next Start finds the file whole under the row's record: the row counts as sent and
    // nothing goes again.
    QSignalSpy finished(&queue, &OrdineUpload::finishedProcessingQueue);
    queue.startUpload();
    QVERIFY(finished.wait(60000));
    QTRY_VERIFY_WITH_TIMEOUT(!queue.processingUploads(), 60000);
    QVERIFY(!m_fixture->orderFileExists(ordine.Uuid));
    const EngineFixture::LabState state = m_fixture->labState();
    QCOMPARE(state.orders.size(), 1);
    QCOMPARE(state.orders.at(0).rows.at(0).idFile, id);
    QCOMPARE(uploadsOf(lab, remote).size(), 1);
    QCOMPARE(sha256(m_fixture->ftpLocalPath(id)), sha256(local));
}

QTEST_GUILESS_MAIN(TestUploadResume)
#include "tst_uploadresume.moc"
