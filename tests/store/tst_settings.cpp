// Loading and saving the application settings: the first start on a new machine, the
// settings store, the configuration rows of the local database and its connection.

#include <memory>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include "catalogfixture.h"
#include "korvex2exception.h"
#include "korvexglobals.h"
#include "testhome.h"

// Each private slot is a Qt Test case; Qt Test runs init before and cleanup after every one, so
// each case starts with a fresh home folder, blank globals and no seed file beside the test
// executable.
class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void firstStart_data();
    void firstStart();
    void firstSaveWritesDefaultsForTheOwnerOnly();
    void existingDatabaseIsKept();
    void settingsRoundTrip();
    void configurationRows_data();
    void configurationRows();
    void databaseThatCannotBeOpened();
    void openConnectionIsReused();

private:
    void resetGlobals();
    QString seedInApplicationFolder() const;
    QString loadError();

    // Recreated in init and dropped in cleanup, so each case gets its own folder tree;
    // firstSaveWritesDefaultsForTheOwnerOnly checks that the settings file lands under its path.
    std::unique_ptr<TestHome> m_home;
};

namespace {

// The application name without a profile suffix; firstStart appends the profile to it, and the
// main profile's data folder is derived from this name.
const QString mainName = QStringLiteral("Korvex2");

// Runs one statement on the database file through a short-lived named connection; a failed open or
// statement is recorded as a test failure.
void runOn(const QString &databasePath, const QString &statement)
{
    // Differs from configValue's name and from the program's connection name, so it never replaces
    // a connection that is still open.
    const QString name = QStringLiteral("tst_settings_edit");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(databasePath);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY2(query.exec(statement), qPrintable(statement));
    }
    // Called only after the inner scope has destroyed the handle; removing a connection that a
    // live QSqlDatabase still refers to makes Qt warn that it is in use.
    QSqlDatabase::removeDatabase(name);
}

// Reads a config row straight from the file, apart from the globals; yields an empty text when the
// file cannot be opened, the query fails or no row has that key.
QString configValue(const QString &databasePath, const QString &key)
{
    const QString name = QStringLiteral("tst_settings_read");
    QString value;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(databasePath);
        if (db.open()) {
            QSqlQuery query(db);
            // The key is bound rather than pasted in, so a key holding quotes is passed as data.
            query.prepare(QStringLiteral("SELECT valore FROM config WHERE chiave = ?"));
            query.addBindValue(key);
            if (query.exec() && query.next())
                value = query.value(0).toString();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return value;
}

} // namespace

void TestSettings::initTestCase()
{
    // Together with the application name this picks where QSettings stores the settings, and the
    // tests reopen that store with the same pair to inspect it.
    QCoreApplication::setOrganizationName(QStringLiteral("Vendrel"));
    // Seed cases copy this build-made file beside the executable; failing here ends the run before
    // any case tries that copy.
    QVERIFY2(QFile::exists(QStringLiteral(KORVEX_BUILT_SEED_DATABASE)), "the build makes the seed database");
}

void TestSettings::init()
{
    // A new home per case; the isValid check stops the case before anything is written into a home
    // that could not be made.
    m_home = std::make_unique<TestHome>();
    QVERIFY(m_home->isValid());
    // Restored on every case because firstStart adds a profile suffix to the name.
    QCoreApplication::setApplicationName(mainName);
    resetGlobals();
    KorvexGlobals::appDataPath = m_home->dataFolder(mainName);
    // A seed left by an earlier case would change where the loader takes its first database from,
    // so it is removed both here and in cleanup.
    QFile::remove(seedInApplicationFolder());
}

void TestSettings::cleanup()
{
    resetGlobals();
    QFile::remove(seedInApplicationFolder());
    m_home.reset();
}

// Returns the static state to blank between loads: the shared connection is closed and replaced by
// an empty handle before every named connection is removed, so no handle keeps a connection in use
// and the next load must open a new one.
void TestSettings::resetGlobals()
{
    KorvexGlobals::db.close();
    KorvexGlobals::db = QSqlDatabase();
    const QStringList names = QSqlDatabase::connectionNames();
    for (const QString &name : names)
        QSqlDatabase::removeDatabase(name);
    KorvexGlobals::SqlDbHost.clear();
    KorvexGlobals::WsEndpoint.clear();
    KorvexGlobals::WsUsername.clear();
    KorvexGlobals::WsPassword.clear();
    KorvexGlobals::statusMap.clear();
    // FTPBufferSize 0 and CheckUpdatesAtStartup false differ from the 16384 and true a first load
    // produces, so firstSaveWritesDefaultsForTheOwnerOnly can tell that the loader set them.
    KorvexGlobals::JpegCompressionQuality = 100;
    KorvexGlobals::FTPBufferSize = 0;
    KorvexGlobals::UploadsAutoStart = false;
    KorvexGlobals::CheckUpdatesAtStartup = false;
    KorvexGlobals::ServiceDataDbVersion = 0;
}

