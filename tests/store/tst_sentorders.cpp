// The profile's record of the orders it sent: what it keeps of each order, that a damaged
// record or a failed write never stops the program, and that a record it cannot read is never
// taken for one that holds nothing.

#include <memory>

#include <QDir>
#include <QFile>
#include <QDirIterator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include "damagedrecord.h"
#include "filesizelimit.h"
#include "heldrecord.h"
#include "korvexglobals.h"
#include "localclock.h"
#include "profilelock.h"
#include "sentorders.h"
#include "takenelsewhere.h"

Q_DECLARE_METATYPE(SentOrders::Status)

class TestSentOrders : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void keepsEachOrderOnce();
    void damagedRecordIsToldAndReplaced_data();
    void damagedRecordIsToldAndReplaced();
    void statusSinceAnInsertion_data();
    void statusSinceAnInsertion();
    void failedWriteIsReported();
    void recordInUseIsNeverEmpty_data();
    void recordInUseIsNeverEmpty();
    void copiesAreToldOnce();
    void heldFilesToldAgainOnlyWhenTheirStateChanges();
    void damagedRecordThatCannotBeReplacedIsToldOnce();
    void recordOfAnEarlierVersionIsRead();
    void nothingWrittenOnceTheProfileIsLost_data();
    void nothingWrittenOnceTheProfileIsLost();

private:
    // Damages the record and reads it, as a start does: it is rebuilt while this computer's
    // clock shows `shown`.
    void rebuildAt(const QDateTime &shown);

    std::unique_ptr<QTemporaryDir> m_data;
    int m_rebuilds = 0;
};

namespace {

const QString first = QStringLiteral("{00000000-0000-4000-8000-000000000001}");
const QString second = QStringLiteral("{00000000-0000-4000-8000-000000000002}");

// An order sent at `when` (when valid: the time of the send), as the queue records it.
SentOrders::Entry entry(const QString &uuid, const QString &wsId, const QDateTime &when = QDateTime(), int number = 0)
{
    SentOrders::Entry e;
    e.uuid = uuid;
    e.wsId = wsId;
    e.sentAt = when;
    e.timeOfSend = when.isValid();
    e.number = number;
    return e;
}

// "11/12/2026 alle 17:38": the time a text tells, on this computer's clock.
QString toldTime(const QDateTime &when)
{
    const QDateTime local = when.toLocalTime();
    return QStringLiteral("%1 alle %2").arg(local.toString(QStringLiteral("dd/MM/yyyy")),
                                            local.toString(QStringLiteral("HH:mm")));
}

// The damaged records moved aside (their journals, when they had one, go with them).
QStringList asideFiles(const QString &folder)
{
    QStringList records;
    for (const QString &name : QDir(folder).entryList({QStringLiteral("sent_orders.s3db.danneggiato-*")}, QDir::Files)) {
        if (!name.endsWith(QLatin1String("-journal")))
            records << name;
    }
    return records;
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
    // No record yet: one that holds nothing, which says so.
    const SentOrders::Record none = SentOrders::read();
    QVERIFY(none.entries.isEmpty());
    QVERIFY(none.known());
    QVERIFY(none.reset.isEmpty());
    QCOMPARE(none.status(first), SentOrders::Status::NotSent);
    QVERIFY(!SentOrders::find(first));

    const QDateTime sentAt(QDate(2026, 12, 11), QTime(17, 38, 5, 120));
    QString error;
    // Sent before its id was known (the order file could not be read), then again with it: the
    // first time stays, the id is taken.
    QVERIFY2(SentOrders::add(entry(first, QString(), sentAt), &error), qPrintable(error));
    QVERIFY2(SentOrders::add(entry(first, QStringLiteral("1001"), sentAt.addSecs(600)), &error), qPrintable(error));
    // The laboratory's number comes later still, and is taken too; a later add never changes an
    // id or a number the record has.
    QVERIFY2(SentOrders::add(entry(first, QStringLiteral("1001"), sentAt.addSecs(700), 3), &error), qPrintable(error));
    QVERIFY2(SentOrders::add(entry(first, QStringLiteral("1002"), sentAt.addSecs(900), 11), &error), qPrintable(error));
    QVERIFY2(SentOrders::add(entry(second, QStringLiteral("1003")), &error), qPrintable(error));
    QVERIFY(!SentOrders::add(entry(QString(), QStringLiteral("1004")), &error));
    QVERIFY(!error.isEmpty());

    const SentOrders::Record record = SentOrders::read();
    QVERIFY(record.reset.isEmpty());
    QVERIFY(record.known());
    const QHash<QString, SentOrders::Entry> all = record.entries;
    QCOMPARE(all.size(), 2);
    QCOMPARE(record.status(second), SentOrders::Status::Sent);
    QString reset;
    SentOrders::Entry found;
    QVERIFY(SentOrders::find(first, &found));
    QCOMPARE(found.uuid, first);
    QCOMPARE(found.wsId, QStringLiteral("1001"));
    QCOMPARE(found.number, 3);
    QCOMPARE(found.sentAt, sentAt);
    QVERIFY(found.timeOfSend);
    QCOMPARE(all.value(first).sentAt, sentAt);
    QCOMPARE(all.value(second).number, 0);
    // Without a time, the time of the add, which is not the send's.
    const SentOrders::Entry untimed = all.value(second);
    QVERIFY(untimed.sentAt.isValid());
    QVERIFY(!untimed.timeOfSend);
    QCOMPARE(all.value(second).wsId, QStringLiteral("1003"));

    const QString text = SentOrders::sentText(found);
    QVERIFY2(text.startsWith(QStringLiteral("già inviato il ") + toldTime(sentAt)), qPrintable(text));
    // The order is named as the customer knows it, by the laboratory's number; without one it
    // is named by nothing else.
    QVERIFY2(text.endsWith(QStringLiteral(" (ordine n° 3 del laboratorio)")), qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("1001")), qPrintable(text));
    // A time the record took itself is told as what it is.
    const QString unnumbered = SentOrders::sentText(untimed);
    QCOMPARE(unnumbered, QStringLiteral("già registrato come inviato il ") + toldTime(untimed.sentAt));
}

