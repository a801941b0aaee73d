#pragma once

#include <QObject>

#include <cstdint>
#include <memory>
#include <string>

#include "ftpcourier_export.h"
#include "ftpcourierexception.h"

// Uploads files to an FTP server: passive mode, binary type, one control connection kept
// open between calls and opened again after a failure. Every failure is thrown as
// FtpCourierException, with an Italian text that carries the server's reply (code and
// words) where it gave one.
//
// Remote names are paths from the login folder (or absolute, when they start with "/"),
// whatever the working folder: setWorkingDir only names the folder that must exist on the
// server before anything is sent. A caller that puts its working folder in front of each
// remote name therefore gets each file where the name says, never in the folder twice.
//
// Each connection is logged in with TYPE I once and ends with QUIT (the destructor's too;
// abort() leaves without it).
//
// The calls are made from one thread at a time; abort() may be called from any thread.
class FTPCOURIER_EXPORT FtpCourier : public QObject
{
    Q_OBJECT

public:
    FtpCourier(std::string host, std::uint16_t port, std::string user, std::string password,
               QObject *parent = nullptr);
    ~FtpCourier() override;

    // Seconds allowed for connecting, for each answer, and for each block of data sent (the
    // server must take the whole block within them, however it takes it); default 30.
    void setTimeout(int seconds);
    // Folder of the uploads, absolute or relative to the login folder; empty: the login folder.
    void setWorkingDir(const std::string &folder);
    // Bytes read from the file and sent at a time, and so between two progress signals;
    // 0 or less selects the default of 16384.
    void setTransferBufferSize(int bytes);

    // Sends the local file (a UTF-8 path) to the remote name. A remote file of that name is
    // taken for an earlier upload of this same file that may have been cut off: the upload
    // goes on from the size the server reports (REST and STOR, else APPE); where the server
    // allows neither, or holds more than the file, its file is removed (DELE) and the file
    // sent whole. A remote file of the full size is left as it is and nothing is sent.
    // With `resume` false the file under the name is not taken for a part of this one (the
    // local file was made anew, and what an earlier one left may differ in its bytes): it is
    // removed and the file sent whole, whatever its size.
    // Where the server keeps its file (DELE refused) and also refuses a STOR over it, or
    // answers the STOR but keeps its file under the name (a server that stores the upload
    // under another name), the call fails with Kind::NotReplaced.
    // `*sentFromStart`, when given, becomes true once a transfer from byte 0 has been
    // accepted on the name with nothing else left under it (there was nothing, or the server
    // removed it; or it was seen overwritten): from then on the server's file begins with
    // this file's bytes, also when the call fails afterwards, and may be gone on from.
    // Returns the byte the transfer started from (the file's size when nothing was sent).
    // Emits onFileProgress with that byte at the start, after each block, and whenever the
    // server takes more while the call waits for it: the count is what the server has taken
    // (the bytes written that its side of the line acknowledged), not what was handed to the
    // system's buffers, which may hold a whole file while the server has received nothing.
    // Where the system does not tell, the bytes written count. The count never goes back
    // within a transfer, and is the file's size once the server has taken or confirmed the
    // whole file. After the end of the data the call waits, up to the time-out counted from
    // the last byte taken, for the server to take what the buffers still hold.
    //
    // A transfer the server breaks off is judged by the reply it then gives on the control
    // connection: a 4xx is Kind::ServerBusy (a storage fault, worth another attempt), a 5xx
    // is Kind::Refused, after which the partial file is removed where the server allows it.
    // A server that takes no data within the time-out (none of a block, or none of what the
    // buffers hold at the end) is Kind::TimedOut; so is one that took the whole file and gives
    // no reply within the time-out, told as an upload not confirmed (the server may keep the
    // whole file, and a new call then finds it so).
    std::int64_t uploadFile(const std::string &localPath, const std::string &remoteName, bool resume = true,
                            bool *sentFromStart = nullptr);
    // Size in bytes of the remote file; Kind::NotFound when there is none.
    std::int64_t sizeFile(const std::string &remoteName);
    // Removes the remote file; Kind::NotFound when there is none.
    void deleteFile(const std::string &remoteName);

    // Stops this courier: the call in progress, if any, returns promptly with Kind::Aborted,
    // and so does every later call. Safe from any thread.
    void abort();

signals:
    void onFileProgress(qint64 fileSize, qint64 bytesSent);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
