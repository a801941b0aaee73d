// Read-only queries on the local print catalogue, on the fixture catalogue.

#include <functional>
#include <memory>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QTest>
#include <QThread>

#include "catalogfixture.h"
#include "korvex2exception.h"
#include "korvexglobals.h"
#include "ordinilocal.h"
#include "testhome.h"
#include "updatepackage.h"

using Operation = std::function<void(OrdiniLocal &)>;
// Registers the std::function type with Qt's metatype system, which QTest::addColumn<Operation>
// and QFETCH need to store and fetch it.
Q_DECLARE_METATYPE(Operation)

class TestCatalogue : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void productLoadsWithItsFormatAndPaper();
    void singleLoads_data();
    void singleLoads();
    void invalidIdsAreRefused_data();
    void invalidIdsAreRefused();
    void productExists_data();
    void productExists();
    void lists_data();
    void lists();
    void failedQueriesReportTheirTexts_data();
    void failedQueriesReportTheirTexts();
    void closedConnectionIsOpenedAgain();
    void workerThreadReadsThroughItsOwnConnection();
    void wholeCatalogueCheck_data();
    void wholeCatalogueCheck();

private:
    std::unique_ptr<TestHome> m_home;
    QString m_fixture;
};

namespace {

// Runs an operation and returns the message of the Korvex2Exception it throws, or an
// empty text.
QString messageOf(const Operation &operation)
{
    // Each call gets a newly constructed store, so no state carries over from the previous
    // operation.
    OrdiniLocal store;
    try {
        operation(store);
    } catch (const Korvex2Exception &e) {
        // An exception that carries a code yields a fixed text that never equals an expected
        // message, so such cases fail the comparison. An operation that throws nothing yields an
        // empty text.
        return e.code.empty() ? QString::fromStdString(e.message) : QStringLiteral("unexpected code");
    }
    return QString();
}

// Ids are collected in list order, so the comparisons check order and duplicates as well as
// membership.
QList<int> idsOf(const QList<OrdiniLocal::CartaLocal> &list)
{
    QList<int> ids;
    for (const auto &c : list)
        ids.append(c.id);
    return ids;
}

QList<int> idsOf(const QList<OrdiniLocal::FormatoLocal> &list)
{
    QList<int> ids;
    for (const auto &f : list)
        ids.append(f.id);
    return ids;
}

// Only id is set; these objects serve as arguments to the list queries.
OrdiniLocal::FormatoLocal formatoWithId(int id)
{
    OrdiniLocal::FormatoLocal f;
    f.id = id;
    return f;
}

OrdiniLocal::CartaLocal cartaWithId(int id)
{
    OrdiniLocal::CartaLocal c;
    c.id = id;
    return c;
}

// Closes the shared connection and replaces it with an invalid handle before removing every
// registered connection. Removing a connection that a QSqlDatabase still refers to draws a Qt
// warning, so the order matters. Each test therefore opens the database anew.
void closeEveryConnection()
{
    KorvexGlobals::db.close();
    KorvexGlobals::db = QSqlDatabase();
    const QStringList names = QSqlDatabase::connectionNames();
    for (const QString &name : names)
        QSqlDatabase::removeDatabase(name);
}

// Guarded by warningsMutex because the handler runs on whichever thread logs, including the worker
// thread.
QMutex warningsMutex;
QStringList warnings;

void collectWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Debug and info messages are ignored; warnings, critical and fatal messages are kept.
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    QMutexLocker locker(&warningsMutex);
    warnings.append(message);
}

} // namespace

