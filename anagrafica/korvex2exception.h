#pragma once

#include <string>

#include "anagrafica_export.h"

// Failure reported by the laboratory's libraries: a code (the SOAP fault code for a failed
// service call, empty for a failure the library detects itself) and a message.
class ANAGRAFICA_EXPORT Korvex2Exception
{
public:
    // How far a failed service call got, for a caller that tells the customer what failed.
    enum class Delivery {
        Answered,          // the service answered (with a fault), or the library refused the answer's content
        NameNotResolved,   // the server's name was not found
        ConnectionRefused, // nothing takes connections at the server's address and port
        NotConnected,      // the connection could not be made within the time-out
        NoAnswer,          // connected, but no answer came within the time-out
        AnswerLost,        // the server closed the connection before its answer was whole
        BadAnswer,         // the answer was not one of the service's (not SOAP, damaged)
        HttpError,         // the web server answered with an HTTP error: no service at that address
        NetworkError,      // another failure of the network (the message says which)
    };

    Korvex2Exception(std::string code, std::string message);

    std::string code;
    std::string message;
    Delivery delivery = Delivery::Answered;
    int httpStatus = 0;     // HttpError: the status
    int timeoutSeconds = 0; // NotConnected, NoAnswer: the time-out that ran out
};
