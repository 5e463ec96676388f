#pragma once

#include "common/records/PbxSettings.hpp"
#include "common/redis/Connection.hpp"
#include "dataaccess/cache/Cache.hpp"
#include "dataaccess/dao/DaoResult.hpp"
#include "dataaccess/dao/PageCodec.hpp"
#include "dataaccess/dao/SettingMap.hpp"
#include "dataaccess/persistence/Persistence.hpp"
#include "dataaccess/records/Records.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Vantrel {

/// The process-wide data-access object. Reads ask the Redis record store first and, on any
/// miss or cache failure, PostgreSQL, then put the record into the cache. A change or
/// deletion drops the cached record, writes the database and drops the record once more
/// after the commit, so that a read which missed the cache during the change cannot leave
/// the old record behind. Creations write the database and then adjust the usage counters,
/// which live in Redis and are rebuilt from the database when they are missing; each such
/// write is a counted change (UsageChange), so that a rebuild it crosses is not kept.
/// Codes: 0, 100 (not initialised, a setting missing), 101 (a database step failed, or the
/// cache entry could not be dropped before a change), 201 and 301 (usage counters), 203 (the
/// reads that tell a missing object apart from a failure: getExtension).
/// Owns its Persistence (with the connection pool) and its Cache (with the Redis pool).
/// Thread: any thread once `init` has succeeded; `init` and `close` run on the start and stop
/// paths before and after other threads use the object. No lock of its own.
class DAO {
public:
    /// The object of this process, created on first use and destroyed at exit.
    [[nodiscard]] static DAO& instance();

    DAO();
    ~DAO();
    DAO(const DAO&) = delete;
    DAO& operator=(const DAO&) = delete;

    /// Opens the PostgreSQL pool and the Redis pool (port 6379 of the settings' host).
    /// 0, or 100 with the object left uninitialised (a later call tries again).
    DaoResult init(const DBSettings& settings);
    /// Same, with Redis reached as the endpoint says (port, database, time limits).
    DaoResult init(const DBSettings& settings, const rediscpp::Endpoint& redis);
    /// Closes every pooled connection and the Redis pool; nothing when not initialised. 0.
    DaoResult close();
    [[nodiscard]] bool initialised() const { return mInitialised; }
    [[nodiscard]] const DBSettings& settings() const { return mSettings; }

    static DaoResult initInstance(DAO* holder, const DBSettings& settings);
    static DaoResult closeInstance(DAO* holder);
    /// Closes the object and frees it.
    static void destroy(std::unique_ptr<DAO>& holder);

    // Usage counters (public: 1 tenants, 2 conference servers, 3 media servers, 4 transports,
    // 5 ACL entries; private: the numbers of PrivateUsage::counter).
    DaoResult getPublicUsage(PublicUsage& out);
    DaoResult adjustPublicUsage(std::uint32_t counter, std::int32_t delta);
    DaoResult getPrivateUsage(const std::string& tenant, PrivateUsage& out);
    DaoResult adjustPrivateUsage(const std::string& tenant, std::uint32_t counter, std::int32_t delta);
    /// A counted change (see Cache's counted changes; UsageChange makes both calls): marked
    /// before its database write, ended with its counter's adjustment after it. `scope` is
    /// the tenant's name, or empty for the system-wide counters. A change that could not be
    /// marked still gets a token, whose end drops the counters instead of adding to them.
    DaoResult beginUsageChange(const std::string& scope, std::string& token);
    /// adjustPublicUsage's or adjustPrivateUsage's codes; counter 0 with delta 0 only ends it.
    DaoResult endUsageChange(const std::string& scope, const std::string& token, std::uint32_t counter,
                             std::int32_t delta);

