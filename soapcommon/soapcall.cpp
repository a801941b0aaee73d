#include "soapcall.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include <poll.h>

#include "soapH.h"
#include KORVEX_SOAP_NSMAP

namespace korvexsoap {

namespace {

bool isServiceFault(int error)
{
    switch (error) {
    case SOAP_FAULT:
    case SOAP_CLI_FAULT:
    case SOAP_SVR_FAULT:
    case SOAP_MUSTUNDERSTAND:
    case SOAP_VERSIONMISMATCH:
        return true;
    default:
        return false;
    }
}

TransportHook transportHook = nullptr;

std::string text(const char *const *slot)
{
    return slot && *slot ? std::string(*slot) : std::string();
}

// A time-out of the runtime in whole seconds (negative values count microseconds); 0: none.
int seconds(int timeout)
{
    if (timeout > 0)
        return timeout;
    if (timeout < 0)
        return static_cast<int>((-static_cast<long long>(timeout) + 999999) / 1000000);
    return 0;
}

// The time-out that ends a receive: the receive's own or the whole exchange's, the shorter.
int receiveTimeoutSeconds(const struct soap *context)
{
    const int receive = seconds(context->recv_timeout);
    const int transfer = seconds(context->transfer_timeout);
    if (receive == 0 || (transfer > 0 && transfer < receive))
        return transfer;
    return receive;
}

// How far a call that failed without a fault of the service got. The runtime reports a
// connection it could not make as a TCP error (errmode 2: the name lookup failed; errnum 0: the
// connect time-out ran out), and the end of input alike whether the server closed the
// connection or the receive ran out of time: the time the call lasted tells them apart.
void classify(const struct soap *context, long long elapsedMs, Failure *failure)
{
    const int error = context->error;
    const int errnum = context->errnum;
    if (error == SOAP_TCP_ERROR) {
        if (context->errmode == 2)
            failure->delivery = Failure::Delivery::NameNotResolved;
        else if (errnum == ECONNREFUSED)
            failure->delivery = Failure::Delivery::ConnectionRefused;
        else if (errnum == 0 || errnum == ETIMEDOUT) {
            failure->delivery = Failure::Delivery::NotConnected;
            failure->timeoutSeconds = seconds(context->connect_timeout);
        } else
            failure->delivery = Failure::Delivery::NetworkError;
        return;
    }
    if (error == SOAP_EOF) {
        if (errnum == ECONNRESET || errnum == EPIPE || errnum == ECONNABORTED) {
            failure->delivery = Failure::Delivery::AnswerLost;
        } else if (errnum != 0) {
            failure->delivery = Failure::Delivery::NetworkError;
        } else {
            // A receive that ran out of time ends at its time-out, to the clock's second.
            const int timeout = receiveTimeoutSeconds(context);
            if (timeout > 0 && elapsedMs >= static_cast<long long>(timeout) * 1000 - 1000) {
                failure->delivery = Failure::Delivery::NoAnswer;
                failure->timeoutSeconds = timeout;
            } else {
                failure->delivery = Failure::Delivery::AnswerLost;
            }
        }
        return;
    }
    // A success status with no content after it: the connection closed before the answer.
    if (error >= 200 && error < 300) {
        failure->delivery = Failure::Delivery::AnswerLost;
        return;
    }
    // The runtime ends a call on an HTTP status other than 200, 400 and 500 with that status;
    // an error page with 400 or 500 ends in a failure to read it as an envelope.
    if (error >= 300 && error < 600) {
        failure->delivery = Failure::Delivery::HttpError;
        failure->httpStatus = error;
        return;
    }
    if (context->status >= 300 && context->status < 600) {
        failure->delivery = Failure::Delivery::HttpError;
        failure->httpStatus = context->status;
        return;
    }
    failure->delivery = Failure::Delivery::BadAnswer;
}

using Receive = size_t (*)(struct soap *, char *, size_t);

// The runtime's own receive, which the stoppable one calls once data is there.
Receive plainReceive(Receive current)
{
    static const Receive plain = current;
    return plain;
}

// Waits for the answer in steps of 50 ms, looking at the stop between them; the receive
// time-out is kept as the runtime keeps it. Ending returns nothing: the runtime takes it for
// the end of the answer.
size_t stoppableReceive(struct soap *soap, char *buffer, size_t length)
{
    const auto *stop = static_cast<const std::atomic<bool> *>(soap->user);
    const Receive plain = plainReceive(nullptr);
    if (!stop || !soap_valid_socket(soap->socket) || !plain)
        return plain ? plain(soap, buffer, length) : 0;
    const int timeout = soap->recv_timeout;
    const auto limit = std::chrono::microseconds(timeout > 0 ? std::int64_t(timeout) * 1000000 : -std::int64_t(timeout));
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (stop->load()) {
            soap->errnum = 0;
            return 0;
        }
        if (timeout != 0 && std::chrono::steady_clock::now() - start >= limit) {
            soap->errnum = 0;
            return 0;
        }
        // poll(), never select(): in a process with many files open the socket's number may
        // be past FD_SETSIZE, which an fd_set on the stack cannot hold.
        pollfd ready{};
        ready.fd = soap->socket;
        ready.events = POLLIN;
        const int polled = ::poll(&ready, 1, 50);
        if (polled > 0)
            return plain(soap, buffer, length);
        if (polled < 0 && errno != EINTR)
            return plain(soap, buffer, length);
    }
}

} // namespace

