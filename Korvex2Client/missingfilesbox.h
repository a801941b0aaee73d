#pragma once

#include <functional>

#include <QString>

#include "ordinilocal.h"

class FileListBox;
class QAbstractButton;

// The boxes that tell the customer that files of a queued order are missing: the main
// window's and the queue window's (on its own or as the order manager's queue page). The
// program asks about an order once at a time, from its box until the customer's answer has
// been carried out (the composer opened from the box closed), and a box whose order leaves the
// queue meanwhile (sent, cancelled, removed) has nothing left to ask.
namespace MissingFilesBox {

// The order is being asked about, in any window: its box is open or waits its turn, or the
// answer to it runs.
bool isOpen(const QString &uuid);

// Queues box for the order behind the boxes the program raised before it (FileListBox::queue)
// and returns; the order counts as asked about from now until the box has closed, and a box
// whose order leaves the queue meanwhile closes by itself (unseen, when it was still waiting).
// Once it has closed, answered gets the button the customer clicked: none when the customer
// chose nothing or the order had left.
void queue(FileListBox *box, const QString &uuid, std::function<void(QAbstractButton *clicked)> answered);

// Which order a box is about, as its card names it: its date and its end customer (rich text).
QString orderText(const OrdiniLocal::OrdineLocal &ordine);

// Keeps the order asked about while the answer to its box runs (a question, a composer): a
// report of its missing files meanwhile opens no second box.
class Answering
{
public:
    explicit Answering(const QString &uuid);
    ~Answering();
    Answering(const Answering &) = delete;
    Answering &operator=(const Answering &) = delete;

private:
    QString m_uuid;
};

} // namespace MissingFilesBox