void TestSentOrders::damagedRecordIsToldAndReplaced_data()
{
    // content: what the record's file holds; empty for a record of two orders whose index
    // is then damaged. kept: the orders that can still be read from it.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("kept");
    QTest::newRow("not a database") << QByteArray("<Ordine>questo non è un database</Ordine>\n") << 0;
    // The header of a database with nothing after it.
    QTest::newRow("truncated") << QByteArray("SQLite format 3\0", 16) + QByteArray(84, '\x01') << 0;
    QTest::newRow("a page of zeros after the header")
        << QByteArray("SQLite format 3\0\x10\x00\x01\x01\x00\x40\x20\x20", 24) + QByteArray(4072, '\0') << 0;
    QTest::newRow("the index damaged, the orders readable") << QByteArray() << 2;
    QTest::newRow("the index damaged, the one order readable") << QByteArray() << 1;
}

void TestSentOrders::damagedRecordIsToldAndReplaced()
{
    QFETCH(QByteArray, content);
    QFETCH(int, kept);
    const QDateTime sentAt(QDate(2026, 12, 10), QTime(9, 15));
    QVERIFY(QDir().mkpath(KorvexGlobals::appDataPath));
    const QString tokenBefore = SentOrders::token();
    if (content.isEmpty()) {
        QString error;
        QVERIFY2(SentOrders::add(entry(first, QStringLiteral("1001"), sentAt), &error), qPrintable(error));
        if (kept > 1)
            QVERIFY2(SentOrders::add(entry(second, QStringLiteral("1002"), sentAt), &error), qPrintable(error));
        QVERIFY(damageSentOrdersIndex(SentOrders::path()));
        QFile damaged(SentOrders::path());
        QVERIFY(damaged.open(QIODevice::ReadOnly));
        content = damaged.readAll();
    } else {
        QFile damaged(SentOrders::path());
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        QCOMPARE(damaged.write(content), qint64(content.size()));
    }
    const QString third = QStringLiteral("{00000000-0000-4000-8000-000000000003}");

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("sent_orders\\.s3db: registro .*non leggibile")));
    const SentOrders::Record record = SentOrders::read();
    QVERIFY2(record.reset.contains(QStringLiteral("registro nuovo")), qPrintable(record.reset));
    // The damaged file is kept aside, as it was, for whoever wants to look at it.
    const QStringList aside = asideFiles(KorvexGlobals::appDataPath);
    QCOMPARE(aside.size(), 1);
    QVERIFY2(record.reset.contains(aside.first()), qPrintable(record.reset));
    // Told under a heading of its own, both files by their names alone (the folder is the data
    // folder), the orders it kept in words.
    QVERIFY2(record.reset.startsWith(QStringLiteral("<h3>Il registro degli ordini inviati è stato ricostruito</h3>")),
             qPrintable(record.reset));
    QVERIFY2(record.reset.contains(QStringLiteral("(<b>sent_orders.s3db</b>)")), qPrintable(record.reset));
    QVERIFY2(record.reset.contains(QStringLiteral("<b>%1</b>").arg(aside.first())), qPrintable(record.reset));
    QVERIFY2(!record.reset.contains(QDir::toNativeSeparators(KorvexGlobals::appDataPath)), qPrintable(record.reset));
    const QString count = kept == 0 ? QStringLiteral("nessun ordine")
        : kept == 1                 ? QStringLiteral("1 ordine")
                                    : QStringLiteral("%1 ordini").arg(kept);
    QVERIFY2(record.reset.contains(QStringLiteral("ancora leggere: %1.").arg(count)), qPrintable(record.reset));
    QVERIFY2(!record.reset.contains(QStringLiteral("(%1)").arg(kept)), qPrintable(record.reset));
    QFile keptAside(QDir(KorvexGlobals::appDataPath).absoluteFilePath(aside.first()));
    QVERIFY(keptAside.open(QIODevice::ReadOnly));
    QCOMPARE(keptAside.readAll(), content);
    // What could still be read is in the new record; what it may have lost is never taken for
    // not sent.
    QCOMPARE(record.entries.size(), kept);
    QVERIFY(record.rebuilt);
    QVERIFY(!record.known());
    SentOrders::Entry found;
    QCOMPARE(record.status(first, &found), kept ? SentOrders::Status::Sent : SentOrders::Status::Unknown);
    if (kept) {
        QCOMPARE(found.wsId, QStringLiteral("1001"));
        QCOMPARE(found.sentAt, sentAt);
        QVERIFY(found.timeOfSend);
    }
    QCOMPARE(record.status(third), SentOrders::Status::Unknown);
    // A rebuild gives the record a token of its own.
    QVERIFY(record.rebuiltAt.isValid());
    QVERIFY(!record.token.isEmpty());
    QVERIFY(!record.isTheOneNoted(tokenBefore));

    // The new record works, is told about no more, and keeps saying it was rebuilt.
    QString error;
    QString reset;
    QVERIFY2(SentOrders::add(entry(third, QStringLiteral("1003")), &error, &reset), qPrintable(error));
    QVERIFY(reset.isEmpty());
    const SentOrders::Record again = SentOrders::read();
    QVERIFY(again.reset.isEmpty());
    QVERIFY(again.rebuilt);
    QCOMPARE(again.rebuiltAt, record.rebuiltAt);
    QCOMPARE(again.token, record.token);
    // An insertion notes it from then on.
    const QString noted = SentOrders::token();
    QVERIFY2(noted.startsWith(record.token + QLatin1Char('#')), qPrintable(noted));
    QVERIFY(SentOrders::read().isTheOneNoted(noted));
    QVERIFY2(again.unknown.contains(QStringLiteral("ricostruito")), qPrintable(again.unknown));
    QCOMPARE(again.status(third), SentOrders::Status::Sent);
    QCOMPARE(again.entries.size(), kept + 1);
    QCOMPARE(asideFiles(KorvexGlobals::appDataPath).size(), 1);
}

