/*
 * Opens a temporary SQLite connection per call to read the catalogue's articles and its banner,
 * and to build a new catalogue file from scratch. Each function adds its named connection, runs
 * its queries, and removes the connection again on every return path. Readers use one connection
 * name and creation uses another. Results go back through out-pointers: a bool, or an error text
 * that is empty on success.
 */
#include "localdatabase.h"

#include <QBuffer>
#include <QDebug>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include "korvexglobals.h"

namespace {

// Each function removes its connection before returning, so the same name is reused cleanly on the
// next call.
const QString readConnection = QStringLiteral("Korvex");
const QString createConnection = QStringLiteral("KorvexCreaDb");

// A temporary connection on the file, removed again by closeConnection() on every path.
bool openConnection(const QString &name, const QString &path, QSqlDatabase *db)
{
    *db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    // A freshly added connection is never open yet, so in practice open() decides the result.
    db->setDatabaseName(path);
    if (!db->isOpen() || db->isOpenError())
        return db->open();
    return true;
}

void closeConnection(const QString &name, QSqlDatabase *db, QSqlQuery *query)
{
    // The query and database handles are emptied before removeDatabase, so no object here still
    // refers to the connection when Qt drops it.
    query->clear();
    *query = QSqlQuery();
    db->close();
    *db = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);
}

QPixmap pixmapFrom(const QVariant &bytes)
{
    // Bytes that are empty or not an image give a null pixmap rather than an error.
    QPixmap pixmap;
    pixmap.loadFromData(bytes.toByteArray());
    return pixmap;
}

QByteArray pngOf(const QString &resource)
{
    // Renders the resource image into PNG bytes in memory, ready to bind as a BLOB.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPixmap(resource).save(&buffer, "PNG");
    return bytes;
}

} // namespace

const QString LocalDatabase::defaultEndpoint = QStringLiteral("http://korvex2.lan/korvex2ws/");

bool LocalDatabase::articoli(const QString &path, const QString &table, const QList<int> &ids,
                             QList<Articolo> *result, QString *error)
{
    // For ids {4, 7} the loop builds "4,7," and chop(1) leaves "4,7".
    QString idSet;
    for (int id : ids)
        idSet += QStringLiteral("%1,").arg(id);
    idSet.chop(1);
    const QString sql = QStringLiteral("SELECT id, immagine, titolo, descrizione FROM ") + table +
                        QStringLiteral(" WHERE abilitato = 1 AND id IN (") + idSet +
                        QStringLiteral(") ORDER BY posizione");

    QSqlDatabase db;
    QSqlQuery query;
    if (!openConnection(readConnection, path, &db)) {
        *error = KorvexGlobals::sqlErrorText(db.lastError());
        closeConnection(readConnection, &db, &query);
        return false;
    }
    query = QSqlQuery(db);
    if (!query.exec(sql)) {
        *error = KorvexGlobals::sqlErrorText(query.lastError());
        closeConnection(readConnection, &db, &query);
        return false;
    }
    // Rows arrive already in posizione order, and rows with abilitato = 0 have been filtered out
    // by the WHERE clause.
    while (query.next()) {
        Articolo articolo;
        articolo.id = query.value(0).toInt();
        articolo.immagine = pixmapFrom(query.value(1));
        articolo.titolo = query.value(2).toString();
        articolo.descrizione = query.value(3).toString();
        result->append(articolo);
    }
    closeConnection(readConnection, &db, &query);
    return true;
}

bool LocalDatabase::banner(const QString &path, const QString &table, Banner *result)
{
    // Unlike articoli(), a failure here returns false with no error text.
    QSqlDatabase db;
    QSqlQuery query;
    if (!openConnection(readConnection, path, &db)) {
        closeConnection(readConnection, &db, &query);
        return false;
    }
    query = QSqlQuery(db);
    if (!query.exec(QStringLiteral("SELECT component, image, string FROM ") + table)) {
        closeConnection(readConnection, &db, &query);
        return false;
    }
    // Every row whose component is "banner" overwrites the result, so the last one wins. With no
    // such row the result is false and *result is left as it was.
    bool found = false;
    while (query.next()) {
        if (query.value(0).toString() != QLatin1String("banner"))
            continue;
        result->immagine = pixmapFrom(query.value(1));
        result->url = query.value(2).toString();
        found = true;
    }
    closeConnection(readConnection, &db, &query);
    return found;
}

QString LocalDatabase::create(const QString &path, const QString &configTable, const QString &articoliTable)
{
    // Removing the old file means the CREATE TABLE statements below never meet an existing table.
    if (QFile::exists(path))
        QFile::remove(path);

    QSqlDatabase db;
    if (!openConnection(createConnection, path, &db)) {
        const QString error = KorvexGlobals::sqlErrorText(db.lastError());
        QSqlQuery none;
        closeConnection(createConnection, &db, &none);
        return error;
    }

    struct Statement
    {
        QString sql;
        QString image; // resource bound to :image, when set
    };
    const QString insertArticolo = QStringLiteral("INSERT INTO ") + articoliTable +
                                   QStringLiteral(" (id, immagine, titolo, descrizione, abilitato, posizione)VALUES ");
    // Order matters: each table is created before its inserts. The config table starts with the
    // default endpoint and dbVersion 1.
    const QList<Statement> statements = {
        {QStringLiteral("CREATE TABLE ") + configTable +
             QStringLiteral(" (chiave VARCHAR(255) NOT NULL PRIMARY KEY, valore VARCHAR(255) NOT NULL)"),
         QString()},
        {QStringLiteral("INSERT INTO ") + configTable + QStringLiteral(" (chiave, valore)VALUES ('wsendpoint', '") +
             defaultEndpoint + QStringLiteral("')"),
         QString()},
        {QStringLiteral("INSERT INTO ") + configTable + QStringLiteral(" (chiave, valore)VALUES ('dbVersion', '1')"),
         QString()},
        {QStringLiteral("CREATE TABLE ") + articoliTable +
             QStringLiteral(" (id INT(11) NOT NULL PRIMARY KEY, immagine BLOB NOT NULL, titolo VARCHAR(255) NOT NULL, "
                            "descrizione TEXT NOT NULL, abilitato BOOLEAN DEFAULT 0 NOT NULL, posizione INT(11) "
                            "DEFAULT 0 NOT NULL)"),
         QString()},
        {insertArticolo + QStringLiteral("('1', :image, 'Stampa fotografica', 'Seleziona le stampe da inviare al "
                                         "laboratorio con la possibilità di scegliere il formato e la carta che "
                                         "preferisci', '1', '1')"),
         QStringLiteral(":/Resource/256x256/photo.png")},
        {insertArticolo + QStringLiteral("('2', :image, 'Invio File', 'Invia un file al laboratorio fotografico', "
                                         "'1', '2')"),
         QStringLiteral(":/Resource/256x256/file.png")},
    };

    QSqlQuery query(db);
    for (const Statement &statement : statements) {
        query.prepare(statement.sql);
        // Only the article rows carry an :image placeholder, and they get the resource's PNG bytes
        // as binary.
        if (!statement.image.isEmpty())
            query.bindValue(QStringLiteral(":image"), pngOf(statement.image), QSql::Binary);
        if (!query.exec()) {
            const QString error = KorvexGlobals::sqlErrorText(query.lastError());
            closeConnection(createConnection, &db, &query);
            return error;
        }
        // Releases the finished statement before the next prepare.
        query.clear();
    }
    qDebug() << db.tables();
    closeConnection(createConnection, &db, &query);
    // An empty string tells the caller that every statement succeeded.
    return QString();
}
