#pragma once
// How far a failed call got, as the libraries' exception tells it: shared by the bindings
// whose exceptions carry it. Header only: each library includes it beside its own copy of
// soapcall.

#include "korvex2exception.h"
#include "soapcall.h"

namespace korvexsoap {

// Sets on exception how far the call that failure describes got.
inline void tellDelivery(const Failure &failure, Korvex2Exception &exception)
{
    using D = Korvex2Exception::Delivery;
    using F = Failure::Delivery;
    switch (failure.delivery) {
    case F::Answered:
        exception.delivery = D::Answered;
        break;
    case F::NameNotResolved:
        exception.delivery = D::NameNotResolved;
        break;
    case F::ConnectionRefused:
        exception.delivery = D::ConnectionRefused;
        break;
    case F::NotConnected:
        exception.delivery = D::NotConnected;
        break;
    case F::NoAnswer:
        exception.delivery = D::NoAnswer;
        break;
    case F::AnswerLost:
        exception.delivery = D::AnswerLost;
        break;
    case F::BadAnswer:
        exception.delivery = D::BadAnswer;
        break;
    case F::HttpError:
        exception.delivery = D::HttpError;
        break;
    case F::NetworkError:
        exception.delivery = D::NetworkError;
        break;
    }
    exception.httpStatus = failure.httpStatus;
    exception.timeoutSeconds = failure.timeoutSeconds;
}

} // namespace korvexsoap
