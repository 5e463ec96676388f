#pragma once
#include "sip/dum/Handle.hpp"
#include "sip/message/SipMessage.hpp"

#include <string>

namespace sip {

/// The body of a MESSAGE, handed back to the application when it could not be sent.
struct PagerContents {
    std::string contentType;
    std::string body;
};

/// Answers to our MESSAGEs (RFC 3428). Thread: dialog layer.
class ClientPagerMessageHandler {
public:
    virtual ~ClientPagerMessageHandler() = default;
    /// A 2xx for the oldest MESSAGE of the queue.
    virtual void onSuccess(ClientPagerMessageHandle, const SipMessage& status) = 0;
    /// A failure: called once for each MESSAGE that was still queued (the one that
    /// failed first), each with its contents; the queue is then empty.
    virtual void onFailure(ClientPagerMessageHandle, const SipMessage& status, PagerContents contents) = 0;
};

/// MESSAGEs outside dialogs. The handler answers through the handle (accept, reject);
/// one it leaves unanswered gets 408 after 64*T1 and is freed. Thread: dialog layer.
class ServerPagerMessageHandler {
public:
    virtual ~ServerPagerMessageHandler() = default;
    virtual void onMessageArrived(ServerPagerMessageHandle, const SipMessage& message) = 0;
};

} // namespace sip
