#include "sentorders.h"

#include <atomic>

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "korvexglobals.h"
#include "localclock.h"
#include "profilelock.h"
#include "systemerror.h"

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

// The record's own state. Its token, a new Uuid given to each record when it is made (or
// rebuilt); how many insertions have noted it (token()); and, for a record rebuilt from a
// damaged one, the time it was rebuilt. A record rebuilt by an earlier version has the time
// alone, which then stands for its token; a record an earlier version made and never rebuilt
// has no token until the first insertion notes it.
const QString rebuiltKey = QStringLiteral("ricostruito");
const QString tokenKey = QStringLiteral("gettone");
const QString notedKey = QStringLiteral("annotazioni");
// What stands for the token of a record an earlier version made and never rebuilt (the one
// token all such records bore, which marks of that version noted), and the token noted when
// the record could not be read: neither names one record.
const QString earlierVersionToken = QStringLiteral("originale");
const QString unreadableToken = QStringLiteral("illeggibile");

bool hasTable(QSqlDatabase &db, const QString &table)
{
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"));
    query.addBindValue(table);
    return query.exec() && query.next();
}

const QString createRecordState =
    QStringLiteral("CREATE TABLE IF NOT EXISTS record_state (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL)");

// Sets a key of the record's own state.
bool setState(QSqlQuery &query, const QString &key, const QString &value)
{
    query.prepare(QStringLiteral("INSERT OR REPLACE INTO record_state (key, value) VALUES (?, ?)"));
    query.addBindValue(key);
    query.addBindValue(value);
    return query.exec();
}

// Every write reaches the disk before the commit returns: the journal is kept and truncated
// (a commit is then one synced truncation, where deleting it would leave the commit to the
// folder's next sync), and synchronous FULL syncs it and the record at every commit.
bool setDurable(QSqlDatabase &db, QString *reason)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA journal_mode=TRUNCATE"))
        || !query.exec(QStringLiteral("PRAGMA synchronous=FULL"))) {
        *reason = reasonOf(query.lastError());
        return false;
    }
    return true;
}

// A connection on the record, open, checked and with its table. Damaged, with the reason, when
// the file is not a sound record; Failed when it could not be looked at.
Opened openRecord(QSqlDatabase &db, const QString &file, QString *reason)
{
    db.setDatabaseName(file);
    // A use of this small record holds it for moments; one held longer is another program's,
    // and the GUI thread waits no more than a second for it.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=1000"));
    if (!db.open()) {
        *reason = reasonOf(db.lastError());
        return damagedBy(db.lastError()) ? Opened::Damaged : Opened::Failed;
    }
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA quick_check")) || !query.next()) {
        *reason = reasonOf(query.lastError());
        return damagedBy(query.lastError()) ? Opened::Damaged : Opened::Failed;
    }
    if (query.value(0).toString() != QLatin1String("ok")) {
        // SQLite's report runs over lines; the customer reads it within a sentence.
        *reason = query.value(0).toString().simplified();
        return Opened::Damaged;
    }
    query.finish();
    if (!setDurable(db, reason))
        return Opened::Failed;
    // A record made now gets its token with its table, in one step: no record is ever without
    // one, nor bears another's.
    const bool made = !hasTable(db, QStringLiteral("sent_orders"));
    if (made && !db.transaction()) {
        *reason = reasonOf(db.lastError());
        return Opened::Failed;
    }
    if (!query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS sent_orders ("
                                   "uuid TEXT PRIMARY KEY NOT NULL, "
                                   "ws_id TEXT NOT NULL DEFAULT '', "
                                   "sent_at TEXT NOT NULL, "
                                   "numero INTEGER NOT NULL DEFAULT 0, "
                                   "sent_at_is_send INTEGER NOT NULL DEFAULT 0)"))
        || (made
            && (!query.exec(createRecordState)
                || !setState(query, tokenKey, QUuid::createUuid().toString(QUuid::WithBraces))
                || !db.commit()))) {
        *reason = reasonOf(query.lastError().isValid() ? query.lastError() : db.lastError());
        const bool damaged = damagedBy(query.lastError());
        if (made)
            db.rollback();
        return damaged ? Opened::Damaged : Opened::Failed;
    }
    // A table of another shape under that name is not this record.
    if (!query.exec(QStringLiteral("SELECT uuid, ws_id, sent_at FROM sent_orders LIMIT 1"))) {
        *reason = reasonOf(query.lastError());
        const QString code = query.lastError().nativeErrorCode();
        return code == QLatin1String("1") || damagedBy(query.lastError()) ? Opened::Damaged : Opened::Failed;
    }
    query.finish();
    return Opened::Sound;
}