void TestSentOrders::rebuildAt(const QDateTime &shown)
{
    // A row for the index to be found, whatever the record held.
    ++m_rebuilds;
    QString error;
    QVERIFY2(SentOrders::add(entry(QStringLiteral("{00000000-0000-4000-8000-0000000000%1}").arg(m_rebuilds, 2, 10, QLatin1Char('0')),
                                   QStringLiteral("90%1").arg(m_rebuilds))),
             qPrintable(error));
    QVERIFY(damageSentOrdersIndex(SentOrders::path()));
    LocalClock::setShown(shown);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("sent_orders\\.s3db: registro .*non leggibile")));
    const SentOrders::Record rebuilt = SentOrders::read();
    LocalClock::setShown(QDateTime());
    QVERIFY(rebuilt.rebuilt);
    QCOMPARE(rebuilt.rebuiltAt, shown);
}

void TestSentOrders::statusSinceAnInsertion_data()
{
    // The record as the insertion found it: whole, rebuilt before it (as the program does, or as
    // an earlier version did, with no token), held by another program, or made by an earlier
    // version (no token of its own).
    QTest::addColumn<QString>("before");
    // What the insertion's mark noted: the record's token ("token"), nothing ("none": a mark of
    // a version that noted none), or the one token all the records of an earlier version bore
    // ("fixed"), as the order files of that version keep it.
    QTest::addColumn<QString>("mark");
    // The readings of this computer's clock, in milliseconds from 13/12/2026 10:21:05.300: at the
    // rebuild before the insertion, at the insertion, and at a rebuild after it.
    QTest::addColumn<qint64>("rebuiltBeforeAt");
    QTest::addColumn<qint64>("insertedAt");
    // What became of the record after the insertion: nothing, rebuilt again, deleted by hand (a
    // new one begins), restored from a copy made before the insertion (before any rebuild), or
    // from a copy made after it.
    QTest::addColumn<QString>("after");
    QTest::addColumn<qint64>("rebuiltAfterAt");
    QTest::addColumn<SentOrders::Status>("status");
    // Where it cannot say, what it says of why (empty: the record's own `unknown`).
    QTest::addColumn<QString>("why");
    const qint64 second = 1000;
    const qint64 hour = 3600 * second;
    const qint64 day = 24 * hour;
    using S = SentOrders::Status;
    const QString another = QStringLiteral("è stato eliminato, o ripreso da una copia, e vi possono mancare");
    const QString earlier = QStringLiteral("con una versione precedente, che non annotava quale registro");
    QTest::newRow("whole") << "whole" << "token" << qint64(0) << qint64(0) << "" << qint64(0) << S::NotSent << "";
    QTest::newRow("whole, held at the insertion")
        << "whole held" << "token" << qint64(0) << qint64(0) << "" << qint64(0) << S::Unknown
        << "non si poteva leggere quando il programma ha cominciato";
    QTest::newRow("rebuilt before") << "rebuilt" << "token" << qint64(0) << hour << "" << qint64(0) << S::NotSent << "";
    QTest::newRow("rebuilt in the insertion's own second")
        << "rebuilt" << "token" << qint64(0) << qint64(500) << "" << qint64(0) << S::NotSent << "";
    QTest::newRow("rebuilt before, the insertion's clock two days behind")
        << "rebuilt" << "token" << qint64(0) << -2 * day << "" << qint64(0) << S::NotSent << "";
    QTest::newRow("rebuilt by an earlier version before")
        << "rebuilt earlier version" << "token" << qint64(0) << hour << "" << qint64(0) << S::NotSent << "";
    QTest::newRow("rebuilt after, its clock two days behind")
        << "whole" << "token" << qint64(0) << qint64(0) << "rebuilt" << -2 * day << S::Unknown << another;
    QTest::newRow("rebuilt after, the insertion's clock two days ahead")
        << "whole" << "token" << qint64(0) << 2 * day << "rebuilt" << hour << S::Unknown << another;
    QTest::newRow("rebuilt before and again after, its clock an hour behind")
        << "rebuilt" << "token" << qint64(0) << 2 * hour << "rebuilt" << hour << S::Unknown << another;
    QTest::newRow("rebuilt and held at the insertion")
        << "rebuilt held" << "token" << qint64(0) << hour << "" << qint64(0) << S::Unknown << "";
    // A record that looks whole afterwards, but is not the one the insertion found, or not as
    // the insertion left it.
    QTest::newRow("whole, deleted by hand after")
        << "whole" << "token" << qint64(0) << qint64(0) << "deleted" << qint64(0) << S::Unknown << another;
    QTest::newRow("whole, restored after from a copy made before the insertion")
        << "whole" << "token" << qint64(0) << qint64(0) << "restored" << qint64(0) << S::Unknown << another;
    QTest::newRow("rebuilt before, deleted by hand after")
        << "rebuilt" << "token" << qint64(0) << hour << "deleted" << qint64(0) << S::Unknown << another;
    QTest::newRow("rebuilt before, restored after from a copy made before the rebuild")
        << "rebuilt" << "token" << qint64(0) << hour << "restored" << qint64(0) << S::Unknown << another;
    QTest::newRow("rebuilt by an earlier version before, deleted by hand after")
        << "rebuilt earlier version" << "token" << qint64(0) << hour << "deleted" << qint64(0) << S::Unknown << another;
    // A copy made after the insertion is the record as the insertion left it: nothing tells it
    // from the record itself.
    QTest::newRow("whole, restored after from a copy made after the insertion")
        << "whole" << "token" << qint64(0) << qint64(0) << "restored later copy" << qint64(0) << S::NotSent << "";
    // A record an earlier version made has a token of its own once this one notes it; the marks
    // of that version, which bear the token all its records bore, name none.
    QTest::newRow("made by an earlier version, noted by this one")
        << "earlier version" << "token" << qint64(0) << qint64(0) << "" << qint64(0) << S::NotSent << "";
    QTest::newRow("made by an earlier version, deleted by hand after this one noted it")
        << "earlier version" << "token" << qint64(0) << qint64(0) << "deleted" << qint64(0) << S::Unknown << another;
    QTest::newRow("made by an earlier version, its mark") << "earlier version" << "fixed" << qint64(0) << qint64(0)
                                                          << "" << qint64(0) << S::Unknown << earlier;
    QTest::newRow("whole, a mark of an earlier version")
        << "whole" << "fixed" << qint64(0) << qint64(0) << "" << qint64(0) << S::Unknown << earlier;
    QTest::newRow("rebuilt before, a mark of an earlier version")
        << "rebuilt" << "fixed" << qint64(0) << hour << "" << qint64(0) << S::Unknown << "";
    // Marks of a version that noted no token keep the insertion's time to the second.
    QTest::newRow("no token, rebuilt in the insertion's own second")
        << "rebuilt" << "none" << qint64(0) << qint64(500) << "" << qint64(0) << S::NotSent << "";
    QTest::newRow("no token, rebuilt before") << "rebuilt" << "none" << qint64(0) << hour << "" << qint64(0)
                                              << S::NotSent << "";
    QTest::newRow("no token, rebuilt a second after")
        << "whole" << "none" << qint64(0) << qint64(0) << "rebuilt" << second << S::Unknown << "";
    QTest::newRow("no token, whole") << "whole" << "none" << qint64(0) << qint64(0) << "" << qint64(0) << S::Unknown
                                     << earlier;
}

