#pragma once
#include "sip/message/SipMessage.hpp"
#include "sip/transaction/CompletedStore.hpp"
#include "sip/transaction/TimerQueue.hpp"
#include "sip/transaction/TransactionUser.hpp"
#include "sip/transport/TransportManager.hpp"
#include "sip/util/Random.hpp"

#include <absl/container/flat_hash_map.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sip {

/// RFC 3261 timer base values; every other timer follows from them (Timer B, F, H, J,
/// L and M are 64*T1; D is 32 s on unreliable transports).
struct TimerSettings {
    Millis t1{500};
    Millis t2{4000};
    Millis t4{5000};
    Millis timerD{32000};
};

enum class [[nodiscard]] TransactionResult : int {
    Ok = 0,
    NotFound = 1,        // no such transaction (anymore)
    WrongState = 2,      // e.g. a second final answer, or CANCEL after the final answer
    NoTransport = 3,     // nothing can reach the destination
    InvalidMessage = 4,  // missing Via/CSeq, or a response where a request belongs
    FlowFailed = 5,      // RFC 5626: the flow asked for is gone (answer 430)
};
[[nodiscard]] std::string_view toString(TransactionResult result) noexcept;

/// The four RFC 3261 transaction state machines with the RFC 6026 Accepted states,
/// matching of requests and responses to transactions (RFC 3261 sections 17.1.3 and
/// 17.2.3, and the RFC 2543 fallback), CANCEL (section 9) and the ACK for non-2xx final
/// answers. A server INVITE transaction that sends a 2xx over UDP also retransmits it
/// until the ACK comes (RFC 3261 section 13.3.1.4), so a user agent core on top need not.
/// Thread: stack thread only. Owns its transactions; the transport manager, timer queue
/// and user outlive it.
class TransactionLayer {
public:
    TransactionLayer(TransportManager& transports, TimerQueue& timers, TransactionUser& user,
                     Random& random = DefaultRandom::instance());
    ~TransactionLayer();

    void setTimers(const TimerSettings& settings) { mTimerSettings = settings; }
    [[nodiscard]] const TimerSettings& timers() const noexcept { return mTimerSettings; }

    /// A fresh branch with the RFC 3261 magic cookie.
    [[nodiscard]] std::string newBranch();
    /// Puts a top Via for the transport that reaches destination (sent-by, new branch, rport).
    [[nodiscard]] bool addVia(SipMessage& request, const Tuple& destination);

    /// Starts a client transaction; the request must carry its top Via (see addVia). The
    /// request is taken only on Ok: on a failure the caller still holds it (to answer it
    /// locally or send it elsewhere).
    TransactionResult sendRequest(SipMessage&& request, const Tuple& destination, TransactionId& id);
    /// RFC 5626: starts a client transaction whose request and retransmissions leave only
    /// over the flow `flow` names (a registered contact's connection, a WebSocket): never a
    /// new connection. FlowFailed when the flow is gone already; a flow that closes later
    /// ends the transaction with a local 503.
    TransactionResult sendRequestOnFlow(SipMessage&& request, const Tuple& flow, TransactionId& id);
    /// Answers server transaction id.
    TransactionResult sendResponse(TransactionId id, SipMessage response);
    /// Header fields (name, value) a caller adds to a CANCEL.
    using ExtraHeaders = std::vector<std::pair<std::string, std::string>>;
    /// Cancels client INVITE transaction id (sent once a provisional answer has come),
    /// with extra header fields such as Reason (RFC 3326) when a fork lost.
    TransactionResult cancel(TransactionId inviteId, ExtraHeaders headers = {});
    /// Sends an ACK for a 2xx outside any transaction.
    TransactionResult sendAck(SipMessage ack, const Tuple& destination);

    /// Entries from the transport manager: messages, and flow events passed to the user.
    void onMessage(SipMessage&& msg, const Tuple& source, const Tuple& local);
    void onFlowClosed(const Tuple& flow) { mUser.onFlowClosed(flow); }
    void onFlowAlive(const Tuple& flow, const std::optional<Tuple>& mapped) { mUser.onFlowAlive(flow, mapped); }

    /// Transactions held, completed server non-INVITE ones awaiting Timer J included.
    [[nodiscard]] std::size_t size() const noexcept { return mTransactions.size() + mCompleted.size(); }
    /// For tests and statistics: the state name of a transaction ("" when gone).
    [[nodiscard]] std::string_view stateOf(TransactionId id) const;

private:
    struct Transaction;
    enum class Timer : unsigned char;

    void onRequest(SipMessage&& msg, const Tuple& source, const Tuple& local);
    void onResponse(SipMessage&& msg, const Tuple& source, const Tuple& local);
    void handleClientResponse(Transaction& tx, const SipMessage& msg, const ResponseOrigin& origin);
    /// Tells the user of a response unless the layer started the transaction itself.
    void report(const Transaction& tx, const SipMessage& msg, const ResponseOrigin& origin);
    void handleServerRetransmission(Transaction& tx, const SipMessage& msg);
    void handleCancel(SipMessage&& cancel, TransactionId cancelId);
    void arm(Transaction& tx, Timer timer, Millis after);
    void disarm(Transaction& tx, Timer timer);
    void onTimer(TransactionId id, Timer timer);
    void terminate(TransactionId id);
    /// A server non-INVITE transaction over UDP has sent its final answer: from here to
    /// Timer J only its key and that answer are kept, in mCompleted.
    void retire(Transaction& tx, const std::string& answer);
    void armCompleted();
    void onCompletedTimer();
    void failClient(Transaction& tx, int status, std::string_view reason);
    void transmit(Transaction& tx);
    void sendCancel(Transaction& invite);
    [[nodiscard]] SipMessage makeNon2xxAck(const Transaction& tx, const SipMessage& response) const;
    [[nodiscard]] Transaction* find(TransactionId id);
    [[nodiscard]] Millis unreliable(const Transaction& tx, Millis value) const;
    /// Ids of transactions the layer runs for itself (the CANCELs it sends and answers)
    /// carry this bit; the user hears nothing of them.
    static constexpr TransactionId kInternal = TransactionId(1) << 63;
    [[nodiscard]] static bool internal(TransactionId id) noexcept { return (id & kInternal) != 0; }

    TransportManager& mTransports;
    TimerQueue& mTimers;
    TransactionUser& mUser;
    Random& mRandom;
    TimerSettings mTimerSettings;
    // Open-addressed tables: every request looks one up and adds and removes an entry, and
    // a node per entry cost each of those a cache miss and an allocation.
    absl::flat_hash_map<TransactionId, std::unique_ptr<Transaction>> mTransactions;
    absl::flat_hash_map<std::string, TransactionId> mClientKeys;
    absl::flat_hash_map<std::string, TransactionId> mServerKeys;
    absl::flat_hash_map<std::string, TransactionId> mAwaitingAck;   // Call-ID + CSeq of 2xx sent over UDP
    CompletedStore mCompleted;
    TimerQueue::Handle mCompletedTimer = 0;   // armed for the oldest record of mCompleted
    TransactionId mLastId = 0;
    boost::asio::ip::address mViaAddress;   // the sent-by address last written into a Via,
    std::string mViaHost;                   // and its text
    bool mSendingCancel = false;   // sendCancel is starting its (internal) transaction
};

} // namespace sip
