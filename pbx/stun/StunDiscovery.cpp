/*
 * Finds the PBX's public address by having its own UDP transports ask STUN servers, on one worker
 * thread. Callers fill the server table and queue jobs, each a list of transports; the worker
 * takes them in order, sends requests and polls the transports for a mapped address. A job makes
 * one pass without the fallback server and, if that finds nothing, a second with it. One mutex
 * guards the shared state; it is not recursive, so name look-ups, sending, probing and handlers
 * all run without it.
 */
#include "pbx/stun/StunDiscovery.hpp"

#include "common/log/Logger.hpp"

#include <boost/algorithm/string/predicate.hpp>

#include <netdb.h>
#include <sys/socket.h>

namespace VantPBX {
namespace {

constexpr int kDefaultStunPort = 3478;

// Blocks for as long as the system's look-up takes. Both address families are allowed, and only
// the first entry of the result is used.
std::optional<boost::asio::ip::address> systemResolve(const std::string& host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return std::nullopt;
    std::optional<boost::asio::ip::address> out;
    if (found->ai_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
        // The socket structure holds network byte order, while address_v4 takes the number in host
        // order.
        out = boost::asio::ip::address_v4(ntohl(in->sin_addr.s_addr));
    } else if (found->ai_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(found->ai_addr);
        boost::asio::ip::address_v6::bytes_type bytes;
        std::copy(std::begin(in6->sin6_addr.s6_addr), std::end(in6->sin6_addr.s6_addr), bytes.begin());
        // The scope id is kept because a link-local address cannot be reached without its
        // interface.
        out = boost::asio::ip::address_v6(bytes, in6->sin6_scope_id);
    }
    ::freeaddrinfo(found);
    return out;
}

std::string entryText(const std::pair<std::string, int>& server)
{
    return server.first + ":" + std::to_string(server.second);
}

} // namespace

StunMode stunModeOf(const std::string& pbxMode)
{
    return boost::algorithm::iequals(pbxMode, "PUBLIC_NETWORK") ? StunMode::All : StunMode::ProvidersOnly;
}

StunDiscovery::StunDiscovery(Sender send, Probe probe, Options options)
    : mSend(std::move(send)), mProbe(std::move(probe)), mOptions(std::move(options))
{
    // Has to be settled before the thread starts, as must the other members the worker reads;
    // hence the start in the body and not in the initialiser list.
    if (!mOptions.resolve)
        mOptions.resolve = systemResolve;
    mWorker = std::thread([this] { work(); });
}

StunDiscovery::~StunDiscovery()
{
    stop();
}

void StunDiscovery::stop()
{
    {
        // The flag changes under the lock so that the worker cannot miss the wake-up between
        // testing its condition and going to sleep. Jobs still queued are dropped without a report
        // to the handlers.
        std::lock_guard lock(mMutex);
        mStop = true;
        mJobs.clear();
    }
    mWake.notify_all();
    // A handler runs on the worker and may call this; a thread cannot join itself, so the join is
    // left out there. A second call finds nothing left to join.
    if (mWorker.joinable() && mWorker.get_id() != std::this_thread::get_id())
        mWorker.join();
}

std::size_t StunDiscovery::configureStun(const std::vector<std::pair<std::string, int>>& servers,
                                         const std::string& fallbackHost)
{
    std::map<std::int32_t, sip::Tuple> table;
    std::int32_t number = 0;
    for (const auto& server : servers) {
        // Counts skipped items too, so a key is the item's place in the list: if the second of
        // three does not resolve, the keys are 1 and 3.
        ++number;
        const auto address = mOptions.resolve(server.first);
        if (!address) {
            VT_LOG_ERROR << "B2BUA: could not resolve host in STUNServer setting: " << entryText(server);
            continue;
        }
        // Port 0 stands for the default, so the check below turns away negative ports and those
        // above 65535.
        const int port = server.second == 0 ? kDefaultStunPort : server.second;
        if (address->is_unspecified() || port <= 0 || port > 65535) {
            VT_LOG_INFO << "B2BUA: Failed to resolv the STUNServer: " << entryText(server);
            continue;
        }
        sip::Tuple tuple;
        tuple.address = *address;
        tuple.port = static_cast<std::uint16_t>(port);
        tuple.transport = sip::TransportType::Udp;
        // A part of the name is enough: "stun.example.test" matches the fallback host
        // "example.test". If several items match, they share one key and the last one stays.
        const bool fallback =
            !fallbackHost.empty() && (boost::algorithm::iequals(server.first, fallbackHost) ||
                                      boost::algorithm::icontains(server.first, fallbackHost));
        table[fallback ? kFallbackStunKey : number] = tuple;
        VT_LOG_INFO << "B2BUA: using STUN server " << tuple.toString() << (fallback ? " (fallback)" : "");
    }
    // Taken only now, so slow look-ups hold up nobody. The table is replaced as a whole; a pass
    // under way goes on with its own copy.
    std::lock_guard lock(mMutex);
    mServers = std::move(table);
    return mServers.size();
}

StunMode StunDiscovery::getStunMode(const std::string& pbxMode, const std::string& pbxIpv4)
{
    const StunMode mode = stunModeOf(pbxMode);
    // An empty address leaves the known one in place, and in the other mode the argument is
    // ignored.
    if (mode == StunMode::All && !pbxIpv4.empty()) {
        std::lock_guard lock(mMutex);
        mPublicAddress = pbxIpv4;
    }
    return mode;
}

bool StunDiscovery::discoverStun(std::vector<StunTransport> transports)
{
    {
        std::lock_guard lock(mMutex);
        if (mStop || mServers.empty())
            return false;
        // Filtered before the empty check: a list of loopback transports alone queues nothing and
        // gives false.
        std::erase_if(transports, [this](const StunTransport& t) { return mOptions.skipLoopback && t.loopback; });
        if (transports.empty()) {
            VT_LOG_INFO << "sendBlockingStunRequests: no STUN transport to ask from";
            return false;
        }
        mJobs.push_back(std::move(transports));
    }
    mWake.notify_all();
    return true;
}

void StunDiscovery::setOnPublicAddress(std::function<void(const std::string&)> handler)
{
    // The worker copies the handler when a discovery ends, so one set during a discovery still
    // gets its result. One already copied may run after it was replaced here.
    std::lock_guard lock(mMutex);
    mOnPublicAddress = std::move(handler);
}

void StunDiscovery::setOnDiscoveryEnd(std::function<void(bool)> handler)
{
    std::lock_guard lock(mMutex);
    mOnDiscoveryEnd = std::move(handler);
}

std::string StunDiscovery::publicAddress() const
{
    std::lock_guard lock(mMutex);
    return mPublicAddress;
}

std::map<std::int32_t, sip::Tuple> StunDiscovery::servers() const
{
    std::lock_guard lock(mMutex);
    return mServers;
}

void StunDiscovery::work()
{
    for (;;) {
        std::vector<StunTransport> transports;
        {
            std::unique_lock lock(mMutex);
            mWake.wait(lock, [this] { return mStop || !mJobs.empty(); });
            if (mStop)
                return;
            transports = std::move(mJobs.front());
            mJobs.pop_front();
        }
        // The fallback server is asked only after every other one stayed silent.
        const bool found = runOnce(false, transports) || runOnce(true, transports);
        std::function<void(const std::string&)> onAddress;
        std::function<void(bool)> onEnd;
        std::string address;
        {
            std::lock_guard lock(mMutex);
            // After a stop neither handler is called, even if an address was just found.
            if (mStop)
                return;
            // Copies let the handlers run unlocked, so they may call back into this object, for
            // example to queue the next discovery.
            onAddress = mOnPublicAddress;
            onEnd = mOnDiscoveryEnd;
            address = mPublicAddress;
        }
        if (found && onAddress)
            onAddress(address);
        if (onEnd)
            onEnd(found);
    }
}

bool StunDiscovery::runOnce(bool withFallback, const std::vector<StunTransport>& transports)
{
    // A copy in key order, which puts the fallback key behind the list positions. The second pass
    // goes through the other servers again before it. With two servers and a fallback, all silent,
    // the defaults of 31 looks of 100 ms take 6.2 s for the first pass and 9.3 s for the second.
    const auto servers = this->servers();
    bool found = false;
    for (const auto& [key, server] : servers) {
        if (key == kFallbackStunKey && !withFallback)
            continue;
        for (const auto& transport : transports) {
            VT_LOG_INFO << "sendBlockingStunRequests: sending STUN request for transportKey=" << transport.key
                        << " to " << server.toString();
            mSend(transport.key, server);
        }
        for (int step = 0; step < mOptions.steps && !found; ++step) {
            // UDP may lose the request or its answer: ask again after 5, 15 and 35 steps
            // (0.5, 1.5 and 3.5 s at the default step), the doubling of RFC 5389 section 7.2.1.
            if (step == 5 || step == 15 || step == 35) {
                for (const auto& transport : transports)
                    mSend(transport.key, server);
            }
            {
                // The lock must end with this block: the probe below runs without it, and storing
                // the address takes it again.
                std::unique_lock lock(mMutex);
                // A stop ends the wait at once; nothing else wakes it.
                if (mWake.wait_for(lock, mOptions.step, [this] { return mStop; }))
                    return false;
            }
            for (const auto& transport : transports) {
                const auto mapped = mProbe(transport.key);
                if (!mapped)
                    continue;
                VT_LOG_INFO << "sendBlockingStunRequests: STUN result for transportKey=" << transport.key << " is "
                            << mapped->toString();
                std::lock_guard lock(mMutex);
                // Only the address is kept, not the mapped port. The first transport in the list
                // with a result decides, and the remaining servers are not asked.
                mPublicAddress = mapped->address.to_string();
                found = true;
                break;
            }
        }
        if (found)
            return true;
    }
    VT_LOG_INFO << "Failed to get the STUN mapped address";
    return false;
}

} // namespace VantPBX
