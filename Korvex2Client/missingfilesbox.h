#pragma once

#include <QString>

class QMessageBox;

// The boxes that tell the customer that files of a queued order are missing: the main
// window's and the queue window's. The program shows one at a time for an order, and a box
// whose order leaves the queue meanwhile (sent, cancelled, removed) has nothing left to ask.
namespace MissingFilesBox {

// A box for the order is open, in any window.
bool isOpen(const QString &uuid);

// Runs box modally for the order, which the queue (KorvexGlobals::ordineUpload) holds. False
// when the box closed by itself because the order left the queue while it was open: the
// customer chose nothing.
bool exec(QMessageBox &box, const QString &uuid);

} // namespace MissingFilesBox
