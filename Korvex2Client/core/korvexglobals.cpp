/*
 * Moves the program's process-wide settings between the static members, the per-user settings
 * store and the `config` table of a local SQLite database, and turns endpoint texts from their
 * short form to their full form and back. loadSettings reads the settings store first. It then
 * makes sure a database file exists at SqlDbHost, copying one in when it is missing, opens the
 * shared named connection and reads the endpoint, the database version and the order states from
 * it. saveSettings writes the same values back in the same two places. closeDatabase ends and
 * unregisters the connection that openSharedConnection registers.
 */
#include "korvexglobals.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "korvex2exception.h"

namespace {

const QString databaseFileName = QStringLiteral("korvex.s3db");
const QString connectionName = QStringLiteral("KORVEX2_DB_CONNECTION");
const QString mainApplicationName = QStringLiteral("Korvex2");
const QString httpPrefix = QStringLiteral("http://");
const QString httpsPrefix = QStringLiteral("https://");

bool startsWithScheme(const QString &text)
{
    return text.startsWith(httpPrefix, Qt::CaseInsensitive)
           || text.startsWith(httpsPrefix, Qt::CaseInsensitive);
}

// A host that no domain suffix can complete: an IP address, localhost, or any host given
// with a port. `text` is an endpoint without its trailing "/".
bool isLiteralHost(const QString &text)
{
    QString host = text;
    const int schemeEnd = host.indexOf(QLatin1String("://"));
    if (schemeEnd >= 0 && startsWithScheme(host))
        host = host.mid(schemeEnd + 3);
    host = host.section(QLatin1Char('/'), 0, 0);

    // Accepts a bracketed host, or a host with no colon or bracket, followed by ":" and digits.
    // ipv4 accepts four dot-separated groups of one to three digits.
    static const QRegularExpression withPort(QStringLiteral("^(\\[[^\\]]*\\]|[^:\\[\\]]+):[0-9]+$"));
    static const QRegularExpression ipv4(QStringLiteral("^[0-9]{1,3}(\\.[0-9]{1,3}){3}$"));
    return withPort.match(host).hasMatch() || ipv4.match(host).hasMatch()
           || host.startsWith(QLatin1Char('[')) // bracketed IPv6 literal
           || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0;
}

void throwEmptyCode(const QString &message)
{
    // The exception carries an empty code; the message goes in as UTF-8.
    throw Korvex2Exception(std::string(), message.toUtf8().toStdString());
}

// Opens KorvexGlobals::db as the program's connection on SqlDbHost, reusing the registered
// connection of that name when there is one.
bool openSharedConnection()
{
    if (QSqlDatabase::contains(connectionName)) {
        // Taken without opening it, then closed, so that the database name set below is the one
        // used when it is opened again.
        KorvexGlobals::db = QSqlDatabase::database(connectionName, false);
        KorvexGlobals::db.close();
    } else {
        KorvexGlobals::db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    }
    KorvexGlobals::db.setDatabaseName(KorvexGlobals::SqlDbHost);
    return KorvexGlobals::db.open();
}

bool sharedConnectionUsable()
{
    return KorvexGlobals::db.isOpen() && !KorvexGlobals::db.isOpenError();
}

// A copied database must stay writable by its owner, whatever the source's permissions.
void copyDatabase(const QString &source, const QString &target)
{
    // A missing source copies nothing; loadSettings then finds no file at SqlDbHost and throws.
    if (!QFile::exists(source))
        return;
    // QFile::copy does not overwrite an existing target, which is why the callers copy only while
    // SqlDbHost does not exist.
    if (QFile::copy(source, target))
        QFile::setPermissions(target, QFile::permissions(target) | QFileDevice::WriteOwner);
}

// The settings file holds the remembered password: it is created readable by its owner
// only, and the settings store keeps the permissions of the file it rewrites.
void restrictToOwner(const QString &fileName)
{
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // Creating the file here, before the settings store first writes it, means it is never
    // readable by others, not even for a moment.
    if (!QFile::exists(fileName)) {
        QDir().mkpath(QFileInfo(fileName).absolutePath());
        QFile file(fileName);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.setPermissions(ownerOnly);
        file.close();
    }
    QFile::setPermissions(fileName, ownerOnly);
}

} // namespace

