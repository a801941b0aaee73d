#pragma once

#include <QDir>
#include <QFile>
#include <QWidget>

#include "logindialog.h"
#include "modalanswerer.h"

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
    const QDir tasks(QStringLiteral("/proc/self/task"));
    int count = 0;
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "Login")
            ++count;
    }
    return count;
}