// Records written by earlier versions keep no number of the order, nor whether its time is
// the send's: they read as 0 there until a write adds the columns.
const QString numberColumn = QStringLiteral("numero");
const QString sendTimeColumn = QStringLiteral("sent_at_is_send");

bool hasColumn(QSqlDatabase &db, const QString &column)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA table_info(sent_orders)")))
        return false;
    while (query.next()) {
        if (query.value(1).toString() == column)
            return true;
    }
    return false;
}

QString selectEntries(QSqlDatabase &db)
{
    return QStringLiteral("SELECT uuid, ws_id, sent_at, %1, %2 FROM sent_orders")
        .arg(hasColumn(db, numberColumn) ? numberColumn : QStringLiteral("0"),
             hasColumn(db, sendTimeColumn) ? sendTimeColumn : QStringLiteral("0"));
}

// Writes entry as a new row (one already there for its order stays as it is).
bool insertEntry(QSqlQuery &query, const Entry &entry)
{
    query.prepare(QStringLiteral("INSERT OR IGNORE INTO sent_orders (uuid, ws_id, sent_at, numero, sent_at_is_send) "
                                 "VALUES (?, ?, ?, ?, ?)"));
    query.addBindValue(entry.uuid);
    // A null text would go in as NULL, and the row would be left out without a word.
    query.addBindValue(entry.wsId.isNull() ? QString(QLatin1String("")) : entry.wsId);
    const bool timed = entry.sentAt.isValid();
    query.addBindValue((timed ? entry.sentAt : QDateTime::currentDateTime()).toUTC().toString(Qt::ISODateWithMs));
    query.addBindValue(entry.number);
    query.addBindValue(timed && entry.timeOfSend ? 1 : 0);
    return query.exec();
}

// The tables a write may need besides the orders': the files told (copies of orders sent,
// held files), and the record's own state (the mark of a rebuilt record); and the number of
// the order in a record of an earlier version. Made when first written, so that a record that
// may only be read is read as it is.
bool makeOtherTables(QSqlDatabase &db, QString *reason)
{
    QSqlQuery query(db);
    for (const QString &column : {numberColumn, sendTimeColumn}) {
        if (!hasColumn(db, column)
            && !query.exec(QStringLiteral("ALTER TABLE sent_orders ADD COLUMN %1 INTEGER NOT NULL DEFAULT 0").arg(column))) {
            *reason = reasonOf(query.lastError());
            return false;
        }
    }
    if (query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS told_files ("
                                  "kind TEXT NOT NULL, path TEXT NOT NULL, state TEXT NOT NULL, "
                                  "PRIMARY KEY (kind, path))"))
        && query.exec(createRecordState))
        return true;
    *reason = reasonOf(query.lastError());
    return false;
}

const QString copyKind = QStringLiteral("copia");
const QString heldKind = QStringLiteral("trattenuto");

// The copies told by earlier versions, kept by path with their order's Uuid, join the files
// told; within the caller's transaction.
bool takeOlderToldCopies(QSqlDatabase &db)
{
    if (!hasTable(db, QStringLiteral("told_copies")))
        return true;
    QSqlQuery query(db);
    query.prepare(QStringLiteral("INSERT OR IGNORE INTO told_files (kind, path, state) "
                                 "SELECT ?, path, uuid FROM told_copies"));
    query.addBindValue(copyKind);
    return query.exec() && query.exec(QStringLiteral("DROP TABLE told_copies"));
}

