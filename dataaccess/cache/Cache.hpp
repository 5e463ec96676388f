#pragma once

#include "common/redis/Connection.hpp"
#include "common/redis/SinglyPool.hpp"
#include "dataaccess/records/Records.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Vantrel {

class HashFields;

/// Result codes of the Redis record store. 301 covers an absent record as
/// well as a Redis failure: callers treat any non-zero answer as a miss.
enum class [[nodiscard]] CacheCode : int { Ok = 0, CacheError = 301 };

[[nodiscard]] constexpr std::string_view toString(CacheCode code)
{
    return code == CacheCode::Ok ? "Ok" : "CacheError";
}

/// The list row of a tenant.
[[nodiscard]] TenantSummary tenantSummaryOf(const TenantInfo& tenant);

/// The Redis mirror of the configuration records. Records are hashes with
/// numbered fields; per-tenant keys start with the tenant key prefix (the
/// decimal hash of the tenant name and "@"). Every operation takes a
/// connection from the pool, runs its commands, gives the connection back
/// and answers 0 or 301; an exception of the client is written to standard
/// error (its text is empty) and answers 301.
/// Thread: any thread; the store has no lock of its own, only the pool's.
class Cache {
public:
    static constexpr int kOk = static_cast<int>(CacheCode::Ok);
    static constexpr int kError = static_cast<int>(CacheCode::CacheError);

    Cache() = default;
    virtual ~Cache();
    Cache(const Cache&) = delete;
    Cache& operator=(const Cache&) = delete;

    /// Keeps a copy of the settings and makes the pool for their host
    /// (port 6379). Opens no connection; answers 0.
    int init(const DBSettings& settings);
    /// Same, with every connection detail given (port, password, database,
    /// time limits); used where Redis does not sit at the default place.
    int init(const DBSettings& settings, const rediscpp::Endpoint& endpoint);
    /// Drops the pool; idle connections close when its last holder lets go.
    int close();

    [[nodiscard]] static std::uint32_t tenantHash(std::string_view name);
    [[nodiscard]] static std::string tenantKeyPrefix(std::string_view tenantName);

    /// One SCAN step: appends the keys of this batch and moves the cursor.
    int scanKeys(const std::string& pattern, std::uint64_t& cursor, std::vector<std::string>& keys);

    // Conference servers, media servers, SIP transports.
    int setConfServer(const ConfServerRecord& record);
    int getConfServer(const std::string& name, ConfServerRecord& out);
    int removeConfServer(const std::string& name);
    int setMediaServer(const MediaServerRecord& record);
    int getMediaServerSummary(const std::string& name, MediaServerSummary& out);
    int getMediaServer(const std::string& name, MediaServerRecord& out);
    int removeMediaServer(const std::string& name);
    int getTransport(const std::string& protocol, std::uint32_t port, TransportKey& out);
    int getTransportInfo(const std::string& protocol, std::uint32_t port, TransportInfo& out);
    int removeTransport(const std::string& protocol, std::uint32_t port);

    // Tenants and the domain index. A tenant is one hash in the shared records'
    // cache form (common/records/TenantCache); a read answers a miss unless every
    // member is there and readable.
    int setTenant(const TenantInfo& tenant);
    int getTenantSummary(const std::string& name, TenantSummary& out);
    int getTenant(const std::string& name, TenantInfo& out);
    int getTenantByDomain(const std::string& domain, TenantInfo& out);
    int removeTenant(const std::string& name);
    /// Deletes every cached key of the tenant and its domain-index entries.
    int purgeTenant(const std::string& name);

