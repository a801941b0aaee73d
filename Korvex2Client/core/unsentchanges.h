#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

// What of the customer's changes to an order did not reach the laboratory: the laboratory
// holds the order as an earlier run sent it, whose answer was lost. Rows by the name of their
// file.
struct UnsentChanges
{
    struct Quantity
    {
        QString name;
        int sent = 0; // the quantity the laboratory holds
        int now = 0;  // the order's
    };

    // Rows added since: kept as a new saved order (newOrderUuid), not sent.
    QStringList added;
    // Rows removed since: still at the laboratory.
    QStringList removed;
    QList<Quantity> quantities;
    bool noteChanged = false;
    QString noteSent;
    QString note;
    bool clienteFinaleChanged = false;
    QString clienteFinaleSent;
    QString clienteFinale;
    // The saved order, not sent, that holds the rows added; empty when none were.
    QString newOrderUuid;

    bool isEmpty() const
    {
        return added.isEmpty() && removed.isEmpty() && quantities.isEmpty() && !noteChanged && !clienteFinaleChanged;
    }
};

Q_DECLARE_METATYPE(UnsentChanges)