QString TestSettings::seedInApplicationFolder() const
{
    // The place beside the executable where these cases put the seed database before a load.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/korvex.s3db");
}

// The message of the exception that loadSettings throws, or an empty text.
QString TestSettings::loadError()
{
    try {
        // A temporary object is enough: the loaded values are read back through the class's static
        // members.
        KorvexGlobals().loadSettings();
    } catch (const Korvex2Exception &e) {
        // A non-empty code becomes a text that can never equal an expected message, so a coded
        // exception fails the case instead of passing on its message.
        if (!e.code.empty())
            return QStringLiteral("unexpected code ") + QString::fromStdString(e.code);
        return QString::fromStdString(e.message);
    }
    return QString();
}

void TestSettings::firstStart_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<bool>("seed");
    QTest::addColumn<bool>("mainProfileDatabase");
    QTest::addColumn<QString>("expectedEndpoint"); // empty: loading fails

    // The seed holds the demo endpoint and the fixture a local address, so the endpoint shows
    // which database was copied.
    const QString seedEndpoint = KorvexGlobals::WsEndpointDemo;
    const QString fixtureEndpoint = QStringLiteral("http://127.0.0.1:1/");
    QTest::newRow("seed beside the program") << QString() << true << false << seedEndpoint;
    QTest::newRow("profile takes the seed first") << QStringLiteral("test") << true << true << seedEndpoint;
    QTest::newRow("profile without seed copies the main profile's")
        << QStringLiteral("test") << false << true << fixtureEndpoint;
    // With neither a seed nor a main-profile database, the load is expected to fail.
    QTest::newRow("profile without any database") << QStringLiteral("test") << false << false << QString();
    QTest::newRow("no seed, no profile") << QString() << false << false << QString();
}

void TestSettings::firstStart()
{
    QFETCH(QString, profile);
    QFETCH(bool, seed);
    QFETCH(bool, mainProfileDatabase);
    QFETCH(QString, expectedEndpoint);

    // Profile "test" gives the name mainName + "test" and a data folder of its own; an empty
    // profile is the main one.
    const QString applicationName = mainName + profile;
    QCoreApplication::setApplicationName(applicationName);
    KorvexGlobals::appDataPath = m_home->dataFolder(applicationName);
    if (seed)
        QVERIFY(QFile::copy(QStringLiteral(KORVEX_BUILT_SEED_DATABASE), seedInApplicationFolder()));
    if (mainProfileDatabase) {
        QVERIFY(QDir().mkpath(m_home->dataFolder(mainName)));
        QString error;
        QVERIFY2(catalogfixture::buildFixture(m_home->dataFolder(mainName) + QStringLiteral("/korvex.s3db"), &error),
                 qPrintable(error));
    }
    // The data folder must not exist yet so that this is a real first start; the next check
    // requires the load to create it even when it fails.
    QVERIFY(!QDir(KorvexGlobals::appDataPath).exists());

    const QString error = loadError();
    QVERIFY(QDir(KorvexGlobals::appDataPath).exists());
    if (expectedEndpoint.isEmpty()) {
        QCOMPARE(error, QStringLiteral("Il file contenente il database non esiste"));
        return;
    }
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The database is copied into the profile's own folder and used from there, not in place.
    QCOMPARE(KorvexGlobals::SqlDbHost, KorvexGlobals::appDataPath + QStringLiteral("/korvex.s3db"));
    QVERIFY(QFile::exists(KorvexGlobals::SqlDbHost));
    QVERIFY(QFileInfo(KorvexGlobals::SqlDbHost).isWritable());
    QCOMPARE(KorvexGlobals::WsEndpoint, expectedEndpoint);
    // The seed carries version 1 and the fixture 3, a second sign of which file was copied.
    QCOMPARE(KorvexGlobals::ServiceDataDbVersion, seed ? 1 : 3);
    QCOMPARE(KorvexGlobals::statusMap.size(), 8);
    QCOMPARE(KorvexGlobals::statusMap.value(QStringLiteral("In attesa di pagamento")), 8);
    QVERIFY(KorvexGlobals::db.isOpen());
    // The loader keeps its connection open under this fixed name after a successful load.
    QCOMPARE(KorvexGlobals::db.connectionName(), QStringLiteral("KORVEX2_DB_CONNECTION"));
}

