#pragma once

#include <QDateTime>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QUuid>
#include <QVariant>

// Damages the index of the primary key of the record of the orders sent at file (its first
// page made of no known kind), so that SQLite's check finds the record malformed while its
// table of orders can still be read in full. The record must be closed. False when the index
// was not found or the file could not be written.
inline bool damageSentOrdersIndex(const QString &file)
{
    qint64 pageSize = 0;
    qint64 root = 0;
    const QString name = QStringLiteral("damageSentOrdersIndex");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("PRAGMA page_size")) && query.next())
                pageSize = query.value(0).toLongLong();
            if (query.exec(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE type = 'index' "
                                          "AND tbl_name = 'sent_orders'"))
                && query.next())
                root = query.value(0).toLongLong();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    if (pageSize <= 0 || root <= 1)
        return false;
    QFile bytes(file);
    if (!bytes.open(QIODevice::ReadWrite) || !bytes.seek((root - 1) * pageSize))
        return false;
    return bytes.write("\xff", 1) == 1 && bytes.flush();
}

// Marks the record of the orders sent at file as rebuilt from a damaged one at `when` (by
// default on 11/12/2026 at 08:00 UTC), as the program leaves it after a rebuild (with a token of
// that rebuild; as an earlier version left it, without, when `token` is false): from then on it
// cannot say for good which orders went before. The record must exist and be closed. False,
// with *error, when it could not be written.
inline bool markSentOrdersRebuilt(const QString &file, QString *error,
                                  const QDateTime &when = QDateTime(QDate(2026, 12, 11), QTime(8, 0), Qt::UTC),
                                  bool token = true)
{
    const QString name = QStringLiteral("markSentOrdersRebuilt");
    bool written = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery query(db);
            written = query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS record_state (key TEXT PRIMARY KEY NOT "
                                                "NULL, value TEXT NOT NULL)"))
                      && query.exec(QStringLiteral("INSERT OR REPLACE INTO record_state VALUES ('ricostruito', '%1')")
                                        .arg(when.toUTC().toString(Qt::ISODateWithMs)))
                      && (!token
                          || query.exec(QStringLiteral("INSERT OR REPLACE INTO record_state VALUES ('gettone', '%1')")
                                            .arg(QUuid::createUuid().toString(QUuid::WithBraces))));
            if (!written && error)
                *error = query.lastError().text();
        } else if (error) {
            *error = db.lastError().text();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return written;
}

// Makes the record of the orders sent at file look as an earlier version left a record it made
// and never rebuilt: no token of its own, nor a count of the insertions that noted it. The record
// must exist and be closed. False, with *error, when it could not be written.
inline bool makeSentOrdersOfAnEarlierVersion(const QString &file, QString *error)
{
    const QString name = QStringLiteral("makeSentOrdersOfAnEarlierVersion");
    bool written = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery query(db);
            written = query.exec(QStringLiteral("DROP TABLE IF EXISTS record_state"));
            if (!written && error)
                *error = query.lastError().text();
        } else if (error) {
            *error = db.lastError().text();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return written;
}
