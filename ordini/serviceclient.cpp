/*
 * Shared set-up and failure handling around each call of the orders service. A model object builds
 * its proxy once with newProxy, then calls prepare before each call and optionally limit after it;
 * failure turns a failed call into its texts. prepare copies the settings once under the settings
 * mutex, so one call uses a single consistent set.
 */
#include "serviceclient.h"

#include <mutex>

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
        // The caller's unique_ptr holds the string because proxy.soap_endpoint keeps only a
        // pointer to its characters, so the string must outlive the call.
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
        // Drops any credentials header still set on the proxy from an earlier call.
        proxy.soap_noheader();
    }
    korvexsoap::applyTimeouts(&proxy);
}

void limit(ordiniSOAPProxy &proxy, int seconds, const std::atomic<bool> *stop)
{
    // A zero or negative count leaves the time-outs prepare applied.
    if (seconds > 0)
        korvexsoap::limitTimeouts(&proxy, seconds);
    if (stop)
        korvexsoap::stopWhen(&proxy, stop);
}

Failure failure(ordiniSOAPProxy &proxy, const char *unknownCode, bool endOfInputIsUnknown)
{
    // The runtime ends a broken or timed-out exchange with end of input, a success status with
    // nothing after it with that status, and a connection it could not make with a TCP error,
    // which its connect alone raises: the request never left.
    Failure failure;
    const bool endOfInput = proxy.error == SOAP_EOF;
    failure.notConnected = proxy.error == SOAP_TCP_ERROR;
    failure.noAnswer = endOfInput || failure.notConnected || (proxy.error >= 200 && proxy.error < 300);
    failure.described = korvexsoap::describeFailure(&proxy);
    // The failure is described before release, which frees what the last answer left in the proxy.
    release(proxy);
    // Example: with endOfInputIsUnknown set, a timed-out exchange (SOAP_EOF) reports unknownCode,
    // while a TCP error keeps the runtime's own code and message.
    if (failure.described.notSoap || (endOfInputIsUnknown && endOfInput)) {
        failure.code = unknownCode;
        failure.message = unknownErrorMessage;
    } else {
        failure.code = failure.described.code;
        failure.message = failure.described.message;
    }
    return failure;
}

void release(ordiniSOAPProxy &proxy)
{
    proxy.destroy();
}

} // namespace ordiniws
