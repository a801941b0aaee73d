#pragma once

#include <QApplication>
#include <QWidget>

#include "logindialog.h"
#include "modalanswerer.h"
#include "threadnames.h"

// The login of a remembered customer at start shows its dialog, modal, with the wait when the
// laboratory is slow to answer: a wait that closes by itself on success, and is the customer's
// only once the attempt has failed. The answerer leaves it until then, whatever the time the
// laboratory (or a busy machine) takes.
inline void leaveTheLoginWait(ModalAnswerer &answerer)
{
    answerer.waitWhileBusy(QStringLiteral("LoginDialog"),
                           [](QWidget *box) { return static_cast<LoginDialog *>(box)->isChecking(); });
}

// The threads of this process that log a customer in, by the name the dialog gives them.
inline int loginThreads()
{
    return threadsNamed("Login");
}

// The login dialog open, or still logging the remembered customer in.
inline LoginDialog *loginDialog()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<LoginDialog *>(w))
            return dialog;
    }
    return nullptr;
}