    // Conference servers, media servers, settings, transports.
    DaoResult createConfServer(const ConfServerRecord& rec);
    DaoResult listConfServers(std::uint32_t page, std::uint32_t size, int& sort, std::uint32_t& pageCount,
                              std::vector<ConfServerRecord>& out);
    DaoResult getConfServer(const std::string& name, ConfServerRecord& out);
    DaoResult getConfServerRoomCount(const std::string& name, std::uint32_t& count);
    DaoResult updateConfServer(const std::string& name, const ConfServerRecord& rec);
    DaoResult createMediaServer(const MediaServerRecord& rec);
    DaoResult listMediaServers(std::uint32_t page, std::uint32_t size, int& sort, std::uint32_t& pageCount,
                               std::vector<MediaServerSummary>& out);
    DaoResult getMediaServer(const std::string& name, MediaServerRecord& out);
    // Reads and writes of the PBX.
    /// Every stored transport up to 1000, in protocol order; a key readable from neither the
    /// cache nor the database is left out. The database reads do not fill the cache.
    DaoResult listTransportInfos(std::vector<TransportInfo>& out);
    DaoResult getTransportInfo(const std::string& protocol, std::uint32_t port, TransportInfo& out);
    DaoResult updateTransportInfo(const std::string& protocol, std::uint32_t port, const TransportInfo& rec);
    /// Cache entry, then row; then "acl_num" lowered by one, whether or not a row matched.
    DaoResult deleteAcl(const std::string& addrOrPeerName);
    DaoResult getTariff(const std::string& tenant, const std::string& prefix, TariffRecord& out);
    /// The hourly answered and failed calls of a tenant (the statistics request and answer
    /// as JSON text), straight from the database.
    DaoResult statisticDurationCall(const std::string& request, std::string& answer);
    /// The number of stored tenants, straight from the database.
    DaoResult countTenants(std::uint32_t& count);
    /// Reads every key in table order into out: 0, 101 (rows unreadable, out unchanged) or
    /// 100 (a key without a row stops the read). A numeric key whose text is no number keeps
    /// the value out had, and its name is appended to notNumbers when given.
    DaoResult getSystemSettings(PbxSettings& out, std::vector<std::string>* notNumbers = nullptr);
    DaoResult updateSystemSettings(const PbxSettings& settings);
    DaoResult updatePbxIp(const std::string& address, bool ipv6);
    DaoResult updatePbxMode(const std::string& mode);
    /// The PBX's two addresses and its mode in one transaction: all three or none.
    DaoResult updatePbxModeIp(const std::string& ipv4, const std::string& ipv6, const std::string& mode);
    DaoResult createTransport(const TransportInfo& rec);
    DaoResult listTransports(std::uint32_t page, std::uint32_t size, int& sort, std::uint32_t& pageCount,
                             std::vector<TransportKey>& out);
    DaoResult deleteTransport(const std::string& protocol, std::uint32_t port);

    // Checked changes of the system resources and whole lists.
    /// Drops the tenant's cached record and stores its new domain; `duplicate` is set when
    /// another tenant holds the domain (101 then, like every other failure).
    DaoResult updateTenantDomain(const std::string& tenant, const std::string& domain, bool& duplicate);
    /// Removes the transport stored under exactly this protocol text and port; the count goes
    /// down only when a row went (`removed`).
    DaoResult deleteTransportChecked(const std::string& protocol, std::uint32_t port, bool& removed);
    /// Every stored transport, page after page, in protocol order.
    DaoResult listAllTransports(std::vector<TransportKey>& out);
    /// Every stored media relay and conference server, page after page, by name.
    DaoResult listAllMediaServers(std::vector<MediaServerSummary>& out);
    DaoResult listAllConfServers(std::vector<ConfServerRecord>& out);
    /// Every stored tenant, page after page, by name.
    DaoResult listAllTenants(std::vector<TenantSummary>& out);
    /// Every stored tenant's name, page after page, in name order, without reading the
    /// records: a tenant whose record cannot be read (listAllTenants leaves it out) is named
    /// too, so that the caller can say which one it could not serve.
    DaoResult listAllTenantNames(std::vector<std::string>& out);
    /// Writes the whole record of a stored relay (its cached copy dropped around the write).
    DaoResult updateMediaServer(const std::string& name, const MediaServerRecord& rec);
    /// Removes a relay; the relay count goes down only when a row went (`removed`).
    DaoResult deleteMediaServerChecked(const std::string& name, bool& removed);
    /// Removes a conference server; counter 2 goes down only when a row went (`removed`).
    DaoResult deleteConfServerChecked(const std::string& name, bool& removed);
    /// True when the database answers a trivial query within `limit`.
    [[nodiscard]] bool probeDatabase(std::chrono::milliseconds limit);

