#pragma once

// What an FTP client's failure says, for a test that fails on one: its kind, the server's reply
// code and the text the customer would read.

#include <QString>
#include <QtTest>

#include "ftpcourierexception.h"

inline const char *ftpFailureKindName(FtpCourierException::Kind kind)
{
    using Kind = FtpCourierException::Kind;
    switch (kind) {
    case Kind::ConnectionLost: return "ConnectionLost";
    case Kind::TimedOut: return "TimedOut";
    case Kind::ServerBusy: return "ServerBusy";
    case Kind::LoginRefused: return "LoginRefused";
    case Kind::Refused: return "Refused";
    case Kind::NotFound: return "NotFound";
    case Kind::LocalFile: return "LocalFile";
    case Kind::Aborted: return "Aborted";
    case Kind::Protocol: return "Protocol";
    case Kind::NotReplaced: return "NotReplaced";
    }
    return "?";
}

inline QString describeFtpFailure(const FtpCourierException &e)
{
    return QStringLiteral("FtpCourierException kind %1, code \"%2\": %3")
        .arg(QLatin1String(ftpFailureKindName(e.kind)), QString::fromStdString(e.code),
             QString::fromStdString(e.message));
}

// Runs a call that must not fail. A failure is recorded with what the exception says before it
// ends the test function (Qt Test itself would only say that an exception was caught).
template <typename Call>
auto ftpCallThatSucceeds(Call &&call, const char *file, int line) -> decltype(call())
{
    try {
        return call();
    } catch (const FtpCourierException &e) {
        QTest::qFail(qPrintable(describeFtpFailure(e)), file, line);
        throw;
    }
}

#define FTP_OK(expression) ftpCallThatSucceeds([&] { return expression; }, __FILE__, __LINE__)
