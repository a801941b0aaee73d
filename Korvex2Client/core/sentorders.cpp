#include "sentorders.h"

#include <atomic>

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "korvexglobals.h"

namespace SentOrders {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("SentOrders", text);
}

const QString fileName = QStringLiteral("sent_orders.s3db");

// One connection per use, named apart, so that uses on different threads never share one.
QString connectionName()
{
    static std::atomic<int> counter{0};
    return QStringLiteral("KORVEX2_SENT_ORDERS_%1").arg(++counter);
}

enum class Opened { Sound, Damaged, Failed };

// SQLite's "not a database" and "malformed": what the file holds is no record. Any other
// failure (a busy or unreachable file, a full disk) says nothing of what it holds.
bool damagedBy(const QSqlError &error)
{
    const QString code = error.nativeErrorCode();
    return code == QLatin1String("26") || code == QLatin1String("11");
}

// A connection on the record, open, checked and with its table. Damaged, with the reason, when
// the file is not a sound record; Failed when it could not be looked at.
Opened openRecord(QSqlDatabase &db, const QString &file, QString *reason)
{
    db.setDatabaseName(file);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open()) {
        *reason = db.lastError().text();
        return damagedBy(db.lastError()) ? Opened::Damaged : Opened::Failed;
    }
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA quick_check")) || !query.next()) {
        *reason = query.lastError().text();
        return damagedBy(query.lastError()) ? Opened::Damaged : Opened::Failed;
    }
    if (query.value(0).toString() != QLatin1String("ok")) {
        *reason = query.value(0).toString();
        return Opened::Damaged;
    }
    query.finish();
    if (!query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS sent_orders ("
                                   "uuid TEXT PRIMARY KEY NOT NULL, "
                                   "ws_id TEXT NOT NULL DEFAULT '', "
                                   "sent_at TEXT NOT NULL)"))) {
        *reason = query.lastError().text();
        return damagedBy(query.lastError()) ? Opened::Damaged : Opened::Failed;
    }
    // A table of another shape under that name is not this record.
    if (!query.exec(QStringLiteral("SELECT uuid, ws_id, sent_at FROM sent_orders LIMIT 1"))) {
        *reason = query.lastError().text();
        const QString code = query.lastError().nativeErrorCode();
        return code == QLatin1String("1") || damagedBy(query.lastError()) ? Opened::Damaged : Opened::Failed;
    }
    query.finish();
    return Opened::Sound;
}

// Moves a damaged record aside, with its journal, under a name that keeps the time; false when
// it stays where it is.
bool moveAside(const QString &file, QString *movedTo)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QString target = file + QStringLiteral(".danneggiato-") + stamp;
    for (int i = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++i)
        target = file + QStringLiteral(".danneggiato-%1-%2").arg(stamp).arg(i);
    if (!QFile::rename(file, target) && !QDir().rename(file, target))
        return false;
    const QString journal = file + QStringLiteral("-journal");
    if (QFileInfo::exists(journal))
        QFile::rename(journal, target + QStringLiteral("-journal"));
    *movedTo = target;
    return true;
}

// Runs use on an open, sound record: a damaged one is moved aside and replaced by a new empty
// one first (*reset then tells the customer). False when no record can be had at all.
template <typename Use>
bool withRecord(QString *reset, QString *error, Use use)
{
    const QString file = path();
    QDir().mkpath(QFileInfo(file).absolutePath());
    const QString name = connectionName();
    bool done = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        QString reason;
        const Opened opened = openRecord(db, file, &reason);
        bool sound = opened == Opened::Sound;
        if (opened == Opened::Failed) {
            qWarning().noquote() << QStringLiteral("%1: registro degli ordini inviati non accessibile (%2)")
                                        .arg(QDir::toNativeSeparators(file), reason);
        } else if (opened == Opened::Damaged) {
            db.close();
            QString movedTo;
            const bool moved = moveAside(file, &movedTo);
            qWarning().noquote() << QStringLiteral("%1: registro degli ordini inviati non leggibile (%2)%3")
                                        .arg(QDir::toNativeSeparators(file), reason,
                                             moved ? QStringLiteral(", spostato in ") + movedTo : QString());
            if (moved) {
                const QString damage = reason;
                sound = openRecord(db, file, &reason) == Opened::Sound;
                if (reset) {
                    *reset = tr("Il registro degli ordini inviati (%1) non si può leggere (%2): è stato spostato "
                                "in %3 e sostituito da un registro nuovo. Gli ordini inviati prima di oggi non vi "
                                "sono più elencati.")
                                 .arg(QDir::toNativeSeparators(file), damage, QDir::toNativeSeparators(movedTo));
                }
            } else if (reset) {
                *reset = tr("Il registro degli ordini inviati (%1) non si può leggere (%2) e non si può spostare.")
                             .arg(QDir::toNativeSeparators(file), reason);
            }
        }
        if (sound)
            done = use(db, error);
        else if (error)
            *error = reason;
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return done;
}

} // namespace