void TestCatalogue::initTestCase()
{
    // The application and organization names are set before any settings are read, and the data
    // folder comes from m_home.
    m_home = std::make_unique<TestHome>();
    QVERIFY(m_home->isValid());
    QCoreApplication::setOrganizationName(QStringLiteral("Vendrel"));
    QCoreApplication::setApplicationName(QStringLiteral("Korvex2"));
    KorvexGlobals::appDataPath = m_home->dataFolder(QStringLiteral("Korvex2"));
    QVERIFY(QDir().mkpath(KorvexGlobals::appDataPath));
    // The fixture is built once for the whole test case. Tests that change a catalogue work on
    // copies or on other files, so this file stays as built.
    m_fixture = KorvexGlobals::appDataPath + QStringLiteral("/korvex.s3db");
    QString error;
    QVERIFY2(catalogfixture::buildFixture(m_fixture, &error), qPrintable(error));
}

void TestCatalogue::init()
{
    // Every test starts with no connections and freshly loaded settings. The compare checks that
    // the settings point the catalogue path at the fixture, which also undoes the path that
    // failedQueriesReportTheirTexts sets.
    closeEveryConnection();
    KorvexGlobals().loadSettings();
    QCOMPARE(KorvexGlobals::SqlDbHost, m_fixture);
}

void TestCatalogue::productLoadsWithItsFormatAndPaper()
{
    OrdiniLocal store;
    // Product 1 comes back with its format and paper filled from their tables, not only their ids.
    const OrdiniLocal::StampaLocal s = store.StampaLocalFromDb(1);
    QCOMPARE(s.id, 1);
    QCOMPARE(s.codice, QStringLiteral("ST1015L"));
    QCOMPARE(s.colonna4, QStringLiteral("10x15 Lucida"));
    QCOMPARE(s.descrizione, QStringLiteral("Stampa 10x15 su carta lucida"));
    QCOMPARE(s.prezzo, 0.25);
    QCOMPARE(s.formato.id, 1);
    QCOMPARE(s.formato.colonna1, QStringLiteral("F15X10"));
    QCOMPARE(s.formato.colonna2, QStringLiteral("10x15 orizzontale"));
    QCOMPARE(s.formato.colonna3, 1800);
    QCOMPARE(s.formato.colonna4, 1200);
    QCOMPARE(s.formato.colonna5, 300);
    QCOMPARE(s.carta.id, 1);
    QCOMPARE(s.carta.colonna1, QStringLiteral("LUC"));
    QCOMPARE(s.carta.colonna2, QStringLiteral("Lucida"));

    // Format 1 with paper 2 resolves to product 3, whose format and paper are filled in too.
    const OrdiniLocal::StampaLocal pair = store.GetStampaByFormatoCarta(1, 2);
    QCOMPARE(pair.id, 3);
    QCOMPARE(pair.formato.colonna2, QStringLiteral("10x15 orizzontale"));
    QCOMPARE(pair.carta.colonna2, QStringLiteral("Opaca"));
}

void TestCatalogue::singleLoads_data()
{
    // first and second are the ids passed in, and second is used only by "pair". id, formatoId and
    // cartaId are the ids expected back, where 0 stands for a default-built object.
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("formatoId");
    QTest::addColumn<int>("cartaId");

    QTest::newRow("missing product: defaults") << "stampa" << 999 << 0 << 0 << 0 << 0;
    // Product 8 names a format the table lacks: it loads with format id 0 but keeps paper 2.
    // Product 7, whose own format id is 0, is refused instead.
    QTest::newRow("product on a missing format") << "stampa" << 8 << 0 << 8 << 0 << 2;
    QTest::newRow("format") << "formato" << 3 << 0 << 3 << 3 << 0;
    QTest::newRow("missing format") << "formato" << 99 << 0 << 0 << 0 << 0;
    QTest::newRow("paper no product uses") << "carta" << 3 << 0 << 3 << 0 << 3;
    QTest::newRow("missing paper") << "carta" << 42 << 0 << 0 << 0 << 0;
    // Format 1 with paper 1 matches two products, and the lookup returns product 1.
    QTest::newRow("pair shared by two products: the first") << "pair" << 1 << 1 << 1 << 1 << 1;
    QTest::newRow("pair without product") << "pair" << 5 << 1 << 0 << 0 << 0;
}