// Whether the record has seen every order sent since an insertion began is told by the token
// the insertion noted, whatever this computer's clock showed at either time; where it cannot
// tell, it says why.
void TestSentOrders::statusSinceAnInsertion()
{
    QFETCH(QString, before);
    QFETCH(QString, mark);
    QFETCH(qint64, rebuiltBeforeAt);
    QFETCH(qint64, insertedAt);
    QFETCH(QString, after);
    QFETCH(qint64, rebuiltAfterAt);
    QFETCH(SentOrders::Status, status);
    QFETCH(QString, why);
    const QDateTime base(QDate(2026, 12, 13), QTime(10, 21, 5, 300));
    const QString order = QStringLiteral("{00000000-0000-4000-8000-0000000000a0}");
    QString error;
    QVERIFY2(SentOrders::add(entry(first, QStringLiteral("1001")), &error), qPrintable(error));
    // A copy of the record before any rebuild, as a backup keeps it.
    const QString backup = m_data->filePath(QStringLiteral("copia di sent_orders.s3db"));
    QVERIFY(QFile::copy(SentOrders::path(), backup));
    if (before == QLatin1String("earlier version")) {
        QVERIFY2(makeSentOrdersOfAnEarlierVersion(SentOrders::path(), &error), qPrintable(error));
    } else if (before.startsWith(QLatin1String("rebuilt earlier version"))) {
        QVERIFY2(markSentOrdersRebuilt(SentOrders::path(), &error, base, false), qPrintable(error));
    } else if (before.startsWith(QLatin1String("rebuilt"))) {
        rebuildAt(base.addMSecs(rebuiltBeforeAt));
        if (QTest::currentTestFailed())
            return;
    }

    // The insertion notes the record's token and the time, as the worker does.
    SentOrders::Since since;
    {
        std::unique_ptr<HeldRecord> held;
        if (before.endsWith(QLatin1String("held"))) {
            held = std::make_unique<HeldRecord>(SentOrders::path(), "EXCLUSIVE");
            QVERIFY(held->isHeld());
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("non accessibile")));
        }
        LocalClock::setShown(base.addMSecs(insertedAt));
        since.token = SentOrders::token();
        // The order file keeps the time to the second.
        since.began = QDateTime::fromSecsSinceEpoch(LocalClock::now().toSecsSinceEpoch());
        LocalClock::setShown(QDateTime());
    }
    QVERIFY(!since.token.isEmpty());
    if (mark == QLatin1String("none"))
        since.token.clear();
    else if (mark == QLatin1String("fixed"))
        since.token = QStringLiteral("originale");
    if (after == QLatin1String("rebuilt")) {
        rebuildAt(base.addMSecs(rebuiltAfterAt));
        if (QTest::currentTestFailed())
            return;
    } else if (after == QLatin1String("deleted")) {
        QVERIFY(QFile::remove(SentOrders::path()));
    } else if (after == QLatin1String("restored")) {
        QVERIFY(QFile::remove(SentOrders::path()));
        QVERIFY(QFile::copy(backup, SentOrders::path()));
    } else if (after == QLatin1String("restored later copy")) {
        // Copied once the insertion had noted it; orders are sent after, the copy put back.
        const QString later = m_data->filePath(QStringLiteral("copia recente di sent_orders.s3db"));
        QVERIFY(QFile::copy(SentOrders::path(), later));
        QVERIFY2(SentOrders::add(entry(second, QStringLiteral("1002")), &error), qPrintable(error));
        QVERIFY(QFile::remove(SentOrders::path()));
        QVERIFY(QFile::copy(later, SentOrders::path()));
    }

    const SentOrders::Record record = SentOrders::read();
    QCOMPARE(record.statusSince(order, since), status);
    // What the record holds it says whatever the insertion found.
    QCOMPARE(record.statusSince(first, since), record.entries.contains(first) ? SentOrders::Status::Sent : status);
    // A file held for it is told why.
    if (status == SentOrders::Status::Unknown) {
        const QString told = record.unknownSince(since);
        QVERIFY(!told.isEmpty());
        if (why.isEmpty())
            QCOMPARE(told, record.unknown);
        else
            QVERIFY2(told.contains(why), qPrintable(told));
    }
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

