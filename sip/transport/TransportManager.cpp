#include "sip/transport/TransportManager.hpp"

#include "sip/message/MessageCheck.hpp"
#include "sip/message/MessageParser.hpp"
#include "sip/transport/CloseOnExec.hpp"
#include "sip/transport/StreamTransport.hpp"
#include "sip/transport/WsTransport.hpp"
#include "sip/util/Log.hpp"

#include <cerrno>

namespace sip {

std::string_view toString(TransportResult result) noexcept
{
    switch (result) {
    case TransportResult::Ok: return "Ok";
    case TransportResult::NoTransport: return "NoTransport";
    case TransportResult::BindFailed: return "BindFailed";
    case TransportResult::TlsSetupFailed: return "TlsSetupFailed";
    case TransportResult::TooLarge: return "TooLarge";
    case TransportResult::NoConnection: return "NoConnection";
    case TransportResult::NotFound: return "NotFound";
    case TransportResult::InvalidSettings: return "InvalidSettings";
    case TransportResult::FlowFailed: return "FlowFailed";
    }
    return "?";
}

TransportManager::TransportManager(boost::asio::io_context& io) : mIo(io) {}

TransportManager::~TransportManager()
{
    for (auto& [id, transport] : mTransports)
        transport->close();
}

TransportResult TransportManager::addTransport(const TransportSettings& settings, Tuple* opened)
{
    const std::uint32_t id = ++mLastId;
    std::shared_ptr<Transport> transport;
    TransportResult result = TransportResult::InvalidSettings;
    switch (settings.type) {
    case TransportType::Udp: {
        auto udp = std::make_shared<UdpTransport>(mIo, settings, *this, mHooks, id);
        result = udp->open();
        if (mHoldDepth > 0)
            udp->holdSends();
        transport = udp;
        break;
    }
    case TransportType::Tcp:
    case TransportType::Tls: {
        auto stream = std::make_shared<StreamTransport>(mIo, settings, *this, mHooks, id);
        result = stream->open();
        transport = stream;
        break;
    }
    case TransportType::Ws:
    case TransportType::Wss: {
        auto ws = std::make_shared<WsTransport>(mIo, settings, *this, mHooks, id);
        result = ws->open();
        transport = ws;
        break;
    }
    }
    if (result != TransportResult::Ok)
        return result;
    if (!settings.advertisedAddress.empty()) {
        boost::system::error_code ec;
        Tuple advertised = transport->local();
        advertised.address = boost::asio::ip::make_address(settings.advertisedAddress, ec);
        if (ec) {
            transport->close();
            return TransportResult::InvalidSettings;
        }
        if (settings.advertisedPort != 0)
            advertised.port = settings.advertisedPort;
        transport->setAdvertised(advertised);
    }
    if (opened)
        *opened = transport->local();
    SIP_INFO("transport open: " << transport->local().toString());
    mTransports.emplace(id, std::move(transport));
    return TransportResult::Ok;
}

TransportResult TransportManager::removeTransport(std::uint32_t id)
{
    const auto it = mTransports.find(id);
    if (it == mTransports.end())
        return TransportResult::NotFound;
    it->second->close();
    mTransports.erase(it);
    return TransportResult::Ok;
}

TransportResult TransportManager::addTlsDomain(std::uint32_t id, const TlsDomainSettings& domain)
{
    const auto it = mTransports.find(id);
    return it == mTransports.end() ? TransportResult::NotFound : it->second->addTlsDomain(domain);
}

TransportResult TransportManager::removeTlsDomain(std::uint32_t id, std::string_view domain)
{
    const auto it = mTransports.find(id);
    return it == mTransports.end() ? TransportResult::NotFound : it->second->removeTlsDomain(domain);
}

std::vector<Tuple> TransportManager::transports() const
{
    std::vector<Tuple> out;
    for (const auto& [id, transport] : mTransports)
        out.push_back(transport->local());
    return out;
}

UdpTransport* TransportManager::udpTransport(std::uint32_t id) const
{
    const auto it = mTransports.find(id);
    if (it == mTransports.end() || it->second->local().transport != TransportType::Udp)
        return nullptr;
    return static_cast<UdpTransport*>(it->second.get());
}

std::size_t TransportManager::connectionCount() const noexcept
{
    std::size_t count = 0;
    for (const auto& [id, transport] : mTransports)
        count += transport->connectionCount();
    return count;
}

Transport* TransportManager::select(const Tuple& destination) const
{
    if (destination.transportId != 0) {
        const auto it = mTransports.find(destination.transportId);
        return it == mTransports.end() ? nullptr : it->second.get();
    }
    Transport* fallback = nullptr;
    for (const auto& [id, transport] : mTransports) {
        const Tuple& local = transport->local();
        if (local.transport != destination.transport || local.address.is_v6() != destination.address.is_v6())
            continue;
        // Prefer a transport bound to the loopback for loopback destinations and the
        // reverse, so that the source address is reachable from the destination.
        if (local.address.is_loopback() == destination.address.is_loopback())
            return transport.get();
        if (!fallback)
            fallback = transport.get();
    }
    return fallback;
}

TransportResult TransportManager::setAdvertised(std::uint32_t id, std::optional<Tuple> advertised)
{
    const auto it = mTransports.find(id);
    if (it == mTransports.end())
        return TransportResult::NotFound;
    if (advertised) {
        const Tuple& local = it->second->local();
        advertised->transport = local.transport;
        advertised->transportId = local.transportId;
        if (advertised->port == 0)
            advertised->port = local.port;
    }
    it->second->setAdvertised(std::move(advertised));
    return TransportResult::Ok;
}

boost::asio::ip::address TransportManager::routeSource(const boost::asio::ip::address& to) const
{
    if (const auto it = mRouteSources.find(to); it != mRouteSources.end())
        return it->second;
    // connect() on a datagram socket sends nothing: it only asks the routing table.
    boost::system::error_code ec;
    boost::asio::ip::udp::socket probe(mIo);
    probe.open(to.is_v6() ? boost::asio::ip::udp::v6() : boost::asio::ip::udp::v4(), ec);
    if (!ec && !setCloseOnExec(probe.native_handle()))
        ec = boost::system::error_code(errno, boost::system::system_category());
    if (!ec)
        probe.connect(boost::asio::ip::udp::endpoint(to, 5060), ec);
    boost::asio::ip::address source;
    if (!ec)
        source = probe.local_endpoint(ec).address();
    if (ec)
        return {};
    if (mRouteSources.size() >= 4096)
        mRouteSources.clear();
    mRouteSources.emplace(to, source);
    return source;
}

Tuple TransportManager::sourceFor(const Transport& transport, const Tuple& destination) const
{
    if (transport.advertised())
        return *transport.advertised();
    Tuple local = transport.local();
    if (!local.address.is_unspecified())
        return local;
    if (!destination.localAddress.is_unspecified())
        local.address = destination.localAddress;
    else if (const auto source = routeSource(destination.address); !source.is_unspecified())
        local.address = source;
    return local;
}

bool TransportManager::localFor(const Tuple& destination, Tuple& local) const
{
    const Transport* transport = select(destination);
    if (!transport)
        return false;
    local = sourceFor(*transport, destination);
    return true;
}

TransportResult TransportManager::send(SipMessage msg, const Tuple& destination, Transport::FailureHandler onFailure,
                                       std::shared_ptr<const std::string>* encoded)
{
    Transport* transport = select(destination);
    if (!transport)
        return TransportResult::NoTransport;
    // The hooks see the source as the peer will (never a wildcard address).
    const Tuple source = mHooks.decorator || mHooks.logger.outbound ? sourceFor(*transport, destination) : Tuple();
    if (mHooks.decorator)
        mHooks.decorator(msg, source, destination);
    return encodeAndSend(*transport, msg, source, destination, std::move(onFailure), encoded);
}

TransportResult TransportManager::sendKept(const SipMessage& msg, const Tuple& destination,
                                           Transport::FailureHandler onFailure,
                                           std::shared_ptr<const std::string>* encoded)
{
    if (mHooks.decorator && !mHooks.decorates)
        return send(msg, destination, std::move(onFailure), encoded);
    Transport* transport = select(destination);
    if (!transport)
        return TransportResult::NoTransport;
    const bool check = mHooks.decorator && mHooks.decorates;
    const Tuple source = mHooks.logger.outbound || check ? sourceFor(*transport, destination) : Tuple();
    // The copy a decorator needs is made only when it would change what leaves: a copy of
    // every request cost the PBX, whose decorator mostly leaves them alone, a full message
    // built and destroyed per request.
    if (check && mHooks.decorates(msg, source, destination)) {
        SipMessage decorated = msg;
        mHooks.decorator(decorated, source, destination);
        return encodeAndSend(*transport, decorated, source, destination, std::move(onFailure), encoded);
    }
    return encodeAndSend(*transport, msg, source, destination, std::move(onFailure), encoded);
}

TransportResult TransportManager::encodeAndSend(Transport& transport, const SipMessage& msg, const Tuple& source,
                                                const Tuple& destination, Transport::FailureHandler onFailure,
                                                std::shared_ptr<const std::string>* encoded)
{
    auto bytes = std::make_shared<std::string>();
    msg.encode(*bytes);
    if (mHooks.logger.outbound)
        mHooks.logger.outbound(source, destination, msg);
    std::shared_ptr<const std::string> shared = std::move(bytes);
    if (encoded)
        *encoded = shared;
    const TransportResult result = transport.send(std::move(shared), destination, std::move(onFailure));
    if (result == TransportResult::Ok)
        ++mCounters.sent;
    return result;
}

TransportResult TransportManager::sendRaw(std::shared_ptr<const std::string> bytes, const Tuple& destination,
                                          Transport::FailureHandler onFailure)
{
    Transport* transport = select(destination);
    if (!transport)
        return TransportResult::NoTransport;
    if (mHooks.logger.outboundRetransmit)
        mHooks.logger.outboundRetransmit(transport->local(), destination, *bytes);
    return transport->send(std::move(bytes), destination, std::move(onFailure));
}

void TransportManager::holdSends()
{
    if (mHoldDepth++ > 0)
        return;
    for (const auto& [id, transport] : mTransports)
        if (transport->local().transport == TransportType::Udp)
            static_cast<UdpTransport&>(*transport).holdSends();
}

void TransportManager::releaseSends()
{
    if (mHoldDepth == 0 || --mHoldDepth > 0)
        return;
    for (const auto& [id, transport] : mTransports)
        if (transport->local().transport == TransportType::Udp)
            static_cast<UdpTransport&>(*transport).releaseSends();
}

TransportResult TransportManager::sendOnFlow(SipMessage msg, std::string_view token, Transport::FailureHandler onFailure)
{
    Tuple flow;
    if (!mFlowTokens.parse(token, flow))
        return TransportResult::NotFound;
    const auto it = mTransports.find(flow.transportId);
    if (it == mTransports.end() || it->second->local().transport != flow.transport || !it->second->hasFlow(flow))
        return TransportResult::FlowFailed;
    return send(std::move(msg), flow, std::move(onFailure));
}

bool TransportManager::hasFlow(const Tuple& flow) const
{
    const auto it = mTransports.find(flow.transportId);
    return it != mTransports.end() && it->second->local().transport == flow.transport && it->second->hasFlow(flow);
}

TransportResult TransportManager::sendKeepAlive(const Tuple& destination)
{
    Transport* transport = select(destination);
    if (!transport)
        return TransportResult::NoTransport;
    return transport->send(std::make_shared<const std::string>("\r\n\r\n"), destination, nullptr);
}

TransportResult TransportManager::sendStunKeepAlive(const Tuple& destination)
{
    Transport* transport = select(destination);
    if (!transport || transport->local().transport != TransportType::Udp)
        return TransportResult::NoTransport;
    return static_cast<UdpTransport*>(transport)->sendStunRequest(destination);
}

Tuple TransportManager::responseDestination(const SipMessage& request, const Tuple& source)
{
    if (isReliable(source.transport))
        return source;
    Tuple out = source;
    const Via* via = request.topVia();
    if (via && !via->params.has("rport"))
        out.port = via->port != 0 ? via->port : defaultPort(TransportType::Udp);
    return out;
}

namespace {
/// Dotted IPv4 without the printf behind inet_ntop; IPv6 the usual way.
std::string addressText(const boost::asio::ip::address& address)
{
    if (!address.is_v4())
        return address.to_string();
    const auto bytes = address.to_v4().to_bytes();
    std::string out;
    out.reserve(15);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            out += '.';
        const unsigned value = bytes[i];
        if (value >= 100)
            out += static_cast<char>('0' + value / 100);
        if (value >= 10)
            out += static_cast<char>('0' + value / 10 % 10);
        out += static_cast<char>('0' + value % 10);
    }
    return out;
}
} // namespace

