#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

// Another program's hold on an SQLite file, as the tests make it: a connection of its own in a
// transaction begun in the given mode ("IMMEDIATE": the others read but cannot write;
// "EXCLUSIVE": they can neither read nor write), let go when the object goes.
class HeldRecord
{
public:
    HeldRecord(const QString &file, const char *mode)
        : m_name(QStringLiteral("HeldRecord-%1").arg(reinterpret_cast<quintptr>(this)))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(file);
        m_held = db.open() && QSqlQuery(db).exec(QStringLiteral("BEGIN %1").arg(QLatin1String(mode)));
    }
    ~HeldRecord()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            if (db.isOpen()) {
                QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
                db.close();
            }
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    HeldRecord(const HeldRecord &) = delete;
    HeldRecord &operator=(const HeldRecord &) = delete;

    bool isHeld() const { return m_held; }

private:
    QString m_name;
    bool m_held = false;
};
