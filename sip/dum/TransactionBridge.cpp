#include "sip/dum/TransactionBridge.hpp"

#include "sip/dum/DialogUsageManager.hpp"
#include "sip/transaction/DnsResolver.hpp"
#include "sip/transaction/SipStack.hpp"
#include "sip/util/Log.hpp"

#include <boost/asio/ip/address.hpp>

namespace sip {

namespace {

std::string bareHost(const std::string& host)
{
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}

} // namespace

TransactionBridge::TransactionBridge(DialogUsageManager& dum, SipStack& stack, DnsResolver* resolver)
    : mDum(dum), mStack(stack), mResolver(resolver)
{
}

void TransactionBridge::resolve(const Uri& hop, std::function<void(std::optional<Tuple>)> done)
{
    TransportType type = hop.scheme == "sips" ? TransportType::Tls : TransportType::Udp;
    if (const std::string_view t = hop.params.get("transport"); !t.empty() && !transportTypeOf(t, type)) {
        done(std::nullopt);
        return;
    }
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(bareHost(hop.host), ec);
    if (!ec) {
        Tuple tuple;
        tuple.address = address;
        tuple.transport = type;
        tuple.port = hop.port != 0 ? hop.port : defaultPort(type);
        done(tuple);
        return;
    }
    if (!mResolver) {
        done(std::nullopt);
        return;
    }
    // RFC 3263: the first target; the resolver orders them.
    const DnsResult started = mResolver->resolve(hop, [done](std::vector<Tuple> targets) {
        if (targets.empty())
            done(std::nullopt);
        else
            done(targets.front());
    });
    if (started != DnsResult::Ok)
        done(std::nullopt);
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
        request.set(HeaderType::Contact, contact->toString());
    }
    if (!mStack.transactions().addVia(request, destination)) {
        failLocally(key, request, flowOnly ? 430 : 503);
        return;
    }
    TransactionId id = 0;
    const TransactionResult result = flowOnly ? mStack.transactions().sendRequestOnFlow(request, destination, id)
                                              : mStack.transactions().sendRequest(request, destination, id);
    if (result != TransactionResult::Ok) {
        // RFC 5626 section 5.3: a request for a flow that has failed gets 430.
        failLocally(key, request, result == TransactionResult::FlowFailed || flowOnly ? 430 : 503);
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
                     std::optional<Tuple> destination) mutable {
        if (!destination) {
            failLocally(key, request, 503);
            return;
        }
        start(key, std::move(request), *destination, std::move(contact), false);
    });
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
    resolve(hop, [this, ack = std::move(ack)](std::optional<Tuple> destination) mutable {
        if (!destination || !mStack.transactions().addVia(ack, *destination))
            return;
        (void)mStack.transactions().sendAck(std::move(ack), *destination);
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
    mKeys.erase(it);
    mFlowOnly.erase(id);
}

} // namespace sip