    // Extensions, greetings, extension groups, ring groups and member sets.
    int setExtension(const std::string& tenant, const ExtensionRecord& record);
    int getExtensionSummary(const std::string& tenant, const std::string& number, ExtensionSummary& out);
    /// The list rows of many extensions in one round trip: out[i] is the row of
    /// numbers[i], or empty when that extension is not (wholly) cached.
    int getExtensionSummaries(const std::string& tenant, const std::vector<std::string>& numbers,
                              std::vector<std::optional<ExtensionSummary>>& out);
    /// The tenant's counters and the list rows of `numbers` in one round trip (a pipeline of
    /// getPrivateUsage's and getExtensionSummaries' reads). `usageResult` is getPrivateUsage's
    /// result, `usage` set only when it is kOk; the result and `out` are getExtensionSummaries'.
    int getUsageAndExtensionSummaries(const std::string& tenant, const std::vector<std::string>& numbers,
                                      PrivateUsage& usage, int& usageResult,
                                      std::vector<std::optional<ExtensionSummary>>& out);
    int getExtension(const std::string& tenant, const std::string& number, ExtensionRecord& out);
    /// Appends the active greeting first, then the others.
    int getExtensionGreetings(const std::string& tenant, const std::string& number, std::vector<GreetingEntry>& out);
    int removeExtension(const std::string& tenant, const std::string& number);
    int setExtensionGroup(const std::string& tenant, const ExtensionGroupRecord& record);
    int getExtensionGroupSummary(const std::string& tenant, const std::string& id, ExtensionGroupSummary& out);
    int getExtensionGroup(const std::string& tenant, const std::string& id, ExtensionGroupRecord& out);
    int removeExtensionGroup(const std::string& tenant, const std::string& id);
    int addExtensionGroupMembers(const std::string& tenant, const std::string& id, const std::vector<std::string>& numbers);
    int getExtensionGroupMembers(const std::string& tenant, const std::string& id, std::vector<std::string>& out);
    int removeExtensionGroupMembers(const std::string& tenant, const std::string& id);
    /// The groups each extension of a tenant belongs to (what the database lists for it),
    /// one field per extension in one hash of the tenant. Removing any group or any group's
    /// member set drops that whole hash too: membership changes are rare, and no write has
    /// to know which extensions a change touched.
    int setExtensionGroupsOf(const std::string& tenant, const std::string& number,
                             const std::vector<ExtensionGroupSummary>& groups);
    int getExtensionGroupsOf(const std::string& tenant, const std::string& number,
                             std::vector<ExtensionGroupSummary>& out);
    int removeExtensionGroupsOf(const std::string& tenant, const std::string& number);
    int setRingGroup(const std::string& tenant, const RingGroupRecord& record);
    int getRingGroupSummary(const std::string& tenant, const std::string& number, RingGroupSummary& out);
    int getRingGroup(const std::string& tenant, const std::string& number, RingGroupRecord& out);
    int removeRingGroup(const std::string& tenant, const std::string& number);
    int addRingGroupMembers(const std::string& tenant, const std::string& number, const std::vector<std::string>& numbers);
    int getRingGroupMembers(const std::string& tenant, const std::string& number, std::vector<std::string>& out);
    int removeRingGroupMembers(const std::string& tenant, const std::string& number);

    // Call queues (their agents are the ring-group member set under the queue's number).
    int setCallQueue(const std::string& tenant, const CallQueueRecord& record);
    int getCallQueueSummary(const std::string& tenant, const std::string& number, CallQueueSummary& out);
    int getCallQueue(const std::string& tenant, const std::string& number, CallQueueRecord& out);
    int removeCallQueue(const std::string& tenant, const std::string& number);

    // Inbound and outbound rules.
    int setInboundRule(const std::string& tenant, const InboundRuleRecord& record);
    int getInboundRuleSummary(const std::string& tenant, const std::string& name, InboundRuleSummary& out);
    int getInboundRule(const std::string& tenant, const std::string& name, InboundRuleRecord& out);
    int removeInboundRule(const std::string& tenant, const std::string& name);
    int setOutboundRule(const std::string& tenant, const OutboundRuleRecord& record);
    int getOutboundRuleSummary(const std::string& tenant, const std::string& name, OutboundRuleSummary& out);
    int getOutboundRule(const std::string& tenant, const std::string& name, OutboundRuleRecord& out);
    int removeOutboundRule(const std::string& tenant, const std::string& name);
    /// Every cached inbound and outbound rule of the tenant: they name trunks and extension
    /// groups, and a removed one leaves the rules that named it stale. A failed key walk
    /// removes nothing and is an error.
    int removeAllRules(const std::string& tenant);

