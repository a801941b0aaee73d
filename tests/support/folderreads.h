#pragma once

#include <QString>

// The reads of one folder, as the system reports them: a test that must act after a window's
// file-system model has read a folder on its own thread, and before the window has taken that
// listing in, waits here on the window's thread without running the event loop.
class FolderReads
{
public:
    explicit FolderReads(const QString &folder);
    ~FolderReads();
    FolderReads(const FolderReads &) = delete;
    FolderReads &operator=(const FolderReads &) = delete;

    bool isValid() const { return m_watch >= 0; }
    // Waits at most `timeout` ms for the folder to be closed after a read (a listing of it has
    // ended); false when none ended in that time.
    bool waitForRead(int timeout);

private:
    int m_watch = -1;
};

// Sets the folder's modification time back a year, so that any entry made in it later
// changes what a read of the folder's entry says.
bool setFolderTimeBack(const QString &folder);