void TestCatalogue::singleLoads()
{
    QFETCH(QString, operation);
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(int, id);
    QFETCH(int, formatoId);
    QFETCH(int, cartaId);

    OrdiniLocal store;
    if (operation == QLatin1String("formato")) {
        const OrdiniLocal::FormatoLocal f = store.FormatoLocalFromDb(first);
        QCOMPARE(f.id, id);
        // A missing format comes back default-built rather than throwing.
        if (id == 0)
            QVERIFY(f.colonna2.isEmpty() && f.colonna3 == 0 && f.colonna5 == 0);
        return;
    }
    if (operation == QLatin1String("carta")) {
        const OrdiniLocal::CartaLocal c = store.CartaLocalFromDb(first);
        QCOMPARE(c.id, id);
        // colonna2 is empty exactly when the paper was not found.
        QCOMPARE(c.colonna2.isEmpty(), id == 0);
        return;
    }
    // Both product lookups are checked the same way: the ids first, then that a missing format or
    // product left its fields at their defaults.
    const OrdiniLocal::StampaLocal s =
        operation == QLatin1String("pair") ? store.GetStampaByFormatoCarta(first, second) : store.StampaLocalFromDb(first);
    QCOMPARE(s.id, id);
    QCOMPARE(s.formato.id, formatoId);
    QCOMPARE(s.carta.id, cartaId);
    if (formatoId == 0)
        QVERIFY(s.formato.colonna2.isEmpty() && s.formato.colonna3 == 0 && s.formato.colonna4 == 0);
    if (id == 0)
        QVERIFY(s.codice.isEmpty() && s.descrizione.isEmpty() && s.prezzo == 0.0);
}

void TestCatalogue::invalidIdsAreRefused_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("message");

    // The texts must match the program's messages character for character, since messageOf returns
    // them verbatim and the comparison is exact.
    const QString stampa = QStringLiteral(
        "E' necessario specificare un id valido per recuperare le informazioni della stampa richiesta");
    const QString formato = QStringLiteral(
        "E' necessario specificare un ID valido per recuperare le informazioni del formato richiesto");
    const QString carta = QStringLiteral(
        "E' necessario specificare un ID valido per recuperare le informazioni della carta richiesta");
    const QString pair = QStringLiteral("E' necessario specificare un ID valido per il formato e la carta al fine di "
                                        "recuperare le informazioni della stampa richiesta");

    QTest::newRow("product 0") << Operation([](OrdiniLocal &s) { s.StampaLocalFromDb(0); }) << stampa;
    QTest::newRow("product -1") << Operation([](OrdiniLocal &s) { s.StampaLocalFromDb(-1); }) << stampa;
    QTest::newRow("format 0") << Operation([](OrdiniLocal &s) { s.FormatoLocalFromDb(0); }) << formato;
    QTest::newRow("paper 0") << Operation([](OrdiniLocal &s) { s.CartaLocalFromDb(0); }) << carta;
    QTest::newRow("pair, format 0") << Operation([](OrdiniLocal &s) { s.GetStampaByFormatoCarta(0, 1); }) << pair;
    QTest::newRow("pair, paper -3") << Operation([](OrdiniLocal &s) { s.GetStampaByFormatoCarta(1, -3); }) << pair;
    // Product 7 exists, but its format id is 0. Loading the product loads its format, so the call
    // fails with the format's message, not the product's.
    QTest::newRow("product whose format is 0") << Operation([](OrdiniLocal &s) { s.StampaLocalFromDb(7); }) << formato;
}

void TestCatalogue::invalidIdsAreRefused()
{
    QFETCH(Operation, operation);
    QFETCH(QString, message);
    QCOMPARE(messageOf(operation), message);
}

