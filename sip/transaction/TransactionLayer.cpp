#include "sip/transaction/TransactionLayer.hpp"

#include "sip/message/MessageCheck.hpp"
#include "sip/util/Log.hpp"
#include "sip/util/Text.hpp"

#include <algorithm>
#include <array>

namespace sip {

enum class TransactionLayer::Timer : unsigned char { A, B, D, E, F, K, G, H, I, J, L, M, Retransmit2xx, Count_ };

namespace {

enum class Kind : unsigned char { ClientInvite, ClientNonInvite, ServerInvite, ServerNonInvite };
enum class State : unsigned char { Calling, Trying, Proceeding, Accepted, Completed, Confirmed };

std::string_view stateName(State state)
{
    switch (state) {
    case State::Calling: return "Calling";
    case State::Trying: return "Trying";
    case State::Proceeding: return "Proceeding";
    case State::Accepted: return "Accepted";
    case State::Completed: return "Completed";
    case State::Confirmed: return "Confirmed";
    }
    return "";
}

bool isClient(Kind kind) { return kind == Kind::ClientInvite || kind == Kind::ClientNonInvite; }

std::string clientKey(std::string_view branch, std::string_view method)
{
    std::string key(branch);
    key += '|';
    key += method;
    return key;
}

/// RFC 3261 section 17.2.3; requests without the magic cookie fall back to the RFC 2543
/// identifiers. ACK is matched to the INVITE it acknowledges.
bool serverKey(const SipMessage& msg, std::string& key)
{
    const Via* via = msg.topVia();
    const CSeq* cseq = msg.cseq();
    if (!via || !cseq)
        return false;
    const std::string_view method = cseq->method == "ACK" ? std::string_view("INVITE") : std::string_view(cseq->method);
    const auto appendSentBy = [&] {
        for (char c : via->host)
            key += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        key += ':';
        key += std::to_string(via->port);
    };
    key.clear();
    if (via->hasRfc3261Branch()) {
        key.reserve(via->branch().size() + via->host.size() + method.size() + 8);
        key += via->branch();
        key += '|';
        appendSentBy();
        key += '|';
        key += method;
        return true;
    }
    const NameAddr* from = msg.firstOf<NameAddr>(HeaderType::From);
    key = "2543|";
    key += msg.callId();
    key += '|';
    key += from ? from->tag() : std::string_view();
    key += '|';
    key += std::to_string(cseq->sequence);
    key += '|';
    key += method;
    key += '|';
    appendSentBy();
    key += '|';
    key += via->branch();
    return true;
}

std::string ackKey(const SipMessage& msg)
{
    CSeq cseq;
    if (!msg.cseq(cseq))
        return {};
    return std::string(msg.callId()) + "|" + std::to_string(cseq.sequence);
}

} // namespace

std::string_view toString(TransactionResult result) noexcept
{
    switch (result) {
    case TransactionResult::Ok: return "Ok";
    case TransactionResult::NotFound: return "NotFound";
    case TransactionResult::WrongState: return "WrongState";
    case TransactionResult::NoTransport: return "NoTransport";
    case TransactionResult::InvalidMessage: return "InvalidMessage";
    case TransactionResult::FlowFailed: return "FlowFailed";
    }
    return "?";
}

struct TransactionLayer::Transaction {
    TransactionId id = 0;
    Kind kind = Kind::ClientNonInvite;
    State state = State::Trying;
    std::string key;
    SipMessage request;
    Tuple peer;
    Tuple local;                 // where the request left from, or arrived at
    bool reliable = false;
    bool flowOnly = false;       // client: never leaves but over the flow of `peer`
    std::shared_ptr<const std::string> lastBytes;   // client: the request (then the ACK); server: last answer
    Millis interval{0};
    std::array<TimerQueue::Handle, static_cast<std::size_t>(Timer::Count_)> timers{};
    bool cancelWanted = false;
    bool cancelSent = false;
    ExtraHeaders cancelHeaders;
    std::string awaitingAck;
    std::string inviteAckKey;    // server INVITE: what the ACK of its 2xx will match (ackKey)
    std::string toTag;           // server INVITE: the To tag of the answers sent, for the 200 to CANCEL
};

TransactionLayer::TransactionLayer(TransportManager& transports, TimerQueue& timers, TransactionUser& user,
                                   Random& random)
    : mTransports(transports), mTimers(timers), mUser(user), mRandom(random)
{
}

TransactionLayer::~TransactionLayer()
{
    if (mCompletedTimer != 0)
        mTimers.cancel(mCompletedTimer);
    for (auto& [id, tx] : mTransactions)
        for (auto handle : tx->timers)
            if (handle != 0)
                mTimers.cancel(handle);
}

std::string TransactionLayer::newBranch() { return "z9hG4bK" + mRandom.hex(20); }

bool TransactionLayer::addVia(SipMessage& request, const Tuple& destination)
{
    Tuple local;
    if (!mTransports.localFor(destination, local))
        return false;
    // Requests leave from one or two addresses: the text of the last is kept (written anew
    // for each, it cost a formatted print per request).
    if (local.address != mViaAddress || mViaHost.empty()) {
        mViaAddress = local.address;
        mViaHost = local.address.is_v6() ? "[" + local.address.to_string() + "]" : local.address.to_string();
    }
    Via via;
    via.transport = std::string(transportName(local.transport));
    via.host = mViaHost;
    via.port = local.port;
    via.params.set("branch", newBranch());
    via.params.setFlag("rport");
    request.prependTyped(HeaderType::Via, std::move(via));
    return true;
}

TransactionLayer::Transaction* TransactionLayer::find(TransactionId id)
{
    const auto it = mTransactions.find(id);
    return it == mTransactions.end() ? nullptr : it->second.get();
}

std::string_view TransactionLayer::stateOf(TransactionId id) const
{
    if (mCompleted.contains(id))
        return stateName(State::Completed);
    const auto it = mTransactions.find(id);
    return it == mTransactions.end() ? std::string_view() : stateName(it->second->state);
}

Millis TransactionLayer::unreliable(const Transaction& tx, Millis value) const
{
    return tx.reliable ? Millis(0) : value;
}

void TransactionLayer::arm(Transaction& tx, Timer timer, Millis after)
{
    auto& handle = tx.timers[static_cast<std::size_t>(timer)];
    if (handle != 0)
        mTimers.cancel(handle);
    const TransactionId id = tx.id;
    handle = mTimers.schedule(after, [this, id, timer] { onTimer(id, timer); });
}

void TransactionLayer::disarm(Transaction& tx, Timer timer)
{
    auto& handle = tx.timers[static_cast<std::size_t>(timer)];
    if (handle != 0)
        mTimers.cancel(handle);
    handle = 0;
}

void TransactionLayer::transmit(Transaction& tx)
{
    if (!tx.lastBytes)
        return;
    if (tx.flowOnly && !mTransports.hasFlow(tx.peer))
        return;   // the flow is gone: Timer B/F ends the transaction
    (void)mTransports.sendRaw(tx.lastBytes, tx.peer);
}

TransactionResult TransactionLayer::sendRequestOnFlow(SipMessage&& request, const Tuple& flow, TransactionId& id)
{
    if (!mTransports.hasFlow(flow))
        return TransactionResult::FlowFailed;
    const TransactionResult result = sendRequest(std::move(request), flow, id);
    if (result == TransactionResult::Ok)
        if (Transaction* tx = find(id))
            tx->flowOnly = true;
    return result;
}

void TransactionLayer::terminate(TransactionId id)
{
    const auto it = mTransactions.find(id);
    if (it == mTransactions.end())
        return;
    Transaction& tx = *it->second;
    for (auto handle : tx.timers)
        if (handle != 0)
            mTimers.cancel(handle);
    auto& keys = isClient(tx.kind) ? mClientKeys : mServerKeys;
    if (const auto k = keys.find(tx.key); k != keys.end() && k->second == id)
        keys.erase(k);
    if (!tx.awaitingAck.empty())
        mAwaitingAck.erase(tx.awaitingAck);
    mTransactions.erase(it);
    if (!internal(id))
        mUser.onTerminated(id);
}

void TransactionLayer::retire(Transaction& tx, const std::string& answer)
{
    const TransactionId id = tx.id;
    mCompleted.add(tx.key, id, answer, tx.peer, mTimers.clock().now() + 64 * mTimerSettings.t1);
    for (auto handle : tx.timers)
        if (handle != 0)
            mTimers.cancel(handle);
    if (const auto k = mServerKeys.find(tx.key); k != mServerKeys.end() && k->second == id)
        mServerKeys.erase(k);
    mTransactions.erase(id);
    armCompleted();
}

void TransactionLayer::armCompleted()
{
    if (mCompletedTimer != 0)
        return;
    const auto next = mCompleted.nextExpiry();
    if (!next)
        return;
    const auto wait = std::chrono::duration_cast<Millis>(*next - mTimers.clock().now());
    // Records expire one after another, as fast as they came: woken for each at its own
    // instant, the stack spent a busy second on wake-ups 32 s after every busy second.
    // Timer J may run a slot late.
    mCompletedTimer = mTimers.scheduleLenient(std::max(wait, Millis(0)), [this] { onCompletedTimer(); });
}

void TransactionLayer::onCompletedTimer()
{
    mCompletedTimer = 0;
    // Timer J (RFC 3261 section 17.2.2).
    mCompleted.expire(mTimers.clock().now(), [this](TransactionId id) {
        if (!internal(id))
            mUser.onTerminated(id);
    });
    armCompleted();
}

TransactionResult TransactionLayer::sendRequest(SipMessage&& request, const Tuple& destination, TransactionId& id)
{
    const Via* via = request.isRequest() ? request.topVia() : nullptr;
    const CSeq* cseq = request.cseq();
    if (!via || via->branch().empty() || !cseq || request.methodType() == MethodType::Ack)
        return TransactionResult::InvalidMessage;
    auto tx = std::make_unique<Transaction>();
    tx->id = ++mLastId | (request.methodType() == MethodType::Cancel && mSendingCancel ? kInternal : 0);
    tx->kind = request.methodType() == MethodType::Invite ? Kind::ClientInvite : Kind::ClientNonInvite;
    tx->state = tx->kind == Kind::ClientInvite ? State::Calling : State::Trying;
    tx->key = clientKey(via->branch(), cseq->method);
    tx->peer = destination;
    tx->reliable = isReliable(destination.transport);
    tx->interval = mTimerSettings.t1;
    const TransactionId newId = tx->id;
    const auto failed = [this, newId] {
        if (Transaction* t = find(newId); t && (t->state == State::Calling || t->state == State::Trying ||
                                                 t->state == State::Proceeding))
            failClient(*t, 503, "Transport Failure");
    };
    if (!mTransports.localFor(destination, tx->local))
        return TransactionResult::NoTransport;
    // The transaction keeps the request (CANCEL and ACK are built from it): encoded in
    // place, not copied.
    const TransportResult sent = mTransports.sendKept(request, destination, failed, &tx->lastBytes);
    if (sent != TransportResult::Ok)
        return TransactionResult::NoTransport;
    tx->request = std::move(request);
    Transaction& t = *tx;
    mClientKeys[t.key] = newId;
    mTransactions.emplace(newId, std::move(tx));
    if (t.kind == Kind::ClientInvite) {
        if (!t.reliable)
            arm(t, Timer::A, mTimerSettings.t1);
        arm(t, Timer::B, 64 * mTimerSettings.t1);
    } else {
        if (!t.reliable)
            arm(t, Timer::E, mTimerSettings.t1);
        arm(t, Timer::F, 64 * mTimerSettings.t1);
    }
    id = newId;
    return TransactionResult::Ok;
}

TransactionResult TransactionLayer::sendAck(SipMessage ack, const Tuple& destination)
{
    if (ack.methodType() != MethodType::Ack || !ack.has(HeaderType::Via))
        return TransactionResult::InvalidMessage;
    return mTransports.send(std::move(ack), destination) == TransportResult::Ok ? TransactionResult::Ok
                                                                                 : TransactionResult::NoTransport;
}

TransactionResult TransactionLayer::sendResponse(TransactionId id, SipMessage response)
{
    Transaction* tx = find(id);
    if (!tx && mCompleted.contains(id))
        return TransactionResult::WrongState;
    if (!tx || isClient(tx->kind))
        return TransactionResult::NotFound;
    if (!response.isResponse())
        return TransactionResult::InvalidMessage;
    const int status = response.statusCode();
    const bool final = status >= 200;
    if (tx->kind == Kind::ServerInvite) {
        if (tx->toTag.empty())
            if (const NameAddr* to = response.firstOf<NameAddr>(HeaderType::To))
                tx->toTag = std::string(to->tag());
        const bool extra2xx = tx->state == State::Accepted && status < 300 && final;
        if (tx->state != State::Proceeding && !extra2xx)
            return TransactionResult::WrongState;
        std::shared_ptr<const std::string> bytes;
        if (mTransports.send(std::move(response), tx->peer, {}, &bytes) != TransportResult::Ok)
            return TransactionResult::NoTransport;
        tx->lastBytes = std::move(bytes);
        if (!final || extra2xx)
            return TransactionResult::Ok;
        if (status < 300) {
            // RFC 6026: Accepted; the 2xx is retransmitted until its ACK (UDP only).
            tx->state = State::Accepted;
            // The ACK is awaited on every transport, so that a lost one is reported after
            // 64*T1 (RFC 3261 section 13.3.1.4); only UDP needs the 2xx sent again.
            arm(*tx, Timer::L, 64 * mTimerSettings.t1);
            tx->awaitingAck = std::move(tx->inviteAckKey);
            mAwaitingAck[tx->awaitingAck] = id;
            if (!tx->reliable) {
                tx->interval = mTimerSettings.t1;
                arm(*tx, Timer::Retransmit2xx, tx->interval);
            }
        } else {
            tx->state = State::Completed;
            arm(*tx, Timer::H, 64 * mTimerSettings.t1);
            if (!tx->reliable) {
                tx->interval = mTimerSettings.t1;
                arm(*tx, Timer::G, tx->interval);
            }
        }
        return TransactionResult::Ok;
    }
    if (tx->state == State::Completed)
        return TransactionResult::WrongState;
    std::shared_ptr<const std::string> bytes;
    if (mTransports.send(std::move(response), tx->peer, {}, &bytes) != TransportResult::Ok)
        return TransactionResult::NoTransport;
    tx->lastBytes = std::move(bytes);
    if (!final) {
        tx->state = State::Proceeding;
        return TransactionResult::Ok;
    }
    tx->state = State::Completed;
    // Timer J is zero on reliable transports. A challenge is not kept either: it may go
    // statelessly (RFC 3261 section 8.2.7), a retransmitted request is challenged again
    // with a nonce as good as the first, and a registrar's store held twice the answers
    // for 32 s without it.
    if (tx->reliable || status == 401 || status == 407)
        arm(*tx, Timer::J, Millis(0));
    else
        retire(*tx, *tx->lastBytes);
    return TransactionResult::Ok;
}

TransactionResult TransactionLayer::cancel(TransactionId inviteId, ExtraHeaders headers)
{
    Transaction* tx = find(inviteId);
    if (!tx || tx->kind != Kind::ClientInvite)
        return TransactionResult::NotFound;
    if (tx->cancelWanted || (tx->state != State::Calling && tx->state != State::Proceeding))
        return TransactionResult::WrongState;
    tx->cancelWanted = true;
    tx->cancelHeaders = std::move(headers);
    // RFC 3261 section 9.1: no CANCEL before a provisional answer has come.
    if (tx->state == State::Proceeding)
        sendCancel(*tx);
    return TransactionResult::Ok;
}

void TransactionLayer::sendCancel(Transaction& invite)
{
    invite.cancelSent = true;
    SipMessage cancel = SipMessage::makeRequest("CANCEL", invite.request.requestUri());
    Via via;
    CSeq cseq;
    if (!invite.request.topVia(via) || !invite.request.cseq(cseq))
        return;
    cancel.add(HeaderType::Via, via.toString());
    cancel.copyHeaders(invite.request, HeaderType::Route);
    cancel.add(HeaderType::MaxForwards, "70");
    cancel.copyHeaders(invite.request, HeaderType::From);
    cancel.copyHeaders(invite.request, HeaderType::To);
    cancel.copyHeaders(invite.request, HeaderType::CallId);
    cancel.add(HeaderType::CSeq, std::to_string(cseq.sequence) + " CANCEL");
    for (auto& [name, value] : invite.cancelHeaders)
        cancel.add(std::string_view(name), std::move(value));
    invite.cancelHeaders.clear();
    TransactionId ignored = 0;
    mSendingCancel = true;
    (void)sendRequest(std::move(cancel), invite.peer, ignored);
    mSendingCancel = false;
    // RFC 3261 section 9.1: with no final answer 64*T1 after the CANCEL, the INVITE
    // counts as cancelled. A callee that went silent after ringing would otherwise
    // hold the request, and a caller waiting on it, for ever.
    arm(invite, Timer::B, 64 * mTimerSettings.t1);
}

SipMessage TransactionLayer::makeNon2xxAck(const Transaction& tx, const SipMessage& response) const
{
    // RFC 3261 section 17.1.1.3.
    SipMessage ack = SipMessage::makeRequest("ACK", tx.request.requestUri());
    Via via;
    CSeq cseq;
    (void)tx.request.topVia(via);
    (void)tx.request.cseq(cseq);
    ack.add(HeaderType::Via, via.toString());
    ack.copyHeaders(tx.request, HeaderType::Route);
    ack.add(HeaderType::MaxForwards, "70");
    ack.copyHeaders(tx.request, HeaderType::From);
    ack.copyHeaders(response, HeaderType::To);
    ack.copyHeaders(tx.request, HeaderType::CallId);
    ack.add(HeaderType::CSeq, std::to_string(cseq.sequence) + " ACK");
    return ack;
}

void TransactionLayer::failClient(Transaction& tx, int status, std::string_view reason)
{
    const TransactionId id = tx.id;
    const SipMessage response = SipMessage::makeResponse(tx.request, status, reason);
    // Final from here on: the user may not cancel it while it hears of the failure.
    tx.state = State::Completed;
    for (auto timer : {Timer::A, Timer::B, Timer::E, Timer::F})
        disarm(tx, timer);
    report(tx, response, ResponseOrigin{tx.peer, tx.local, true});
    terminate(id);
}

void TransactionLayer::onMessage(SipMessage&& msg, const Tuple& source, const Tuple& local)
{
    if (msg.isRequest())
        onRequest(std::move(msg), source, local);
    else
        onResponse(std::move(msg), source, local);
}

void TransactionLayer::report(const Transaction& tx, const SipMessage& msg, const ResponseOrigin& origin)
{
    if (!internal(tx.id))
        mUser.onResponse(tx.id, msg, origin);
}

void TransactionLayer::onResponse(SipMessage&& msg, const Tuple& source, const Tuple& local)
{
    const Via* via = msg.topVia();
    const CSeq* cseq = msg.cseq();
    if (!via || !cseq)
        return;
    const auto it = mClientKeys.find(clientKey(via->branch(), cseq->method));
    if (it == mClientKeys.end()) {
        SIP_DEBUG("stray response " << msg.brief() << " dropped");
        return;
    }
    if (Transaction* tx = find(it->second))
        handleClientResponse(*tx, msg, ResponseOrigin{source, local, false});
}

void TransactionLayer::handleClientResponse(Transaction& tx, const SipMessage& msg, const ResponseOrigin& origin)
{
    const int status = msg.statusCode();
    const TransactionId id = tx.id;
    if (tx.kind == Kind::ClientInvite) {
        switch (tx.state) {
        case State::Calling:
        case State::Proceeding:
            disarm(tx, Timer::A);
            if (status < 200) {
                tx.state = State::Proceeding;
                const bool sendCancelNow = tx.cancelWanted && !tx.cancelSent;
                report(tx, msg, origin);
                if (Transaction* still = find(id); still && sendCancelNow)
                    sendCancel(*still);
            } else if (status < 300) {
                tx.state = State::Accepted;
                disarm(tx, Timer::B);
                // Until Timer M it only hands further 2xx up: the request and its bytes go
                // now, not 64*T1 later, cold.
                tx.request = SipMessage();
                tx.lastBytes.reset();
                arm(tx, Timer::M, 64 * mTimerSettings.t1);
                report(tx, msg, origin);
            } else {
                tx.state = State::Completed;
                disarm(tx, Timer::B);
                std::shared_ptr<const std::string> bytes;
                (void)mTransports.send(makeNon2xxAck(tx, msg), tx.peer, {}, &bytes);
                tx.lastBytes = std::move(bytes);   // the ACK, all that Timer D still sends
                tx.request = SipMessage();
                arm(tx, Timer::D, unreliable(tx, mTimerSettings.timerD));
                report(tx, msg, origin);
            }
            return;
        case State::Accepted:
            if (status >= 200 && status < 300)
                report(tx, msg, origin);   // retransmitted or forked 2xx: the user ACKs it
            return;
        case State::Completed:
            if (status >= 300)
                transmit(tx);   // the ACK again
            return;
        default:
            return;
        }
    }
    if (tx.state != State::Trying && tx.state != State::Proceeding)
        return;
    if (status < 200) {
        tx.state = State::Proceeding;
        report(tx, msg, origin);
        return;
    }
    tx.state = State::Completed;
    disarm(tx, Timer::E);
    disarm(tx, Timer::F);
    // Until Timer K only the key is needed, to absorb the answer's retransmissions: the
    // request goes now, while its memory is still warm, not cold with the transaction.
    tx.request = SipMessage();
    tx.lastBytes.reset();
    arm(tx, Timer::K, unreliable(tx, mTimerSettings.t4));
    report(tx, msg, origin);
}

void TransactionLayer::onRequest(SipMessage&& msg, const Tuple& source, const Tuple& local)
{
    std::string key;
    if (!serverKey(msg, key))
        return;
    if (msg.methodType() == MethodType::Ack) {
        const auto it = mServerKeys.find(key);
        if (it != mServerKeys.end()) {
            Transaction* tx = find(it->second);
            if (tx && tx->state == State::Completed) {
                tx->state = State::Confirmed;
                disarm(*tx, Timer::G);
                disarm(*tx, Timer::H);
                arm(*tx, Timer::I, unreliable(*tx, mTimerSettings.t4));
                return;
            }
            if (tx && tx->state == State::Confirmed)
                return;
        }
        // An ACK for a 2xx: stop retransmitting that 2xx, and hand the ACK up.
        if (const auto waiting = mAwaitingAck.find(ackKey(msg)); waiting != mAwaitingAck.end()) {
            if (Transaction* tx = find(waiting->second)) {
                disarm(*tx, Timer::Retransmit2xx);
                tx->awaitingAck.clear();
            }
            mAwaitingAck.erase(waiting);
        }
        mUser.onAck(msg, source, local);
        return;
    }
    if (const auto it = mServerKeys.find(key); it != mServerKeys.end()) {
        if (Transaction* tx = find(it->second))
            handleServerRetransmission(*tx, msg);
        return;
    }
    if (const auto answered = mCompleted.find(key)) {
        // A retransmission of a request already answered: the answer again (RFC 3261 section 17.2.2).
        (void)mTransports.sendRaw(std::make_shared<const std::string>(answered->bytes), answered->peer);
        return;
    }
    // The transport checked what matching needs; a new request gets the full check before
    // anyone acts on it (a Date not in GMT, a Contact that does not parse: RFC 4475
    // sections 3.1.2.12 and 3.1.2.17), answered 400 statelessly with the fault.
    if (const ParseResult checked = checkMessage(msg, CheckDepth::Full); !checked.ok()) {
        SIP_INFO("request " << msg.brief() << " refused: " << checked.reason);
        (void)mTransports.send(SipMessage::makeResponse(msg, checked.status != 0 ? checked.status : 400, checked.reason),
                               TransportManager::responseDestination(msg, source));
        return;
    }
    auto tx = std::make_unique<Transaction>();
    // The user never sees a CANCEL's own transaction: the layer answers it.
    tx->id = ++mLastId | (msg.methodType() == MethodType::Cancel ? kInternal : 0);
    tx->kind = msg.methodType() == MethodType::Invite ? Kind::ServerInvite : Kind::ServerNonInvite;
    tx->state = tx->kind == Kind::ServerInvite ? State::Proceeding : State::Trying;
    tx->key = std::move(key);
    tx->peer = TransportManager::responseDestination(msg, source);
    tx->local = local;
    tx->reliable = isReliable(source.transport);
    const TransactionId id = tx->id;
    Transaction& t = *tx;
    mServerKeys[t.key] = id;
    mTransactions.emplace(id, std::move(tx));
    if (t.kind == Kind::ServerInvite) {
        // Of the INVITE only what its 2xx's ACK will match is kept, not the message: the
        // transaction outlives the call by 64*T1 (Timer L), and a CANCEL is matched by key.
        t.inviteAckKey = ackKey(msg);
        // Sent at once rather than after 200 ms: it costs little and stops retransmissions early.
        std::shared_ptr<const std::string> bytes;
        (void)mTransports.send(SipMessage::makeResponse(msg, 100), t.peer, {}, &bytes);
        t.lastBytes = std::move(bytes);
    }
    if (msg.methodType() == MethodType::Cancel) {
        handleCancel(std::move(msg), id);
        return;
    }
    // The user gets this message rather than the transaction's copy: an answer given from
    // within the callback may end the transaction. It may move the message away.
    try {
        mUser.onRequest(id, std::move(msg), source, local);
    } catch (const std::exception& e) {
        // The user could not take the request on (and left the message whole): answer it
        // rather than leave the transaction waiting for an answer that will never come.
        SIP_ERR("request " << msg.brief() << " failed in the user: " << e.what());
        (void)sendResponse(id, SipMessage::makeResponse(msg, 500));
    }
}

void TransactionLayer::handleCancel(SipMessage&& cancel, TransactionId cancelId)
{
    std::string cancelKey;
    (void)serverKey(cancel, cancelKey);
    // The INVITE this cancels has the same key but for the method (RFC 3261 section 9.2).
    std::string inviteKey = cancelKey.substr(0, cancelKey.rfind('|')) + "|INVITE";
    Transaction* invite = nullptr;
    if (const auto it = mServerKeys.find(inviteKey); it != mServerKeys.end())
        invite = find(it->second);
    if (!invite || invite->state != State::Proceeding) {
        (void)sendResponse(cancelId, SipMessage::makeResponse(cancel, invite ? 200 : 481));
        return;
    }
    // RFC 3261 section 9.2: the 200 carries the To tag the INVITE's answers carry.
    (void)sendResponse(cancelId, SipMessage::makeResponse(cancel, 200, {}, invite->toTag));
    mUser.onCancel(invite->id, cancel);
}

void TransactionLayer::handleServerRetransmission(Transaction& tx, const SipMessage&)
{
    switch (tx.state) {
    case State::Proceeding:
    case State::Completed:
        transmit(tx);
        return;
    default:
        return;   // Trying (nothing to resend yet), Accepted and Confirmed absorb it
    }
}

void TransactionLayer::onTimer(TransactionId id, Timer timer)
{
    Transaction* tx = find(id);
    if (!tx)
        return;
    tx->timers[static_cast<std::size_t>(timer)] = 0;
    switch (timer) {
    case Timer::A:
        if (tx->state == State::Calling) {
            transmit(*tx);
            tx->interval *= 2;
            arm(*tx, Timer::A, tx->interval);
        }
        return;
    case Timer::B:
        if (tx->state == State::Calling)
            failClient(*tx, 408, "Request Timeout");
        else if (tx->state == State::Proceeding && tx->cancelSent)
            failClient(*tx, 487, "Request Terminated");
        return;
    case Timer::E:
        if (tx->state == State::Trying || tx->state == State::Proceeding) {
            transmit(*tx);
            tx->interval = tx->state == State::Trying ? std::min(2 * tx->interval, mTimerSettings.t2) : mTimerSettings.t2;
            arm(*tx, Timer::E, tx->interval);
        }
        return;
    case Timer::F:
        if (tx->state == State::Trying || tx->state == State::Proceeding)
            failClient(*tx, 408, "Request Timeout");
        return;
    case Timer::G:
    case Timer::Retransmit2xx:
        if ((timer == Timer::G && tx->state == State::Completed) ||
            (timer == Timer::Retransmit2xx && tx->state == State::Accepted && !tx->awaitingAck.empty())) {
            transmit(*tx);
            tx->interval = std::min(2 * tx->interval, mTimerSettings.t2);
            arm(*tx, timer, tx->interval);
        }
        return;
    // The missing ACK is reported before the transaction's end: onTerminated is the
    // last the user hears of an id.
    case Timer::H:
        if (tx->state == State::Completed) {
            mUser.onAckTimeout(id);
            terminate(id);
        }
        return;
    case Timer::L: {
        if (!tx->awaitingAck.empty())
            mUser.onAckTimeout(id);
        terminate(id);
        return;
    }
    case Timer::D:
    case Timer::I:
    case Timer::J:
    case Timer::K:
    case Timer::M:
        terminate(id);
        return;
    case Timer::Count_:
        return;
    }
}

} // namespace sip
