#pragma once

#include "sip/message/Uri.hpp"
#include "sip/transport/Tuple.hpp"

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <list>
#include <unordered_map>
#include <vector>

namespace VantPBX {

/// A media relay as the call control sees it.
struct MediaServerState {
    bool online = false;
    std::int32_t maxSessions = 0;
};

/// One call in progress.
struct CallSessionRecord {
    std::uint64_t sessionId = 0;
    std::int64_t startTime = 0;   // seconds since 1970 UTC
    std::int64_t answerTime = 0;  // 0 until answered
    std::int64_t duration = 0;    // computed when listed
    sip::Uri caller;
    sip::Uri callee;
    std::string tenantDomain;     // empty until the direction is known
};

/// The PBX's in-memory record of its live state for one run: registered numbers and their
/// user agents, trunk registrations, media relays and calls in progress with the current
/// call counts per domain and per address (the concurrent-call limits read them). Nothing
/// of it is stored. Three groups, each under its own lock, held for one operation and never
/// while calling out; no operation takes two.
/// Thread: any thread.
class StatsCache {
public:
    static constexpr std::int32_t kDefaultMaxSessions = 2000;

    StatsCache() = default;
    virtual ~StatsCache() = default;
    StatsCache(const StatsCache&) = delete;
    StatsCache& operator=(const StatsCache&) = delete;

    // Trunk registrations.
    void addTrunkRegistration(const sip::Uri& address, const sip::Tuple& where);
    void removeTrunkRegistration(const sip::Uri& address);
    [[nodiscard]] bool isProviderRegistered(const sip::Uri& address) const;

    // Media servers.
    void setMediaServerState(const std::string& name, std::int32_t maxSessions);
    void setMediaServerOnline(const std::string& name, bool online);
    void updateMediaServer(const std::string& name, std::int32_t maxSessions);
    void removeMediaServer(const std::string& name);
    [[nodiscard]] bool isMediaServerOnline(const std::string& name) const;
    [[nodiscard]] std::int32_t getMediaServerMaxSessions(const std::string& name) const;

    // Registrations, keyed by the address of record without its port.
    void addRegistration(const sip::Uri& address, std::string_view userAgent);
    void removeRegistration(const sip::Uri& address);
    void removeRegistrations(const std::vector<sip::Uri>& addresses);
    /// The user agent of a registered address ("Unknown" when it sent none); empty when
    /// the address (taken as it is, port included) is not registered.
    [[nodiscard]] std::string getNumberState(const sip::Uri& address) const;
    /// Registered addresses whose host is the domain (any case); all of them for "".
    [[nodiscard]] std::size_t countOnlineExtensions(const std::string& domain) const;

    // Calls in progress.
    void addCallSession(const std::string& caller, const std::string& callee, std::uint64_t sessionId,
                        std::int64_t startTime);
    void setCallAnswered(std::uint64_t sessionId, std::int64_t answerTime);
    void updateCallDirection(const std::string& tenantDomain, std::uint64_t sessionId, const sip::Uri& callee);
    void removeCallSession(std::uint64_t sessionId);
    /// Calls involving the domain; all calls for "".
    [[nodiscard]] std::int32_t getTenantCallCount(const std::string& domain) const;
    /// Calls involving the address (user and host) of the URI.
    [[nodiscard]] std::int32_t getProviderCallCount(const sip::Uri& address) const;
    /// The matches first..last (counted from 1) of the calls touching the domain, with
    /// their durations at now; total is every match. An empty domain changes nothing.
    void listCallSessions(const std::string& domain, std::vector<CallSessionRecord>& page, std::int32_t first,
                          std::int32_t last, std::int32_t& total) const;
    /// The clock listCallSessions computes durations with (seconds since 1970 UTC).
    void setNowSource(std::int64_t (*now)()) { mNow = now; }

    /// The keys a URI counts under (exposed for tests).
    [[nodiscard]] static std::string domainKey(const sip::Uri& uri) { return uri.host; }
    [[nodiscard]] static std::string addressKey(const sip::Uri& uri);
    [[nodiscard]] static std::string registrationKey(const sip::Uri& uri);

private:
    void countLocked(const CallSessionRecord& session, int delta);

    mutable std::recursive_mutex mTrunkServerMutex;
    std::unordered_map<std::string, sip::Tuple> mTrunkRegistrations;
    std::unordered_map<std::string, MediaServerState> mMediaServers;

    mutable std::recursive_mutex mRegistrationMutex;
    std::unordered_map<std::string, std::string> mRegistrations;

    mutable std::recursive_mutex mSessionMutex;
    std::list<CallSessionRecord> mSessions;   // in the order they began (the listing's)
    std::unordered_map<std::uint64_t, std::list<CallSessionRecord>::iterator> mSessionIndex;   // by session id
    std::unordered_map<std::string, std::int32_t> mDomainCallCounts;
    std::unordered_map<std::string, std::int32_t> mAddressCallCounts;
    std::int64_t (*mNow)() = nullptr;
};

} // namespace VantPBX