Entry entryAt(const QSqlQuery &query)
{
    Entry entry;
    entry.uuid = query.value(0).toString();
    entry.wsId = query.value(1).toString();
    entry.sentAt = QDateTime::fromString(query.value(2).toString(), Qt::ISODateWithMs);
    entry.number = query.value(3).toInt();
    entry.timeOfSend = query.value(4).toInt() != 0;
    return entry;
}

// The rows of a damaged record that can still be read, up to the first that cannot.
QList<Entry> salvage(QSqlDatabase &db)
{
    QList<Entry> rows;
    if (!db.isOpen())
        return rows;
    QSqlQuery query(db);
    if (!query.exec(selectEntries(db)))
        return rows;
    while (query.next()) {
        const Entry entry = entryAt(query);
        if (!entry.uuid.isEmpty())
            rows << entry;
    }
    return rows;
}

// Makes the folder's entries (a new file, a rename) as lasting as the files' contents.
void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// Moves a damaged record aside, with its journal, under a name that keeps the time; false when
// it stays where it is, with *reason.
bool moveAside(const QString &file, QString *movedTo, QString *reason)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QString target = file + QStringLiteral(".danneggiato-") + stamp;
    for (int i = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++i)
        target = file + QStringLiteral(".danneggiato-%1-%2").arg(stamp).arg(i);
    QFile record(file);
    if (!record.rename(target)) {
        // The system's reason of the last attempt, a plain rename.
        errno = 0;
        if (!QDir().rename(file, target)) {
            *reason = SystemError::reasonOf(record, errno);
            return false;
        }
    }
    const QString journal = file + QStringLiteral("-journal");
    if (QFileInfo::exists(journal))
        QFile::rename(journal, target + QStringLiteral("-journal"));
    *movedTo = target;
    return true;
}

