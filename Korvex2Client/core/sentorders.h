#pragma once

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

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
namespace SentOrders {

struct Entry
{
    QString uuid;
    QString wsId; // the laboratory's id of the order
    QDateTime sentAt;
};

enum class Status {
    NotSent, // the record is whole and does not hold the order
    Sent,    // the record holds the order
    Unknown, // the record cannot say (unreadable, busy, rebuilt from a damaged one)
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
    // Set when this reading found the record damaged and moved it aside: the text that tells
    // the customer what happened and where the old record went.
    QString reset;

    bool known() const { return unknown.isEmpty(); }
    Status status(const QString &uuid, Entry *entry = nullptr) const;
};

// The record's file: "sent_orders.s3db" in the data folder.
QString path();

// Reads the whole record.
Record read();

// The record holds uuid (false also when it cannot be read: see read() to tell the two apart).
// *reset as in Record::reset.
bool find(const QString &uuid, Entry *entry = nullptr, QString *reset = nullptr);

// Records the order as sent (an entry already there keeps its first time, and takes a
// laboratory id it lacked). False, with the reason, when nothing could be written.
bool add(const Entry &entry, QString *error = nullptr, QString *reset = nullptr);

// Of files (path -> Uuid of its order), the paths the customer has not been told of before;
// from now on they count as told. When the record cannot keep that, every path is given.
QStringList takeUntold(const QMap<QString, QString> &files);

// "già inviato il 11/12/2026 alle 17:38 (ordine 1001 del laboratorio)": how the customer is
// told that an order file is of an order already sent.
QString sentText(const Entry &entry);

} // namespace SentOrders
