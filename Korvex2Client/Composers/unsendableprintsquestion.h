#pragma once

#include <QCoreApplication>
#include <QList>
#include <QString>

class QWidget;

// The question the print composer asks before it goes on with prints that it knows cannot be
// sent (the look at their photos found them unreadable), whether at «Avanti» or at «Salva e
// invia»: one box names them all, each by its number in the order and its photo, with why,
// and offers to remove them and go on, to keep them (at «Avanti» the order goes on to its
// summary, where it can be saved but not sent; at «Salva e invia» it is saved without being
// sent), or to go back.
class UnsendablePrintsQuestion
{
    Q_DECLARE_TR_FUNCTIONS(UnsendablePrintsQuestion)

public:
    enum class Step {
        Avanti,    // going on to the order's summary
        SaveAndSend,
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

    // removable: other prints would remain once these are removed (an order without prints
    // is neither shown nor sent, so the removal is not offered otherwise).
    static Answer ask(QWidget *parent, Step step, const QList<Print> &prints, bool removable);
};