const QString KorvexGlobals::laboratoryDomainSuffix = QStringLiteral(".kvx2.test");

const QString KorvexGlobals::QToolButtonStyleSheet = QStringLiteral(
    "QToolButton {"
    "        border: 1px transparent;"
    "        background-color: none;"
    "        border-radius: 6px;"
    "        padding: 3px;"
    "}"
    "QToolButton[popupMode=\"1\"] {"
    "        padding-right: 12px;"
    "}"
    "QToolButton::menu-button {"
    "         border: 1px transparent;"
    "         width: 12px;"
    "}"
    "QToolButton::menu-button:hover {"
    "         border: 1px solid gray;"
    "         border-top-right-radius: 6px;"
    "         border-bottom-right-radius: 6px;"
    "}"
    "QToolButton:hover {"
    "        border: 1px solid;"
    "        border-color: #999999;"
    "        background-color: qlineargradient(spread:pad, x1:0.5, y1:0, x2:0.5, y2:1, "
    "stop:0 rgba(208, 208, 208, 255), stop:1 rgba(255, 255, 255, 255));"
    "}");

const QString KorvexGlobals::QToolButtonFocusStyleSheet = QStringLiteral(
    "QToolButton:focus {"
    "        border: 1px solid;"
    "        border-color: rgb(98, 146, 255);"
    "}");

QString KorvexGlobals::SqlDbHost;
const QString KorvexGlobals::WsEndpointDemo =
    QStringLiteral("http://prova") + KorvexGlobals::laboratoryDomainSuffix + QStringLiteral("/");
const QString KorvexGlobals::WsUsernameDemo = QStringLiteral("prova");
const QString KorvexGlobals::WsPasswordDemo = QStringLiteral("tarn");
QString KorvexGlobals::WsEndpoint;
QString KorvexGlobals::WsUsername;
QString KorvexGlobals::WsPassword;
QString KorvexGlobals::appDataPath = QDir::homePath() + QStringLiteral("/.") + mainApplicationName;
const QStringList KorvexGlobals::imageFilters =
    QStringLiteral("*.jpg,*.jpeg,*.png,*.tif,*.bmp").split(QLatin1Char(','), Qt::SkipEmptyParts);
QSqlDatabase KorvexGlobals::db;
QMap<QString, int> KorvexGlobals::statusMap;
// Taken from the working directory when the statics are initialised, not from the application's
// folder.
QString KorvexGlobals::iccColorProfileLocation = QDir::currentPath() + QStringLiteral("/profiles/sRGB.icm");
int KorvexGlobals::JpegCompressionQuality = 100;
int KorvexGlobals::FTPBufferSize = 0;
bool KorvexGlobals::UploadsAutoStart = false;
bool KorvexGlobals::CheckUpdatesAtStartup = false;
int KorvexGlobals::ServiceDataDbVersion = 0;
Utente *KorvexGlobals::utente = nullptr;
OrdineUpload *KorvexGlobals::ordineUpload = nullptr;

KorvexGlobals::KorvexGlobals(QObject *parent)
    : QObject(parent)
{
}