    // Tenants.
    DaoResult createTenant(const TenantInfo& rec);
    DaoResult listTenants(std::uint32_t page, std::uint32_t size, int& sort, std::uint32_t& pageCount,
                          std::vector<TenantSummary>& out);
    DaoResult getTenant(const std::string& tenant, TenantInfo& out);
    DaoResult getTenantByDomain(const std::string& domain, TenantInfo& out);
    /// getPrivateUsage with every failure reported as 101.
    DaoResult getPrivateUsageChecked(const std::string& tenant, PrivateUsage& out);
    DaoResult updateTenant(const std::string& tenant, const TenantInfo& rec);
    DaoResult updateTenantVoiceMailNumber(const std::string& tenant, const std::string& number);
    /// Writes the whole voicemail part (enabled, number, password, minimum length,
    /// retention, quota) in one transaction; a changed number moves in the number
    /// directory with it. The old part is read from the stored tenant (cache, else
    /// database); 101 when that read, the cache drop or the transaction fails.
    DaoResult updateTenantVoiceMailNumber(const std::string& tenant, const TenantVoicemailSettings& next);
    /// The music-on-hold part; a changed number moves in the number directory, as above.
    DaoResult updateTenantMoh(const std::string& tenant, const TenantMohSettings& moh);
    /// Removes a tenant: every cached key of the tenant and its domain entry, then the
    /// database's removal of the tenant and everything it owns, then the cached keys once
    /// more (a read during the removal may have stored the record again); the system-wide
    /// tenant counter goes down by one when the tenant was there (its result not looked
    /// at). 101 when the first purge fails (nothing removed) or the database removal fails.
    DaoResult destroyTenant(const std::string& tenant);

    // Extensions, greetings and extension groups.
    DaoResult createExtension(const std::string& tenant, const ExtensionRecord& rec);
    /// One entry per number of the page; an entry whose record cannot be read stays empty.
    /// Every existing page is kept whole in the cache until the tenant's extensions change.
    DaoResult listExtensions(const std::string& tenant, std::uint32_t page, std::uint32_t size, int& sort,
                             std::uint32_t& pageCount, std::vector<ExtensionSummary>& out);
    /// NotFound when the database holds no complete extension of that number, ReadFailed when
    /// a step failed: only the first says that the tenant has no such extension.
    DaoResult getExtension(const std::string& tenant, const std::string& number, ExtensionRecord& out);
    DaoResult listExtensionGroupsOfExtension(const std::string& tenant, const std::string& number,
                                             std::vector<ExtensionGroupSummary>& out);
    DaoResult updateExtension(const std::string& tenant, const std::string& number, const ExtensionRecord& rec);
    /// ReadFailed, with no counter lowered, when the tenant has no such number.
    DaoResult deleteExtension(const std::string& tenant, const std::string& number);
    DaoResult createGreeting(const std::string& tenant, const std::string& number, const std::string& name);
    /// The current greeting first (flag set), then the others in stored order.
    DaoResult getExtensionGreetings(const std::string& tenant, const std::string& number,
                                    std::vector<GreetingEntry>& out);
    DaoResult updateGreeting(const std::string& tenant, const std::string& number, const std::string& name);
    DaoResult deleteGreeting(const std::string& tenant, const std::string& number, const std::string& name);
    DaoResult listExtensionGroups(const std::string& tenant, std::uint32_t page, std::uint32_t size, int& sort,
                                  std::uint32_t& pageCount, std::vector<ExtensionGroupSummary>& out);
    DaoResult updateExtensionGroup(const std::string& tenant, const std::string& id,
                                   const ExtensionGroupRecord& rec);
    /// Members left without a group go back to the default group.
    /// ReadFailed, with no counter lowered, when the tenant has no such group.
    DaoResult deleteExtensionGroup(const std::string& tenant, const std::string& id);
    DaoResult addExtensionGroupMembers(const std::string& tenant, const std::string& id,
                                       const std::vector<std::string>& numbers);
    DaoResult setExtensionGroupMembers(const std::string& tenant, const std::string& id,
                                       const std::vector<std::string>& numbers);
    /// The group row, then extension-group counter 2 up by one (its result ignored): 0 or 101.
    DaoResult createExtensionGroup(const std::string& tenant, const ExtensionGroupRecord& rec);
    /// Read-through of a group's members (an empty cached set counts as a miss), in number
    /// order when read from the database: 0 or 101.
    DaoResult getExtensionGroupMembers(const std::string& tenant, const std::string& id,
                                       std::vector<std::string>& out);
    /// One page of the tenant's numbers other than extensions, by kind (sort must be 0).
    DaoResult listSystemExtensionNumbers(const std::string& tenant, std::uint32_t page, std::uint32_t size,
                                         int& sort, std::vector<SystemNumberEntry>& out);

