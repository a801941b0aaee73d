#pragma once

#include <QString>
#include <QStringList>

#include <functional>

#include "ordinilocal.h"

// Orders open in a composer that are not saved: what the customer loses should the program end
// without the composers' question (the profile lost, which may no longer be written).
namespace UnsavedOrders {

// What tells the customer that the order a composer shows (shown, as its form holds it) in the
// window titled window was not saved and is lost: a new one by its rows, a saved one by its date,
// end customer and rows. Empty for a new order with nothing in it.
QString lostText(const OrdiniLocal::OrdineLocal &shown, const QString &window);
// The same for a composer's order as its form holds it: readForm() reads the form into ordine,
// as a save does; ordine is given back as it was.
QString lostText(OrdiniLocal::OrdineLocal &ordine, const std::function<void()> &readForm, const QString &window);

// The same for every composer open now whose order is not saved.
QStringList open();

} // namespace UnsavedOrders