void TestCatalogue::productExists_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<bool>("exists");
    QTest::newRow("1") << 1 << true;
    // Existence depends only on the product row: product 8 exists although its format is missing.
    QTest::newRow("on a missing format") << 8 << true;
    QTest::newRow("missing") << 999 << false;
    // Zero and negative ids must give false; an exception here would fail the test.
    QTest::newRow("0") << 0 << false;
    QTest::newRow("negative") << -5 << false;
}

void TestCatalogue::productExists()
{
    QFETCH(int, id);
    QFETCH(bool, exists);
    QCOMPARE(OrdiniLocal().StampaLocalExistInDb(id), exists);
}

void TestCatalogue::lists_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("id");
    QTest::addColumn<QList<int>>("expected");

    // Format 1 lists paper 1 twice because two products pair it with paper 1, so the query does
    // not drop duplicates.
    QTest::newRow("papers of a format, twice when two products share them")
        << "carteByFormato" << 1 << QList<int>{1, 1, 2};
    QTest::newRow("papers of a format no product uses") << "carteByFormato" << 5 << QList<int>();
    // Format 0 is not refused here: product 7's paper is found through it.
    QTest::newRow("papers of the product with format 0") << "carteByFormato" << 0 << QList<int>{1};
    QTest::newRow("formats of a paper, by name") << "formatiByCarta" << 1 << QList<int>{1, 1, 3, 4};
    // Product 8 also uses paper 2, but its format does not exist, so it adds nothing to the list.
    QTest::newRow("formats of a paper, missing format left out") << "formatiByCarta" << 2 << QList<int>{1, 2};
    QTest::newRow("formats of a paper no product uses") << "formatiByCarta" << 3 << QList<int>();
    QTest::newRow("papers in use, by name") << "carte" << 0 << QList<int>{1, 2};
    // Only formats that some product uses appear, so format 5 is left out, as paper 3 is from the
    // list of papers.
    QTest::newRow("formats in use, by height then width") << "formati" << 0 << QList<int>{4, 1, 2, 3};
}

void TestCatalogue::lists()
{
    QFETCH(QString, operation);
    QFETCH(int, id);
    QFETCH(QList<int>, expected);

    OrdiniLocal store;
    if (operation == QLatin1String("carteByFormato")) {
        const auto carte = store.GetCarteByFormato(formatoWithId(id));
        QCOMPARE(idsOf(carte), expected);
        if (!carte.isEmpty())
            QCOMPARE(carte.constFirst().colonna1, QStringLiteral("LUC"));
    } else if (operation == QLatin1String("formatiByCarta")) {
        QCOMPARE(idsOf(store.GetFormatiByCarta(cartaWithId(id))), expected);
    } else if (operation == QLatin1String("carte")) {
        QCOMPARE(idsOf(store.GetCarte()), expected);
    } else {
        const auto formati = store.GetFormati();
        QCOMPARE(idsOf(formati), expected);
        // value(2) is the third entry, format 2. It yields a default format when the list is
        // shorter, so a wrong list fails the compares instead of reading out of range.
        const OrdiniLocal::FormatoLocal narrow = formati.value(2);
        QCOMPARE(narrow.colonna1, QStringLiteral("F10X15"));
        QCOMPARE(narrow.colonna2, QStringLiteral("10x15 verticale"));
        QCOMPARE(narrow.colonna3, 1200);
        QCOMPARE(narrow.colonna4, 1800);
        QCOMPARE(narrow.colonna5, 300);
    }
}