void TestSentOrders::recordInUseIsNeverEmpty_data()
{
    // How another connection holds the record: writing it (others may read), or alone.
    QTest::addColumn<QString>("lock");
    QTest::addColumn<bool>("readable");
    QTest::newRow("being written") << "IMMEDIATE" << true;
    QTest::newRow("held alone") << "EXCLUSIVE" << false;
}

void TestSentOrders::recordInUseIsNeverEmpty()
{
    QFETCH(QString, lock);
    QFETCH(bool, readable);
    QString error;
    QVERIFY2(SentOrders::add(entry(first, QStringLiteral("1001")), &error), qPrintable(error));
    const QString holder = QStringLiteral("holder");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), holder);
        db.setDatabaseName(SentOrders::path());
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("BEGIN %1").arg(lock)));

        const QRegularExpression inaccessible(QStringLiteral("registro degli ordini inviati non accessibile"));
        if (!readable)
            QTest::ignoreMessage(QtWarningMsg, inaccessible);
        const SentOrders::Record record = SentOrders::read();
        QCOMPARE(record.known(), readable);
        QCOMPARE(record.status(first), readable ? SentOrders::Status::Sent : SentOrders::Status::Unknown);
        QCOMPARE(record.status(second), readable ? SentOrders::Status::NotSent : SentOrders::Status::Unknown);
        if (!readable) {
            QVERIFY(record.entries.isEmpty());
            QVERIFY(!record.rebuilt);
            QVERIFY2(record.unknown.contains(QDir::toNativeSeparators(SentOrders::path())), qPrintable(record.unknown));
        }
        // Nothing is written while another holds it, and the record is not taken for damaged.
        if (!readable)
            QTest::ignoreMessage(QtWarningMsg, inaccessible);
        QVERIFY(!SentOrders::add(entry(second, QStringLiteral("1002")), &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(query.exec(QStringLiteral("ROLLBACK")));
        db.close();
    }
    QSqlDatabase::removeDatabase(holder);
    QVERIFY(asideFiles(KorvexGlobals::appDataPath).isEmpty());
    const SentOrders::Record record = SentOrders::read();
    QVERIFY(record.known());
    QCOMPARE(record.status(first), SentOrders::Status::Sent);
    QCOMPARE(record.status(second), SentOrders::Status::NotSent);
}

