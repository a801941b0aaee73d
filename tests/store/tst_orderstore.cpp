// Order files on disk: where they go, how they are named, and that a save never leaves a
// lost or half-written file, also when it fails or races another save.

#include <atomic>
#include <memory>


#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include "filesizelimit.h"
#include "korvex2exception.h"
#include "korvexglobals.h"
#include "orderfixture.h"
#include "ordinefile.h"
#include "ordersfolder.h"
#include "ordinilocal.h"
#include "testhome.h"

class TestOrderStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void saveGivesANewUuidAndCreatesTheFolder();
    void oneOrdersFolder_data();
    void oneOrdersFolder();
    void givenFolderAndFailures();
    void interruptedSaveKeepsTheOldFile();
    void concurrentSavesLeaveOneWholeFile();
    void removeOrdersFindsCopiesInOnePass();
    void removeOrdersStopsBetweenOrders();
    void removeOrdersTellsAFileThatStays();
    void removeOrdersKeepsTheOrderOfACopyThatStays();
    void folderInPlaceOfAFileIsToldSo_data();
    void folderInPlaceOfAFileIsToldSo();
    void removedFileToldApartFromOneGone();

private:
    std::unique_ptr<TestHome> m_home;
};

namespace {

QByteArray contents(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

QString fileOf(const OrdiniLocal::OrdineLocal &ordine, const QString &folder = KorvexGlobals::ordersQueuePath())
{
    return folder + QStringLiteral("/") + ordine.Uuid + QStringLiteral(".kv2");
}

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

OrdiniLocal::OrdineLocal orderWithRows(int rows, const QString &note)
{
    OrdiniLocal store;
    OrdiniLocal::OrdineLocal o = orderfixture::fullOrder();
    o.Note = note;
    o.righeStampa.clear();
    for (int i = 0; i < rows; ++i) {
        OrdiniLocal::OrdineRigaStampaLocal r;
        store.initOrdineRigaStampaLocal(r);
        r.FilePath = QStringLiteral("/home/utente/Foto/IMG_%1.jpg").arg(i, 5, 10, QLatin1Char('0'));
        r.Prezzo = 0.25;
        r.Qta = i % 5 + 1;
        o.righeStampa.append(r);
    }
    return o;
}

// Saved orders named n0, n1, ... (in their notes), each in its own file, by Uuid.
QStringList saveOrders(int count)
{
    QStringList uuids;
    OrdiniLocal store;
    for (int i = 0; i < count; ++i) {
        OrdiniLocal::OrdineLocal o = orderfixture::fullOrder();
        o.Uuid.clear();
        o.Note = QStringLiteral("n%1").arg(i);
        if (!store.SaveXML(o))
            return QStringList();
        uuids << o.Uuid;
    }
    return uuids;
}

bool copyUnder(const QString &uuid, const QString &name)
{
    const QString folder = KorvexGlobals::ordersQueuePath();
    return QFile::copy(folder + QLatin1Char('/') + uuid + QStringLiteral(".kv2"), folder + QLatin1Char('/') + name);
}

} // namespace

void TestOrderStore::initTestCase()
{
    m_home = std::make_unique<TestHome>();
    QVERIFY(m_home->isValid());
    QCoreApplication::setOrganizationName(QStringLiteral("Vendrel"));
}

void TestOrderStore::init()
{
    QCoreApplication::setApplicationName(QStringLiteral("Korvex2"));
    KorvexGlobals::appDataPath = m_home->dataFolder(QStringLiteral("Korvex2"));
    QDir(KorvexGlobals::ordersQueuePath()).removeRecursively();
}

void TestOrderStore::saveGivesANewUuidAndCreatesTheFolder()
{
    OrdiniLocal store;
    OrdiniLocal::OrdineLocal o = orderfixture::fullOrder();
    o.Uuid.clear();
    QVERIFY(!QDir(KorvexGlobals::ordersQueuePath()).exists());

    QVERIFY(store.SaveXML(o));
    QVERIFY2(QRegularExpression(QStringLiteral("^\\{[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\}$"))
                 .match(o.Uuid)
                 .hasMatch(),
             qPrintable(o.Uuid));
    QCOMPARE(KorvexGlobals::ordersQueuePath(), KorvexGlobals::appDataPath + QStringLiteral("/orders_queue"));
    QCOMPARE(filesIn(KorvexGlobals::ordersQueuePath()), QStringList{o.Uuid + QStringLiteral(".kv2")});
    QCOMPARE(contents(fileOf(o)), store.ToXML(o).toUtf8());

    // Saved again under the same name, with its new contents.
    const QString uuid = o.Uuid;
    o.Note = QStringLiteral("seconda versione");
    QVERIFY(store.SaveXML(o));
    QCOMPARE(o.Uuid, uuid);
    QCOMPARE(filesIn(KorvexGlobals::ordersQueuePath()).size(), 1);
    QCOMPARE(store.FromXML(QString::fromUtf8(contents(fileOf(o)))).Note, o.Note);
}

void TestOrderStore::oneOrdersFolder_data()
{
    QTest::addColumn<QString>("applicationName");
    QTest::addColumn<QString>("dataFolder"); // relative to the home folder

    QTest::newRow("main") << "Korvex2" << ".Korvex2";
    QTest::newRow("profile") << "Korvex2test" << ".Korvex2test";
    QTest::newRow("data folder not named after the program") << "tst_orderstore" << "altrove/dati";
}

void TestOrderStore::oneOrdersFolder()
{
    QFETCH(QString, applicationName);
    QFETCH(QString, dataFolder);
    QCoreApplication::setApplicationName(applicationName);
    KorvexGlobals::appDataPath = m_home->path() + QStringLiteral("/") + dataFolder;

    OrdiniLocal store;
    OrdiniLocal::OrdineLocal o = orderfixture::fullOrder();
    QVERIFY(store.SaveXML(o));
    const QString saved = fileOf(o, KorvexGlobals::appDataPath + QStringLiteral("/orders_queue"));
    QVERIFY(QFile::exists(saved));

    // What the queue loads by default is what was saved by default ...
    const QString listed = KorvexGlobals::ordersQueuePath() + QStringLiteral("/") + o.Uuid + QStringLiteral(".kv2");
    QCOMPARE(QFileInfo(listed).canonicalFilePath(), QFileInfo(saved).canonicalFilePath());
    // ... and deleting by default removes that very file.
    QVERIFY(store.DeleteXML(o));
    QVERIFY(!QFile::exists(saved));
    QVERIFY(!store.DeleteXML(o));
}

void TestOrderStore::givenFolderAndFailures()
{
    OrdiniLocal store;
    const QString folder = m_home->path() + QStringLiteral("/scelta/ordini");
    OrdiniLocal::OrdineLocal o = orderfixture::fullOrder();
    QVERIFY(store.SaveXML(o, folder));
    QVERIFY(QFile::exists(fileOf(o, folder)));
    QVERIFY(!QDir(KorvexGlobals::ordersQueuePath()).exists());

    OrdiniLocal::OrdineLocal unsaved = orderfixture::fullOrder();
    unsaved.Uuid.clear();
    QVERIFY(!store.DeleteXML(unsaved, folder));
    QVERIFY(QFile::exists(fileOf(o, folder)));
    QVERIFY(store.DeleteXML(o, folder));
    QVERIFY(!QFile::exists(fileOf(o, folder)));

    // A folder that cannot exist (below a plain file): nothing written, the order unchanged.
    QFile plain(m_home->path() + QStringLiteral("/file"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    QVERIFY(!store.SaveXML(unsaved, plain.fileName() + QStringLiteral("/ordini")));
    QVERIFY(unsaved.Uuid.isEmpty());
    QVERIFY(!store.DeleteXML(o, plain.fileName() + QStringLiteral("/ordini")));

    // A text that XML cannot carry would make the file unreadable: the old file stays.
    QVERIFY(store.SaveXML(o, folder));
    const QByteArray before = contents(fileOf(o, folder));
    for (const QString &text : {QStringLiteral("bip \x07"), QStringLiteral("a") + QChar(0xFFFE),
                                QStringLiteral("x") + QChar(0xD800)}) {
        OrdiniLocal::OrdineLocal bad = o;
        bad.Note = text;
        QVERIFY(!store.SaveXML(bad, folder));
        bad = o;
        bad.righeStampa[0].FilePath = QStringLiteral("/foto/") + text;
        QVERIFY(!store.SaveXML(bad, folder));
    }
    QCOMPARE(contents(fileOf(o, folder)), before);
    o.Note = QStringLiteral("tab\t, emoji \U0001F600, accenti àèìòù");
    QVERIFY(store.SaveXML(o, folder));
    QCOMPARE(store.FromXML(QString::fromUtf8(contents(fileOf(o, folder)))).Note, o.Note);
}

void TestOrderStore::interruptedSaveKeepsTheOldFile()
{
    OrdiniLocal store;
    OrdiniLocal::OrdineLocal o = orderWithRows(1, QStringLiteral("prima versione"));
    QVERIFY(store.SaveXML(o));
    const QByteArray before = contents(fileOf(o));
    QVERIFY(before.size() < 4096);

    // The new version is far larger than what the file system lets this process write:
    // the write fails half-way, before the file would replace the old one.
    OrdiniLocal::OrdineLocal larger = orderWithRows(200, QStringLiteral("seconda versione"));
    larger.Uuid = o.Uuid;
    bool saved = true;
    {
        FileSizeLimit limit(8192);
        QVERIFY(limit.ok());
        saved = store.SaveXML(larger);
    }
    QVERIFY(!saved);
    QCOMPARE(contents(fileOf(o)), before);
    QCOMPARE(filesIn(KorvexGlobals::ordersQueuePath()), QStringList{o.Uuid + QStringLiteral(".kv2")});

    QVERIFY(store.SaveXML(larger));
    QCOMPARE(store.FromXML(QString::fromUtf8(contents(fileOf(o)))).righeStampa.size(), 200);
}

void TestOrderStore::concurrentSavesLeaveOneWholeFile()
{
    const OrdiniLocal::OrdineLocal a = orderWithRows(300, QStringLiteral("versione A"));
    OrdiniLocal::OrdineLocal b = orderWithRows(450, QStringLiteral("versione B"));
    b.Uuid = a.Uuid;
    const QString path = fileOf(a);
    QVERIFY(OrdiniLocal().SaveXML(b));

    std::atomic<bool> writing {true};
    std::atomic<int> failedSaves {0};
    std::atomic<int> damagedReads {0};
    std::atomic<int> reads {0};

    auto writer = [&failedSaves](OrdiniLocal::OrdineLocal ordine) {
        OrdiniLocal store;
        for (int i = 0; i < 40; ++i)
            if (!store.SaveXML(ordine))
                ++failedSaves;
    };
    std::unique_ptr<QThread> first(QThread::create(writer, a));
    std::unique_ptr<QThread> second(QThread::create(writer, b));
    std::unique_ptr<QThread> reader(QThread::create([&] {
        OrdiniLocal store;
        while (writing) {
            const QByteArray bytes = contents(path);
            ++reads;
            try {
                const OrdiniLocal::OrdineLocal read = store.FromXML(QString::fromUtf8(bytes));
                if (read.righeStampa.size() != 300 && read.righeStampa.size() != 450)
                    ++damagedReads;
            } catch (const Korvex2Exception &) {
                ++damagedReads;
            }
        }
    }));
    reader->start();
    first->start();
    second->start();
    QVERIFY(first->wait(60000));
    QVERIFY(second->wait(60000));
    writing = false;
    QVERIFY(reader->wait(60000));

    QCOMPARE(failedSaves.load(), 0);
    QVERIFY(reads.load() > 0);
    QCOMPARE(damagedReads.load(), 0);
    QCOMPARE(filesIn(KorvexGlobals::ordersQueuePath()), QStringList{a.Uuid + QStringLiteral(".kv2")});
    const OrdiniLocal::OrdineLocal last = OrdiniLocal().FromXML(QString::fromUtf8(contents(path)));
    const QString diffA = orderfixture::differences(last, a);
    const QString diffB = orderfixture::differences(last, b);
    QVERIFY2(diffA.isEmpty() || diffB.isEmpty(), qPrintable(diffA + QStringLiteral(" / ") + diffB));
}


// Removing orders reads the folder once for the copies of all of them: each order's own file
// and its copies under other names go, every other file stays.
void TestOrderStore::removeOrdersFindsCopiesInOnePass()
{
    const QString folder = KorvexGlobals::ordersQueuePath();
    const QStringList uuids = saveOrders(5);
    QCOMPARE(uuids.size(), 5);
    QVERIFY(copyUnder(uuids[0], uuids[0] + QStringLiteral(" - Copia.kv2")));
    QVERIFY(copyUnder(uuids[1], QStringLiteral("backup di martedì.kv2")));
    QVERIFY(copyUnder(uuids[4], uuids[4] + QStringLiteral(" - Copia.kv2"))); // of an order kept
    QFile junk(folder + QStringLiteral("/rovinato.kv2"));
    QVERIFY(junk.open(QIODevice::WriteOnly) && junk.write("<Ordine><Uuid>") > 0);
    junk.close();
    QVERIFY(QFile::copy(folder + QLatin1Char('/') + uuids[2] + QStringLiteral(".kv2"), folder + QStringLiteral("/nota.txt")));
    const QString absent = QStringLiteral("{00000000-0000-4000-8000-000000000000}");

    QList<QPair<int, int>> steps;
    const OrdersFolder::Removal removal =
        OrdersFolder::removeOrders(folder, {uuids[0], uuids[1], uuids[2], absent, uuids[0]}, [&](int done, int total) {
            steps.append({done, total});
            return true;
        });
    QCOMPARE(removal.removed, (QStringList{uuids[0], uuids[1], uuids[2], absent}));
    QVERIFY(removal.failures.isEmpty());
    QVERIFY(!removal.stopped);
    QStringList left{uuids[3] + QStringLiteral(".kv2"), uuids[4] + QStringLiteral(".kv2"),
                     uuids[4] + QStringLiteral(" - Copia.kv2"), QStringLiteral("nota.txt"), QStringLiteral("rovinato.kv2")};
    left.sort();
    QStringList found = filesIn(folder);
    found.sort();
    QCOMPARE(found, left);
    // One step each: the order files under other names than the removed orders' own (six:
    // the kept orders' files, the copies and the damaged file, read once), then each of the
    // four orders.
    QCOMPARE(steps.size(), 10);
    QCOMPARE(steps.last(), qMakePair(10, 10));
}

// A stop leaves each order whole: the one being removed goes with its copy, the others stay
// with theirs.
void TestOrderStore::removeOrdersStopsBetweenOrders()
{
    const QString folder = KorvexGlobals::ordersQueuePath();
    const QStringList uuids = saveOrders(3);
    for (const QString &uuid : uuids)
        QVERIFY(copyUnder(uuid, uuid + QStringLiteral(" - Copia.kv2")));
    // Three copies read, then the first order removed: stop there.
    const OrdersFolder::Removal removal =
        OrdersFolder::removeOrders(folder, uuids, [](int done, int) { return done < 4; });
    QVERIFY(removal.stopped);
    QCOMPARE(removal.removed, QStringList{uuids[0]});
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(QFile::exists(folder + QLatin1Char('/') + uuids[i] + QStringLiteral(".kv2")), i > 0);
        QCOMPARE(QFile::exists(folder + QLatin1Char('/') + uuids[i] + QStringLiteral(" - Copia.kv2")), i > 0);
    }
    // Stopped while reading: nothing removed.
    const OrdersFolder::Removal early = OrdersFolder::removeOrders(folder, uuids.mid(1), [](int, int) { return false; });
    QVERIFY(early.stopped);
    QVERIFY(early.removed.isEmpty());
    QCOMPARE(filesIn(folder).size(), 4);
}

// A file that cannot be removed is given with its order and the system's reason, in Italian;
// its order is not counted removed, the other orders go.
void TestOrderStore::removeOrdersTellsAFileThatStays()
{
    const QString folder = KorvexGlobals::ordersQueuePath();
    const QStringList uuids = saveOrders(2);
    // A folder that took the order file's name: no file removal takes it away.
    const QString own = folder + QLatin1Char('/') + uuids[0] + QStringLiteral(".kv2");
    QVERIFY(QFile::remove(own));
    QVERIFY(QDir().mkpath(own + QStringLiteral("/dentro")));
    const OrdersFolder::Removal removal = OrdersFolder::removeOrders(folder, uuids);
    QCOMPARE(removal.removed, QStringList{uuids[1]});
    QCOMPARE(removal.failures.keys(), QStringList{own});
    QCOMPARE(removal.failures.value(own), QStringLiteral("è una cartella"));
    QCOMPARE(removal.orderOf.value(own), uuids[0]);
    QVERIFY(QFileInfo(own).isDir());
    QVERIFY(!QFile::exists(folder + QLatin1Char('/') + uuids[1] + QStringLiteral(".kv2")));
    // The one-order form says the same.
    QString error;
    QVERIFY(!OrdersFolder::removeAll(folder, uuids[0], &error));
    QCOMPARE(error, removal.failures.value(own));
}

namespace {

// A copy that another program turns into a folder of its name at the moment it is removed.
QString turnedIntoAFolder;

void turnIntoAFolder(const QString &path)
{
    if (path == turnedIntoAFolder && QFile::remove(path))
        QDir().mkpath(path + QStringLiteral("/dentro"));
}

} // namespace

// A copy that stays keeps the order's own file too: the order is not removed, and no copy can
// take its name at the next start; it is told, the others go.
void TestOrderStore::removeOrdersKeepsTheOrderOfACopyThatStays()
{
    const QString folder = KorvexGlobals::ordersQueuePath();
    const QStringList uuids = saveOrders(2);
    for (const QString &uuid : uuids)
        QVERIFY(copyUnder(uuid, uuid + QStringLiteral(" - Copia.kv2")));
    turnedIntoAFolder = folder + QLatin1Char('/') + uuids[0] + QStringLiteral(" - Copia.kv2");
    OrdersFolder::setRemovalHook(turnIntoAFolder);
    const OrdersFolder::Removal removal = OrdersFolder::removeOrders(folder, uuids);
    OrdersFolder::setRemovalHook(nullptr);
    QCOMPARE(removal.removed, QStringList{uuids[1]});
    QCOMPARE(removal.failures.keys(), QStringList{turnedIntoAFolder});
    QCOMPARE(removal.failures.value(turnedIntoAFolder), QStringLiteral("è una cartella"));
    QCOMPARE(removal.orderOf.value(turnedIntoAFolder), uuids[0]);
    QCOMPARE(filesIn(folder), QStringList{uuids[0] + QStringLiteral(".kv2")});
}

// Each operation on an order file that meets a folder of that name says so, in Italian, as
// the customer reads it: the system's reason, not the library's words.
void TestOrderStore::folderInPlaceOfAFileIsToldSo_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("eliminare un file trattenuto") << QStringLiteral("removeFile");
    QTest::newRow("leggere un ordine") << QStringLiteral("read");
    QTest::newRow("inviare un file trattenuto") << QStringLiteral("release");
}

void TestOrderStore::folderInPlaceOfAFileIsToldSo()
{
    QFETCH(QString, operation);
    const QString path = KorvexGlobals::ordersQueuePath() + QStringLiteral("/backup di martedì.kv2");
    QVERIFY(QDir().mkpath(path + QStringLiteral("/dentro")));
    QString error;
    if (operation == QLatin1String("removeFile")) {
        QVERIFY(OrdersFolder::removeFile(path, &error) == OrdersFolder::FileRemoval::Failed);
    } else if (operation == QLatin1String("read")) {
        OrdiniLocal store;
        OrdiniLocal::OrdineLocal ordine;
        QVERIFY(!OrdineFile::read(path, store, ordine, &error));
    } else {
        QVERIFY(!OrdersFolder::release(path, 0, &error));
    }
    QCOMPARE(error, QStringLiteral("è una cartella"));
    QVERIFY(QFileInfo(path + QStringLiteral("/dentro")).isDir());
}

// A held file removed is told apart from one that was no longer there to remove (renamed to its
// order's name and queued meanwhile): only the first was removed.
void TestOrderStore::removedFileToldApartFromOneGone()
{
    const QString path = KorvexGlobals::ordersQueuePath() + QStringLiteral("/ordine ripristinato.kv2");
    QVERIFY(QDir().mkpath(KorvexGlobals::ordersQueuePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QString error;
    QVERIFY(OrdersFolder::removeFile(path, &error) == OrdersFolder::FileRemoval::Removed);
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(OrdersFolder::removeFile(path, &error) == OrdersFolder::FileRemoval::Gone);
    QCOMPARE(error, QString::fromUtf8("il file non c'è più"));
}

QTEST_GUILESS_MAIN(TestOrderStore)
#include "tst_orderstore.moc"
