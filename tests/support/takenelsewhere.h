#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QUuid>

// The lines of a profile lock that a running copy on the computer "altro-pc" wrote: a process
// id that names no process here, another computer's id and boot, and the line by which a copy
// says that it re-writes its lock.
inline QByteArray elsewhereLockLines()
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return QByteArray::number(pid) + "\nKorvex2\naltro-pc\n" + QUuid::createUuid().toByteArray(QUuid::Id128) + '\n'
           + QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + "\nrefreshed\n";
}

// Another computer's lock in place of the one at lockPath, in one step, as a copy there that
// took the profile over a network folder writes it: the copy that held it loses its profile.
inline bool takeProfileElsewhere(const QString &lockPath)
{
    const QByteArray lines = elsewhereLockLines();
    const QString other = lockPath + QStringLiteral(".nuovo");
    QFile file(other);
    if (!file.open(QIODevice::WriteOnly) || file.write(lines) != lines.size())
        return false;
    file.close();
    return ::rename(QFile::encodeName(other).constData(), QFile::encodeName(lockPath).constData()) == 0;
}