void TestSentOrders::copiesAreToldOnce()
{
    const QString copy = QStringLiteral("/ordini/%1 - Copia.kv2").arg(first);
    const QString backup = QStringLiteral("/ordini/vecchio.kv2");
    QStringList told = SentOrders::takeUntold({{copy, first}, {backup, second}});
    QStringList expected{copy, backup};
    told.sort();
    expected.sort();
    QCOMPARE(told, expected);
    // Told before, also by an earlier run of the program: only the new file is.
    QCOMPARE(SentOrders::takeUntold({{copy, first}}), QStringList());
    const QString again = QStringLiteral("/ordini/%1 - Copia (2).kv2").arg(first);
    QCOMPARE(SentOrders::takeUntold({{copy, first}, {again, first}}), QStringList{again});
    // A record that cannot keep it tells every file.
    FileSizeLimit limit(rlim_t(0));
    QVERIFY(limit.ok());
    const QString last = QStringLiteral("/ordini/ultimo.kv2");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("file già segnalati non registrati")));
    told = SentOrders::takeUntold({{copy, first}, {last, second}});
    expected = QStringList{copy, last};
    told.sort();
    expected.sort();
    QCOMPARE(told, expected);
}

void TestSentOrders::heldFilesToldAgainOnlyWhenTheirStateChanges()
{
    const QString held = QStringLiteral("/ordini/ripristinato.kv2");
    const QString other = QStringLiteral("/ordini/vecchio.kv2");
    const QString rebuilt = QStringLiteral("ordine del 10/12/2026, 2 righe; registro ricostruito");
    const QString unreadable = QStringLiteral("ordine del 10/12/2026, 2 righe; registro occupato");
    QStringList told = SentOrders::takeUntold({{held, rebuilt}, {other, rebuilt}}, SentOrders::Told::Held);
    told.sort();
    QCOMPARE(told, (QStringList{held, other}));
    // The same file in the same state is not told again, also by a later run; in another
    // state it is, once.
    QCOMPARE(SentOrders::takeUntold({{held, rebuilt}, {other, rebuilt}}, SentOrders::Told::Held), QStringList());
    QCOMPARE(SentOrders::takeUntold({{held, unreadable}, {other, rebuilt}}, SentOrders::Told::Held),
             QStringList{held});
    QCOMPARE(SentOrders::takeUntold({{held, unreadable}}, SentOrders::Told::Held), QStringList());
    // What was told of a held file says nothing of the same path told as a copy, and back.
    QCOMPARE(SentOrders::takeUntold({{held, first}}), QStringList{held});
    QCOMPARE(SentOrders::takeUntold({{held, unreadable}}, SentOrders::Told::Held), QStringList());
    QCOMPARE(SentOrders::takeUntold({{held, first}}), QStringList());
}

