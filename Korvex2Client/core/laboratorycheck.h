#pragma once

#include <QDateTime>
#include <QSet>
#include <QString>

#include <atomic>
#include <functional>
#include <string>

#include "ordinilocal.h"

class File;
class Ordine;
class OrdineRiga;

// Asks the laboratory whether it holds an order kept on this computer, from what the order
// file carries: the laboratory's id of the order (whether that order exists), an insertion
// mark (whether an order of the customer names one of the file records of the mark, the search
// the upload worker makes after a lost answer), or, for a split-off order, its note (whether
// an order of the customer of the days that can hold it bears it). The call blocks on the
// orders service: run it off the GUI thread, with the service's settings written (the caller's).
namespace LaboratoryCheck {

enum class Outcome {
    NothingToAsk, // the file carries neither
    Found,        // the laboratory holds the order
    NotFound,     // it does not hold it, by what was asked
    Failed,       // the service could not answer
};

struct Result
{
    Outcome outcome = Outcome::NothingToAsk;
    int numero = 0;  // Found: the laboratory's number of the order
    QString text;    // what the customer is told
};

// The file record a row of the laboratory's order names; none for a row of another kind.
const File *fileRecordOf(const OrdineRiga *riga);

// The laboratory's order as the customer finds it among the orders "Inviati": "l'ordine n° 4 del
// 12/12/2026 - 10:30:42, cliente finale: Rossi"; "l'ordine n° 4, senza data" for one listed
// without a date; "un ordine senza numero" where it has none; the end customer only where
// there is one.
QString orderName(const Ordine &ordine);

// A text of the customer's as the laboratory gives it back: the same words, whatever became
// of its line ends and of the blanks around it.
bool sameText(const QString &a, const QString &b);

// Loads the laboratory's order id into ordine: true when found. A service that answers with
// another order (it ignored the filter) is a failure (the orders service's exception), never
// taken for this one.
bool loadOrder(Ordine &ordine, const std::string &id);

enum class Search { Found, NotFound, Undecidable };

// The order of the customer `username` at the laboratory whose rows name any of fileIds (file
// records only this order's runs made), into *found: it is this order, whatever the laboratory
// removed or changed of it since. Undecidable when none does but an order there could be this
// one emptied (into *found): see couldBeEmptied. `except` is an order it cannot be (the one
// the order replaces). The days asked for are today's, the insertion's and the order's, with a
// day of margin on either side: whichever clock was wrong, the order is in them.
// beforeEachOrder runs before each order is read (a stop asked for throws from it); with
// `stop`, a call under way ends as soon as *stop turns true, as one that got no answer. Throws
// what the orders service throws.
Search findInserted(const OrdiniLocal::OrdineLocal &ordine, const std::string &username,
                    const QSet<QString> &fileIds, const QString &except,
                    const std::function<void()> &beforeEachOrder, Ordine *found,
                    const std::atomic<bool> *stop = nullptr);

// An order of the laboratory that names no file record could be `ordine` emptied by its staff:
// its date is the one the insertion sent, to the second (the order's own where the mark did not
// keep it), and its note and end customer are those sent (where the mark kept them). Any other
// such order is another order.
bool couldBeEmptied(const OrdiniLocal::OrdineLocal &ordine, const Ordine &candidate);

// The date couldBeEmptied compares: the one the insertion sent where the mark kept it, else the
// order's own. Invalid when neither is known.
QDateTime comparedDate(const OrdiniLocal::OrdineLocal &ordine);

// What couldBeEmptied compares of candidate, for the customer: "la data", "la data, le note e
// il cliente finale", "le note e il cliente finale"; empty when it compares nothing.
QString comparedText(const OrdiniLocal::OrdineLocal &ordine, const Ordine &candidate);

// Whether the order file carries what the laboratory can be asked about.
bool canAsk(const OrdiniLocal::OrdineLocal &ordine);

// A split-off order (rows added to an order after the laboratory received it, as
// OrdersFolder::isSplitOff knows it, an earlier version's too) with its note, by which the
// laboratory's copy is looked for: an order of the days that can hold it, other than the first
// one, with that note.
bool isSplitOff(const OrdiniLocal::OrdineLocal &ordine);

// With `stop` (which outlives the call), the question ends as soon as *stop turns true: a call
// under way as one that got no answer, and the result is then Failed.
Result ask(const OrdiniLocal::OrdineLocal &ordine, const std::string &username,
           const std::atomic<bool> *stop = nullptr);

} // namespace LaboratoryCheck