// Writes the new record beside the damaged one, with the rows saved from it and the mark of a
// rebuilt record, then moves the damaged one aside and puts the new one in its place. The
// damaged record stays where it is unless the whole new one can take its place: a record
// without the mark would read as whole.
bool rebuild(const QString &file, const QList<Entry> &rows, QString *movedTo, QString *reason)
{
    const QString fresh = file + QStringLiteral(".nuovo");
    QFile::remove(fresh);
    QFile::remove(fresh + QStringLiteral("-journal"));
    const QString name = connectionName();
    bool written = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        if (openRecord(db, fresh, reason) == Opened::Sound && makeOtherTables(db, reason) && db.transaction()) {
            QSqlQuery query(db);
            written = true;
            for (const Entry &entry : rows)
                written = written && insertEntry(query, entry);
            written = written && setState(query, rebuiltKey, LocalClock::now().toUTC().toString(Qt::ISODateWithMs))
                      && setState(query, tokenKey, QUuid::createUuid().toString(QUuid::WithBraces))
                      && setState(query, notedKey, QStringLiteral("0"));
            if (!written)
                *reason = reasonOf(query.lastError());
            written = written ? db.commit() : (db.rollback(), false);
            if (!written && reason->isEmpty())
                *reason = reasonOf(db.lastError());
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    QFile::remove(fresh + QStringLiteral("-journal"));
    if (!written) {
        QFile::remove(fresh);
        return false;
    }
    if (!moveAside(file, movedTo, reason)) {
        QFile::remove(fresh);
        return false;
    }
    QFile put(fresh);
    if (!put.rename(file)) {
        *reason = put.errorString();
        // The damaged record goes back: without it, the next use would make an empty one.
        QFile::rename(*movedTo, file);
        QFile::remove(fresh);
        return false;
    }
    syncFolder(QFileInfo(file).absolutePath());
    return true;
}

// The parts of the text that tells the customer about a damaged record (rich text): its
// heading, a paragraph, a file of the data folder by its name alone (the folder is the
// profile's own, the same for both files), and a count of orders in words.
QString heading(const QString &text)
{
    return QStringLiteral("<h3>%1</h3>").arg(text.toHtmlEscaped());
}

QString paragraph(const QString &html)
{
    return QStringLiteral("<p>%1</p>").arg(html);
}

QString briefName(const QString &file)
{
    return QStringLiteral("<b>%1</b>").arg(QFileInfo(file).fileName().toHtmlEscaped());
}

QString ordersInWords(int count)
{
    if (count <= 0)
        return tr("nessun ordine");
    return count == 1 ? tr("1 ordine") : tr("%1 ordini").arg(count);
}

// A damaged record that could not be replaced, as this run found it: it is not rebuilt again,
// nor told again, until its file changes.
struct Unreplaced
{
    qint64 size = -1;
    QDateTime modified;
    QString damage; // why it cannot be read
};

QMutex unreplacedLock;
QHash<QString, Unreplaced> unreplacedRecords;

bool sameFile(const QString &file, const Unreplaced &known)
{
    const QFileInfo info(file);
    return info.exists() && info.size() == known.size && info.lastModified() == known.modified;
}

// Why nothing may be written into the record: this copy of the program has lost its profile
// (ProfileLock::profileLost), and the copy that holds it now records what this one could not,
// or its lock has gone unchecked for too long, and another copy may be taking the profile.
// Empty while it may.
QString writeRefusal()
{
    return ProfileLock::writeRefusal();
}

// This copy lost its profile, which has no record: reading would make one. It holds no order,
// as a record made now would.
bool noRecordToRead()
{
    return !writeRefusal().isEmpty() && !QFileInfo::exists(path());
}

// Runs use on an open, sound record: a damaged one is rebuilt first (*reset then tells the
// customer), unless mend is false (it is then left for a use that tells). False, with the
// reason in *error, when no record can be had at all. A damaged record that cannot be replaced
// is told once in a run, and tried again only once it changed.
template <typename Use>
bool withRecord(QString *reset, QString *error, Use use, bool mend = true)
{
    const QString file = path();
    // Once this copy of the program has lost its profile, the record is the copy's that holds it
    // now: it may still be read, but no record is made or mended here any more.
    const QString refused = writeRefusal();
    if (!refused.isEmpty()) {
        if (!QFileInfo::exists(file)) {
            if (error)
                *error = refused;
            return false;
        }
        mend = false;
    }
    QDir().mkpath(QFileInfo(file).absolutePath());
    const bool existed = QFileInfo::exists(file);
    {
        QMutexLocker lock(&unreplacedLock);
        const auto known = unreplacedRecords.constFind(file);
        if (known != unreplacedRecords.cend()) {
            if (sameFile(file, known.value())) {
                if (error)
                    *error = known.value().damage;
                return false;
            }
            unreplacedRecords.erase(known);
        }
    }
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
        } else if (opened == Opened::Damaged && mend) {
            const QList<Entry> rows = salvage(db);
            db.close();
            const QString damage = reason;
            QString movedTo;
            const bool rebuilt = rebuild(file, rows, &movedTo, &reason);
            qWarning().noquote() << QStringLiteral("%1: registro degli ordini inviati non leggibile (%2)%3")
                                        .arg(QDir::toNativeSeparators(file), damage,
                                             rebuilt ? QStringLiteral(", spostato in %1 (%2 ordini ripresi)")
                                                           .arg(movedTo).arg(rows.size())
                                                     : QStringLiteral(", non sostituito (%1)").arg(reason));
            if (rebuilt) {
                sound = openRecord(db, file, &reason) == Opened::Sound;
                if (reset) {
                    *reset = heading(tr("Il registro degli ordini inviati è stato ricostruito"))
                        + paragraph(tr("Il registro degli ordini inviati (%1) non si può leggere (motivo: %2): è "
                                       "stato spostato in %3 e sostituito da un registro nuovo, con gli ordini "
                                       "che vi si potevano ancora leggere: %4.")
                                        .arg(briefName(file), damage.toHtmlEscaped(), briefName(movedTo),
                                             ordersInWords(rows.size())))
                        + paragraph(tr("Poiché vi possono mancare ordini già inviati, i file di ordini sotto "
                                       "altri nomi non saranno più inviati da soli."));
                }
            } else {
                if (reset) {
                    *reset = heading(tr("Il registro degli ordini inviati non si può leggere"))
                        + paragraph(tr("Il registro degli ordini inviati (%1) non si può leggere (motivo: %2) e "
                                       "non si può sostituire (motivo: %3).")
                                        .arg(briefName(file), damage.toHtmlEscaped(), reason.toHtmlEscaped()));
                }
                const QFileInfo info(file);
                Unreplaced unreplaced;
                unreplaced.size = info.size();
                unreplaced.modified = info.lastModified();
                unreplaced.damage = damage;
                QMutexLocker lock(&unreplacedLock);
                unreplacedRecords.insert(file, unreplaced);
                reason = damage;
            }
        }
        if (sound) {
            done = use(db, error);
            // A record made by this use lasts as its folder's entry does.
            if (done && !existed)
                syncFolder(QFileInfo(file).absolutePath());
        } else if (error) {
            *error = reason;
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return done;
}

// The record's own state, into record: whether it was rebuilt, when, its token and how many
// insertions noted it. False, with *failure, when it could not be read.
bool readState(QSqlDatabase &db, Record &record, QString *failure)
{
    record.token = earlierVersionToken;
    record.noted = 0;
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'record_state'"))) {
        *failure = reasonOf(query.lastError());
        return false;
    }
    if (!query.next())
        return true;
    query.prepare(QStringLiteral("SELECT key, value FROM record_state WHERE key IN (?, ?, ?)"));
    query.addBindValue(rebuiltKey);
    query.addBindValue(tokenKey);
    query.addBindValue(notedKey);
    if (!query.exec()) {
        *failure = reasonOf(query.lastError());
        return false;
    }
    QString stamp;
    QString token;
    while (query.next()) {
        const QString key = query.value(0).toString();
        if (key == rebuiltKey)
            stamp = query.value(1).toString();
        else if (key == tokenKey)
            token = query.value(1).toString();
        else
            record.noted = query.value(1).toLongLong();
    }
    if (!token.isEmpty())
        record.token = token;
    if (stamp.isEmpty())
        return true;
    const QDateTime when = QDateTime::fromString(stamp, Qt::ISODateWithMs).toLocalTime();
    record.rebuilt = true;
    record.rebuiltAt = when;
    if (token.isEmpty())
        record.token = rebuiltKey + QLatin1Char(' ') + stamp;
    record.unknown = tr("il registro degli ordini inviati è stato ricostruito il %1 alle %2 da uno "
                        "danneggiato e vi possono mancare ordini già inviati")
                         .arg(when.toString(QStringLiteral("dd/MM/yyyy")), when.toString(QStringLiteral("HH:mm")));
    return true;
}