    // Change marks of the trunk rules: one hash with a field per tenant and one for any
    // tenant, each a random token written anew with every change of the tenant's inbound
    // or outbound rules. Readers that keep the rules in memory compare tokens.
    static constexpr const char* kAnyTenantRules = "*";
    int markTrunkRulesChanged(const std::string& tenant);
    /// The token of the last change of any tenant's rules. When there is none (a fresh or
    /// flushed cache) one is written first, so that the next change is always told apart.
    int getTrunkRulesMark(std::string& out);
    /// Every tenant's token, and kAnyTenantRules's.
    int getTrunkRulesMarks(std::map<std::string, std::string>& out);

    // The change count of a scope (a tenant's name, or a name of its own for a record of no
    // tenant),
    // raised by every committed change that drops cached records. A read that fills the
    // cache from the database reads it before and after its store; when it moved, the change
    // may have committed after the read and been dropped before the store, so the reader
    // drops what it stored. An empty count: none since the cache was made or flushed.
    int countChange(const std::string& scope);
    int getChangeCount(const std::string& scope, std::string& out);

    // Trunk providers.
    int setProvider(const std::string& tenant, const ProviderRecord& record);
    int getProviderSummary(const std::string& tenant, const std::string& id, ProviderSummary& out);
    int getProvider(const std::string& tenant, const std::string& id, ProviderRecord& out);
    int removeProvider(const std::string& tenant, const std::string& id);

    // Conference rooms and virtual receptionists.
    int setConfRoom(const std::string& tenant, const ConferenceRoomInfo& record);
    int getConfRoomSummary(const std::string& tenant, const std::string& number, ConferenceRoomSummary& out);
    int getConfRoom(const std::string& tenant, const std::string& number, ConferenceRoomInfo& out);
    int removeConfRoom(const std::string& tenant, const std::string& number);
    int setIvr(const std::string& tenant, const IvrRecord& record);
    int getIvrSummary(const std::string& tenant, const std::string& number, IvrSummary& out);
    int getIvr(const std::string& tenant, const std::string& number, IvrRecord& out);
    int removeIvr(const std::string& tenant, const std::string& number);

    // Billing rates and blacklisted numbers.
    int setTariff(const std::string& tenant, const TariffRecord& record);
    int getTariffSummary(const std::string& tenant, const std::string& prefix, TariffRecord& out);
    int getTariff(const std::string& tenant, const std::string& prefix, TariffRecord& out);
    int removeTariff(const std::string& tenant, const std::string& prefix);
    int removeAllTariffs(const std::string& tenant);
    int setBlacklist(const std::string& tenant, const BlacklistRecord& record);
    int getBlacklist(const std::string& tenant, const std::string& number, BlacklistRecord& out);
    int removeBlacklist(const std::string& tenant, const std::string& number);

    // Call records and call report definitions.
    int setCdr(const std::string& tenant, const CdrDetailRecord& record);
    int getCdr(const std::string& tenant, const std::string& callId, CdrDetailRecord& out);
    int getCdrSummary(const std::string& tenant, const std::string& callId, CdrDetailRecord& out);
    int setCallReport(const std::string& tenant, const CallReportRecord& record);
    int getCallReportSummary(const std::string& tenant, const std::string& id, CallReportSummary& out);
    int getCallReport(const std::string& tenant, const std::string& id, CallReportRecord& out);
    int removeCallReport(const std::string& tenant, const std::string& id);

    // Whole list pages of a tenant, one hash per kind with a field per page, each value
    // tagged with the kind's stamp (a random token) at the time its rows were read. A
    // page is good only while its tag is the current stamp: every write that can change
    // the pages' rows sets a new stamp (and drops the hash), so that a page filled from a
    // read that began before the write is never served after it.
    enum class ListPages { CallLogs, Extensions };
    /// The page's body when it is cached under the current stamp (kOk); otherwise 301 and
    /// `stamp` the current stamp (made when there is none), to be given to setListPage
    /// after the rows have been read. Both in one round trip when a stamp exists.
    int getListPage(const std::string& tenant, ListPages kind, const std::string& page, std::string& body,
                    std::string& stamp);
    /// Stores the body under the stamp getListPage gave before the rows were read.
    int setListPage(const std::string& tenant, ListPages kind, const std::string& page, const std::string& stamp,
                    const std::string& body);
    /// A new stamp, then every page of the kind dropped; after the write is stored.
    int dropListPages(const std::string& tenant, ListPages kind);

