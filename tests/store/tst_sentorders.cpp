// The profile's record of the orders it sent: what it keeps of each order, and that a damaged
// record or a failed write never stops the program.

#include <memory>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "filesizelimit.h"
#include "korvexglobals.h"
#include "sentorders.h"

class TestSentOrders : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void keepsEachOrderOnce();
    void damagedRecordIsToldAndReplaced_data();
    void damagedRecordIsToldAndReplaced();
    void failedWriteIsReported();

private:
    std::unique_ptr<QTemporaryDir> m_data;
};

namespace {

const QString first = QStringLiteral("{00000000-0000-4000-8000-000000000001}");
const QString second = QStringLiteral("{00000000-0000-4000-8000-000000000002}");

SentOrders::Entry entry(const QString &uuid, const QString &wsId, const QDateTime &when = QDateTime())
{
    SentOrders::Entry e;
    e.uuid = uuid;
    e.wsId = wsId;
    e.sentAt = when;
    return e;
}

QStringList asideFiles(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("sent_orders.s3db.danneggiato-*")}, QDir::Files);
}

} // namespace

void TestSentOrders::init()
{
    // A data folder of its own for each test: the record is made where the first use needs it.
    m_data = std::make_unique<QTemporaryDir>();
    QVERIFY(m_data->isValid());
    KorvexGlobals::appDataPath = m_data->filePath(QStringLiteral("dati"));
}

void TestSentOrders::keepsEachOrderOnce()
{
    QCOMPARE(SentOrders::path(), QDir(KorvexGlobals::appDataPath).absoluteFilePath(QStringLiteral("sent_orders.s3db")));
    QString reset;
    QVERIFY(SentOrders::read(&reset).isEmpty());
    QVERIFY(reset.isEmpty());
    QVERIFY(!SentOrders::find(first));

    const QDateTime sentAt(QDate(2026, 12, 11), QTime(17, 38, 5, 120));
    QString error;
    // Sent before its id was known (the order file could not be read), then again with it: the
    // first time stays, the id is taken.
    QVERIFY2(SentOrders::add(entry(first, QString(), sentAt), &error), qPrintable(error));
    QVERIFY2(SentOrders::add(entry(first, QStringLiteral("1001"), sentAt.addSecs(600)), &error), qPrintable(error));
    // A later add never changes an id the record has.
    QVERIFY2(SentOrders::add(entry(first, QStringLiteral("1002"), sentAt.addSecs(900)), &error), qPrintable(error));
    QVERIFY2(SentOrders::add(entry(second, QStringLiteral("1003")), &error), qPrintable(error));
    QVERIFY(!SentOrders::add(entry(QString(), QStringLiteral("1004")), &error));
    QVERIFY(!error.isEmpty());

    const QHash<QString, SentOrders::Entry> all = SentOrders::read(&reset);
    QVERIFY(reset.isEmpty());
    QCOMPARE(all.size(), 2);
    SentOrders::Entry found;
    QVERIFY(SentOrders::find(first, &found));
    QCOMPARE(found.uuid, first);
    QCOMPARE(found.wsId, QStringLiteral("1001"));
    QCOMPARE(found.sentAt, sentAt);
    QCOMPARE(all.value(first).sentAt, sentAt);
    // Without a time, the time of the add.
    QVERIFY(all.value(second).sentAt.isValid());
    QCOMPARE(all.value(second).wsId, QStringLiteral("1003"));

    const QString text = SentOrders::sentText(found);
    QVERIFY2(text.startsWith(QStringLiteral("già inviato il %1 alle %2")
                                 .arg(sentAt.toLocalTime().toString(QStringLiteral("dd/MM/yyyy")),
                                      sentAt.toLocalTime().toString(QStringLiteral("HH:mm")))),
             qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("1001")), qPrintable(text));
}

void TestSentOrders::damagedRecordIsToldAndReplaced_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not a database") << QByteArray("<Ordine>questo non è un database</Ordine>\n");
    // The header of a database with nothing after it.
    QTest::newRow("truncated") << QByteArray("SQLite format 3\0", 16) + QByteArray(84, '\x01');
    QTest::newRow("a page of zeros after the header")
        << QByteArray("SQLite format 3\0\x10\x00\x01\x01\x00\x40\x20\x20", 24) + QByteArray(4072, '\0');
}

void TestSentOrders::damagedRecordIsToldAndReplaced()
{
    QFETCH(QByteArray, content);
    QVERIFY(QDir().mkpath(KorvexGlobals::appDataPath));
    QFile damaged(SentOrders::path());
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    QCOMPARE(damaged.write(content), qint64(content.size()));
    damaged.close();

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("sent_orders\\.s3db: registro .*non leggibile")));
    QString reset;
    QVERIFY(SentOrders::read(&reset).isEmpty());
    QVERIFY2(reset.contains(QStringLiteral("registro nuovo")), qPrintable(reset));
    // The damaged file is kept aside, as it was, for whoever wants to look at it.
    const QStringList aside = asideFiles(KorvexGlobals::appDataPath);
    QCOMPARE(aside.size(), 1);
    QVERIFY2(reset.contains(aside.first()), qPrintable(reset));
    QFile kept(QDir(KorvexGlobals::appDataPath).absoluteFilePath(aside.first()));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), content);

    // The new record works, and is told about no more.
    QString error;
    QVERIFY2(SentOrders::add(entry(first, QStringLiteral("1001")), &error, &reset), qPrintable(error));
    QVERIFY(reset.isEmpty());
    QVERIFY(SentOrders::find(first, nullptr, &reset));
    QVERIFY(reset.isEmpty());
    QCOMPARE(asideFiles(KorvexGlobals::appDataPath).size(), 1);
}

void TestSentOrders::failedWriteIsReported()
{
    QString error;
    QVERIFY2(SentOrders::add(entry(first, QStringLiteral("1001")), &error), qPrintable(error));
    const qint64 size = QFileInfo(SentOrders::path()).size();
    QVERIFY(size > 0);
    {
        // No file of the record may grow: neither the record nor its journal.
        FileSizeLimit limit(rlim_t(0));
        QVERIFY(limit.ok());
        bool refused = false;
        for (int i = 2; i < 200 && !refused; ++i) {
            const QString uuid = QStringLiteral("{00000000-0000-4000-8000-%1}").arg(i, 12, 10, QLatin1Char('0'));
            refused = !SentOrders::add(entry(uuid, QString::number(1000 + i)), &error);
        }
        QVERIFY(refused);
        QVERIFY(!error.isEmpty());
    }
    // What was recorded stays, and the record is not taken for damaged.
    QString reset;
    SentOrders::Entry found;
    QVERIFY(SentOrders::find(first, &found, &reset));
    QVERIFY2(reset.isEmpty(), qPrintable(reset));
    QCOMPARE(found.wsId, QStringLiteral("1001"));
    QVERIFY(asideFiles(KorvexGlobals::appDataPath).isEmpty());
    QVERIFY2(SentOrders::add(entry(second, QStringLiteral("1002")), &error), qPrintable(error));
    QVERIFY(SentOrders::find(second));
}

QTEST_GUILESS_MAIN(TestSentOrders)
#include "tst_sentorders.moc"
