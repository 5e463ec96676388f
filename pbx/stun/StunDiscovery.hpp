#pragma once

#include "sip/transport/Tuple.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace VantPBX {

/// Where the public address goes: to trunks only, or to trunks and extensions.
enum class StunMode : int { ProvidersOnly = 1, All = 2 };

/// The mode `pbx_mode` gives ("PUBLIC_NETWORK" in any case: All).
[[nodiscard]] StunMode stunModeOf(const std::string& pbxMode);

/// The key of the fallback server in the server table: after every other one.
inline constexpr std::int32_t kFallbackStunKey = 88888;

/// One UDP transport of the PBX that can ask a STUN server.
struct StunTransport {
    std::uint32_t key = 0;   // the stack's transport id
    bool loopback = false;   // bound to a loopback address: never asked from
};

/// The PBX's public address as STUN servers (RFC 5389 binding requests from the PBX's own
/// UDP SIP transports) or the settings give it. `configureStun` builds the server table
/// from "host[:port]" items (names resolved, the fallback host's entry keyed 88888 so it
/// comes last); `discoverStun` queues a discovery and returns at once: the worker thread
/// asks each server in turn (the fallback one only in a second run, after every other
/// stayed silent), sending through `Sender` and polling `Probe` every step until a mapped
/// address appears or the wait per server ends. The first address found is kept (never
/// emptied) and reported through `onPublicAddress`. In public-network mode `getStunMode`
/// makes `pbx_ipv4` the public address whatever a server says.
/// Thread: every member from any thread; mMutex guards the table, the address and the
/// queue; the worker thread is owned and joined by `stop` and the destructor.
class StunDiscovery {
public:
    /// Queues a binding request from a transport to a server (on the stack thread).
    using Sender = std::function<void(std::uint32_t key, const sip::Tuple& server)>;
    /// The mapped address a transport has learnt, if any.
    using Probe = std::function<std::optional<sip::Tuple>(std::uint32_t key)>;
    /// Host-name look-up: the first UDP address of a host, or nothing.
    using Resolver = std::function<std::optional<boost::asio::ip::address>(const std::string& host)>;

    struct Options {
        std::chrono::milliseconds step{100};   // between looks at the transports
        int steps = 31;                        // looks per server
        bool skipLoopback = true;              // loopback transports ask nobody
        Resolver resolve;                      // empty: the system's resolver
    };

    StunDiscovery(Sender send, Probe probe, Options options);
    StunDiscovery(Sender send, Probe probe) : StunDiscovery(std::move(send), std::move(probe), Options{}) {}
    ~StunDiscovery();
    StunDiscovery(const StunDiscovery&) = delete;
    StunDiscovery& operator=(const StunDiscovery&) = delete;

    /// Builds the server table; items that do not resolve, resolve to the any-address or
    /// have port 0 are left out with a log line. Returns how many servers are in it.
    std::size_t configureStun(const std::vector<std::pair<std::string, int>>& servers,
                              const std::string& fallbackHost);
    /// The mode of `pbxMode`; in public-network mode a non-empty `pbxIpv4` becomes the
    /// public address.
    StunMode getStunMode(const std::string& pbxMode, const std::string& pbxIpv4);
    /// Queues a discovery over these transports; false when nothing can be asked (no
    /// server, no transport, or stopped). The outcome goes to `onPublicAddress`.
    bool discoverStun(std::vector<StunTransport> transports);

    /// Called on the worker thread with the address once a discovery found one.
    void setOnPublicAddress(std::function<void(const std::string&)> handler);
    /// Called on the worker thread when a discovery ends: whether an address is known.
    void setOnDiscoveryEnd(std::function<void(bool found)> handler);

    [[nodiscard]] std::string publicAddress() const;
    [[nodiscard]] std::map<std::int32_t, sip::Tuple> servers() const;
    /// Ends the worker: a discovery in progress stops at its next step.
    void stop();

private:
    void work();
    bool runOnce(bool withFallback, const std::vector<StunTransport>& transports);

    Sender mSend;
    Probe mProbe;
    Options mOptions;
    mutable std::mutex mMutex;
    std::condition_variable mWake;
    std::map<std::int32_t, sip::Tuple> mServers;            // guarded by mMutex
    std::string mPublicAddress;                              // guarded by mMutex
    std::deque<std::vector<StunTransport>> mJobs;            // guarded by mMutex
    std::function<void(const std::string&)> mOnPublicAddress; // guarded by mMutex
    std::function<void(bool)> mOnDiscoveryEnd;               // guarded by mMutex
    bool mStop = false;                                      // guarded by mMutex
    std::thread mWorker;
};

} // namespace VantPBX