    // Voice messages of the voicemail server (database only: they are not cached). The
    // Persistence methods of the same names, 101 when they fail.
    DaoResult createMail(const std::string& tenant, const MailRecord& rec);
    DaoResult listMail(const std::string& tenant, const std::string& receiver, std::vector<MailRecord>& out);
    DaoResult listExpiredMail(const std::string& tenant, std::uint64_t cutOff, std::vector<MailRecord>& out);
    DaoResult updateMailState(const std::string& uniqueId);
    DaoResult deleteMail(const std::string& uniqueId);

    // Contact books (database only): 0, or 101 when the step failed or found nothing to change.
    DaoResult createContact(const ContactBook& book, const ContactRecord& rec);
    DaoResult updateContact(const ContactBook& book, const ContactRecord& rec, bool keepGroup);
    DaoResult deleteContact(const ContactBook& book, const std::string& id);
    DaoResult listContacts(const ContactBook& book, std::vector<ContactRecord>& out);
    DaoResult createContactGroup(const ContactBook& book, const ContactGroupRecord& rec);
    DaoResult updateContactGroup(const ContactBook& book, const std::string& id, const std::string& name);
    DaoResult deleteContactGroup(const ContactBook& book, const std::string& id);
    DaoResult listContactGroups(const ContactBook& book, std::vector<ContactGroupRecord>& out);

    // Ring groups, call queues, routing rules and providers.
    DaoResult createRingGroup(const std::string& tenant, const RingGroupRecord& rec);
    /// The group with its members, all stored or none: a refused member leaves no group behind.
    DaoResult createRingGroup(const std::string& tenant, const RingGroupRecord& rec,
                              const std::vector<std::string>& members);
    DaoResult listRingGroups(const std::string& tenant, std::uint32_t page, std::uint32_t size, int& sort,
                             std::uint32_t& pageCount, std::vector<RingGroupSummary>& out);
    DaoResult updateRingGroup(const std::string& tenant, const std::string& number, const RingGroupRecord& rec);
    DaoResult addRingGroupMembers(const std::string& tenant, const std::string& number,
                                  const std::vector<std::string>& numbers);
    DaoResult setRingGroupMembers(const std::string& tenant, const std::string& number,
                                  const std::vector<std::string>& numbers);
    DaoResult createCallQueue(const std::string& tenant, const CallQueueRecord& rec);
    /// The queue with its agents, all stored or none: a refused agent leaves no queue behind.
    DaoResult createCallQueue(const std::string& tenant, const CallQueueRecord& rec,
                              const std::vector<std::string>& members);
    DaoResult listCallQueues(const std::string& tenant, std::uint32_t page, std::uint32_t size, int& sort,
                             std::uint32_t& pageCount, std::vector<CallQueueSummary>& out);
    DaoResult updateCallQueue(const std::string& tenant, const std::string& number, const CallQueueRecord& rec);
    DaoResult addCallQueueMembers(const std::string& tenant, const std::string& number,
                                  const std::vector<std::string>& numbers);
    DaoResult getCallQueueMembers(const std::string& tenant, const std::string& number,
                                  std::vector<std::string>& out);
    DaoResult setCallQueueMembers(const std::string& tenant, const std::string& number,
                                  const std::vector<std::string>& numbers);
    DaoResult createInboundRule(const std::string& tenant, const InboundRuleRecord& rec);
    DaoResult listInboundRules(const std::string& tenant, std::uint32_t page, std::uint32_t size, int& sort,
                               std::uint32_t& pageCount, std::vector<InboundRuleSummary>& out);
    DaoResult updateInboundRule(const std::string& tenant, const std::string& name, const InboundRuleRecord& rec);
    DaoResult listOutboundRules(const std::string& tenant, std::uint32_t page, std::uint32_t size, int& sort,
                                std::uint32_t& pageCount, std::vector<OutboundRuleSummary>& out);
    DaoResult updateOutboundRule(const std::string& tenant, const std::string& name,
                                 const OutboundRuleRecord& rec);
    DaoResult createProvider(const std::string& tenant, const ProviderRecord& rec);
    DaoResult listProviders(const std::string& tenant, std::uint32_t page, std::uint32_t size, int& sort,
                            std::uint32_t& pageCount, std::vector<ProviderSummary>& out);
    /// A trunk of that tenant only (another tenant's id reads as missing): 0 or 101.
    DaoResult getProvider(const std::string& tenant, const std::string& id, ProviderRecord& out);
    DaoResult updateProvider(const std::string& tenant, const std::string& id, const ProviderRecord& rec);
    /// Removes a trunk of that tenant and lowers counter 9; 101 (counter unchanged) when no
    /// trunk of the tenant went.
    DaoResult deleteProvider(const std::string& tenant, const std::string& id);

