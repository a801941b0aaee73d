/*
 * Builds real SQLite catalogue files for tests from SQL scripts, then alters or corrupts them.
 * statements splits a script's text into single statements, readStatements applies it to a file's
 * contents, and run executes a list of statements on a database file it first deletes; build and
 * buildFixture chain those steps. change executes statements on an existing file without deleting
 * it, and damageTables looks up table root pages through SQL before overwriting those pages in the
 * file on disk. Each function opens its own named QSQLITE connection inside a block and removes it
 * after the block has destroyed the handles, so no connection outlives the call.
 */
#include "catalogfixture.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace catalogfixture {

// The path is fixed at build time by the KORVEX_STORE_FIXTURE_SQL macro, as seedSqlPath's is by
// KORVEX_SEED_CATALOGUE_SQL.
QString fixtureSqlPath()
{
    return QStringLiteral(KORVEX_STORE_FIXTURE_SQL);
}

QString seedSqlPath()
{
    return QStringLiteral(KORVEX_SEED_CATALOGUE_SQL);
}

QStringList statements(const QString &sql)
{
    QStringList result;
    QString current;
    bool inQuote = false;
    for (int i = 0; i < sql.size(); ++i) {
        const QChar c = sql.at(i);
        // A "--" outside quotes drops the rest of the line. A newline is appended so the tokens on
        // either side stay apart, and the loop's ++i then steps past the real newline. Inside
        // quotes "--" stays as text.
        if (!inQuote && c == QLatin1Char('-') && i + 1 < sql.size() && sql.at(i + 1) == QLatin1Char('-')) {
            while (i < sql.size() && sql.at(i) != QLatin1Char('\n'))
                ++i;
            current.append(QLatin1Char('\n'));
            continue;
        }
        if (c == QLatin1Char('\''))
            inQuote = !inQuote; // a doubled quote toggles twice
        // Trimming keeps empty pieces such as ";;", or a final ";" followed only by comments, out
        // of the result. The text after the last ";" is still kept by the check after the loop.
        if (!inQuote && c == QLatin1Char(';')) {
            if (!current.trimmed().isEmpty())
                result.append(current.trimmed());
            current.clear();
            continue;
        }
        current.append(c);
    }
    if (!current.trimmed().isEmpty())
        result.append(current.trimmed());
    return result;
}

namespace {

// On failure *result is left untouched, and *error, when given, holds the path and the reason.
bool readStatements(const QString &sqlPath, QStringList *result, QString *error)
{
    QFile script(sqlPath);
    if (!script.open(QIODevice::ReadOnly)) {
        if (error)
            *error = sqlPath + QStringLiteral(": ") + script.errorString();
        return false;
    }
    *result = statements(QString::fromUtf8(script.readAll()));
    return true;
}

bool run(const QStringList &all, const QString &databasePath, QString *error)
{
    // Deleting first makes every build start from an empty file. The result of remove is ignored,
    // so a missing file is not an error.
    QFile::remove(databasePath);

    // A name derived from the path keeps this connection apart from the program's own and from
    // builds at other paths.
    const QString name = QStringLiteral("catalogfixture:") + databasePath;
    bool ok = true;
    {
        // db and query live only inside this block, so both are destroyed before removeDatabase
        // below and Qt finds the connection no longer in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(databasePath);
        if (!db.open()) {
            ok = false;
            if (error)
                *error = db.lastError().text();
        }
        QSqlQuery query(db);
        // Execution stops at the first failing statement, and the error keeps the statement's
        // first 80 characters plus the driver's text. When open failed, ok is already false and
        // nothing runs.
        for (int i = 0; ok && i < all.size(); ++i) {
            if (!query.exec(all.at(i))) {
                ok = false;
                if (error)
                    *error = all.at(i).left(80) + QStringLiteral(": ") + query.lastError().text();
            }
        }
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

} // namespace

bool build(const QString &sqlPath, const QString &databasePath, QString *error)
{
    QStringList all;
    return readStatements(sqlPath, &all, error) && run(all, databasePath, error);
}

bool buildFixture(const QString &databasePath, QString *error)
{
    QStringList seed;
    QStringList rows;
    // The seed script is read first; if it fails, the fixture script is not read and *error names
    // the seed file.
    if (!readStatements(seedSqlPath(), &seed, error) || !readStatements(fixtureSqlPath(), &rows, error))
        return false;
    QStringList all;
    for (const QString &statement : qAsConst(seed)) {
        // Only seed statements starting with "CREATE " in any case are kept, so the fixture gets
        // the seed's schema without its rows. Statements come trimmed, with comments turned into
        // newlines, so a leading comment does not hide the keyword.
        if (statement.startsWith(QLatin1String("CREATE "), Qt::CaseInsensitive))
            all.append(statement);
    }
    // The schema statements run before the fixture rows, which need the tables to exist.
    return run(all + rows, databasePath, error);
}

// Unlike run, this keeps the file's contents. A failing open or statement stops everything after
// it and fills *error the same way.
bool change(const QString &databasePath, const QStringList &sql, QString *error)
{
    const QString name = QStringLiteral("catalogfixture-change:") + databasePath;
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(databasePath);
        ok = db.open();
        if (!ok && error)
            *error = db.lastError().text();
        QSqlQuery query(db);
        for (int i = 0; ok && i < sql.size(); ++i) {
            ok = query.exec(sql.at(i));
            if (!ok && error)
                *error = sql.at(i).left(80) + QStringLiteral(": ") + query.lastError().text();
        }
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

bool damageTables(const QString &databasePath, const QStringList &tables, QString *error)
{
    const QString name = QStringLiteral("catalogfixture-damage:") + databasePath;
    QList<qint64> pages;
    qint64 pageSize = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(databasePath);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("PRAGMA page_size")) && query.next())
                pageSize = query.value(0).toLongLong();
            for (const QString &table : tables) {
                // A table absent from sqlite_master adds no page, and the size check below turns
                // that into a failure.
                query.prepare(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE type = 'table' AND name = ?"));
                query.addBindValue(table);
                if (query.exec() && query.next())
                    pages << query.value(0).toLongLong();
            }
            query.finish();
            db.close();
        }
    }
    // The connection is removed before the file is written, so no SQLite handle holds the file
    // while its bytes change.
    QSqlDatabase::removeDatabase(name);
    if (pageSize <= 0 || pages.size() != tables.size()) {
        if (error)
            *error = QStringLiteral("%1: no page of the tables %2").arg(databasePath, tables.join(QLatin1Char(',')));
        return false;
    }
    QFile file(databasePath);
    if (!file.open(QIODevice::ReadWrite)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // Pages are numbered from 1, so page p starts at byte (p - 1) * pageSize. With pageSize 4096,
    // page 3 covers bytes 8192 to 12287. Each page is filled entirely with one repeated byte.
    for (qint64 page : qAsConst(pages)) {
        // Page 1 holds the schema: it stays, so that the file opens.
        if (page < 2 || !file.seek((page - 1) * pageSize)
            || file.write(QByteArray(int(pageSize), char(0x5a))) != pageSize) {
            if (error)
                *error = QStringLiteral("%1: page %2 not overwritten").arg(databasePath).arg(page);
            return false;
        }
    }
    // The result is that of the flush; the file closes when QFile goes out of scope.
    return file.flush();
}

} // namespace catalogfixture