void TestSentOrders::damagedRecordThatCannotBeReplacedIsToldOnce()
{
    QString error;
    QVERIFY2(SentOrders::add(entry(first, QStringLiteral("1001")), &error), qPrintable(error));
    QVERIFY(damageSentOrdersIndex(SentOrders::path()));
    {
        // The folder takes no new file: the new record cannot be written beside the damaged one.
        FileSizeLimit limit(rlim_t(0));
        QVERIFY(limit.ok());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("non leggibile .*non sostituito"),
                                                                QRegularExpression::DotMatchesEverythingOption));
        const SentOrders::Record record = SentOrders::read();
        QVERIFY2(record.reset.startsWith(QStringLiteral("<h3>Il registro degli ordini inviati non si può leggere</h3>")),
                 qPrintable(record.reset));
        QVERIFY2(record.reset.contains(QStringLiteral("non si può leggere (motivo: ")), qPrintable(record.reset));
        QVERIFY2(record.reset.contains(QStringLiteral("e non si può sostituire (motivo: ")), qPrintable(record.reset));
        QVERIFY2(!record.reset.contains(QDir::toNativeSeparators(SentOrders::path())), qPrintable(record.reset));
        QCOMPARE(record.status(first), SentOrders::Status::Unknown);
        QVERIFY2(record.unknown.contains(QStringLiteral("non si può leggere (motivo: ")), qPrintable(record.unknown));
        // Every later use in the run meets it as it is: not told again, not taken for empty.
        for (int use = 0; use < 3; ++use) {
            QString reset;
            QVERIFY(!SentOrders::find(first, nullptr, &reset));
            QVERIFY2(reset.isEmpty(), qPrintable(reset));
            QVERIFY(!SentOrders::add(entry(second, QStringLiteral("1002")), &error, &reset));
            QVERIFY2(reset.isEmpty(), qPrintable(reset));
            QVERIFY(!error.isEmpty());
            const SentOrders::Record again = SentOrders::read();
            QVERIFY2(again.reset.isEmpty(), qPrintable(again.reset));
            QCOMPARE(again.status(second), SentOrders::Status::Unknown);
        }
        QVERIFY(asideFiles(KorvexGlobals::appDataPath).isEmpty());
    }
    // Once its file changes, it is looked at again: now it can be replaced, and that is told.
    QFile record(SentOrders::path());
    QVERIFY(record.open(QIODevice::Append));
    QVERIFY(record.write(QByteArray(4096, '\0')) == 4096);
    record.close();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("non leggibile .*spostato in"),
                                                            QRegularExpression::DotMatchesEverythingOption));
    const SentOrders::Record rebuilt = SentOrders::read();
    QVERIFY2(rebuilt.reset.contains(QStringLiteral("registro nuovo")), qPrintable(rebuilt.reset));
    QCOMPARE(rebuilt.status(first), SentOrders::Status::Sent);
    QCOMPARE(asideFiles(KorvexGlobals::appDataPath).size(), 1);
}

