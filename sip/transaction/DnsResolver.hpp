#pragma once
#include "sip/message/Uri.hpp"
#include "sip/transport/Tuple.hpp"
#include "sip/util/Clock.hpp"
#include "sip/util/Fifo.hpp"
#include "sip/util/Random.hpp"

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sip {

enum class [[nodiscard]] DnsResult : int {
    Ok = 0,
    InitFailed = 1,      // the resolver library could not start
    BadServer = 2,       // a configured DNS server is not an address
    Busy = 3,            // the look-up queue is full
};

/// RFC 3263 target selection: from a URI to the ordered list of transport addresses to
/// try (NAPTR, then SRV with RFC 2782 ordering, then A/AAAA; numeric hosts and explicit
/// ports short-cut the chain). Look-ups run on the resolver's own thread through c-ares;
/// the callback is posted to the io_context given at construction.
/// Thread: resolve() from the io_context's thread (or any: the queue is guarded);
/// callbacks on the io_context's thread. Owns its worker thread, joined by the destructor.
/// Answers are cached for their DNS lifetime (the shortest address record's TTL, at most
/// CacheSettings::maxTime; empty answers for negativeTime), on the injected clock.
/// Targets marked failed (RFC 3263 section 4.3: one that timed out or refused) come last
/// in every answer until their mark runs out.
class DnsResolver {
public:
    struct Settings {
        std::vector<std::string> servers;   // "192.0.2.1", "[2001:db8::1]:5353"; empty: the system's
        bool ipv6 = false;                  // also AAAA records
        std::size_t queueSize = 1024;
    };
    struct Srv {
        std::uint16_t priority = 0;
        std::uint16_t weight = 0;
        std::uint16_t port = 0;
        std::string target;
    };
    struct CacheSettings {
        Millis maxTime{300'000};        // longest an answer is kept, whatever its TTL
        Millis negativeTime{30'000};    // how long "nothing found" is kept (RFC 2308)
        std::size_t maxEntries = 4096;  // beyond it the cache starts over
    };
    using Callback = std::function<void(std::vector<Tuple> targets)>;

    DnsResolver(boost::asio::io_context& io, Settings settings, Random& random = DefaultRandom::instance(),
                const Clock& clock = SteadyClock::instance());
    /// Before start().
    void setCacheSettings(const CacheSettings& cache) { mCacheSettings = cache; }
    /// Puts a target last in every answer for `duration` (address, port and transport).
    /// Thread: any.
    void markFailed(const Tuple& target, Millis duration);
    /// Forgets every cached answer. Thread: any.
    void clearCache();
    ~DnsResolver();
    DnsResolver(const DnsResolver&) = delete;
    DnsResolver& operator=(const DnsResolver&) = delete;

    [[nodiscard]] DnsResult start();
    /// An empty list means nothing could be found.
    [[nodiscard]] DnsResult resolve(const Uri& target, Callback callback);

    /// RFC 2782: ascending priority; within one priority a weighted random order.
    [[nodiscard]] static std::vector<Srv> orderSrv(std::vector<Srv> records, Random& random);

private:
    struct Job {
        Uri target;
        Callback callback;
    };
    struct Channel;

    void work();
    [[nodiscard]] std::vector<Tuple> lookup(const Uri& uri);
    [[nodiscard]] std::vector<Tuple> cachedLookup(const Uri& uri);
    /// Failed targets last, in their order.
    void demoteFailed(std::vector<Tuple>& targets);
    [[nodiscard]] std::vector<Tuple> select(const Uri& uri);
    [[nodiscard]] std::vector<Srv> querySrv(const std::string& name);
    void addAddresses(const std::string& host, std::uint16_t port, TransportType type, std::vector<Tuple>& out);
    [[nodiscard]] bool srvTargets(const std::string& name, TransportType type, std::vector<Tuple>& out);

    boost::asio::io_context& mIo;
    Settings mSettings;
    Random& mRandom;
    const Clock& mClock;
    CacheSettings mCacheSettings;
    struct CacheEntry {
        std::vector<Tuple> targets;
        SteadyTime expires;
    };
    std::mutex mCacheMutex;   // guards mCache and mFailed
    std::map<std::string, CacheEntry> mCache;
    std::map<std::string, SteadyTime> mFailed;   // Tuple::toString() -> end of the mark
    std::int64_t mLookupTtl = 0;   // worker: shortest address TTL of the look-up in progress (seconds; <0: none)
    std::unique_ptr<Channel> mChannel;   // worker thread only after start()
    BoundedFifo<Job> mJobs;
    std::atomic<bool> mStop{false};
    std::thread mWorker;
};

} // namespace sip
