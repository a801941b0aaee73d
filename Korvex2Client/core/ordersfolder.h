#pragma once

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

#include "ordinilocal.h"
#include "sentorders.h"

// How every part of the program meets the order files of the orders folder: the queue's load,
// the order manager's list, the edited-order writer and the removals.
//
// An order's file is the one named after its Uuid ("{uuid}.kv2"), as the worker, the windows
// and the removal find it. A file of an order under another name ("{uuid} - Copia.kv2", a
// restored backup) takes that name wherever the program meets it first, unless the order has
// its file already or is being sent (a copy, left as it is), or the profile's record holds
// the order as sent, or the file carries the laboratory's id of the order (left as it is, and
// the customer is told), or the record cannot say whether it does (held as it is, and the
// customer is told why and how to tell it apart): an order goes to the laboratory once. The one exception is the order's own file that says the laboratory has the
// order (a run ended before removing it, or the record could not be written): the queue
// records it and removes it.
namespace OrdersFolder {

enum class Kind {
    Own,     // the order's file, under its order's name (perhaps just renamed to it)
    Copy,    // a copy of an order that has its file, or that is being sent
    Sent,    // a file of an order the record holds as sent, or that carries its laboratory id
    Held,    // a file under another name while the record cannot say whether its order was sent
    Refused, // a file that cannot take its order's name (no Uuid, a failed rename)
};

struct Met
{
    Kind kind = Kind::Own;
    QString path;   // where the file is now
    QString reason; // Sent, Held and Refused: the text for the customer
};

// Meets the order file at path, read as ordine. sent: the profile's record
// (SentOrders::read); busy: the caller knows the order as sent or being sent. Only Own is an
// order to show, queue or send; the others stay where they are. Whether the order was sent is
// status()'s answer.
Met meet(const QString &path, const OrdiniLocal::OrdineLocal &ordine, const SentOrders::Record &sent,
         bool busy = false);

// Whether the order of the file `ordine` was sent, as the record can tell: for a split-off
// order by what the first order's insertion noted of the record (SentOrders::Record::
// statusSince), the same rule when the order is made and at every load; for any other order
// the record's own word. A split-off order of an earlier version carries nothing of that
// insertion: the record's own word.
SentOrders::Status status(const OrdiniLocal::OrdineLocal &ordine, const SentOrders::Record &sent,
                          SentOrders::Entry *entry = nullptr);

// The note of a split-off order of rows added to the laboratory's order n° number (0 when not
// known) after it was sent: "File e stampe aggiunti all'ordine n° 3 dopo il suo invio", then
// the customer's own note of the order, when there is one.
QString splitOffNote(int number, const QString &note);

// A split-off order: rows added to an order after the laboratory had received it, saved as an
// order of their own. Known by the first order it names or, in a file written by an earlier
// version, which names none, by the program's own sentence that begins its note.
bool isSplitOff(const OrdiniLocal::OrdineLocal &ordine);

// The laboratory's number of the order a split-off order's rows were added to: the one it
// keeps, or, in a file of an earlier version, the one its note names; 0 when neither does.
int firstOrderNumber(const OrdiniLocal::OrdineLocal &ordine);

// "ordine del 12/12/2026 - 10:30:42, cliente finale: Rossi, 2 righe (a.jpg, b.pdf)": what the
// customer needs to find the order among those the laboratory received. A file that carries the
// mark of an insertion or the laboratory's id is told by what was sent ("ordine inviato del
// ..."), with the note: the copy kept with the mark, or the rows sent.
QString describe(const OrdiniLocal::OrdineLocal &ordine);

enum class HeldWhere {
    Elsewhere, // a box of the program, which says where the held files are decided
    HeldList,  // "Da Inviare"'s held orders, where they are decided
};
// Why a file is held and what the customer can do about it (after describe() of its order,
// which carries the order's date): the same words for every file the same record holds, so
// that a box of many says them once; a split-off order's own, which name its first order,
// its date and its note, where the record was rebuilt.
QString heldReason(const OrdiniLocal::OrdineLocal &ordine, const SentOrders::Record &sent,
                   HeldWhere where = HeldWhere::Elsewhere);

// What the customer reads of an order that bears an insertion mark (a run began to insert it
// and its answer was lost: the laboratory may hold it; or the laboratory answered with an
// error: OrdineFile::insertionRefused); empty for an order without one.
QString markText(const OrdiniLocal::OrdineLocal &ordine);

// The customer chose to send a held file: its order is written under its own name
// ("{uuid}.kv2"), active with priority, and the held file removed; *uuid, when given, its
// order's Uuid. False, with the reason, when the file cannot be read, its order has its own
// file already, or the write failed (the held file then stays as it was).
bool release(const QString &path, qint32 priority, QString *error = nullptr, QString *uuid = nullptr);

// The order in which held files are listed, in the order manager and in every box about them:
// by their orders' dates (dataA, dataB), the oldest first, as the customer finds the orders on
// "Inviati"; files of one date by name ("… - Copia.kv2" before "… - Copia (2).kv2").
bool heldBefore(const QDateTime &dataA, const QString &pathA, const QDateTime &dataB, const QString &pathB);

enum class FileRemoval {
    Removed, // the file was there, and is no longer
    Gone,    // it was not there to remove (taken meanwhile: renamed, queued, removed)
    Failed,  // it is still there
};
// Removes the one file at path (a held file the customer deleted), leaving every other file
// of its order. Gone and Failed with the reason.
FileRemoval removeFile(const QString &path, QString *error = nullptr);

// The order's own file says the laboratory has the order: a run that sent it left it there.
bool leftBySend(const QString &path, const OrdiniLocal::OrdineLocal &ordine);

// The file of the order uuid in folder: its own file or, when it has none, a file of the
// order under another name, which then takes the order's name as meet() gives it. Empty when
// the folder holds no file of the order that could be its own (*held, when given: the reason
// a file of it was held, as meet() gives it).
QString placeOrder(const QString &folder, const QString &uuid, const SentOrders::Record &sent,
                   QString *held = nullptr);

// Removes every file of the order in folder: its own and its copies under other names.
bool removeAll(const QString &folder, const QString &uuid, QString *error = nullptr);

// What removeOrders did.
struct Removal
{
    QStringList removed;             // the orders none of whose files is left
    QMap<QString, QString> failures; // path of a file that stayed -> the reason
    QHash<QString, QString> orderOf; // path of a file that stayed -> the Uuid of its order
    bool stopped = false;            // progress asked to stop before every order was done
};

// Which files of an order removeOrders takes.
enum class OwnFile {
    Remove, // its copies, then its own file once none of them is left
    Keep,   // its copies alone: the order stays under its own name (it is being sent, or its
            // sending is cancelled); removed lists the orders none of whose copies stayed
};

// Called as the work goes on with the steps done and their total (each file read, then each
// order removed); false asks to stop before the next step.
using RemovalProgress = std::function<bool(int done, int total)>;

// Removes every file of the orders uuids in folder, their own and their copies under other
// names, reading the folder once whatever the number of orders: the one removal of an order the
// customer removes, whichever window asks. A stop leaves each order whole: all its files are
// removed or none is. Each order's copies go first and its own file last, once none of them is
// left: a removal cut off in between (the program's end, a folder that stops answering), or a
// copy that cannot be removed, leaves the order's own file, never a copy that would take the
// order's name at the next start. With OwnFile::Keep the own files stay. May run on any thread.
Removal removeOrders(const QString &folder, const QStringList &uuids, const RemovalProgress &progress = {},
                     OwnFile own = OwnFile::Remove);

// For the tests: runs before each order file that the removals here delete, with its path,
// where a removal may be cut off or held up. The program never sets it.
using RemovalHook = void (*)(const QString &path);
void setRemovalHook(RemovalHook hook);

} // namespace OrdersFolder
