#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

#include "profilelock.h"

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

// This process's profile lost, as a running copy finds it once another computer has taken its
// lock: the lock's folder is any, the loss is the process's. lose() takes it (a lock held, then
// taken elsewhere) and waits until the process knows; the end of the object lets that lock go
// and holds one again, so that the process is its profile's again for the tests after.
class ProfileTakenElsewhere
{
public:
    ProfileTakenElsewhere()
    {
        ProfileLock::setRefreshInterval(50);
        ProfileLock::setWatchLength(2000);
    }
    ~ProfileTakenElsewhere()
    {
        if (m_lock)
            m_lock->release();
        m_lock.reset();
        ProfileLock::setRefreshInterval(0);
        ProfileLock::setWatchLength(0);
        QTemporaryDir again;
        ProfileLock lock(again.path());
        lock.acquire();
    }
    ProfileTakenElsewhere(const ProfileTakenElsewhere &) = delete;
    ProfileTakenElsewhere &operator=(const ProfileTakenElsewhere &) = delete;

    // False when the lock could not be held or taken, or the loss was not seen in time.
    bool lose()
    {
        m_lock = std::make_unique<ProfileLock>(m_profile.path());
        return m_lock->acquire() == ProfileLock::Result::Acquired && takeProfileElsewhere(m_lock->filePath())
            && QTest::qWaitFor([] { return ProfileLock::profileLost(); }, 30000);
    }

private:
    QTemporaryDir m_profile;
    std::unique_ptr<ProfileLock> m_lock;
};
