#pragma once
// Helpers shared by the SOAP bindings of the libraries. Each library compiles its own
// copy against its own generated binding; nothing here is exported.

#include <atomic>
#include <string>

struct soap;

namespace korvexsoap {

// The two texts a failed call reports: the service's fault code and fault string when the
// answer carried a SOAP fault, otherwise "SOAP-ENV:Client" and the runtime's own text.
struct Failure
{
    std::string code;
    std::string message;
    // the answer had HTTP status 200 but was not a SOAP envelope (an HTML page, say)
    bool notSoap = false;

    // How far the call got (the values of the libraries' exception, Korvex2Exception::Delivery).
    enum class Delivery {
        Answered,
        NameNotResolved,
        ConnectionRefused,
        NotConnected,
        NoAnswer,
        AnswerLost,
        BadAnswer,
        HttpError,
        NetworkError,
    };
    Delivery delivery = Delivery::Answered;
    int httpStatus = 0;
    int timeoutSeconds = 0;
};

// Describes the failure of the call that just ended on the context. Copy it out before
// the context's memory is released. elapsedMs: how long the call lasted (-1: unknown), which
// tells a connection closed by the server from a receive that ran out of time, reported alike.
Failure describeFailure(struct soap *context, long long elapsedMs = -1);

// Connect, send and receive time-outs of every call: 120 seconds. The environment
// variable KORVEX2_WS_TIMEOUT (seconds) shortens them for the tests.
// Every call of the libraries passes here just before it starts.
void applyTimeouts(struct soap *context);
int callTimeoutSeconds();

// A login waits less than other calls, since the customer waits for it in front of the
// login window: 30 seconds for the whole exchange, or the shorter KORVEX2_WS_TIMEOUT.
int loginTimeoutSeconds();
// Bounds the call about to start on the context to `seconds`: connecting, sending and
// receiving, and the exchange as a whole.
void limitTimeouts(struct soap *context, int seconds);

// Makes the calls on the context end as soon as *stop turns true, as one that got no answer:
// the connect with the lookup of the server's name (useStoppableConnect) and the wait for the
// answer look at the stop every 50 ms, their time-outs kept. *stop outlives the context's
// calls; null makes them plain calls again. The context's user pointer is the stop's.
void stopWhen(struct soap *context, const std::atomic<bool> *stop);

// A stand-in for the network, for a program that links a binding itself (the fuzz targets
// answer every call from memory): when set, applyTimeouts() hands it the context last, and
// it may replace the context's transport callbacks. The libraries never set it.
using TransportHook = void (*)(struct soap *context);
void setTransportHook(TransportHook hook);

// Makes the connect of the context's calls stoppable: the stop is the std::atomic<bool> the
// context's user pointer points to (none: the runtime's own connect). The lookup of the
// server's name runs on a thread of its own (named "RicercaNome"), and the connect waits for
// it and then for the server's handshake in steps of 50 ms, looking at the stop between them,
// within the connect time-out counted from the lookup's start; once the stop turns true the call
// ends at once as one that could not connect, and a lookup still running is left to end alone,
// its answer dropped. The connect keeps what the runtime's own does: socket options, the
// time-out, its error texts. Nothing changes when a transport hook stands in for the network.
// KORVEX2_NAME_SERVER ("address:port") makes those lookups ask that name server alone, for the
// tests.
void useStoppableConnect(struct soap *context);

// Base address + "/" when missing + script name.
std::string serviceEndpoint(const std::string &base, const char *script);

} // namespace korvexsoap