QString path()
{
    return QDir(KorvexGlobals::appDataPath).absoluteFilePath(fileName);
}

QHash<QString, Entry> read(QString *reset)
{
    if (reset)
        reset->clear();
    QHash<QString, Entry> entries;
    withRecord(reset, nullptr, [&entries](QSqlDatabase &db, QString *) {
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("SELECT uuid, ws_id, sent_at FROM sent_orders")))
            return false;
        while (query.next()) {
            Entry entry;
            entry.uuid = query.value(0).toString();
            entry.wsId = query.value(1).toString();
            entry.sentAt = QDateTime::fromString(query.value(2).toString(), Qt::ISODateWithMs);
            entries.insert(entry.uuid, entry);
        }
        return true;
    });
    return entries;
}

bool find(const QString &uuid, Entry *entry, QString *reset)
{
    if (reset)
        reset->clear();
    if (uuid.isEmpty())
        return false;
    return withRecord(reset, nullptr, [&](QSqlDatabase &db, QString *) {
        QSqlQuery query(db);
        query.prepare(QStringLiteral("SELECT uuid, ws_id, sent_at FROM sent_orders WHERE uuid = ?"));
        query.addBindValue(uuid);
        if (!query.exec() || !query.next())
            return false;
        if (entry) {
            entry->uuid = query.value(0).toString();
            entry->wsId = query.value(1).toString();
            entry->sentAt = QDateTime::fromString(query.value(2).toString(), Qt::ISODateWithMs);
        }
        return true;
    });
}

bool add(const Entry &entry, QString *error, QString *reset)
{
    if (reset)
        reset->clear();
    if (error)
        error->clear();
    if (entry.uuid.isEmpty()) {
        if (error)
            *error = tr("l'ordine non ha un identificativo");
        return false;
    }
    return withRecord(reset, error, [&entry](QSqlDatabase &db, QString *failure) {
        const QDateTime when = entry.sentAt.isValid() ? entry.sentAt : QDateTime::currentDateTime();
        QSqlQuery query(db);
        query.prepare(QStringLiteral("INSERT OR IGNORE INTO sent_orders (uuid, ws_id, sent_at) VALUES (?, ?, ?)"));
        query.addBindValue(entry.uuid);
        // A null text would go in as NULL, and the row would be left out without a word.
        query.addBindValue(entry.wsId.isNull() ? QString(QLatin1String("")) : entry.wsId);
        query.addBindValue(when.toUTC().toString(Qt::ISODateWithMs));
        bool written = query.exec();
        if (written && query.numRowsAffected() == 0) {
            // Recorded before: the first time stays, and an id it lacked is taken.
            query.prepare(QStringLiteral("SELECT 1 FROM sent_orders WHERE uuid = ?"));
            query.addBindValue(entry.uuid);
            written = query.exec() && query.next();
            query.finish();
        }
        if (written && !entry.wsId.isEmpty()) {
            query.prepare(QStringLiteral("UPDATE sent_orders SET ws_id = ? WHERE uuid = ? AND ws_id = ''"));
            query.addBindValue(entry.wsId);
            query.addBindValue(entry.uuid);
            written = query.exec();
        }
        if (!written && failure) {
            *failure = query.lastError().text();
            if (failure->isEmpty())
                *failure = tr("l'ordine non è stato registrato");
        }
        return written;
    });
}

QString sentText(const Entry &entry)
{
    const QDateTime when = entry.sentAt.toLocalTime();
    QString text = tr("già inviato il %1 alle %2")
                       .arg(when.toString(QStringLiteral("dd/MM/yyyy")), when.toString(QStringLiteral("HH:mm")));
    if (!entry.wsId.isEmpty())
        text += tr(" (ordine %1 del laboratorio)").arg(entry.wsId);
    return text;
}

} // namespace SentOrders
