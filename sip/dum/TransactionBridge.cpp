#include "sip/dum/TransactionBridge.hpp"

#include "sip/dum/DialogUsageManager.hpp"
#include "sip/transaction/DnsResolver.hpp"
#include "sip/transaction/SipStack.hpp"
#include "sip/util/Log.hpp"

#include <boost/asio/ip/address.hpp>

namespace sip {

namespace {

// How long a target that failed stays last in the resolver's answers.
constexpr Millis kFailedTargetTime = std::chrono::seconds(300);

} // namespace

TransactionBridge::TransactionBridge(DialogUsageManager& dum, SipStack& stack, DnsResolver* resolver)
    : mDum(dum), mStack(stack), mResolver(resolver)
{
}

void TransactionBridge::resolve(const Uri& hop, std::function<void(std::vector<Tuple>)> done)
{
    TransportType type = hop.scheme == "sips" ? TransportType::Tls : TransportType::Udp;
    if (const std::string_view t = hop.params.get("transport"); !t.empty() && !transportTypeOf(t, type)) {
        done({});
        return;
    }
    if (const auto address = hostAddress(hop.host)) {
        Tuple tuple;
        tuple.address = *address;
        tuple.transport = type;
        tuple.port = hop.port != 0 ? hop.port : defaultPort(type);
        done({tuple});
        return;
    }
    if (!mResolver) {
        done({});
        return;
    }
    // RFC 3263: the resolver orders the targets (failed ones last).
    const DnsResult started = mResolver->resolve(hop, [done](std::vector<Tuple> targets) { done(std::move(targets)); });
    if (started != DnsResult::Ok)
        done({});
}

void TransactionBridge::fillContact(NameAddr& contact, const Tuple& local)
{
    if (!contact.uri.host.empty())
        return;
    if (contact.uri.scheme.empty())
        contact.uri.scheme = isSecure(local.transport) ? "sips" : "sip";
    const std::string address = local.address.to_string();
    contact.uri.host = local.address.is_v6() ? "[" + address + "]" : address;
    contact.uri.port = local.port;
    if (local.transport != TransportType::Udp && local.transport != TransportType::Tls)
        contact.uri.params.set("transport", transportName(local.transport));
    else if (local.transport == TransportType::Tls && contact.uri.scheme == "sip")
        contact.uri.params.set("transport", "tls");
}

void TransactionBridge::failLocally(std::uint64_t key, const SipMessage& request, int status, std::string_view reason)
{
    SipMessage response = SipMessage::makeResponse(request, status, status == 430 && reason.empty() ? "Flow Failed" : reason);
    mDum.onStackResponse(key, response, true);
}

void TransactionBridge::start(std::uint64_t key, SipMessage request, const Tuple& destination,
                              std::optional<NameAddr> contact, bool flowOnly)
{
    if (contact) {
        Tuple local;
        if (mStack.transports().localFor(destination, local))
            fillContact(*contact, local);
        request.setTyped(HeaderType::Contact, std::move(*contact));
    }
    if (!mStack.transactions().addVia(request, destination)) {
        // No transport of ours reaches this target: the next one may be reachable.
        if (flowOnly || !startNextTarget(key)) {
            mTargets.erase(key);
            failLocally(key, request, flowOnly ? 430 : 503);
        }
        return;
    }
    TransactionId id = 0;
    // Taken only on Ok: a failure below still has the request to answer.
    const TransactionResult result = flowOnly
                                         ? mStack.transactions().sendRequestOnFlow(std::move(request), destination, id)
                                         : mStack.transactions().sendRequest(std::move(request), destination, id);
    if (result != TransactionResult::Ok) {
        // RFC 5626 section 5.3: a request for a flow that has failed gets 430. A failure
        // before anything was sent fails over as a later one does (RFC 3263 section 4.3).
        if (flowOnly || result == TransactionResult::FlowFailed || !startNextTarget(key)) {
            mTargets.erase(key);
            failLocally(key, request, result == TransactionResult::FlowFailed || flowOnly ? 430 : 503);
        }
        return;
    }
    mKeys[id] = key;
    mTransactions[key] = id;
    if (flowOnly)
        mFlowOnly.insert(id);
}

void TransactionBridge::sendRequest(std::uint64_t key, SipMessage request, Uri hop, std::optional<NameAddr> contact)
{
    resolve(hop, [this, key, request = std::move(request), contact = std::move(contact)](
                     std::vector<Tuple> targets) mutable {
        if (targets.empty()) {
            failLocally(key, request, 503);
            return;
        }
        if (targets.size() > 1 && request.methodType() != MethodType::Ack)
            mTargets[key] = Targets{request, contact, targets.front(), {targets.begin() + 1, targets.end()}};
        start(key, std::move(request), targets.front(), std::move(contact), false);
    });
}

bool TransactionBridge::failOver(TransactionId id)
{
    const std::uint64_t key = keyOf(id);
    const auto it = mTargets.find(key);
    if (key == 0 || it == mTargets.end())
        return false;
    if (it->second.rest.empty()) {
        if (mResolver)
            mResolver->markFailed(it->second.current, kFailedTargetTime);
        mTargets.erase(it);
        return false;
    }
    Targets targets = std::move(it->second);
    forget(id);   // the old transaction's end is not the request's
    mTargets[key] = std::move(targets);
    return startNextTarget(key);
}

bool TransactionBridge::startNextTarget(std::uint64_t key)
{
    const auto it = mTargets.find(key);
    if (it == mTargets.end())
        return false;
    Targets targets = std::move(it->second);
    mTargets.erase(it);
    if (mResolver)
        mResolver->markFailed(targets.current, kFailedTargetTime);
    if (targets.rest.empty())
        return false;
    const Tuple next = targets.rest.front();
    targets.rest.erase(targets.rest.begin());
    SipMessage request = targets.request;
    std::optional<NameAddr> contact = targets.contact;
    targets.current = next;
    mTargets[key] = std::move(targets);
    SIP_INFO("dialog layer: " << request.brief() << " fails over to " << next.toString());
    start(key, std::move(request), next, std::move(contact), false);
    return true;
}

void TransactionBridge::sendRequestOnFlow(std::uint64_t key, SipMessage request, const Tuple& flow,
                                          std::optional<NameAddr> contact)
{
    if (!mStack.transports().hasFlow(flow)) {
        failLocally(key, request, 430);
        return;
    }
    start(key, std::move(request), flow, std::move(contact), true);
}

void TransactionBridge::sendAckOnFlow(SipMessage ack, const Tuple& flow)
{
    if (!mStack.transports().hasFlow(flow) || !mStack.transactions().addVia(ack, flow))
        return;
    (void)mStack.transactions().sendAck(std::move(ack), flow);
}

bool TransactionBridge::sendKeepAlive(const Tuple& flow, bool stun)
{
    if (!mStack.transports().hasFlow(flow))
        return false;
    const TransportResult result =
        stun && flow.transport == TransportType::Udp ? mStack.transports().sendStunKeepAlive(flow)
                                                     : mStack.transports().sendKeepAlive(flow);
    return result == TransportResult::Ok;
}

void TransactionBridge::sendAck(SipMessage ack, Uri hop)
{
    resolve(hop, [this, ack = std::move(ack)](std::vector<Tuple> targets) mutable {
        if (targets.empty() || !mStack.transactions().addVia(ack, targets.front()))
            return;
        (void)mStack.transactions().sendAck(std::move(ack), targets.front());
    });
}

void TransactionBridge::sendResponse(TransactionId id, SipMessage response)
{
    (void)mStack.transactions().sendResponse(id, std::move(response));
}

void TransactionBridge::cancel(std::uint64_t key, std::vector<std::pair<std::string, std::string>> headers)
{
    const auto it = mTransactions.find(key);
    if (it != mTransactions.end())
        (void)mStack.transactions().cancel(it->second, std::move(headers));
}

std::uint64_t TransactionBridge::keyOf(TransactionId id) const
{
    const auto it = mKeys.find(id);
    return it == mKeys.end() ? 0 : it->second;
}

void TransactionBridge::forget(TransactionId id)
{
    const auto it = mKeys.find(id);
    if (it == mKeys.end())
        return;
    mTransactions.erase(it->second);
    mTargets.erase(it->second);
    mKeys.erase(it);
    mFlowOnly.erase(id);
}

} // namespace sip
