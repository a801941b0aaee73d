#pragma once

#include <string>

#include "ftpcourier_export.h"
#include "korvex2exception.h"

// Failure of an FtpCourier call. `code` is the FTP server's reply code ("530", "550", ...)
// when the server refused something, empty otherwise; `message` is an Italian text for the
// user, with the server's own words where it gave any.
class FTPCOURIER_EXPORT FtpCourierException : public Korvex2Exception
{
public:
    enum class Kind
    {
        ConnectionLost,   // no connection, or the connection broke off
        TimedOut,         // the server did not answer or take data within the time-out
        ServerBusy,       // the server answered with a transient refusal (4xx), or broke a
                          // transfer off with one (a storage fault of the server)
        LoginRefused,     // user name or password not accepted
        Refused,          // the server refused the operation (permission, folder, quota, ...)
        NotFound,         // the remote file does not exist
        LocalFile,        // the local file cannot be read
        Aborted,          // FtpCourier::abort() was called
        Protocol,         // an answer the client cannot make sense of
        NotReplaced,      // the server keeps a file of the name that it neither removes nor
                          // lets be overwritten (it refuses, or stores the upload elsewhere)
    };

    FtpCourierException(std::string code, std::string message, Kind kind, std::string sentAs = {});

    Kind kind;
    // The remote name under which the message names the file being sent, as it names it
    // (before any words of the server's), so that a caller may put the name the user knows
    // the file by in its place; empty where the message names no file being sent.
    std::string sentAs;

    // A failure that may well not happen again on a new attempt with a fresh connection:
    // a lost connection, a time-out or a transient refusal of the server.
    bool transient() const;
};
