#pragma once
#include "sip/dum/DumResult.hpp"
#include "sip/dum/Handle.hpp"
#include "sip/message/SipMessage.hpp"
#include "sip/transaction/TransactionUser.hpp"

#include <cstdint>
#include <memory>

namespace sip {

class DialogUsageManager;

/// One MESSAGE received outside a dialog (RFC 3428), until it is answered: the handler
/// answers with accept() or reject() and send(); left open it gets 408 after 64*T1.
/// Thread: dialog layer. Owned by the layer while open.
class ServerPagerMessage : public std::enable_shared_from_this<ServerPagerMessage> {
public:
    ServerPagerMessage(DialogUsageManager& dum, TransactionId id, const SipMessage& request);

    [[nodiscard]] ServerPagerMessageHandle getHandle() { return ServerPagerMessageHandle(weak_from_this()); }
    [[nodiscard]] SipMessage accept(int statusCode = 200);
    [[nodiscard]] SipMessage reject(int statusCode);
    DumResult send(SipMessage response);
    [[nodiscard]] const SipMessage& getRequest() const noexcept { return mRequest; }
    [[nodiscard]] bool isAnswered() const noexcept { return mAnswered; }

    void start();

private:
    DialogUsageManager& mDum;
    TransactionId mId;
    SipMessage mRequest;
    std::string mToTag;
    bool mAnswered = false;
    std::uint64_t mTimer = 0;
};

} // namespace sip
