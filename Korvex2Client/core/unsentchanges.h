#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

// How the order the customer has differs from the order the laboratory holds: the laboratory
// received the order as an earlier run sent it, whose answer was lost (or was an error:
// refused), and the customer, the laboratory's staff or both may have changed it since. Each
// difference is given once, with what is known of who made it. Rows by the name of their file.
struct UnsentChanges
{
    struct Quantity
    {
        QString name;
        int sent = 0;   // the quantity the laboratory holds now
        int now = 0;    // the order's
        int asSent = 0; // the quantity the insertion sent; 0 when not known
    };

    // What became of the rows added since.
    enum class Added {
        Saved,       // kept as a new saved order (newOrderUuid), not sent
        AlreadySent, // the record of sent orders holds their order as sent (addedText: as it says)
        // Their order may have been sent already and the record, rebuilt since the first order's
        // insertion began, cannot say: saved as a held file (addedText: its name), for the
        // customer to decide.
        Held,
        // The record could not be read (another program holds it, or it cannot be opened):
        // saved as a held file (addedText: its name), which takes its own name, a saved order,
        // at the first load that finds the record able to say the rows were not sent.
        HeldUntilReadable,
    };

    // Rows added since: not sent with this order.
    QStringList added;
    Added addedState = Added::Saved;
    QString addedText;
    // The note of the new saved order, which says where its rows come from, and its date (the
    // same at every run that finds the order again).
    QString newOrderNote;
    QDateTime newOrderDate;
    // Rows the customer removed since: still at the laboratory.
    QStringList removed;
    // Rows the laboratory's staff removed, still in the customer's order.
    QStringList labRemoved;
    QList<Quantity> quantities;
    // The note: the laboratory's now (noteSent) and the order's; noteChangedByLab when the
    // laboratory's differs from what was sent.
    bool noteChanged = false;
    QString noteSent;
    QString note;
    bool noteChangedByLab = false;
    bool clienteFinaleChanged = false;
    QString clienteFinaleSent;
    QString clienteFinale;
    bool clienteFinaleChangedByLab = false;
    // The saved order, not sent, that holds the rows added; empty when none were saved.
    QString newOrderUuid;
    // The laboratory had answered that run's insertion with an error: no answer was lost.
    bool refused = false;

    bool isEmpty() const
    {
        return added.isEmpty() && removed.isEmpty() && labRemoved.isEmpty() && quantities.isEmpty() && !noteChanged
               && !clienteFinaleChanged;
    }
};

Q_DECLARE_METATYPE(UnsentChanges)
