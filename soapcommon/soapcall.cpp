#include "soapcall.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <resolv.h>
#include <sys/socket.h>
#include <unistd.h>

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

using Open = SOAP_SOCKET (*)(struct soap *, const char *, const char *, int);

// The runtime's own connect, which a stoppable one leaves the cases it does not cover to.
Open runtimeOpen(Open current)
{
    static const Open plain = current;
    return plain;
}

// Ends a connect that failed, with the runtime's texts.
SOAP_SOCKET connectFailed(struct soap *context, SOAP_SOCKET socket, const char *text, const char *detail)
{
    (void)soap_set_receiver_error(context, text, detail, SOAP_TCP_ERROR);
    if (soap_valid_socket(socket))
        (void)context->fclosesocket(context, socket);
    return context->socket = SOAP_INVALID_SOCKET;
}

// The system's text of the error in context->errnum, in the context's message buffer.
const char *errnoText(struct soap *context)
{
    // The GNU strerror_r, which may give a static text in place of the buffer.
    const char *text = strerror_r(context->errnum, context->msgbuf, sizeof(context->msgbuf));
    if (text != context->msgbuf)
        std::snprintf(context->msgbuf, sizeof(context->msgbuf), "%s", text);
    return context->msgbuf;
}

// The runtime's text of a failed name lookup (context->errnum holds h_errno).
const char *lookupErrorText(struct soap *context)
{
    switch (context->errnum) {
    case HOST_NOT_FOUND:
        return "Host not found";
    case TRY_AGAIN:
        return "Try Again";
    case NO_RECOVERY:
        return "No Recovery";
    case NO_DATA:
        return "No Data";
    default:
        std::snprintf(context->msgbuf, sizeof(context->msgbuf), "TCP/UDP IP error %d", context->errnum);
        return context->msgbuf;
    }
}

// A new socket with the options the runtime's connect gives it; invalid on failure, which is
// then set on the context.
SOAP_SOCKET newSocket(struct soap *context)
{
    const SOAP_SOCKET socket = context->socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (!soap_valid_socket(socket)) {
        context->errnum = errno;
        return connectFailed(context, SOAP_INVALID_SOCKET, errnoText(context), "socket failed in tcp_connect()");
    }
    const int set = 1;
    const auto option = [context, socket](bool wanted, int level, int name, const void *value, socklen_t length,
                                          const char *detail) {
        if (!wanted || ::setsockopt(socket, level, name, value, length) == 0)
            return true;
        context->errnum = errno;
        connectFailed(context, socket, errnoText(context), detail);
        return false;
    };
    linger lingering{};
    lingering.l_onoff = 1;
    lingering.l_linger = context->linger_time;
    const int otherFlags = context->connect_flags & ~SO_LINGER;
    const bool ok =
        option((context->connect_flags & SO_LINGER) != 0, SOL_SOCKET, SO_LINGER, &lingering, sizeof lingering,
               "setsockopt SO_LINGER failed in tcp_connect()")
        && option(otherFlags != 0, SOL_SOCKET, otherFlags, &set, sizeof set, "setsockopt failed in tcp_connect()")
        && option(context->keep_alive || context->tcp_keep_alive, SOL_SOCKET, SO_KEEPALIVE, &set, sizeof set,
                  "setsockopt SO_KEEPALIVE failed in tcp_connect()")
        && option(context->sndbuf > 0, SOL_SOCKET, SO_SNDBUF, &context->sndbuf, sizeof context->sndbuf,
                  "setsockopt SO_SNDBUF failed in tcp_connect()")
        && option(context->rcvbuf > 0, SOL_SOCKET, SO_RCVBUF, &context->rcvbuf, sizeof context->rcvbuf,
                  "setsockopt SO_RCVBUF failed in tcp_connect()")
        && option(context->tcp_keep_idle != 0, IPPROTO_TCP, TCP_KEEPIDLE, &context->tcp_keep_idle,
                  sizeof context->tcp_keep_idle, "setsockopt TCP_KEEPIDLE failed in tcp_connect()")
        && option(context->tcp_keep_intvl != 0, IPPROTO_TCP, TCP_KEEPINTVL, &context->tcp_keep_intvl,
                  sizeof context->tcp_keep_intvl, "setsockopt TCP_KEEPINTVL failed in tcp_connect()")
        && option(context->tcp_keep_cnt != 0, IPPROTO_TCP, TCP_KEEPCNT, &context->tcp_keep_cnt,
                  sizeof context->tcp_keep_cnt, "setsockopt TCP_KEEPCNT failed in tcp_connect()")
        && option(true, IPPROTO_TCP, TCP_NODELAY, &set, sizeof set, "setsockopt TCP_NODELAY failed in tcp_connect()");
    return ok ? socket : SOAP_INVALID_SOCKET;
}

