#pragma once
#include "sip/dum/Handle.hpp"
#include "sip/message/SipMessage.hpp"

namespace sip {

/// REGISTER requests the layer received (RFC 3261 section 10.3). The store has been
/// updated when a callback runs; the handler answers with accept() or reject() on the
/// handle, else the layer accepts when the callback returns.
/// Thread: dialog layer.
class ServerRegistrationHandler {
public:
    virtual ~ServerRegistrationHandler() = default;
    virtual void onRefresh(ServerRegistrationHandle, const SipMessage&) {}
    virtual void onRemove(ServerRegistrationHandle, const SipMessage&) {}
    virtual void onRemoveAll(ServerRegistrationHandle, const SipMessage&) {}
    virtual void onAdd(ServerRegistrationHandle, const SipMessage&) {}
    virtual void onQuery(ServerRegistrationHandle, const SipMessage&) {}
};

/// Our own registrations. 401/407 are answered by the client authentication manager
/// without a callback. Thread: dialog layer.
class ClientRegistrationHandler {
public:
    virtual ~ClientRegistrationHandler() = default;
    /// Each 2xx (the first and every refresh).
    virtual void onSuccess(ClientRegistrationHandle, const SipMessage&) {}
    /// Our bindings were removed (removeMyBindings answered).
    virtual void onRemoved(ClientRegistrationHandle, const SipMessage&) {}
    /// A failure the registration might survive: return -1 to give up (onFailure
    /// follows), 0 to retry at once, n > 0 to retry after n seconds.
    virtual int onRequestRetry(ClientRegistrationHandle, int retrySeconds, const SipMessage&)
    {
        return retrySeconds > 0 ? retrySeconds : -1;
    }
    virtual void onFailure(ClientRegistrationHandle, const SipMessage&) {}
    virtual void onFlowTerminated(ClientRegistrationHandle) {}
};

} // namespace sip
