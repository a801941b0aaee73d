#include "serviceclient.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>

#include <poll.h>

#include "ordini.h"
#include "soapcall.h"
#include "soapordiniSOAPProxy.h"
#include "wssettingslock.h"

namespace ordiniws {

const char *const unknownErrorMessage = "Si è verificato un errore sconosciuto sul webservice";

std::unique_ptr<ordiniSOAPProxy> newProxy()
{
    return std::make_unique<ordiniSOAPProxy>(SOAP_XML_INDENT);
}

namespace {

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

void prepare(ordiniSOAPProxy &proxy, std::unique_ptr<std::string> &endpoint)
{
    std::string base;
    std::string username;
    std::string password;
    bool operatorAuth = false;
    {
        std::lock_guard<std::mutex> lock(korvexWsSettingsMutex());
        base = Ordini::WsEndpoint;
        username = Ordini::WsUsername;
        password = Ordini::WsPassword;
        operatorAuth = Ordini::WsOperatorAuth;
    }

    if (!base.empty()) {
        endpoint = std::make_unique<std::string>(korvexsoap::serviceEndpoint(base, "ordini.php"));
        proxy.soap_endpoint = endpoint->c_str();
    }
    if (!username.empty() && !password.empty()) {
        auto *authentication = soap_new_ordini__Authentication(&proxy);
        authentication->isOperator = operatorAuth;
        authentication->username = username;
        authentication->password = password;
        proxy.soap_header(authentication);
    } else {
        proxy.soap_noheader();
    }
    korvexsoap::applyTimeouts(&proxy);
}

void limit(ordiniSOAPProxy &proxy, int seconds, const std::atomic<bool> *stop)
{
    if (seconds > 0)
        korvexsoap::limitTimeouts(&proxy, seconds);
    if (stop) {
        if (proxy.frecv != stoppableReceive) {
            plainReceive(proxy.frecv);
            proxy.frecv = stoppableReceive;
        }
        korvexsoap::useStoppableConnect(&proxy);
        proxy.user = const_cast<std::atomic<bool> *>(stop);
    }
}

Failure failure(ordiniSOAPProxy &proxy, const char *unknownCode, bool endOfInputIsUnknown)
{
    // The runtime ends a broken or timed-out exchange with end of input, and a connection it
    // could not make with a TCP error.
    const bool endOfInput = proxy.error == SOAP_EOF;
    const bool noAnswer = endOfInput || proxy.error == SOAP_TCP_ERROR;
    const korvexsoap::Failure described = korvexsoap::describeFailure(&proxy);
    release(proxy);
    if (described.notSoap || (endOfInputIsUnknown && endOfInput))
        return {unknownCode, unknownErrorMessage, noAnswer};
    return {described.code, described.message, noAnswer};
}

void release(ordiniSOAPProxy &proxy)
{
    proxy.destroy();
}

} // namespace ordiniws
