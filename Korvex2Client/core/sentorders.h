#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>

// The profile's lasting record of the orders it sent to the laboratory: one row per order,
// with its Uuid, the laboratory's id of the order and when it was sent. An order file whose
// Uuid the record holds, under any name, is never queued or sent again.
//
// The record is a small SQLite file of its own in the profile's data folder
// (KorvexGlobals::appDataPath), beside the catalogue database: a catalogue update renames a
// new file over the catalogue, a program update replaces the program's folder, and neither
// touches it. Each use opens a connection of its own and closes it before returning, so the
// functions may run on any thread; the program uses them on the GUI thread.
//
// A record that cannot be opened or read (not a database, a truncated file) is moved aside
// under a name of its own, and a new empty one takes its place: the program goes on, and the
// caller is given the text that tells the customer what happened.
namespace SentOrders {

struct Entry
{
    QString uuid;
    QString wsId; // the laboratory's id of the order
    QDateTime sentAt;
};

// The record's file: "sent_orders.s3db" in the data folder.
QString path();

// Every order of the record, by Uuid. *reset, when given, is set to the text for the customer
// when the record was damaged and has been replaced by a new empty one (empty otherwise).
QHash<QString, Entry> read(QString *reset = nullptr);

// The record's entry of uuid: false when the record does not hold it.
bool find(const QString &uuid, Entry *entry = nullptr, QString *reset = nullptr);

// Records the order as sent (an entry already there keeps its first time, and takes a
// laboratory id it lacked). False, with the reason, when nothing could be written.
bool add(const Entry &entry, QString *error = nullptr, QString *reset = nullptr);

// "già inviato il 11/12/2026 alle 17:38 (ordine 1001 del laboratorio)": how the customer is
// told that an order file is of an order already sent.
QString sentText(const Entry &entry);

} // namespace SentOrders