    // Usage counters. Increments never take a counter below zero.
    int setPublicUsage(const PublicUsage& usage);
    int getPublicUsage(PublicUsage& out);
    /// 301 when the counter does not exist yet (the caller rebuilds the hash).
    int incrPublicUsage(std::uint32_t counter, std::int32_t delta);
    int setPrivateUsage(const std::string& tenant, const PrivateUsage& usage);
    int getPrivateUsage(const std::string& tenant, PrivateUsage& out);
    int incrPrivateUsage(const std::string& tenant, std::uint32_t counter, std::int32_t delta);
    /// Sets the billing-rate counter of the tenant to 0.
    int setPrivateUsageField(const std::string& tenant);

    // Counted changes. A write of rows that a set of counters counts is marked from before
    // its database write until its counter is adjusted, and a fill of the counters from the
    // database is stored only while no change is marked and none ended since the fill took
    // its stamp (before its database read). So a fill never holds a change that is then
    // added again, nor misses one whose adjustment found no hash. `scope` is the tenant's
    // name, or empty for the system-wide counters.
    /// Marks a change; `token` names it to endUsageChange.
    int beginUsageChange(const std::string& scope, std::string& token);
    /// Ends the change: adds the delta to the counter (never below zero) when the hash is
    /// whole and the mark was still held (an empty token: a change never marked), else drops
    /// the hash. `held` is false when the hash does not hold the change: the caller fills it.
    int endUsageChange(const std::string& scope, const std::string& token, std::uint32_t counter,
                       std::int32_t delta, bool& held);
    /// The stamp a fill takes before its database read.
    int getUsageStamp(const std::string& scope, std::string& stamp);
    /// Stores counters read after getUsageStamp gave `stamp`, in place of the hash, unless a
    /// change was marked or ended since; `stored` says whether they were.
    int fillPublicUsage(const PublicUsage& usage, const std::string& stamp, bool& stored);
    int fillPrivateUsage(const std::string& tenant, const PrivateUsage& usage, const std::string& stamp,
                         bool& stored);

    // PBX records: credentials of a number, ACL entries, registration bindings.
    /// What each record of getCallRecords came to: kOk when it was wholly cached.
    struct CallRecordCodes {
        int extension = kError;
        int callerCredentials = kError;
        int usage = kError;
    };
    /// What routing a call reads first, in one round trip (a pipeline of HMGETs): the
    /// callee's extension record, the caller's credentials (not read when `caller` is
    /// empty) and the tenant's usage counters. A record not wholly cached, or all of them
    /// when Redis cannot be read, is left as it was.
    CallRecordCodes getCallRecords(const std::string& tenant, const std::string& callee, const std::string& caller,
                                   ExtensionRecord& extension, ExtensionAuthRecord& callerCredentials,
                                   PrivateUsage& usage);
    int setExtensionAuth(const std::string& tenant, const std::string& number, const ExtensionAuthRecord& record);
    int getExtensionAuth(const std::string& tenant, const std::string& number, ExtensionAuthRecord& out);
    /// The credentials of many (tenant, number) pairs in one round trip (a pipeline of
    /// HMGETs): out[i] is the record of numbers[i], or empty when it is not (wholly) cached.
    /// 301 when Redis cannot be read; `out` is then left as it was.
    int getExtensionAuths(const std::vector<std::pair<std::string, std::string>>& numbers,
                          std::vector<std::optional<ExtensionAuthRecord>>& out);
    /// Deletes "acl:" + the name; 0 also when there was no key.
    int removeAcl(const std::string& addrOrPeerName);
    /// HMSET of the eleven fields, then EXPIREAT at `expires` (an expiry in the past deletes
    /// the key at once); 0 only when both succeeded. An expiry Redis cannot take writes nothing.
    int setRegInfo(const RegInfo& record);
    /// Writes every binding in one round trip; kOk only when all were written.
    int setRegInfos(const std::vector<RegInfo>& records);
    int updateRegInfo(const std::string& aor, const std::string& contact, const RegInfo& record);
    /// The binding of the two texts; `aor` comes from the argument, not from the hash.
    int getRegInfo(const std::string& aor, const std::string& contact, RegInfo& out);
    int getRegInfoByKey(const std::string& key, RegInfo& out);
    /// Every binding the key walk finds and that can still be read; 301 when the walk
    /// does not reach its end.
    int listRegInfo(std::vector<RegInfo>& out);
    [[nodiscard]] static std::string regInfoKey(const std::string& aor, const std::string& contact);

protected:
    /// Makes the pool; a seam for tests and for other ways of reaching Redis.
    virtual std::shared_ptr<rediscpp::SinglyPool> makePool(const rediscpp::Endpoint& endpoint);

private:
    /// The body of one operation, borrowed for the call: a reference to the
    /// caller's lambda, so that running it copies and allocates nothing.
    class Body {
    public:
        template <class F>
            requires(!std::is_same_v<std::remove_cvref_t<F>, Body>)
        Body(F&& body) // NOLINT: converts every operation's lambda
            : mBody(std::addressof(body)), mCall([](const void* b, rediscpp::Connection& connection) {
                  return static_cast<bool>((*static_cast<const std::remove_reference_t<F>*>(b))(connection));
              })
        {
        }
        bool operator()(rediscpp::Connection& connection) const { return mCall(mBody, connection); }