void TestCatalogue::failedQueriesReportTheirTexts_data()
{
    QTest::addColumn<QString>("database"); // "empty": a database without tables; "none": cannot be opened
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("message");
    // When driverTextFollows is true, the message is a prefix and the driver's error text comes
    // after it; otherwise the message must match exactly.
    QTest::addColumn<bool>("driverTextFollows");

    const struct
    {
        const char *name;
        Operation operation;
        QString message;
        bool driverText;
    } cases[] = {
        {"product", [](OrdiniLocal &s) { s.StampaLocalFromDb(1); },
         QStringLiteral("Impossibile caricare le informazione della Stampa richiesta:\n"), true},
        {"format", [](OrdiniLocal &s) { s.FormatoLocalFromDb(1); },
         QStringLiteral("Impossibile caricare le informazione del Frmato richiesto:\n"), true},
        {"paper", [](OrdiniLocal &s) { s.CartaLocalFromDb(1); },
         QStringLiteral("Impossibile caricare le informazione della carta richiesta:\n"), true},
        {"pair", [](OrdiniLocal &s) { s.GetStampaByFormatoCarta(1, 1); },
         QStringLiteral("Impossibile caricare le informazione della stampa richiesta:\n"), true},
        {"papers of a format", [](OrdiniLocal &s) { s.GetCarteByFormato(formatoWithId(7)); },
         QStringLiteral("Impossibile caricare le carte disponibili in base al formato specificato (id:7)"), false},
        {"formats of a paper", [](OrdiniLocal &s) { s.GetFormatiByCarta(cartaWithId(0)); },
         QStringLiteral("Impossibile caricare i formati disponibili in base alla carta specificata (id:0)"), false},
        {"papers", [](OrdiniLocal &s) { s.GetCarte(); },
         QStringLiteral("Impossibile caricare le carte disponibili\r\n"), true},
        {"formats", [](OrdiniLocal &s) { s.GetFormati(); },
         QStringLiteral("Impossibile caricare i formati disponibili\r\n"), true},
    };
    // Each of the eight cases runs on both databases, giving sixteen rows named like "none,
    // papers".
    for (const char *database : {"empty", "none"}) {
        for (const auto &c : cases) {
            // A query run directly on a connection that is not open carries no driver text.
            const bool unopened = database == QLatin1String("none") && c.message.endsWith(QLatin1String("\r\n"));
            // For example, "none, papers" expects exactly "Impossibile caricare le carte
            // disponibili", with "\r\n" chopped and no driver text. "empty, papers" expects the
            // full text, "\r\n" included, followed by the driver's text.
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(database, c.name)))
                << QString::fromLatin1(database) << c.operation
                << (unopened ? c.message.chopped(2) : c.message) << (c.driverText && !unopened);
        }
    }
}

void TestCatalogue::failedQueriesReportTheirTexts()
{
    QFETCH(QString, database);
    QFETCH(Operation, operation);
    QFETCH(QString, message);
    QFETCH(bool, driverTextFollows);

    // Connections are closed again so that the next open uses the new path; init restores the
    // fixture path for the following test.
    closeEveryConnection();
    if (database == QLatin1String("empty")) {
        KorvexGlobals::SqlDbHost = m_home->path() + QStringLiteral("/vuoto.s3db");
        // Deleting the file lets SQLite create a fresh one with no tables when the store opens it,
        // so every query fails on a missing table.
        QFile::remove(KorvexGlobals::SqlDbHost);
    } else {
        // The folders on this path do not exist, so opening fails.
        KorvexGlobals::SqlDbHost = m_home->path() + QStringLiteral("/manca/cartella/korvex.s3db");
    }

    const QString actual = messageOf(operation);
    if (driverTextFollows) {
        QVERIFY2(actual.startsWith(message), qPrintable(actual));
        QVERIFY2(actual.size() > message.size(), "the driver's text follows");
    } else {
        QCOMPARE(actual, message);
    }
    // On either broken database, the existence check must answer false rather than throw.
    QVERIFY(!OrdiniLocal().StampaLocalExistInDb(1));
}

