#pragma once
#include "sip/dum/DumResult.hpp"
#include "sip/dum/Handle.hpp"
#include "sip/message/SipMessage.hpp"
#include "sip/transaction/TransactionUser.hpp"

#include <memory>
#include <string>
#include <vector>

namespace sip {

class DialogUsageManager;

/// One REGISTER we received, processed as RFC 3261 section 10.3 says: Contact "*"
/// (only alone and with Expires 0), expiry limits (423 with Min-Expires), Call-ID and
/// CSeq order per binding (500 for an old request), the bindings per AOR bound (503);
/// the store is updated, then the handler hears onAdd, onRefresh, onRemove, onRemoveAll
/// or onQuery and may accept or reject; unanswered, the layer accepts with the bindings.
/// Thread: dialog layer. Lives for the one request.
class ServerRegistration : public std::enable_shared_from_this<ServerRegistration> {
public:
    ServerRegistration(DialogUsageManager& dum, TransactionId id, SipMessage request, std::string aor);

    [[nodiscard]] ServerRegistrationHandle getHandle() { return ServerRegistrationHandle(weak_from_this()); }
    /// 2xx with every live binding of the AOR and its remaining time.
    DumResult accept(int statusCode = 200);
    DumResult reject(int statusCode);
    [[nodiscard]] const std::string& aor() const noexcept { return mAor; }
    [[nodiscard]] const SipMessage& request() const noexcept { return mRequest; }

    /// Runs the section 10.3 steps from step 4 on (authentication came first).
    void process();

    /// How the request asks for RFC 5626 outbound, and whether we can give it.
    enum class Outbound : unsigned char { NotAsked, Honoured, Refused, Ignored };
    [[nodiscard]] static Outbound outboundOf(const SipMessage& request, const std::vector<NameAddr>& contacts);

private:
    void answer(SipMessage response);

    DialogUsageManager& mDum;
    TransactionId mId;
    SipMessage mRequest;
    std::string mAor;
    bool mAnswered = false;
    bool mOutbound = false;   // reg-id honoured: Require: outbound in the 2xx
};

} // namespace sip