void setBlocking(SOAP_SOCKET socket, bool blocking)
{
    const int flags = ::fcntl(socket, F_GETFL);
    if (flags != -1)
        (void)::fcntl(socket, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

// Whether a step of the connect (the lookup of the name, the handshake) must end its wait:
// *stop turned true, or the connect time-out counted from start ran out. The failure is then set
// on the context, as a connect that was not made, and the socket, if any, closed.
bool connectWaitEnds(struct soap *context, SOAP_SOCKET socket, const std::atomic<bool> &stop,
                     std::chrono::steady_clock::time_point start, const char *step)
{
    const int timeout = context->connect_timeout;
    const auto bound =
        std::chrono::microseconds(timeout > 0 ? std::int64_t(timeout) * 1000000 : -std::int64_t(timeout));
    if (stop.load()) {
        connectFailed(context, socket, "Stopped", step);
        return true;
    }
    if (timeout != 0 && std::chrono::steady_clock::now() - start >= bound) {
        connectFailed(context, socket, "Timeout", step);
        return true;
    }
    return false;
}

// Waits for the handshake started on the non-blocking socket in steps of 50 ms, until it
// ends, the connect time-out counted from start runs out or *stop turns true; true once
// connected, otherwise the failure is set on the context and the socket closed.
bool awaitConnected(struct soap *context, SOAP_SOCKET socket, const std::atomic<bool> &stop,
                    std::chrono::steady_clock::time_point start)
{
    for (;;) {
        if (connectWaitEnds(context, socket, stop, start, "connect failed in tcp_connect()"))
            return false;
        pollfd ready{};
        ready.fd = socket;
        ready.events = POLLOUT;
        const int polled = ::poll(&ready, 1, 50);
        if (polled < 0 && errno != EINTR) {
            context->errnum = errno;
            connectFailed(context, socket, errnoText(context), "connect failed in tcp_connect()");
            return false;
        }
        if (polled > 0) {
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
                return true;
            context->errnum = error != 0 ? error : errno;
            connectFailed(context, socket, errnoText(context), "connect failed in tcp_connect()");
            return false;
        }
    }
}

// A lookup of a server's name on a thread of its own, shared by that thread and the call that
// waits for it: the call may give it up (stopped, or out of time) while the system's lookup goes
// on, and the thread, which ends once that returns, then touches nothing else.
struct NameLookup
{
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool found = false;
    in_addr address{};
    int error = 0; // h_errno of a lookup that failed
};

// The name server that the lookups of this process ask alone, when the environment variable
// KORVEX2_NAME_SERVER gives one ("127.0.0.1:5353"): the tests point it at a server that never
// answers. Read on the calling thread; none otherwise.
bool nameServerOfTheTests(sockaddr_in *server)
{
    const char *value = std::getenv("KORVEX2_NAME_SERVER");
    if (!value || !*value)
        return false;
    const std::string text(value);
    const std::size_t colon = text.rfind(':');
    const std::string host = colon == std::string::npos ? text : text.substr(0, colon);
    const int port = colon == std::string::npos ? 53 : std::atoi(text.c_str() + colon + 1);
    std::memset(server, 0, sizeof *server);
    server->sin_family = AF_INET;
    server->sin_port = htons(static_cast<unsigned short>(port));
    return port > 0 && port < 65536 && ::inet_pton(AF_INET, host.c_str(), &server->sin_addr) == 1;
}

// The system's lookup of host as the runtime's own makes it (gethostbyname_r, IPv4), on the
// calling thread; the outcome goes into lookup, under its lock.
void lookUp(NameLookup &lookup, const std::string &host, const sockaddr_in *nameServer)
{
    if (nameServer) {
        // The resolver's state is the thread's own. The resolver's own waits (5 seconds, twice),
        // whatever the system's configuration says.
        res_init();
        _res.nscount = 1;
        _res.nsaddr_list[0] = *nameServer;
        _res.options &= ~static_cast<unsigned long>(RES_DNSRCH | RES_DEFNAMES);
        _res.retrans = RES_TIMEOUT;
        _res.retry = RES_DFLRETRY;
    }
    hostent entry{};
    hostent *result = nullptr;
    int error = 0;
    std::vector<char> buffer(2048);
    while (::gethostbyname_r(host.c_str(), &entry, buffer.data(), buffer.size(), &result, &error) == ERANGE
           && buffer.size() < (std::size_t(1) << 20))
        buffer.resize(buffer.size() * 2);
    std::lock_guard<std::mutex> lock(lookup.mutex);
    lookup.done = true;
    lookup.found = result && result->h_addrtype == AF_INET && result->h_length == int(sizeof(in_addr))
                   && result->h_addr_list[0];
    if (lookup.found)
        std::memcpy(&lookup.address, result->h_addr_list[0], sizeof(in_addr));
    lookup.error = lookup.found ? 0 : (error != 0 ? error : HOST_NOT_FOUND);
}

// Resolves host into *address as the runtime does: an IPv4 address as it is, a name by the
// system's lookup, made on a thread of its own (named, for whoever looks at the program's
// threads) and waited for in steps of 50 ms until it ends, *stop turns true or the connect
// time-out counted from start runs out. A lookup given up goes on alone and its answer is
// dropped. False with the failure set on the context: a name not found as the runtime tells
// it, a stop or the time-out as a connect that was not made.
bool resolveStoppably(struct soap *context, const char *host, in_addr *address, const std::atomic<bool> &stop,
                      std::chrono::steady_clock::time_point start)
{
    const in_addr_t numeric = ::inet_addr(host);
    if (numeric != INADDR_NONE) {
        address->s_addr = numeric;
        return true;
    }
    sockaddr_in server{};
    const bool testServer = nameServerOfTheTests(&server);
    auto lookup = std::make_shared<NameLookup>();
    const std::string name(host);
    try {
        std::thread([lookup, name, testServer, server] {
            pthread_setname_np(pthread_self(), "RicercaNome");
            lookUp(*lookup, name, testServer ? &server : nullptr);
            lookup->ended.notify_all();
        }).detach();
    } catch (const std::system_error &) {
        // No thread to be had: the lookup is made here, as the runtime makes it.
        lookUp(*lookup, name, testServer ? &server : nullptr);
    }

    std::unique_lock<std::mutex> lock(lookup->mutex);
    while (!lookup->done) {
        if (connectWaitEnds(context, SOAP_INVALID_SOCKET, stop, start, "name lookup failed in tcp_connect()"))
            return false;
        lookup->ended.wait_for(lock, std::chrono::milliseconds(50));
    }
    if (!lookup->found) {
        context->errmode = 2;
        context->errnum = lookup->error;
        connectFailed(context, SOAP_INVALID_SOCKET, lookupErrorText(context),
                      context->proxy_host ? "get proxy host by name failed in tcp_connect()"
                                          : "get host by name failed in tcp_connect()");
        return false;
    }
    *address = lookup->address;
    return true;
}

// The runtime's connect for TCP to a server by name or IPv4 address, the lookup of the name and
// the wait for the handshake made stoppable. What it does not cover (UDP, a chosen local address
// or port) goes to the runtime's own.
SOAP_SOCKET stoppableOpen(struct soap *context, const char *endpoint, const char *host, int port)
{
    const auto *stop = static_cast<const std::atomic<bool> *>(context->user);
    const Open plain = runtimeOpen(nullptr);
    if (!stop || (context->omode & SOAP_IO_UDP) || context->client_addr || context->client_port >= 0
        || context->client_interface)
        return plain(context, endpoint, host, port);

    context->errnum = 0;
    context->errmode = 0;
    if (soap_valid_socket(context->socket)) {
        (void)context->fclosesocket(context, context->socket);
        context->socket = SOAP_INVALID_SOCKET;
    }
    // The connect time-out counts from here: the lookup of the name is part of the connect.
    const auto start = std::chrono::steady_clock::now();
    in_addr address{};
    if (!resolveStoppably(context, context->proxy_host ? context->proxy_host : host, &address, *stop, start))
        return SOAP_INVALID_SOCKET;
    // A port in use for the connection is retried on a new socket, as the runtime does.
    for (int retries = 10;; --retries) {
        const SOAP_SOCKET socket = newSocket(context);
        if (!soap_valid_socket(socket))
            return SOAP_INVALID_SOCKET;
        context->peerlen = sizeof(context->peer.in);
        std::memset(&context->peer.in, 0, sizeof(context->peer.in));
        context->peer.in.sin_family = AF_INET;
        context->peer.in.sin_addr = address;
        context->peer.in.sin_port = htons(static_cast<unsigned short>(context->proxy_host ? context->proxy_port : port));

        setBlocking(socket, false);
        int connected;
        do
            connected = ::connect(socket, &context->peer.addr, sizeof(context->peer.in));
        while (connected != 0 && errno == EINTR);
        if (connected != 0) {
            const int error = errno;
            if (error == EADDRINUSE && retries > 0) {
                (void)context->fclosesocket(context, socket);
                continue;
            }
            if (error != EINPROGRESS && error != EAGAIN) {
                context->errnum = error;
                return connectFailed(context, socket, errnoText(context), "connect failed in tcp_connect()");
            }
            if (!awaitConnected(context, socket, *stop, start))
                return SOAP_INVALID_SOCKET;
        }

        context->imode &= ~SOAP_ENC_SSL;
        context->omode &= ~SOAP_ENC_SSL;
        if (endpoint && !soap_tag_cmp(endpoint, "https:*")) {
            // Built without TLS, as the runtime's own connect ends it.
            (void)context->fclosesocket(context, socket);
            context->error = SOAP_SSL_ERROR;
            return context->socket = SOAP_INVALID_SOCKET;
        }
        // The runtime waits on a non-blocking socket for sends and receives with a time-out.
        setBlocking(socket, !(context->recv_timeout || context->send_timeout));
        return socket;
    }
}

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

void useStoppableConnect(struct soap *context)
{
    if (transportHook || context->fopen == stoppableOpen)
        return;
    runtimeOpen(context->fopen);
    context->fopen = stoppableOpen;
}

void stopWhen(struct soap *context, const std::atomic<bool> *stop)
{
    if (context->frecv != stoppableReceive) {
        plainReceive(context->frecv);
        context->frecv = stoppableReceive;
    }
    // The connect looks at the same stop: a name server or a server that never answers is left
    // as soon as the stop turns true, not at the connect's time-out.
    useStoppableConnect(context);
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