void TestSentOrders::recordOfAnEarlierVersionIsRead()
{
    // A record as earlier versions wrote it: no number of the order, and the copies told
    // in a table of their own.
    QVERIFY(QDir().mkpath(KorvexGlobals::appDataPath));
    const QString copy = QStringLiteral("/ordini/%1 - Copia.kv2").arg(first);
    const QString name = QStringLiteral("earlier");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(SentOrders::path());
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("CREATE TABLE sent_orders (uuid TEXT PRIMARY KEY NOT NULL, "
                                          "ws_id TEXT NOT NULL DEFAULT '', sent_at TEXT NOT NULL)")));
        QVERIFY(query.exec(QStringLiteral("INSERT INTO sent_orders VALUES ('%1', 'O1001', '2026-12-10T09:15:00.000Z')")
                               .arg(first)));
        QVERIFY(query.exec(QStringLiteral("CREATE TABLE told_copies (path TEXT PRIMARY KEY NOT NULL, uuid TEXT NOT NULL)")));
        QVERIFY(query.exec(QStringLiteral("INSERT INTO told_copies VALUES ('%1', '%2')").arg(copy, first)));
        db.close();
    }
    QSqlDatabase::removeDatabase(name);

    const SentOrders::Record record = SentOrders::read();
    QVERIFY(record.known());
    SentOrders::Entry found;
    QCOMPARE(record.status(first, &found), SentOrders::Status::Sent);
    QCOMPARE(found.wsId, QStringLiteral("O1001"));
    QCOMPARE(found.number, 0);
    // Its time is the one that version took when it recorded the order: told as such.
    const QDateTime recordedAt(QDate(2026, 12, 10), QTime(9, 15), Qt::UTC);
    QCOMPARE(found.sentAt, recordedAt);
    QCOMPARE(SentOrders::sentText(found), QStringLiteral("già registrato come inviato il ") + toldTime(recordedAt));
    // The copy it told is not told again; its number is taken when it comes.
    QCOMPARE(SentOrders::takeUntold({{copy, first}}), QStringList());
    QString error;
    QVERIFY2(SentOrders::add(entry(first, QStringLiteral("O1001"), QDateTime(), 3), &error), qPrintable(error));
    QVERIFY2(SentOrders::add(entry(second, QStringLiteral("O1002"), QDateTime(), 4), &error), qPrintable(error));
    QVERIFY2(SentOrders::add(entry(QStringLiteral("{terzo}"), QStringLiteral("O1003"), recordedAt.addDays(1)), &error),
             qPrintable(error));
    const SentOrders::Record now = SentOrders::read();
    QCOMPARE(now.entries.value(first).number, 3);
    QCOMPARE(now.entries.value(second).number, 4);
    // The orders recorded since keep whether their time is the send's.
    QVERIFY(!now.entries.value(first).timeOfSend);
    QVERIFY(now.entries.value(QStringLiteral("{terzo}")).timeOfSend);
    QCOMPARE(SentOrders::takeUntold({{copy, first}}), QStringList());
}

void TestSentOrders::nothingWrittenOnceTheProfileIsLost_data()
{
    QTest::addColumn<QString>("record");
    QTest::newRow("a record with an order") << "whole";
    QTest::newRow("no record yet") << "none";
    QTest::newRow("a damaged record") << "damaged";
}

// A copy of the program that has lost its profile: the record is the copy's that holds it now.
// This one may still read it, but adds no order, keeps nothing of what it told, and neither
// makes nor mends a record.
void TestSentOrders::nothingWrittenOnceTheProfileIsLost()
{
    QFETCH(QString, record);
    QVERIFY(QDir().mkpath(KorvexGlobals::appDataPath));
    const QDateTime sentAt(QDate(2026, 12, 10), QTime(9, 15));
    if (record != QLatin1String("none"))
        QVERIFY(SentOrders::add(entry(first, QStringLiteral("O1"), sentAt, 3)));
    if (record == QLatin1String("damaged"))
        QVERIFY(damageSentOrdersIndex(SentOrders::path()));
    // The folder as it is: every file with its content.
    const auto folder = [] {
        QMap<QString, QByteArray> files;
        QDirIterator it(KorvexGlobals::appDataPath, QDir::Files | QDir::Hidden);
        while (it.hasNext()) {
            QFile file(it.next());
            files.insert(file.fileName(), file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("?"));
        }
        return files;
    };
    const QMap<QString, QByteArray> before = folder();

    // The profile's lock, taken by another computer.
    ProfileTakenElsewhere taken;
    QVERIFY(taken.lose());

    QString error;
    QVERIFY(!SentOrders::add(entry(second, QStringLiteral("O2")), &error));
    QCOMPARE(error, QStringLiteral("il profilo è ora in uso sul computer altro-pc"));
    // Told, but not kept: told again next time.
    const QMap<QString, QString> copies{{QStringLiteral("/ordini/copia.kv2"), first}};
    QCOMPARE(SentOrders::takeUntold(copies), copies.keys());
    QCOMPARE(SentOrders::takeUntold(copies), copies.keys());
    const SentOrders::Record read = SentOrders::read();
    QVERIFY(read.reset.isEmpty());
    QVERIFY(!read.entries.contains(second));
    if (record == QLatin1String("damaged")) {
        QVERIFY(!read.known());
    } else {
        QVERIFY(read.known());
        QCOMPARE(read.entries.contains(first), record == QLatin1String("whole"));
    }
    QCOMPARE(folder(), before);
}

QTEST_GUILESS_MAIN(TestSentOrders)
#include "tst_sentorders.moc"
