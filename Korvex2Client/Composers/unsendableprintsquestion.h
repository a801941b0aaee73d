#pragma once

#include <QCoreApplication>
#include <QList>
#include <QString>

class QWidget;

// The question asked before going on with prints that cannot be sent (the look at their photos
// found them unreadable): by the print composer at «Avanti» or at «Salva e invia», and by the
// order manager before it queues a saved order. One box names them all, each by its number in
// the order and its photo, with why, and offers to remove them and go on, to keep them (at
// «Avanti» the order goes on to its summary, where it can be saved but not sent; at «Salva e
// invia» it is saved without being sent), or to go back (a saved order then stays unsent).
class UnsendablePrintsQuestion
{
    Q_DECLARE_TR_FUNCTIONS(UnsendablePrintsQuestion)

public:
    enum class Step {
        Avanti,    // going on to the order's summary
        SaveAndSend,
        SendSaved, // «Invia» on a saved order: remove them and send, or not send
    };
    enum class Answer {
        Remove, // remove those prints and go on
        Keep,   // keep them: go on (Avanti) or save the order without sending it (SaveAndSend)
        Back,   // go back, nothing done
    };
    struct Print
    {
        int number = 0; // in the order, from 1, as the send numbers it
        QString path;   // its photo
        QString reason; // why it cannot be sent, as its mark says
    };

    // removable: other rows would remain once these are removed (an order without them is
    // neither shown nor sent, so the removal is not offered otherwise). order: how the box names
    // the order, when it is not the one open in the window.
    static Answer ask(QWidget *parent, Step step, const QList<Print> &prints, bool removable,
                      const QString &order = QString());
};