void KorvexGlobals::loadSettings()
{
    const QString defaultDbPath = appDataPath + QLatin1Char('/') + databaseFileName;

    {
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope,
                           QCoreApplication::organizationName(), QCoreApplication::applicationName());
        WsUsername = settings.value(QStringLiteral("WsUsername"), QString()).toString();
        WsPassword = settings.value(QStringLiteral("WsPassword"), QString()).toString();
        UploadsAutoStart = settings.value(QStringLiteral("UploadsAutoStart"), false).toBool();
        // Unset keys take these defaults, which differ from the static initial values
        // (FTPBufferSize 16384 here, 0 above).
        FTPBufferSize = settings.value(QStringLiteral("FTPBufferSize"), 16384).toInt();
        SqlDbHost = settings.value(QStringLiteral("SqlDbHost"), defaultDbPath).toString();
        CheckUpdatesAtStartup = settings.value(QStringLiteral("CheckUpdatesAtStartup"), true).toBool();
        JpegCompressionQuality = settings.value(QStringLiteral("JpegCompressionQuality"), 100).toInt();
    }

    // Reset so that a config table without a dbVersion row leaves 0, not a value from an earlier
    // load.
    ServiceDataDbVersion = 0;

    if (!QDir(appDataPath).exists())
        QDir().mkpath(appDataPath);

    // The database is looked for in this order: SqlDbHost itself, then a copy from the
    // application's folder, then, for a differently named application only, the main application's
    // data folder.
    if (!QFile::exists(SqlDbHost))
        copyDatabase(QCoreApplication::applicationDirPath() + QLatin1Char('/') + databaseFileName, SqlDbHost);

    if (!QFile::exists(SqlDbHost) && QCoreApplication::applicationName() != mainApplicationName) {
        if (!QDir(appDataPath).exists())
            QDir().mkpath(appDataPath);
        copyDatabase(QDir::homePath() + QStringLiteral("/.") + mainApplicationName + QLatin1Char('/')
                         + databaseFileName,
                     SqlDbHost);
    }

    if (!QFile::exists(SqlDbHost))
        throwEmptyCode(tr("Il file contenente il database non esiste"));

    // An already open connection is reused; otherwise the named connection is (re)opened on
    // SqlDbHost.
    if (!sharedConnectionUsable() && !openSharedConnection())
        throwEmptyCode(tr("Impossibile aprire il database delle impostazioni:\n") + sqlErrorText(db.lastError()));

    QSqlQuery config(db);
    if (!config.exec(QStringLiteral("SELECT chiave,valore FROM config")))
        throwEmptyCode(tr("Impossibile ottenere tutti i parametri di configurazione necessari:\n")
                       + sqlErrorText(config.lastError()));
    while (config.next()) {
        const QString key = config.value(0).toString();
        if (key == QLatin1String("wsendpoint"))
            WsEndpoint = config.value(1).toString();
        else if (key == QLatin1String("dbVersion"))
            ServiceDataDbVersion = config.value(1).toString().toInt(nullptr, 10);
    }
    // Releases the statement before the next query runs on the same connection.
    config.finish();

    statusMap.clear();
    QSqlQuery states(db);
    if (states.exec(QStringLiteral("SELECT stato,label FROM stati_ordine"))) {
        // Keyed by label, so when two states share a label the row read last wins. If this query
        // fails, the map simply stays empty and nothing is thrown.
        while (states.next())
            statusMap.insert(states.value(1).toString(), states.value(0).toInt());
    }
}

void KorvexGlobals::saveSettings()
{
    {
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope,
                           QCoreApplication::organizationName(), QCoreApplication::applicationName());
        restrictToOwner(settings.fileName());
        settings.setValue(QStringLiteral("WsUsername"), WsUsername);
        settings.setValue(QStringLiteral("WsPassword"), WsPassword);
        settings.setValue(QStringLiteral("SqlDbHost"), SqlDbHost);
        settings.setValue(QStringLiteral("UploadsAutoStart"), UploadsAutoStart);
        settings.setValue(QStringLiteral("FTPBufferSize"), FTPBufferSize);
        settings.setValue(QStringLiteral("CheckUpdatesAtStartup"), CheckUpdatesAtStartup);
        settings.setValue(QStringLiteral("JpegCompressionQuality"), JpegCompressionQuality);
        settings.sync();
        // Restricted again after sync, so the file the store has written ends up readable by its
        // owner only.
        restrictToOwner(settings.fileName());
    }

    // Settings that belong in the database are silently not written when it cannot be opened.
    if (!sharedConnectionUsable() && !openSharedConnection())
        return;

    QSqlQuery query(db);
    query.prepare(QStringLiteral("UPDATE config SET valore = :valore WHERE chiave = 'wsendpoint'"));
    query.bindValue(QStringLiteral(":valore"), WsEndpoint);
    // When the endpoint cannot be written, the version is not written either. Both UPDATEs change
    // nothing if their key row is missing from config.
    if (!query.exec())
        return;
    query.prepare(QStringLiteral("UPDATE config SET valore = :valore WHERE chiave = 'dbVersion'"));
    query.bindValue(QStringLiteral(":valore"), QString::number(ServiceDataDbVersion));
    query.exec();
}