void TransportManager::stampVia(SipMessage& msg, const Tuple& source) const
{
    const Via* top = msg.topVia();
    if (!top)
        return;
    const std::string sourceAddress = addressText(source.address);
    const std::string_view host = top->host.size() > 2 && top->host.front() == '['
                                      ? std::string_view(top->host).substr(1, top->host.size() - 2)
                                      : std::string_view(top->host);
    const bool rport = top->params.has("rport");
    // A received the sender wrote itself is no stamp of ours: whoever reads the Via for the
    // request's source (the PBX's trust and block list) must find the packet's address.
    if (host == sourceAddress && !rport && !top->params.has("received"))
        return;
    const std::string port = rport ? std::to_string(source.port) : std::string();
    if (!msg.stampTopVia(sourceAddress, port)) {
        Via via = *top;
        via.params.set("received", sourceAddress);
        if (rport)
            via.params.set("rport", port);
        msg.replaceTopVia(std::move(via));
    }
    // Only the top Via changed, to one that parses: the rest of what the check passed holds.
    if (msg.topVia())
        msg.notePassedCheck(CheckDepth::Basic);
}

void TransportManager::onMessageBytes(std::shared_ptr<const std::string> bytes, bool datagram, const Tuple& source,
                                      const Tuple& local)
{
    ++mCounters.received;
    SipMessage msg;
    ParseResult result = MessageParser::parse(std::move(bytes), msg, datagram);
    if (result.ok())
        result = checkMessage(msg, CheckDepth::Basic);
    if (!result.ok()) {
        ++mCounters.malformed;
        SIP_INFO("malformed message from " << source.toString() << ": " << result.reason);
        if (msg.isRequest() && result.status != 0 && msg.methodType() != MethodType::Ack && msg.has(HeaderType::Via)) {
            ++mCounters.answeredMalformed;
            SipMessage answer = SipMessage::makeResponse(msg, result.status, result.reason);
            (void)send(std::move(answer), responseDestination(msg, source));
        }
        return;
    }
    if (msg.isRequest())
        stampVia(msg, source);
    if (mHooks.logger.inbound)
        mHooks.logger.inbound(source, local, msg);
    if (!mHandler)
        return;
    // The edge between the stack and the code above it: a fault up there loses this one
    // message, never the transport's receive loop.
    try {
        mHandler(std::move(msg), source, local);
    } catch (const std::exception& e) {
        SIP_ERR("handling a message from " << source.toString() << " failed: " << e.what());
    } catch (...) {
        SIP_ERR("handling a message from " << source.toString() << " failed");
    }
}

void TransportManager::onConnectionClosed(const Tuple& remote)
{
    if (mClosedHandler)
        mClosedHandler(remote);
}

void TransportManager::onFlowAlive(const Tuple& flow, const std::optional<Tuple>& mapped)
{
    if (mFlowAliveHandler)
        mFlowAliveHandler(flow, mapped);
}

} // namespace sip
