#pragma once
// Internal to the library: one service call on an account's proxy.

#include <chrono>

#include "delivery.h"
#include "korvex2exception.h"
#include "soapaccountSOAPProxy.h"
#include "soapcall.h"

// Lives for the duration of one operation. When it ends, everything the call left in the
// proxy's memory (answer records, the fault record, the header records WSinit attached)
// is released, so nothing piles up over many calls; copy the answer out before that.
class ServiceCall
{
public:
    explicit ServiceCall(accountSOAPProxy *proxy) : m_proxy(proxy), m_start(std::chrono::steady_clock::now()) {}
    ~ServiceCall() { m_proxy->destroy(); }
    ServiceCall(const ServiceCall &) = delete;
    ServiceCall &operator=(const ServiceCall &) = delete;

    // Throws the account class's exception with the failure's code and message, and how far
    // the call got, when the proxy's result is not 0. The call is timed from this object's
    // construction, made right before it.
    template <typename Exception>
    void check(int result) const
    {
        if (result == SOAP_OK)
            return;
        const auto elapsed = std::chrono::steady_clock::now() - m_start;
        korvexsoap::Failure failure = korvexsoap::describeFailure(
            m_proxy, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
        Exception exception(std::move(failure.code), std::move(failure.message));
        korvexsoap::tellDelivery(failure, exception);
        throw exception;
    }

private:
    accountSOAPProxy *m_proxy;
    std::chrono::steady_clock::time_point m_start;
};