void TestCatalogue::closedConnectionIsOpenedAgain()
{
    OrdiniLocal before;
    QVERIFY(before.db.isOpen());
    // The shared connection is closed under an existing store, setting up both halves of the check
    // below.
    KorvexGlobals::db.close();

    // An object built while the shared connection is closed opens the database itself ...
    OrdiniLocal after;
    QCOMPARE(idsOf(after.GetCarte()), (QList<int>{1, 2}));
    QVERIFY(KorvexGlobals::db.isOpen());
    QCOMPARE(KorvexGlobals::db.connectionName(), QString::fromLatin1(QSqlDatabase::defaultConnection));
    QCOMPARE(KorvexGlobals::db.databaseName(), m_fixture);
    // ... and one built earlier follows it at its next query.
    QCOMPARE(before.StampaLocalFromDb(3).id, 3);
    QCOMPARE(before.db.connectionName(), QString::fromLatin1(QSqlDatabase::defaultConnection));
}

void TestCatalogue::workerThreadReadsThroughItsOwnConnection()
{
    // This snapshot is compared at the end to show that the worker's connection did not outlive
    // its thread.
    const QStringList connectionsBefore = QSqlDatabase::connectionNames();
    OrdiniLocal::StampaLocal fromWorker;
    QList<int> formatiFromWorker;
    bool connectionOfThisThread = false;
    QString failure;

    {
        QMutexLocker locker(&warningsMutex);
        warnings.clear();
    }
    // The handler collects warnings from every thread while the worker runs, such as Qt's
    // complaint when a connection is used outside the thread that made it. The previous handler is
    // restored right after wait, before any QVERIFY can return early.
    const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    // The lambda captures locals by reference; wait joins the thread before they are read.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        // Exceptions are caught inside the thread and turned into text for the main thread to
        // report.
        try {
            OrdiniLocal store;
            fromWorker = store.StampaLocalFromDb(5);
            formatiFromWorker = idsOf(store.GetFormati());
            // A connection may only be used by the thread that made it.
            connectionOfThisThread = store.db.isOpen() && store.db.driver()->thread() == QThread::currentThread();
        } catch (const Korvex2Exception &e) {
            failure = QString::fromStdString(e.message);
        }
    }));
    worker->start();
    // The wait lasts at most thirty seconds, and a timeout fails the test.
    const bool finished = worker->wait(30000);
    qInstallMessageHandler(previous);

    QVERIFY(finished);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(fromWorker.id, 5);
    QCOMPARE(fromWorker.formato.colonna2, QStringLiteral("20x15"));
    // The worker gets the same format order the main thread gets in lists.
    QCOMPARE(formatiFromWorker, (QList<int>{4, 1, 2, 3}));
    QVERIFY(connectionOfThisThread);
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    // The worker's connection went with its thread; the shared one is untouched.
    QCOMPARE(QSqlDatabase::connectionNames(), connectionsBefore);
    QVERIFY(KorvexGlobals::db.isOpen());
    QCOMPARE(KorvexGlobals::db.connectionName(), QStringLiteral("KORVEX2_DB_CONNECTION"));
}

