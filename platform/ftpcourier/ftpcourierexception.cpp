/*
 * Builds the FTP call's failure on the common exception and tells which kinds are worth a new
 * attempt on a fresh connection.
 */
#include "ftpcourierexception.h"

#include <utility>

FtpCourierException::FtpCourierException(std::string code, std::string message, Kind kind, std::string sentAs)
    : Korvex2Exception(std::move(code), std::move(message)), kind(kind), sentAs(std::move(sentAs))
{
}

bool FtpCourierException::transient() const
{
    return kind == Kind::ConnectionLost || kind == Kind::TimedOut || kind == Kind::ServerBusy;
}