void TestSettings::firstSaveWritesDefaultsForTheOwnerOnly()
{
    QVERIFY(QFile::copy(QStringLiteral(KORVEX_BUILT_SEED_DATABASE), seedInApplicationFolder()));
    KorvexGlobals globals;
    globals.loadSettings();
    // A first start from the seed gives these defaults, and saving then writes them into the
    // store.
    QCOMPARE(KorvexGlobals::FTPBufferSize, 16384);
    QCOMPARE(KorvexGlobals::CheckUpdatesAtStartup, true);
    QCOMPARE(KorvexGlobals::UploadsAutoStart, false);
    QCOMPARE(KorvexGlobals::JpegCompressionQuality, 100);
    globals.saveSettings();

    // Same native format, user scope, organization and main application name as the program, so
    // this opens the file it just wrote.
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Vendrel"), mainName);
    QVERIFY(settings.fileName().startsWith(m_home->path()));
    // Exactly seven keys, each compared below.
    QCOMPARE(settings.allKeys().size(), 7);
    QCOMPARE(settings.value(QStringLiteral("WsUsername")).toString(), QString());
    QCOMPARE(settings.value(QStringLiteral("WsPassword")).toString(), QString());
    QCOMPARE(settings.value(QStringLiteral("UploadsAutoStart")).toBool(), false);
    QCOMPARE(settings.value(QStringLiteral("FTPBufferSize")).toInt(), 16384);
    QCOMPARE(settings.value(QStringLiteral("SqlDbHost")).toString(), KorvexGlobals::appDataPath + "/korvex.s3db");
    QCOMPARE(settings.value(QStringLiteral("CheckUpdatesAtStartup")).toBool(), true);
    QCOMPARE(settings.value(QStringLiteral("JpegCompressionQuality")).toInt(), 100);

    // The file holds the remembered password: only its owner may read it, also after the
    // store has rewritten it.
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                               | QFileDevice::ReadUser | QFileDevice::WriteUser;
    QCOMPARE(QFile::permissions(settings.fileName()), ownerOnly);
    // Changing the password and saving again makes the store rewrite the file, after which the
    // permissions are checked again.
    KorvexGlobals::WsPassword = QStringLiteral("segreta");
    globals.saveSettings();
    QCOMPARE(QFile::permissions(settings.fileName()), ownerOnly);
}

void TestSettings::existingDatabaseIsKept()
{
    QVERIFY(QFile::copy(QStringLiteral(KORVEX_BUILT_SEED_DATABASE), seedInApplicationFolder()));
    QVERIFY(QDir().mkpath(KorvexGlobals::appDataPath));
    const QString own = KorvexGlobals::appDataPath + QStringLiteral("/korvex.s3db");
    QVERIFY(catalogfixture::buildFixture(own));
    // Reads the whole file once; the byte comparison below fails on any write to the file during
    // the load.
    const QByteArray before = [&] { QFile f(own); f.open(QIODevice::ReadOnly); return f.readAll(); }();

    // Both a seed and a database of its own exist; the load must keep its own, shown by the
    // fixture's endpoint and version 3.
    QCOMPARE(loadError(), QString());
    QCOMPARE(KorvexGlobals::WsEndpoint, QStringLiteral("http://127.0.0.1:1/"));
    QCOMPARE(KorvexGlobals::ServiceDataDbVersion, 3);
    QFile f(own);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
}

void TestSettings::settingsRoundTrip()
{
    QVERIFY(QDir().mkpath(KorvexGlobals::appDataPath));
    const QString database = m_home->path() + QStringLiteral("/altrove.s3db");
    QVERIFY(catalogfixture::buildFixture(database));
    {
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Vendrel"), mainName);
        // A SqlDbHost already in the store points the load at this file outside the data folder.
        settings.setValue(QStringLiteral("SqlDbHost"), database);
    }
    KorvexGlobals globals;
    globals.loadSettings();

    // An endpoint holding a quote must be stored as it is and change nothing else.
    const QString endpoint = QStringLiteral("http://o'brien.example/'); DELETE FROM config; --/");
    KorvexGlobals::WsUsername = QStringLiteral("mario.rossi");
    KorvexGlobals::WsPassword = QStringLiteral("pàss'word");
    KorvexGlobals::UploadsAutoStart = true;
    KorvexGlobals::FTPBufferSize = 65536;
    KorvexGlobals::CheckUpdatesAtStartup = false;
    KorvexGlobals::JpegCompressionQuality = 85;
    KorvexGlobals::WsEndpoint = endpoint;
    // Every field is changed from its loaded value, so a field that is not saved shows up after
    // reloading.
    KorvexGlobals::ServiceDataDbVersion = 42;
    globals.saveSettings();

    // Clearing globals and connections makes the second load read from the store and the file
    // rather than from memory.
    resetGlobals();
    globals.loadSettings();
    QCOMPARE(KorvexGlobals::SqlDbHost, database);
    QCOMPARE(KorvexGlobals::WsUsername, QStringLiteral("mario.rossi"));
    QCOMPARE(KorvexGlobals::WsPassword, QStringLiteral("pàss'word"));
    QCOMPARE(KorvexGlobals::UploadsAutoStart, true);
    QCOMPARE(KorvexGlobals::FTPBufferSize, 65536);
    QCOMPARE(KorvexGlobals::CheckUpdatesAtStartup, false);
    QCOMPARE(KorvexGlobals::JpegCompressionQuality, 85);
    QCOMPARE(KorvexGlobals::WsEndpoint, endpoint);
    QCOMPARE(KorvexGlobals::ServiceDataDbVersion, 42);
    // Closes the program's connection before the file is opened again to read config rows.
    resetGlobals();
    QCOMPARE(configValue(database, QStringLiteral("wsendpoint")), endpoint);
    // The version is stored as text in the config table: 42 becomes "42".
    QCOMPARE(configValue(database, QStringLiteral("dbVersion")), QStringLiteral("42"));
}