    // One rule, trunk or group of one tenant, as the REST routes reach them.
    /// Read-through (cache, else database, then the cache filled): 0, or 101 when neither has it.
    DaoResult getInboundRule(const std::string& tenant, const std::string& name, InboundRuleRecord& out);
    DaoResult getOutboundRule(const std::string& tenant, const std::string& name, OutboundRuleRecord& out);
    DaoResult getExtensionGroup(const std::string& tenant, const std::string& id, ExtensionGroupRecord& out);
    /// The rule with its group links, then outbound-rule counter 8 up by one: 0 or 101.
    DaoResult createOutboundRule(const std::string& tenant, const OutboundRuleRecord& rec);
    /// Drops the cached rule and deletes the row; the counter (7 inbound, 8 outbound) goes
    /// down only when `removed` says a row went. 0, or 101 when the drop or the delete failed.
    DaoResult deleteInboundRule(const std::string& tenant, const std::string& name, bool& removed);
    DaoResult deleteOutboundRule(const std::string& tenant, const std::string& name, bool& removed);
    /// The masks of every tenant's inbound rules, read from the database in one statement
    /// (the number-mask check compares against all of them): 0 or 101.
    DaoResult listAllInboundRuleMasks(std::vector<InboundRuleMask>& out);
    /// The change marks of the trunk rules (Cache::markTrunkRulesChanged, written by every
    /// rule write here): `any` changes with any tenant's rules; `tenants`, when given,
    /// gets each tenant's mark. ReadFailed when the cache cannot answer.
    DaoResult trunkRulesMarks(std::string& any, std::map<std::string, std::string>* tenants = nullptr);

