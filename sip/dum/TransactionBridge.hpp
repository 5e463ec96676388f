#pragma once
#include "sip/message/NameAddr.hpp"
#include "sip/message/SipMessage.hpp"
#include "sip/transaction/TransactionUser.hpp"
#include "sip/transport/Tuple.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace sip {

class DialogUsageManager;
class DnsResolver;
class SipStack;

/// The dialog layer's half that lives on the stack thread: picks the next hop's
/// transport address (numeric hosts directly, names through the resolver), fills
/// Contact from the local address a message leaves from, starts transactions and maps
/// their ids to the layer's request keys so that answers find their request.
/// Thread: stack thread only. Owned by the DialogUsageManager.
class TransactionBridge {
public:
    TransactionBridge(DialogUsageManager& dum, SipStack& stack, DnsResolver* resolver);

    /// Starts a client transaction for the layer's request `key`. contact: a Contact
    /// whose host the local address fills in (a host already there is kept).
    void sendRequest(std::uint64_t key, SipMessage request, Uri hop, std::optional<NameAddr> contact);
    void sendAck(SipMessage ack, Uri hop);
    /// RFC 5626: the same over one flow only; a flow that is gone answers the request
    /// with a local 430 (the ACK is dropped).
    void sendRequestOnFlow(std::uint64_t key, SipMessage request, const Tuple& flow, std::optional<NameAddr> contact);
    void sendAckOnFlow(SipMessage ack, const Tuple& flow);
    /// A keep-alive over flow (STUN on UDP when stun is set, else CRLFCRLF); false when
    /// the flow is gone or the send failed at once.
    [[nodiscard]] bool sendKeepAlive(const Tuple& flow, bool stun);
    void sendResponse(TransactionId id, SipMessage response);
    void cancel(std::uint64_t key, std::vector<std::pair<std::string, std::string>> headers = {});

    /// Transaction events: the layer's key of a client transaction (0: not ours).
    [[nodiscard]] std::uint64_t keyOf(TransactionId id) const;
    /// RFC 3263 section 4.3: transaction id ended with a local 408 or 503 (no answer, or
    /// the transport failed); when its request has targets left, the failed one is marked
    /// in the resolver and the request goes to the next in a new transaction (true: the
    /// local answer is not the request's).
    [[nodiscard]] bool failOver(TransactionId id);
    /// The transaction was started over one flow only (sendRequestOnFlow).
    [[nodiscard]] bool isFlowOnly(TransactionId id) const { return mFlowOnly.count(id) > 0; }
    void forget(TransactionId id);
    /// Fills the host, port and transport of contact from local.
    static void fillContact(NameAddr& contact, const Tuple& local);

private:
    void resolve(const Uri& hop, std::function<void(std::vector<Tuple>)> done);
    void failLocally(std::uint64_t key, const SipMessage& request, int status, std::string_view reason = {});
    /// Marks the request's current target failed and starts it on the next one; false
    /// (and the targets forgotten) when none is left.
    [[nodiscard]] bool startNextTarget(std::uint64_t key);
    void start(std::uint64_t key, SipMessage request, const Tuple& destination, std::optional<NameAddr> contact,
               bool flowOnly);

    DialogUsageManager& mDum;
    SipStack& mStack;
    DnsResolver* mResolver;
    std::unordered_map<TransactionId, std::uint64_t> mKeys;
    std::unordered_map<std::uint64_t, TransactionId> mTransactions;
    std::unordered_set<TransactionId> mFlowOnly;
    /// Requests with targets left to try: the request before our Via, its Contact, the
    /// target now tried and the rest in the resolver's order.
    struct Targets {
        SipMessage request;
        std::optional<NameAddr> contact;
        Tuple current;
        std::vector<Tuple> rest;
    };
    std::unordered_map<std::uint64_t, Targets> mTargets;
};

} // namespace sip