// What an insertion noted of the record: its token and how many insertions had noted it, that
// one included ("{token}#3"); a token of an earlier version, which noted no count, has -1.
struct Noted
{
    QString token;
    qint64 count = -1;
};

Noted parseNoted(const QString &text)
{
    const int hash = text.lastIndexOf(QLatin1Char('#'));
    if (hash > 0) {
        bool ok = false;
        const qint64 count = text.midRef(hash + 1).toLongLong(&ok);
        if (ok && count >= 0)
            return Noted{text.left(hash), count};
    }
    return Noted{text, -1};
}

// A token that names one record: not the one all the records of an earlier version bore, nor
// the one noted when the record could not be read, nor none.
bool namesARecord(const QString &token)
{
    return !token.isEmpty() && token != earlierVersionToken && token != unreadableToken;
}

} // namespace

QString path()
{
    return QDir(KorvexGlobals::appDataPath).absoluteFilePath(fileName);
}

Status Record::status(const QString &uuid, Entry *entry) const
{
    const auto found = entries.constFind(uuid);
    if (found != entries.cend()) {
        if (entry)
            *entry = found.value();
        return Status::Sent;
    }
    return known() ? Status::NotSent : Status::Unknown;
}

bool Record::isTheOneNoted(const QString &notedToken) const
{
    const Noted mark = parseNoted(notedToken);
    if (!namesARecord(mark.token) || !namesARecord(this->token) || mark.token != this->token)
        return false;
    // An older copy of this record, put back in its place, was noted fewer times than the
    // insertion found; a mark of an earlier version counted nothing.
    return mark.count < 0 || noted >= mark.count;
}