    // Conference rooms, receptionists, billing, call records and file transfers.
    DaoResult createConfRoom(const std::string& tenant, const ConferenceRoomInfo& rec);
    DaoResult listConfRooms(const std::string& tenant, std::uint32_t page, std::uint32_t size, int& sort,
                            std::uint32_t& pageCount, std::vector<ConferenceRoomSummary>& out);
    DaoResult updateConfRoom(const std::string& tenant, const std::string& number, const ConferenceRoomInfo& rec);
    DaoResult createIvr(const std::string& tenant, const IvrRecord& rec);
    DaoResult listIvrs(const std::string& tenant, std::uint32_t page, std::uint32_t size, int& sort,
                       std::uint32_t& pageCount, std::vector<IvrSummary>& out);
    DaoResult listTariffs(const std::string& tenant, std::uint32_t page, std::uint32_t size, int& sort,
                          std::uint32_t& pageCount, std::vector<TariffRecord>& out);
    DaoResult listBlacklist(const std::string& tenant, std::uint32_t page, std::uint32_t size, int& sort,
                            std::uint32_t& pageCount, std::vector<BlacklistRecord>& out);
    /// Newest first; the records carry no targets.
    /// Pages 1 to kCachedCallLogPages are kept whole in the cache until the next record of
    /// the tenant is stored.
    DaoResult listCdrs(const std::string& tenant, std::uint32_t page, std::uint32_t size, int& sort,
                       std::uint32_t& pageCount, std::vector<CdrDetailRecord>& out);
    /// A client's rendering of a list page, kept beside the page's rows under the same stamp
    /// and so dropped by the same writes. `form` names the rendering and what it depends on
    /// besides the rows. On a miss (ReadFailed) `stamp` is set for keepRenderedPage, to be
    /// called once the rows have been read after this call.
    DaoResult readRenderedPage(const std::string& tenant, Cache::ListPages kind, const std::string& form,
                               RenderedPage& out, std::string& stamp);
    DaoResult keepRenderedPage(const std::string& tenant, Cache::ListPages kind, const std::string& form,
                               const std::string& stamp, const RenderedPage& page);
    /// `count` call records of the tenant have been stored (by the PBX's call-record thread):
    /// its call-log count goes up by as many and its cached call-log pages go.
    /// `token` is that of the change begun before the records were written (none: an unmarked
    /// change); a count of 0 only ends the change.
    DaoResult noteCallLogStored(const std::string& tenant, std::uint32_t count = 1, const std::string& token = {});
    /// The total is counted by the database on every call.
    DaoResult listExtensionCdrs(const std::string& tenant, const std::string& number, std::uint32_t page,
                                std::uint32_t size, int& sort, std::uint32_t& pageCount,
                                std::vector<CdrDetailRecord>& out);
    DaoResult createCallReport(const std::string& tenant, const CallReportRecord& rec);
    DaoResult listCallReports(const std::string& tenant, std::uint32_t page, std::uint32_t size, int& sort,
                              std::uint32_t& pageCount, std::vector<CallReportSummary>& out);
    /// 301 when the cached report cannot be dropped (the database is then not touched).
    DaoResult updateCallReport(const std::string& tenant, const std::string& id, const CallReportRecord& rec);
    /// One definition read through (cache, else database, then the cache filled):
    /// 0, or 101 when the tenant has no such definition.
    DaoResult getCallReport(const std::string& tenant, const std::string& id, CallReportRecord& out);
    /// Drops the cached definition and deletes the row; counter 12 goes down only when a
    /// row went. 101 (counter unchanged) when the tenant has no such definition or a step fails.
    DaoResult deleteCallReport(const std::string& tenant, const std::string& id);
    // Billing rates (counter 10) and blacklisted numbers (counter 11) of a tenant.
    /// Insert, then the counter up by one: 0, or 101 (counter unchanged) when refused.
    DaoResult createTariff(const std::string& tenant, const TariffRecord& rec);
    /// Drops the cached rate and writes the row: 0, or 101 when either fails.
    DaoResult updateTariff(const std::string& tenant, const std::string& prefix, const TariffRecord& rec);
    /// Drops the cached rate and deletes the row; the counter goes down only when a row
    /// went. 101 (counter unchanged) when the tenant has no such rate or a step fails.
    DaoResult deleteTariff(const std::string& tenant, const std::string& prefix);
    /// Drops every cached rate, deletes every row and sets the counter to 0: 0 or 101.
    DaoResult deleteAllTariffs(const std::string& tenant);
    DaoResult createBlacklist(const std::string& tenant, const BlacklistRecord& rec);
    /// As deleteTariff, for a blacklisted number.
    DaoResult deleteBlacklist(const std::string& tenant, const std::string& number);
    /// One call with its targets, read through (cache, else database, then the cache
    /// filled): 0, or 101 when the tenant has no such call.
    DaoResult getCdr(const std::string& tenant, const std::string& callId, CdrDetailRecord& out);
    /// Kinds 0 extensions, 1 inbound rules, 2 outbound rules, 3 providers, 4 blacklist,
    /// 5 tariffs; the database method's own code, or 101 for another kind.
    int importCsv(const CsvTransfer& transfer);
    /// Kinds 0 to 4 as for imports, 5 call report, 6 tariffs; 101 for another kind.
    int exportCsv(const CsvTransfer& transfer);

    // Call features: read-throughs and deletions checked against the number's kind.
    /// Read-through of one ring group of the tenant (a number of another kind reads as
    /// missing): 0 or 101.
    DaoResult getRingGroup(const std::string& tenant, const std::string& number, RingGroupRecord& out);
    /// The group's members: the cached set, else the database (ascending), which then fills
    /// the cache. 0 or 101.
    DaoResult getRingGroupMembers(const std::string& tenant, const std::string& number,
                                  std::vector<std::string>& out);
    /// Drops the group's cached record and members and removes its number when it is a ring
    /// group of the tenant; counter 3 goes down only when `removed`. 0 or 101.
    DaoResult deleteRingGroup(const std::string& tenant, const std::string& number, bool& removed);
    /// Read-through of one call queue of the tenant (a number of another kind reads as
    /// missing): 0 or 101.
    DaoResult getCallQueue(const std::string& tenant, const std::string& number, CallQueueRecord& out);
    /// Drops the queue's cached record, authentication entry and agents, then removes the
    /// queue's number and its hidden ring group when the number is a call queue of the
    /// tenant; counter 4 goes down only when `removed`. 0 or 101.
    DaoResult deleteCallQueue(const std::string& tenant, const std::string& number, bool& removed);
    /// Read-through of one conference room of the tenant: 0 or 101.
    DaoResult getConfRoom(const std::string& tenant, const std::string& number, ConferenceRoomInfo& out);
    /// Drops the cached room and its authentication entry and removes the number when it is
    /// a conference room of the tenant; counter 6 goes down only when `removed`. 0 or 101.
    DaoResult deleteConfRoom(const std::string& tenant, const std::string& number, bool& removed);
    /// Read-through of one virtual receptionist of the tenant: 0 or 101.
    DaoResult getIvr(const std::string& tenant, const std::string& number, IvrRecord& out);
    /// Drops the cached receptionist and writes its name and password: 0 or 101.
    DaoResult updateIvr(const std::string& tenant, const std::string& number, const IvrRecord& rec);
    /// As deleteConfRoom for a virtual receptionist (counter 5).
    DaoResult deleteIvr(const std::string& tenant, const std::string& number, bool& removed);

