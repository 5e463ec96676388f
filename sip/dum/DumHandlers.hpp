#pragma once
#include "sip/dum/Handle.hpp"
#include "sip/message/SipMessage.hpp"

namespace sip {

/// Callbacks about a dialog set before any dialog exists. Thread: dialog layer.
class DialogSetHandler {
public:
    virtual ~DialogSetHandler() = default;
    virtual void onTrying(AppDialogSetHandle, const SipMessage&) {}
    virtual void onNonDialogCreatingProvisional(AppDialogSetHandle, const SipMessage&) {}
};

/// Requests outside any dialog (OPTIONS, MESSAGE, NOTIFY, REFER) and answers to those we
/// send. Without a handler for OPTIONS the layer answers it from the master profile.
/// Thread: dialog layer.
class OutOfDialogHandler {
public:
    virtual ~OutOfDialogHandler() = default;
    virtual void onSuccess(ClientOutOfDialogReqHandle, const SipMessage&) {}
    virtual void onFailure(ClientOutOfDialogReqHandle, const SipMessage&) {}
    /// The handler answers through the handle (accept, reject); when it does not before
    /// returning, the layer answers 200.
    virtual void onReceivedRequest(ServerOutOfDialogReqHandle, const SipMessage&) {}
};

/// 3xx answers to our INVITEs (RFC 3261 section 8.1.3.4). Thread: dialog layer.
class RedirectHandler {
public:
    virtual ~RedirectHandler() = default;
    virtual void onRedirectReceived(AppDialogSetHandle, const SipMessage&) {}
    /// Return false to stop before the new INVITE to the next Contact.
    virtual bool onTryingNextTarget(AppDialogSetHandle, const SipMessage&) { return true; }
};

/// Told once the layer has ended every usage after shutdown(). Thread: dialog layer.
class DumShutdownHandler {
public:
    virtual ~DumShutdownHandler() = default;
    virtual void onDumCanBeDeleted() = 0;
};

} // namespace sip