QString KorvexGlobals::endpointUrlPurged(QString endpoint)
{
    if (endpoint.isEmpty())
        return endpoint;
    QString result = endpoint;
    if (endpoint.startsWith(httpPrefix, Qt::CaseInsensitive))
        result.remove(0, httpPrefix.size());
    if (endpoint.endsWith(QLatin1Char('/')))
        result.chop(1);
    if (endpoint.endsWith(laboratoryDomainSuffix, Qt::CaseSensitive))
        result.chop(laboratoryDomainSuffix.size());
    return result;
}

QString KorvexGlobals::endpointUrlCompleted(QString endpoint)
{
    if (endpoint.isEmpty())
        return endpoint;
    QString result = endpoint;
    if (!startsWithScheme(endpoint))
        result.prepend(httpPrefix);
    if (endpoint.endsWith(QLatin1Char('/')))
        result.chop(1);
    // The suffix test looks at the name without its trailing "/", so that a name that
    // already carries the suffix never gets it twice.
    if (!result.endsWith(laboratoryDomainSuffix, Qt::CaseSensitive) && !isLiteralHost(result))
        result.append(laboratoryDomainSuffix);
    result.append(QLatin1Char('/'));
    return result;
}

std::string KorvexGlobals::sanitizedFilePath(QString path)
{
    // Only a conversion to UTF-8 bytes; the path text itself is not changed.
    return path.toUtf8().toStdString();
}

void KorvexGlobals::closeDatabase()
{
    db.close();
    // The handle is dropped before removeDatabase, because Qt warns about removing a connection
    // that a QSqlDatabase object still refers to.
    db = QSqlDatabase();
    if (QSqlDatabase::contains(connectionName))
        QSqlDatabase::removeDatabase(connectionName);
}

QString KorvexGlobals::ordersQueuePath()
{
    return QDir(appDataPath).absolutePath() + QLatin1Char('/') + QStringLiteral("orders_queue");
}

QString KorvexGlobals::sqlErrorText(const QSqlError &error)
{
    const QString sentence = error.driverText().trimmed();
    const QString reason = error.databaseText().trimmed();
    // When only one of the two texts is present it is returned alone; when both are empty the
    // result is empty.
    if (reason.isEmpty() || sentence.isEmpty())
        return sentence.isEmpty() ? reason : sentence;
    return tr("%1 (motivo: %2)").arg(sentence, reason);
}

QString KorvexGlobals::fileSizeToString(quint64 size)
{
    double x = static_cast<double>(size);
    QString unit = QStringLiteral("byte");
    // The limits are powers of 1024: 1023 stays "1023 byte", while 1024 gives "1 KB".
    if (x >= 1024.0 && x < 1048576.0) {
        x *= 1.0 / 1024.0;
        unit = QStringLiteral("KB");
    } else if (x >= 1048576.0 && x < 1073741824.0) {
        x *= 1.0 / 1024.0;
        x *= 1.0 / 1024.0;
        unit = QStringLiteral("MB");
    } else if (x >= 1073741824.0) {
        x *= 1.0 / 1024.0;
        x *= 1.0 / 1024.0;
        x *= 1.0 / 1024.0;
        unit = QStringLiteral("GB");
    }
    // Halves round up. The hundredths go through a 64-bit integer: the largest size,
    // 2^64 - 1 bytes, is about 1.7e12 hundredths of a gigabyte, far inside its range.
    const double rounded = static_cast<double>(static_cast<qint64>(x * 100.0 + 0.5)) / 100.0;
    return QStringLiteral("%1 %2").arg(QString::number(rounded, 'g', 6), unit);
}