Status Record::statusSince(const QString &uuid, const Since &since, Entry *entry) const
{
    const Status found = status(uuid, entry);
    if (found == Status::Sent || token.isEmpty())
        return found;
    // The record the insertion found has seen every order sent since, this one only if it is
    // that record, as the insertion left it or later.
    if (!since.token.isEmpty())
        return isTheOneNoted(since.token) ? Status::NotSent : Status::Unknown;
    // A mark of a version that noted nothing: a record never rebuilt cannot be told from one
    // deleted by hand or restored from a copy since; a rebuilt one, by the two readings of the
    // clock, both to the second. A rebuild in the insertion's own second counts as before it: an
    // order decided here went, if at all, after that insertion's answer was lost, in a later run.
    if (rebuilt && rebuiltAt.isValid() && since.began.isValid()
        && rebuiltAt.toSecsSinceEpoch() <= since.began.toSecsSinceEpoch())
        return Status::NotSent;
    return Status::Unknown;
}

QString Record::unknownSince(const Since &since) const
{
    if (token.isEmpty())
        return unknown;
    const Noted mark = parseNoted(since.token);
    if (namesARecord(mark.token))
        return tr("il registro degli ordini inviati non è più quello che c'era quando il programma ha cominciato "
                  "a inviare l'ordine a cui sono stati aggiunti: è stato eliminato, o ripreso da una copia, e vi "
                  "possono mancare ordini già inviati");
    if (rebuilt)
        return unknown;
    if (mark.token == unreadableToken)
        return tr("il registro degli ordini inviati non si poteva leggere quando il programma ha cominciato a "
                  "inviare l'ordine a cui sono stati aggiunti: non si può dire se è ancora quello, e vi possono "
                  "mancare ordini già inviati");
    return tr("il programma ha cominciato a inviare l'ordine a cui sono stati aggiunti con una versione "
              "precedente, che non annotava quale registro degli ordini inviati ci fosse: non si può dire se è "
              "ancora quello o se è stato eliminato, o ripreso da una copia, e vi possono mancare ordini già "
              "inviati");
}

QString token()
{
    // A copy that lost its profile notes nothing into the record: a token no record has.
    if (!writeRefusal().isEmpty())
        return unreadableToken;
    QString token;
    const bool written = withRecord(
        nullptr, nullptr,
        [&token](QSqlDatabase &db, QString *) {
            QString failure;
            QSqlQuery query(db);
            Record record;
            bool done = db.transaction() && query.exec(createRecordState) && readState(db, record, &failure);
            // A record an earlier version made bore no token of its own: it gets one now.
            if (done && record.token == earlierVersionToken) {
                record.token = QUuid::createUuid().toString(QUuid::WithBraces);
                done = setState(query, tokenKey, record.token);
            }
            ++record.noted;
            done = done && setState(query, notedKey, QString::number(record.noted)) && db.commit();
            if (!done) {
                if (failure.isEmpty())
                    failure = reasonOf(query.lastError().isValid() ? query.lastError() : db.lastError());
                db.rollback();
                qWarning().noquote() << QStringLiteral("%1: registro degli ordini inviati non annotato (%2)")
                                            .arg(QDir::toNativeSeparators(path()), failure);
                return false;
            }
            token = record.token + QLatin1Char('#') + QString::number(record.noted);
            return true;
        },
        false);
    return written ? token : unreadableToken;
}