Failure describeFailure(struct soap *context, long long elapsedMs)
{
    Failure failure;
    const int error = context->error;
    // An answer with status 200 whose root was not an envelope: the runtime then reads it as
    // content of no SOAP version and fails on the first element it expected.
    failure.notSoap = context->status == 200 && context->version == 0 && error == SOAP_TAG_MISMATCH;

    if (isServiceFault(error) && context->fault) {
        const std::string code = text(soap_faultcode(context));
        if (!code.empty()) {
            failure.code = code;
            failure.message = text(soap_faultstring(context));
            return failure;
        }
    }

    // A failure of the runtime or of the transport. The fault record is reset at every
    // call, so a text in it now (a connection failure's) is this call's; otherwise
    // soap_set_fault() supplies the runtime's text for the error.
    classify(context, elapsedMs, &failure);
    soap_set_fault(context);
    failure.code = "SOAP-ENV:Client";
    failure.message = text(soap_faultstring(context));
    if (failure.message.empty())
        failure.message = "SOAP error " + std::to_string(error);
    return failure;
}

int callTimeoutSeconds()
{
    if (const char *value = std::getenv("KORVEX2_WS_TIMEOUT")) {
        const int seconds = std::atoi(value);
        if (seconds > 0)
            return seconds;
    }
    return 120;
}

void applyTimeouts(struct soap *context)
{
    const int seconds = callTimeoutSeconds();
    context->connect_timeout = seconds;
    context->send_timeout = seconds;
    context->recv_timeout = seconds;
    // A bound of the whole exchange set for an earlier call (limitTimeouts) does not last.
    context->transfer_timeout = 0;
    if (transportHook)
        transportHook(context);
}

int loginTimeoutSeconds()
{
    constexpr int loginSeconds = 30;
    const int call = callTimeoutSeconds();
    return call < loginSeconds ? call : loginSeconds;
}

void limitTimeouts(struct soap *context, int seconds)
{
    // Seconds, or (negative) microseconds: kept when already shorter.
    for (int *timeout : {&context->connect_timeout, &context->send_timeout, &context->recv_timeout,
                         &context->transfer_timeout}) {
        const bool shorter = (*timeout > 0 && *timeout <= seconds)
                             || (*timeout < 0 && -static_cast<long long>(*timeout) <= seconds * 1000000LL);
        if (!shorter)
            *timeout = seconds;
    }
}

void stopWhen(struct soap *context, const std::atomic<bool> *stop)
{
    if (context->frecv != stoppableReceive) {
        plainReceive(context->frecv);
        context->frecv = stoppableReceive;
    }
    context->user = const_cast<std::atomic<bool> *>(stop);
}

void setTransportHook(TransportHook hook)
{
    transportHook = hook;
}

std::string serviceEndpoint(const std::string &base, const char *script)
{
    std::string endpoint = base;
    if (endpoint.empty() || endpoint.back() != '/')
        endpoint += '/';
    return endpoint + script;
}

} // namespace korvexsoap
