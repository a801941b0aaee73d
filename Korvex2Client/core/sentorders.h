#pragma once

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

class QSqlError;

// The profile's lasting record of the orders it sent to the laboratory: one row per order,
// with its Uuid, the laboratory's id of the order and when it was sent. An order file whose
// Uuid the record holds, under any name, is never queued or sent again.
//
// The record is a small SQLite file of its own in the profile's data folder
// (KorvexGlobals::appDataPath), beside the catalogue database: a catalogue update renames a
// new file over the catalogue, a program update replaces the program's folder, and neither
// touches it. Each use opens a connection of its own and closes it before returning, so the
// functions may run on any thread; the program uses them on the GUI thread. Every write is
// on the disk before the function returns (a synced rollback journal, kept and truncated, and
// the folder synced when the record's file is new).
//
// A record that cannot be read is never taken for one that holds nothing: the reading says it
// cannot tell (Unknown), and the callers then send no file that could be a copy of an order
// sent. A damaged record (not a database, a truncated file) is moved aside under a name of its
// own; the rows that can still be read go into a new record, which remembers from then on
// that it was rebuilt and may lack orders sent before.
//
// Once this copy of the program has lost its profile (ProfileLock::profileLost), nothing is
// written into the record: an order is not added (the loss is the reason), what was told is not
// kept, and a damaged or missing record is neither mended nor made (a reading then cannot say).
namespace SentOrders {

struct Entry
{
    QString uuid;
    QString wsId; // the laboratory's id of the order
    // When the laboratory received the order (timeOfSend); where that is not known (an order
    // found marked sent in a file of an earlier version, a record of an earlier version), when
    // this computer recorded it as sent. An entry added without it takes the time of the add.
    QDateTime sentAt;
    bool timeOfSend = false;
    int number = 0; // the laboratory's number of the order ("n° 3"), 0 when not known
};

enum class Status {
    NotSent, // the record is whole and does not hold the order
    Sent,    // the record holds the order
    Unknown, // the record cannot say (unreadable, busy, rebuilt from a damaged one)
};

// What the insertion of an order noted of the record when it began (token(), kept with the
// mark of the insertion), and when it began.
struct Since
{
    QString token; // empty in the marks of earlier versions, which noted none
    QDateTime began;
};

// What a reading of the record found.
struct Record
{
    QHash<QString, Entry> entries; // by Uuid: the orders the record holds
    // Empty when the entries are every order the profile sent; otherwise why the record
    // cannot say that, for the customer ("il registro degli ordini inviati (...) non si può
    // leggere: ...").
    QString unknown;
    // The record was rebuilt from a damaged one (unknown says so): it will not become whole.
    bool rebuilt = false;
    // When it was rebuilt (this computer's clock, to the millisecond); invalid when the record
    // does not say. It is told to the customer; it decides only for the marks of earlier
    // versions (statusSince).
    QDateTime rebuiltAt;
    // What tells this record from every other: given to it when it is made, a new one at each
    // rebuild, the same at every reading until then; one an earlier version made and never
    // rebuilt has none of its own until an insertion notes it (token()). Empty when the record
    // could not be read.
    QString token;
    // How many insertions have noted this record (token()): an older copy of it, put back in
    // its place, counts fewer than the last insertion noted.
    qint64 noted = 0;
    // Set when this reading found the record damaged: the text that tells the customer what
    // happened, where the old record went and how many orders the new one took (rich text,
    // its heading first; the files named by their names in the data folder).
    QString reset;

    bool known() const { return unknown.isEmpty(); }
    Status status(const QString &uuid, Entry *entry = nullptr) const;
    // Whether this is the record an insertion found, which noted `token`, as the insertion left
    // it or later: the same token, noted at least as many times. A record deleted by hand and
    // begun anew bears another token; one restored from a copy made before the insertion, fewer
    // notings. A token that names no record (of the one all the records of an earlier version
    // bore, or noted while the record could not be read) is no record's.
    bool isTheOneNoted(const QString &notedToken) const;
    // As status(), for an order that cannot have been sent before an insertion that noted
    // `since`: the record that insertion found (isTheOneNoted()), rebuilt or not, says NotSent of
    // it too, for it has seen every order sent since; any other record cannot say: Unknown, whole
    // as it may look. A mark of a version that noted no token: a record rebuilt no later than
    // the insertion began, both times to the second, as the order file keeps the insertion's,
    // says NotSent; any other cannot say.
    Status statusSince(const QString &uuid, const Since &since, Entry *entry = nullptr) const;
    // Why statusSince() cannot say, for the customer: `unknown`, or, of a record that can be
    // read, that it is not the one the insertion found, or that the insertion noted none.
    QString unknownSince(const Since &since) const;
};

// The record's token now, as an insertion notes it, with the count of the insertions that
// noted it, this one included ("{token}#3"): each noting counts, so that a copy of the record
// made before it is told from the record as the insertion left it. A record an earlier version
// made gets a token of its own here. A record that cannot be read or written now (busy,
// damaged: it is not rebuilt here) gives a token no record has: whatever it held is not taken
// for seen.
QString token();

// The record's file: "sent_orders.s3db" in the data folder.
QString path();

// Reads the whole record.
Record read();

// The record holds uuid (false also when it cannot be read: see read() to tell the two apart).
// *reset as in Record::reset.
bool find(const QString &uuid, Entry *entry = nullptr, QString *reset = nullptr);

// Records the order as sent (an entry already there keeps its first time, and takes a
// laboratory id and number it lacked). False, with the reason, when nothing could be written.
bool add(const Entry &entry, QString *error = nullptr, QString *reset = nullptr);

// What the customer was told of a file that stays in the orders folder.
enum class Told {
    Copy, // a copy of an order sent
    Held, // held while the record cannot say whether its order was sent
};

// Of files (path -> its state: for a copy the Uuid of its order, for a held file what the
// customer is told of it), the paths the customer has not been told of before as told, in
// that state; from now on they count as told so. A file is told again once its state changes.
// When the record cannot keep that, every path is given.
QStringList takeUntold(const QMap<QString, QString> &files, Told told = Told::Copy);

// "già inviato il 11/12/2026 alle 17:38 (ordine n° 3 del laboratorio)": how the customer is
// told that an order file is of an order already sent; "già registrato come inviato il …" where
// the record knows only when it took the order. The laboratory's internal id is never shown:
// without the number the text names no order.
QString sentText(const Entry &entry);

// "l'ordine n° 3" or, without the number, "l'ordine": an order the laboratory received, as the
// customer knows it.
QString orderName(int number);

// The reason of an SQLite failure, for the customer: the database's own words ("database is
// locked"), or Qt's when it has none.
QString reasonOf(const QSqlError &error);

} // namespace SentOrders
