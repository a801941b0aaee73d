/*
 * Watches one folder with inotify for IN_CLOSE_NOWRITE, so that a test can block until a read-only
 * open of the folder is closed, as happens when a listing of it ends. The constructor sets up the
 * watch, and waitForRead polls it against a deadline. If setup fails, the object is invalid and
 * waitForRead returns false at once. setFolderTimeBack moves a folder's times a year back.
 */
#include "folderreads.h"

#include <QDeadlineTimer>
#include <QFile>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <ctime>

FolderReads::FolderReads(const QString &folder)
    : m_watch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    // If the watch cannot be added, the descriptor is closed and -1 marks the object invalid.
    if (m_watch >= 0 && inotify_add_watch(m_watch, QFile::encodeName(folder).constData(), IN_CLOSE_NOWRITE) < 0) {
        ::close(m_watch);
        m_watch = -1;
    }
}

FolderReads::~FolderReads()
{
    if (m_watch >= 0)
        ::close(m_watch);
}

bool FolderReads::waitForRead(int timeout)
{
    const QDeadlineTimer deadline(timeout);
    alignas(inotify_event) char buffer[4096];
    while (isValid()) {
        pollfd ready{m_watch, POLLIN, 0};
        // The remaining time is clamped at 0, so once the deadline has passed poll returns at once
        // instead of getting a negative wait.
        const int left = int(qMax<qint64>(0, deadline.remainingTime()));
        if (::poll(&ready, 1, left) <= 0)
            return false;
        const ssize_t got = ::read(m_watch, buffer, sizeof buffer);
        for (const char *at = buffer; got > 0 && at < buffer + got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(at);
            // The folder itself, not an entry of it.
            if (event->len == 0 && (event->mask & IN_CLOSE_NOWRITE))
                return true;
            // Events vary in length: each is the fixed header followed by len bytes of name, so
            // the cursor steps over both.
            at += sizeof(inotify_event) + event->len;
        }
    }
    return false;
}

bool setFolderTimeBack(const QString &folder)
{
    // Access and modification times are both set to now minus 365 days, in whole seconds.
    const timespec yearAgo{std::time(nullptr) - 365 * 24 * 3600, 0};
    const timespec times[2] = {yearAgo, yearAgo};
    return ::utimensat(AT_FDCWD, QFile::encodeName(folder).constData(), times, 0) == 0;
}
