/*
 * Spreads calls over a list of media relays and drives the relays' background work. Requests for
 * calls take a copy of the list and hand the work to an MServer: allocate picks the relay, while
 * release, sendFirstPacket and repointPeer ask one after the other until a relay holds the
 * allocation. runLoop goes over the same list to keep the relays alive and stocked and to clear
 * out what has ended. The list is guarded by mMutex, which is let go before a relay does its work.
 */
#include "pbx/media/MediaServerManager.hpp"

#include "common/log/Logger.hpp"
#include "rpc/support/TlsCredentials.hpp"

#include <arpa/inet.h>
#include <chrono>

namespace VantPBX {
namespace {

// One frame serves the calls to all relays, so serverAddress is a label here; the real targets are
// in the channels that addMediaServer builds.
Vantrel::rpc::ClientFrame::Options frameOptions()
{
    Vantrel::rpc::ClientFrame::Options o;
    o.serverAddress = "media servers";
    // Equal to MServer::kKeepAliveTimeoutMs, so the call to a silent relay runs out at about the
    // time keepAlive gives up on it.
    o.asyncDeadline = std::chrono::seconds(10);
    // Failures are handled per call (offline, debug lines); no line per failed call.
    o.onFailure = [](const Vantrel::rpc::CallFailure&) {};
    return o;
}

// Takes numeric addresses, not host names: inet_pton returns 1 on success and 0 for other text,
// the empty string included.
bool parses(const std::string& ip)
{
    // Sized for IPv6, the larger family, so either call can write into it.
    in6_addr buffer{};
    return ::inet_pton(AF_INET, ip.c_str(), &buffer) == 1 || ::inet_pton(AF_INET6, ip.c_str(), &buffer) == 1;
}

// The private address is the one connected to, so it has to parse; the public one may be empty.
// The all-zero IPv4 address would parse, hence the separate test.
bool usablePair(const ServerAddress& privateAddress, const ServerAddress& publicAddress)
{
    return privateAddress.ip != "0.0.0.0" && publicAddress.ip != "0.0.0.0" && parses(privateAddress.ip) &&
           (publicAddress.ip.empty() || parses(publicAddress.ip));
}

std::string describe(const ServerAddress& a) { return a.ip + ":" + std::to_string(a.port); }

// Counts from the epoch, so it stays clear of 0, which MServer's timestamps use for "not yet".
std::uint64_t wallClockMs()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

} // namespace

// The base class is initialised before mOptions, so loopPeriod is read before options is moved
// from.
MediaServerManager::MediaServerManager(Options options)
    : GrpcClient(frameOptions(), options.loopPeriod), mOptions(std::move(options))
{
    // MServer calls nowMs and pbxLifeId without a test, and an empty std::function throws when
    // called, so both get a default. onEndSessions and sessionLifeTime may stay empty, as MServer
    // tests them.
    if (!mOptions.nowMs) {
        mOptions.nowMs = wallClockMs;
    }
    if (!mOptions.pbxLifeId) {
        mOptions.pbxLifeId = [] { return 0; };
    }
}

// Stops while the members that runLoop uses still exist; they are destroyed after this body.
MediaServerManager::~MediaServerManager() { stop(); }

// The new relay joins the list offline and gets calls once a KeepAlive sent from runLoop is
// answered.
bool MediaServerManager::addMediaServer(const std::string& name, const ServerAddress& privateV4,
                                        const ServerAddress& publicV4, const ServerAddress& privateV6,
                                        const ServerAddress& publicV6)
{
    // An early way out before a channel is built; the test that decides is the one under the lock
    // below.
    if (hasMediaServer(name)) {
        return false;
    }
    const bool v4 = usablePair(privateV4, publicV4);
    const bool v6 = usablePair(privateV6, publicV6);
    if (!v4 && !v6) {
        return false;
    }
    VT_LOG_INFO << "Adding media server, name = " << name << ", private V4 = " << describe(privateV4)
                << ", public V4 = " << describe(publicV4) << ", private V6 = " << describe(privateV6)
                << ", public V6 = " << describe(publicV6);
    // IPv4 wins when both pairs are usable. An IPv6 address goes in brackets, so that its colons
    // can't be taken for the one before the port.
    const std::string target = v4 ? privateV4.ip + ":" + std::to_string(privateV4.port)
                                  : "[" + privateV6.ip + "]:" + std::to_string(privateV6.port);
    std::shared_ptr<grpc::Channel> channel;
    if (Vantrel::rpc::TlsCredentials::clientChannel(target, mOptions.trustedCertificate, mOptions.certificateHost,
                                                    channel) != Vantrel::rpc::RpcCode::Ok) {
        VT_LOG_ERROR << "Media server " << name << ": no TLS channel to " << target;
        return false;
    }
    // Filled by position, in the field order of MServer::Context: pbxLifeId and sessionLifeTime
    // have the same type there, so swapping them would still compile.
    MServer::Context context{&frame(), mOptions.pbxLifeId, mOptions.nowMs, mOptions.onEndSessions,
                             mOptions.sessionLifeTime};
    auto server = std::make_shared<MServer>(name, publicV4, publicV6,
                                            Vantrel::mediaserver::MediaServerRPC::NewStub(channel), context);
    // The channel was built without the lock, so another thread may have added the name meanwhile;
    // the second search keeps names unique.
    std::lock_guard lock(mMutex);
    for (const auto& s : mServers) {
        if (s->name() == name) {
            return false;
        }
    }
    mServers.push_back(std::move(server));
    return true;
}

// Drops the manager's reference; a pass or request that copied the list before may still use the
// relay. An unknown name changes nothing.
void MediaServerManager::removeMediaServer(const std::string& name)
{
    std::lock_guard lock(mMutex);
    std::erase_if(mServers, [&](const auto& s) { return s->name() == name; });
}

// False means an unknown name; a limit of 0 returns true although the relay keeps its old one.
bool MediaServerManager::setMaxSessions(const std::string& name, std::uint32_t limit)
{
    const auto relay = server(name);
    if (!relay)
        return false;
    relay->setMaxSessions(limit);
    return true;
}

// Both addresses are judged before either is stored, so one bad address leaves the relay as it
// was.
bool MediaServerManager::setPublicAddresses(const std::string& name, const ServerAddress& publicV4,
                                            const ServerAddress& publicV6)
{
    const auto usable = [](const ServerAddress& a) {
        return a.ip.empty() || (a.ip != "0.0.0.0" && a.ip != "::" && parses(a.ip));
    };
    const auto relay = server(name);
    if (!relay || !usable(publicV4) || !usable(publicV6)) {
        return false;
    }
    VT_LOG_INFO << "Media server " << name << " is announced at public V4 = " << describe(publicV4)
                << ", public V6 = " << describe(publicV6);
    relay->setPublicAddresses(publicV4, publicV6);
    return true;
}

bool MediaServerManager::hasMediaServer(const std::string& name) const { return server(name) != nullptr; }

// The shared pointer keeps the relay alive for the caller, even if it is removed from the list
// right after the lock ends.
std::shared_ptr<MServer> MediaServerManager::server(const std::string& name) const
{
    std::lock_guard lock(mMutex);
    for (const auto& s : mServers) {
        if (s->name() == name) {
            return s;
        }
    }
    return nullptr;
}

// Copies the pointers, not the relays, so callers can go through the list without holding mMutex
// during a relay's work.
std::vector<std::shared_ptr<MServer>> MediaServerManager::snapshot() const
{
    std::lock_guard lock(mMutex);
    return mServers;
}

AllocateResult MediaServerManager::allocate(bool ipv4, std::int64_t callNumber, std::string_view key, int kind,
                                            AllocateReply& out)
{
    const auto servers = snapshot();
    std::shared_ptr<MServer> chosen;
    // This search ignores online(): if the call's relay is offline, its allocate returns NoServer
    // and no other relay is tried.
    for (const auto& s : servers) {
        if (s->hasAllocation(callNumber, key)) {
            chosen = s;   // the second leg of a call lands on the relay of the first
            break;
        }
    }
    if (!chosen) {
        std::size_t least = 0;
        for (const auto& s : servers) {
            if (!s->online()) {
                continue;
            }
            const auto load = s->inUseCount();
            // The first online relay is taken whatever its load, so least needs no special start
            // value. With loads 3, 1 and 1 the third wins, because <= lets the later of equals
            // replace the earlier.
            if (!chosen || load <= least) {
                chosen = s;
                least = load;
            }
        }
    }
    if (!chosen) {
        return AllocateResult::NoServer;
    }
    // The relay may have gone offline since it was chosen, so NoServer can still come from here.
    return chosen->allocate(ipv4, callNumber, key, kind, out);
}

// Stops at the first relay that holds the allocation; if none does, nothing happens.
void MediaServerManager::release(std::int64_t callNumber, std::uint32_t allocationId)
{
    for (const auto& s : snapshot()) {
        if (s->release(callNumber, allocationId)) {
            return;
        }
    }
}

// An offline relay that holds the allocation ends the search too, with nothing sent.
void MediaServerManager::sendFirstPacket(std::int64_t callNumber, std::uint32_t allocationId, bool firstPort,
                                         std::string_view destAddress, std::uint16_t destPort)
{
    const std::string dest(destAddress);
    for (const auto& s : snapshot()) {
        if (s->sendFirstPacket(callNumber, allocationId, firstPort, dest, destPort)) {
            return;
        }
    }
}

void MediaServerManager::repointPeer(std::int64_t callNumber, std::uint32_t allocationId, bool firstPort,
                                     std::string_view destAddress, std::uint16_t destPort)
{
    const std::string dest(destAddress);
    for (const auto& s : snapshot()) {
        if (s->repointPeer(callNumber, allocationId, firstPort, dest, destPort)) {
            return;
        }
    }
}

// The steps start asynchronous calls, so a pass need not wait for a slow relay. One copy of the
// list serves all four steps; a relay added meanwhile joins at the next pass.
void MediaServerManager::runLoop()
{
    const auto servers = snapshot();
    for (const auto& s : servers) {
        s->keepAlive();
    }
    // Offline relays return early from this step and the two after it; keepAlive is the one that
    // still works for them.
    for (const auto& s : servers) {
        s->requestAllocations();
    }
    for (const auto& s : servers) {
        s->flushReleases();
    }
    for (const auto& s : servers) {
        s->queryDeadSessions();
    }
}

} // namespace VantPBX