Record read()
{
    Record record;
    if (noRecordToRead()) {
        record.token = unreadableToken;
        return record;
    }
    QString error;
    const bool readable = withRecord(&record.reset, &error, [&record](QSqlDatabase &db, QString *failure) {
        QSqlQuery query(db);
        if (!query.exec(selectEntries(db))) {
            *failure = reasonOf(query.lastError());
            return false;
        }
        while (query.next()) {
            const Entry entry = entryAt(query);
            record.entries.insert(entry.uuid, entry);
        }
        return readState(db, record, failure);
    });
    if (!readable) {
        // Nothing it holds counts: a part of it would pass for the whole.
        record.entries.clear();
        record.rebuilt = false;
        record.rebuiltAt = QDateTime();
        record.token.clear();
        record.noted = 0;
        record.unknown = tr("il registro degli ordini inviati (%1) non si può leggere (motivo: %2)")
                             .arg(QDir::toNativeSeparators(path()),
                                  error.isEmpty() ? tr("errore sconosciuto") : error);
    }
    return record;
}

bool find(const QString &uuid, Entry *entry, QString *reset)
{
    const Record record = read();
    if (reset)
        *reset = record.reset;
    return !uuid.isEmpty() && record.status(uuid, entry) == Status::Sent;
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
    const QString refused = writeRefusal();
    if (!refused.isEmpty()) {
        if (error)
            *error = refused;
        return false;
    }
    return withRecord(reset, error, [&entry](QSqlDatabase &db, QString *failure) {
        QSqlQuery query(db);
        if (!makeOtherTables(db, failure))
            return false;
        bool written = insertEntry(query, entry);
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
        if (written && entry.number > 0) {
            query.prepare(QStringLiteral("UPDATE sent_orders SET numero = ? WHERE uuid = ? AND numero = 0"));
            query.addBindValue(entry.number);
            query.addBindValue(entry.uuid);
            written = query.exec();
        }
        if (!written && failure) {
            *failure = reasonOf(query.lastError());
            if (failure->isEmpty())
                *failure = tr("l'ordine non è stato registrato");
        }
        return written;
    });
}

QStringList takeUntold(const QMap<QString, QString> &files, Told told)
{
    QStringList untold;
    if (files.isEmpty())
        return untold;
    const QString kind = told == Told::Copy ? copyKind : heldKind;
    const bool kept = writeRefusal().isEmpty() && withRecord(nullptr, nullptr, [&](QSqlDatabase &db, QString *) {
        QString reason;
        if (!makeOtherTables(db, &reason) || !db.transaction())
            return false;
        if (!takeOlderToldCopies(db)) {
            db.rollback();
            return false;
        }
        QSqlQuery query(db);
        QStringList found;
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            query.prepare(QStringLiteral("SELECT state FROM told_files WHERE kind = ? AND path = ?"));
            query.addBindValue(kind);
            query.addBindValue(it.key());
            if (!query.exec()) {
                db.rollback();
                return false;
            }
            if (query.next() && query.value(0).toString() == it.value())
                continue;
            query.finish();
            query.prepare(QStringLiteral("INSERT OR REPLACE INTO told_files (kind, path, state) VALUES (?, ?, ?)"));
            query.addBindValue(kind);
            query.addBindValue(it.key());
            query.addBindValue(it.value());
            if (!query.exec()) {
                db.rollback();
                return false;
            }
            found << it.key();
        }
        if (!db.commit())
            return false;
        untold = found;
        return true;
    });
    if (!kept) {
        qWarning().noquote() << QStringLiteral("%1: file già segnalati non registrati").arg(QDir::toNativeSeparators(path()));
        return files.keys();
    }
    return untold;
}

QString sentText(const Entry &entry)
{
    const QDateTime when = entry.sentAt.toLocalTime();
    // A time the record does not know for the send's is told as what it is.
    QString text = (entry.timeOfSend ? tr("già inviato il %1 alle %2") : tr("già registrato come inviato il %1 alle %2"))
                       .arg(when.toString(QStringLiteral("dd/MM/yyyy")), when.toString(QStringLiteral("HH:mm")));
    if (entry.number > 0)
        text += tr(" (ordine n° %1 del laboratorio)").arg(entry.number);
    return text;
}

QString orderName(int number)
{
    return number > 0 ? tr("l'ordine n° %1").arg(number) : tr("l'ordine");
}

QString reasonOf(const QSqlError &error)
{
    const QString own = error.databaseText().simplified();
    return own.isEmpty() ? error.driverText().simplified() : own;
}

} // namespace SentOrders