    private:
        const void* mBody;
        bool (*mCall)(const void*, rediscpp::Connection&);
    };

    /// The operation frame: connection from the pool, body, connection back.
    int run(Body body);
    int writeHash(const std::string& key, const HashFields& fields);
    /// HMGET of the bound fields; assigns only when every field is present.
    int readHash(const std::string& key, const HashFields& fields);
    /// The command of readHash, and its reply taken (false unless every field is present).
    static rediscpp::Command hashRead(const std::string& key, const HashFields& fields);
    static bool takeHash(const rediscpp::Reply& reply, const HashFields& fields);
    /// The commands of readHashes, one HMGET per key appended; their replies taken from
    /// replies[first] on (false, and `each` not called, unless each is a row of every name).
    static void appendHashReads(std::vector<rediscpp::Command>& commands, const std::vector<std::string>& keys,
                                const HashFields& names);
    static bool takeHashes(const std::vector<rediscpp::Reply>& replies, std::size_t first, std::size_t keys,
                           const HashFields& names,
                           const std::function<void(std::size_t, const rediscpp::Reply&)>& each);
    /// HMGET of the same field names on every key in one round trip; `each(i, row)`
    /// gets key i's reply, whose elements are nil for absent fields.
    int readHashes(const std::vector<std::string>& keys, const HashFields& names,
                   const std::function<void(std::size_t, const rediscpp::Reply&)>& each);
    int removeKeys(const std::vector<std::string>& keys);
    int addMembers(const std::string& key, const std::vector<std::string>& numbers);
    int getMembers(const std::string& key, std::vector<std::string>& out);
    int incrementCounter(const std::string& key, std::uint32_t counter, std::int32_t delta, bool mustExist);
    /// GET of a count kept as a string; empty when the key is absent (nothing counted yet).
    int readCount(const std::string& key, std::string& out);
    int fillUsage(const std::string& scope, const HashFields& fields, const std::string& stamp, bool& stored);
    /// MULTI, one DEL per key, the extra commands, EXEC, on one connection.
    int writeRegInfo(const std::string& key, const RegInfo& record);
    int deleteAtomically(const std::vector<std::string>& keys, const std::vector<rediscpp::Command>& extra);

    template <class R, class Bind>
    int readRecord(const std::string& key, R& out, Bind bind);
    /// A read whose identifying member comes from the caller, not from Redis.
    template <class R, class Id>
    int readKeyed(const std::string& key, R& out, Id R::*member, const Id& id, void (*bind)(HashFields&, R&));
    template <class R>
    int writeRecord(const std::string& key, const R& record, void (*bind)(HashFields&, const R&));

    DBSettings mSettings;
    std::shared_ptr<rediscpp::SinglyPool> mPool;
};

} // namespace Vantrel