    /// Largest page a list hands out.
    static constexpr std::uint32_t kMaxPageSize = 100;
    /// The page size a list uses for the size asked (0 and sizes over the cap: the cap).
    [[nodiscard]] static std::uint32_t pageSizeOf(std::uint32_t size);
    /// Call-log pages kept whole in the cache (the newest calls, read most).
    static constexpr std::uint32_t kCachedCallLogPages = 50;

private:
    using CacheStep = std::function<int(Cache&)>;
    using DbStep = std::function<PersistenceResult(Persistence&)>;
    using KeyRead = std::function<PersistenceResult(Persistence&, int page, int size, std::vector<std::string>&)>;
    using PerKey = std::function<void(const std::string& key)>;

    /// The change scope of transports (no read fills the cache with them).
    static inline const std::string kSystemScope;
    /// The change scopes of servers, each its own: a change of one server never costs the
    /// reads of another their cache fill.
    [[nodiscard]] static std::string confServerScope(const std::string& name) { return "confsrv:" + name; }
    [[nodiscard]] static std::string mediaServerScope(const std::string& name) { return "mediasrv:" + name; }

    enum class Paging { SystemWide, PerTenant };

    [[nodiscard]] bool ready() const { return mInitialised && mPersistence && mCache; }

    /// Cache read; on any miss fillFromDatabase.
    DaoResult readThrough(const std::string& scope, const CacheStep& fromCache, const DbStep& fromDb,
                          const CacheStep& store, const CacheStep& drop);
    /// The database read of a record the cache lacks, and a cache store whose result is
    /// ignored. `drop` removes what the store wrote: it runs when `scope` (the tenant, or a
    /// server's own scope) counted a change while the record was read and
    /// stored (see Cache::countChange). Records that never change once written pass no drop
    /// and skip the count. 101 when the database read fails.
    DaoResult fillFromDatabase(const std::string& scope, const DbStep& fromDb, const CacheStep& store,
                               const CacheStep& drop);
    /// Drop, write, count the change, drop again after the commit (the second drop's and the
    /// count's failures are only reported).
    DaoResult dropThenWrite(const std::string& scope, const CacheStep& drop, const DbStep& write,
                            DaoResult dropFailure = DaoResult::ReadFailed);
    /// One database step: 101 when it fails.
    DaoResult dbStep(const DbStep& step);
    /// Database write, then the private counter adjusted (its result ignored).
    DaoResult createCounted(const std::string& tenant, std::uint32_t counter, const DbStep& write);
    /// Database write, then the public counter adjusted (its result ignored).
    DaoResult createCountedPublic(std::uint32_t counter, const DbStep& write);
    /// Marks the tenant's trunk rules changed when `result` is Ok; answers `result`.
    DaoResult rulesWritten(const std::string& tenant, DaoResult result);
    void markTrunkRulesChanged(const std::string& tenant);
    /// Pages of `effective` items that `total` items fill.
    [[nodiscard]] static std::uint32_t pagesOf(std::uint32_t total, std::uint32_t effective);
    /// A page of extensions asked within the list: its numbers, then the tenant's counter
    /// and the cached rows in one round trip. False, with nothing written, when the page
    /// lies beyond the counter's last, the counter is not cached or a read fails.
    /// The page as the database and the per-extension cache give it (listExtensions' fill).
    DaoResult readExtensionPage(const std::string& tenant, std::uint32_t page, std::uint32_t size, int& sort,
                                std::uint32_t& pageCount, std::vector<ExtensionSummary>& out);
    /// After every write that can change the tenant's extension list rows or their set:
    /// its cached pages go.
    void extensionsChanged(const std::string& tenant);
    bool listExtensionsWithin(const std::string& tenant, std::uint32_t page, std::uint32_t size, int& sort,
                              std::uint32_t& pageCount, std::vector<ExtensionSummary>& out);
    /// The page's rows: the cached ones, the others read from the database one by one and
    /// cached (a row that cannot be read stays empty).
    void fillExtensionRows(const std::string& tenant, const std::vector<std::string>& numbers,
                           std::vector<std::optional<ExtensionSummary>>& cached, std::vector<ExtensionSummary>& out);
    /// One page of keys for a total, then the callback per key in the order read.
    DaoResult listPage(std::uint32_t total, Paging paging, std::uint32_t page, std::uint32_t size,
                       std::uint32_t& pageCount, const KeyRead& keys, const PerKey& each);
    /// How one kind of object is listed: keys of a page, the cached list view, the full
    /// record from the database, its cache store, and the view made from the record.
    template <class View, class Rec>
    struct ListSpec {
        std::function<PersistenceResult(Persistence&, int page, int size, int& sort, std::vector<std::string>&)> keys;
        std::function<int(Cache&, const std::string&, View&)> cachedView;
        std::function<PersistenceResult(Persistence&, const std::string&, Rec&)> read;
        std::function<int(Cache&, const Rec&)> store;
        std::function<View(const Rec&)> view;
        /// Removes what store wrote for a key.
        std::function<int(Cache&, const std::string&)> drop;
    };
    /// A list whose total is already known (nothing: its read failed, 101); a record that
    /// cannot be read is left out. `scopeOf` names the change scope that guards the record
    /// of a key it stores. Defined in DaoList.hpp.
    template <class View, class Rec>
    DaoResult listViews(std::optional<std::uint32_t> total, Paging paging,
                        const std::function<std::string(const std::string& key)>& scopeOf,
                        std::uint32_t page, std::uint32_t size, int& sort, std::uint32_t& pageCount,
                        std::vector<View>& out, const ListSpec<View, Rec>& spec);
    /// The per-tenant list, its total from the tenant's counter.
    template <class View, class Rec>
    DaoResult listObjects(const std::string& tenant, std::uint32_t PrivateUsage::*total, std::uint32_t page,
                          std::uint32_t size, int& sort, std::uint32_t& pageCount, std::vector<View>& out,
                          const ListSpec<View, Rec>& spec)
    {
        pageCount = 0;
        return listViews(
            privateTotal(tenant, total), Paging::PerTenant, [&](const std::string&) { return tenant; }, page, size,
            sort, pageCount, out, spec);
    }
    /// The counters from the database, then stored in the cache unless a counted change came
    /// between (the store's result ignored): 201 when the database read fails, 301 when the
    /// cache could not be asked.
    DaoResult fillPublicUsage(PublicUsage& out);
    DaoResult fillPrivateUsage(const std::string& tenant, PrivateUsage& out);
    /// The total of a private counter read through the cache (nothing on failure).
    std::optional<std::uint32_t> privateTotal(const std::string& tenant, std::uint32_t PrivateUsage::*member);
    std::optional<std::uint32_t> publicTotal(std::uint32_t PublicUsage::*member);
    /// The stored tenant as a change must start from: the cache, else the database.
    [[nodiscard]] bool readStoredTenant(const std::string& tenant, TenantInfo& out);
    /// Reads the stored voicemail part, lets `change` edit a copy, and writes it.
    DaoResult changeTenantVoiceMail(const std::string& tenant,
                                    const std::function<void(TenantVoicemailSettings&)>& change);
    /// Drop, delete the number if it is of `kind`, drop again; the private counter lowered
    /// only when a row went.
    DaoResult deleteNumberCounted(const std::string& tenant, const std::string& number, int kind,
                                  std::uint32_t counter, const CacheStep& drop, bool& removed);
    /// Writes the map with one statement per entry in one transaction.
    DaoResult writeSettings(const SettingMap& map);
    /// After a change committed: the change counted, then its cached records dropped again.
    void changeCommitted(const std::string& scope, const CacheStep& drop);
    /// Member replacement: drop, read current, diff, one write.
    DaoResult replaceMembers(const std::string& scope, const CacheStep& drop,
                             const std::function<PersistenceResult(Persistence&, std::vector<std::string>&)>& current,
                             const std::vector<std::string>& wanted,
                             const std::function<PersistenceResult(Persistence&, const std::string& add,
                                                                   const std::string& remove)>& write);

    bool mInitialised = false;
    DBSettings mSettings;
    std::unique_ptr<Persistence> mPersistence;
    std::unique_ptr<Cache> mCache;
};

} // namespace Vantrel
