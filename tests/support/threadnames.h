#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>

// The threads of this process that bear `name` (as the program names the threads it starts):
// a test that ends a window or the program counts them to see that none is left running.
inline int threadsNamed(const QByteArray &name)
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    int count = 0;
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            ++count;
    }
    return count;
}