void TestCatalogue::wholeCatalogueCheck_data()
{
    // SQL run on a copy of the fixture, or tables whose first page is overwritten.
    QTest::addColumn<QStringList>("sql");
    // Each listed table has its first page overwritten by damageTables after the SQL has run.
    // errorPart is a piece the error text must contain.
    QTest::addColumn<QStringList>("damaged");
    QTest::addColumn<QString>("errorPart"); // empty: the check passes

    // Only the data version changes, to 12, which the check must report when it passes.
    QTest::newRow("whole, a new data version")
        << QStringList{"UPDATE config SET valore = '12' WHERE chiave = 'dbVersion'"} << QStringList() << QString();
    // The version is changed before the pages are damaged, so the configuration still reads 12
    // while articles and products fail.
    QTest::newRow("pages of the articles and the products damaged, the configuration readable")
        << QStringList{"UPDATE config SET valore = '12' WHERE chiave = 'dbVersion'"}
        << QStringList{"articoli", "stampe"} << "Il catalogo scaricato è danneggiato (motivo: ";
    QTest::newRow("no table of papers")
        << QStringList{"DROP TABLE carte", "VACUUM"} << QStringList()
        << "Il catalogo non si può leggere: Impossibile caricare le carte disponibili";
    QTest::newRow("no table of formats")
        << QStringList{"DROP TABLE formati", "VACUUM"} << QStringList()
        << "Il catalogo non si può leggere: Impossibile caricare i formati disponibili";
    QTest::newRow("no table of articles")
        << QStringList{"DROP TABLE articoli"} << QStringList()
        << "Gli articoli del catalogo scaricato non si possono leggere (motivo: no such table: articoli).";
    // Disabling articles 1 and 2 must be enough to trigger this message.
    QTest::newRow("no article the main window offers")
        << QStringList{"UPDATE articoli SET abilitato = 0 WHERE id IN (1, 2)"} << QStringList()
        << "nessuno degli articoli che il programma offre";
    QTest::newRow("no products") << QStringList{"DELETE FROM stampe"} << QStringList()
                                 << "Il catalogo non ha nessuna stampa";
    QTest::newRow("no data version") << QStringList{"DELETE FROM config WHERE chiave = 'dbVersion'"} << QStringList()
                                     << "non è un database valido";
    QTest::newRow("no configuration") << QStringList{"DROP TABLE config"} << QStringList()
                                      << "la sua configurazione non si può leggere (motivo: no such table: config).";
}

void TestCatalogue::wholeCatalogueCheck()
{
    QFETCH(QStringList, sql);
    QFETCH(QStringList, damaged);
    QFETCH(QString, errorPart);
    const QString candidate = m_home->path() + QStringLiteral("/scaricato.s3db");
    // QFile::copy does not overwrite an existing file, so the previous run's copy is deleted
    // first.
    QFile::remove(candidate);
    QVERIFY(QFile::copy(m_fixture, candidate));
    // Owner write permission is added because change and damageTables write to the copy, whatever
    // permissions it came out with.
    QFile::setPermissions(candidate, QFile::permissions(candidate) | QFileDevice::WriteOwner);
    QString error;
    QVERIFY2(catalogfixture::change(candidate, sql, &error), qPrintable(error));
    if (!damaged.isEmpty()) {
        QVERIFY2(catalogfixture::damageTables(candidate, damaged, &error), qPrintable(error));
        // As a first look at the file sees it: its configuration reads, with the new version.
        QSqlDatabase probe = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("probe"));
        probe.setDatabaseName(candidate);
        QVERIFY(probe.open());
        QSqlQuery query(probe);
        QVERIFY(query.exec(QStringLiteral("SELECT valore FROM config WHERE chiave = 'dbVersion'")) && query.next());
        QCOMPARE(query.value(0).toString(), QStringLiteral("12"));
        // query and probe are reset to empty handles before removeDatabase, so Qt finds the probe
        // connection no longer in use.
        query = QSqlQuery();
        probe.close();
        probe = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("probe"));
    }
    // The bytes before the check, to show afterwards that the check did not write to the file; an
    // unreadable file gives an empty array.
    const QByteArray before = [&] {
        QFile file(candidate);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    const QStringList connectionsBefore = QSqlDatabase::connectionNames();

    // -1 is never a valid version, so a passing check that left version unset fails the compare
    // with 12.
    int version = -1;
    error.clear();
    const bool whole = UpdatePackage::checkCatalogue(candidate, &version, &error);
    QCOMPARE(whole, errorPart.isEmpty());
    if (whole)
        QCOMPARE(version, 12);
    else
        QVERIFY2(error.contains(errorPart), qPrintable(error));
    // The check reads only, through connections that went with it; the database in use is
    // still the program's.
    QFile file(candidate);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
    QCOMPARE(QSqlDatabase::connectionNames(), connectionsBefore);
    QCOMPARE(KorvexGlobals::db.databaseName(), m_fixture);
    QVERIFY(KorvexGlobals::db.isOpen());
}

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestCatalogue)
#include "tst_catalogue.moc"
