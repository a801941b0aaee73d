#pragma once

#include <QString>

#include <string>

#include "ordinilocal.h"

// Asks the laboratory whether it holds an order kept on this computer, from what the order
// file carries: the laboratory's id of the order (whether that order exists), or an insertion
// mark (whether an order of the customer names one of the file records of the mark, the search
// the upload worker makes after a lost answer). The call blocks on the orders service: run it
// off the GUI thread, with the service's settings written (the caller's).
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

// Whether the order file carries what the laboratory can be asked about.
bool canAsk(const OrdiniLocal::OrdineLocal &ordine);

Result ask(const OrdiniLocal::OrdineLocal &ordine, const std::string &username);

} // namespace LaboratoryCheck