void TestSettings::configurationRows_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("states");
    QTest::addColumn<QString>("errorStart"); // empty: loading succeeds

    // A missing version row is read as 0 and the load still succeeds with all eight states.
    QTest::newRow("no dbVersion row") << "DELETE FROM config WHERE chiave = 'dbVersion'" << 0 << 8 << QString();
    // A version that is not a number, such as 'v2', also gives 0.
    QTest::newRow("dbVersion not a number") << "UPDATE config SET valore = 'v2' WHERE chiave = 'dbVersion'" << 0 << 8
                                            << QString();
    // Without the states table the load still succeeds with version 3 and an empty map.
    QTest::newRow("no order states") << "DROP TABLE stati_ordine" << 3 << 0 << QString();
    // Without the config table the load fails and the version stays at the 0 set by resetGlobals.
    QTest::newRow("no config table") << "DROP TABLE config" << 0 << 0
                                     << "Impossibile ottenere tutti i parametri di configurazione necessari:\n";
}

void TestSettings::configurationRows()
{
    QFETCH(QString, statement);
    QFETCH(int, version);
    QFETCH(int, states);
    QFETCH(QString, errorStart);

    QVERIFY(QDir().mkpath(KorvexGlobals::appDataPath));
    const QString database = KorvexGlobals::appDataPath + QStringLiteral("/korvex.s3db");
    QVERIFY(catalogfixture::buildFixture(database));
    runOn(database, statement);
    // The load must replace the map rather than add to it: eight states, not nine with this stale
    // entry.
    KorvexGlobals::statusMap.insert(QStringLiteral("stale"), 99);

    const QString error = loadError();
    if (errorStart.isEmpty()) {
        QCOMPARE(error, QString());
        QCOMPARE(KorvexGlobals::statusMap.size(), states);
    } else {
        QVERIFY2(error.startsWith(errorStart), qPrintable(error));
        QVERIFY2(error.size() > errorStart.size(), "the driver's text follows");
        // Qt's sentence first, then the database's own reason set apart.
        QCOMPARE(error.mid(errorStart.size()),
                 QStringLiteral("Unable to execute statement (motivo: no such table: config)"));
    }
    // Checked on success and failure alike; a failed load leaves the 0 set by resetGlobals.
    QCOMPARE(KorvexGlobals::ServiceDataDbVersion, version);
}

void TestSettings::databaseThatCannotBeOpened()
{
    // A folder where the database file should be: it exists, but SQLite cannot open it.
    QVERIFY(QDir().mkpath(KorvexGlobals::appDataPath + QStringLiteral("/korvex.s3db")));
    const QString error = loadError();
    const QString start = QStringLiteral("Impossibile aprire il database delle impostazioni:\n");
    QVERIFY2(error.startsWith(start), qPrintable(error));
    // The driver's reason must follow the fixed sentence.
    QVERIFY(error.size() > start.size());
}

void TestSettings::openConnectionIsReused()
{
    QVERIFY(QFile::copy(QStringLiteral(KORVEX_BUILT_SEED_DATABASE), seedInApplicationFolder()));
    KorvexGlobals globals;
    globals.loadSettings();
    // A temporary table lives as long as its connection.
    QSqlQuery(KorvexGlobals::db).exec(QStringLiteral("CREATE TEMP TABLE marker (x INTEGER)"));
    // A second load while the connection is open must reuse it, so the temporary table is still
    // visible.
    globals.loadSettings();
    QVERIFY(QSqlQuery(KorvexGlobals::db).exec(QStringLiteral("SELECT * FROM marker")));

    KorvexGlobals::db.close();
    // After an explicit close the load reopens the database in a new session, where the temporary
    // table is gone while the seed's values are read again.
    globals.loadSettings();
    QVERIFY(KorvexGlobals::db.isOpen());
    QVERIFY(!QSqlQuery(KorvexGlobals::db).exec(QStringLiteral("SELECT * FROM marker")));
    QCOMPARE(KorvexGlobals::WsEndpoint, KorvexGlobals::WsEndpointDemo);
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
