#pragma once

#include "common/dbpool/ConnPool.hpp"
#include "dataaccess/catalogue/StatementId.hpp"
#include "dataaccess/persistence/Params.hpp"
#include "dataaccess/persistence/PersistenceResult.hpp"
#include "dataaccess/records/Records.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace Vantrel {

namespace db {
class Session;
class BulkSession;
}

/// One number of the directory that is not an extension: the number and its kind.
struct SystemNumberEntry {
    std::string number;
    std::uint16_t kind = 0;
};

/// Request of a CSV import or export: the kind of object, the file, and a JSON object of
/// options that names the tenant in "tenant_id" (and, for call reports, the filters).
struct CsvTransfer {
    std::int32_t kind = 0;
    std::string path;
    std::string parameters;
};

/// The header names of the CSV file of import kind `kind` (0 extensions to 5 billing
/// rates), one per column in file order; empty for any other kind. Thread: any.
[[nodiscard]] const std::vector<const char*>& csvImportHeader(int kind);

/// The PostgreSQL side of the data-access layer. Each method borrows one pooled connection,
/// runs its catalogue statements in one READ COMMITTED transaction (read-only for pure
/// reads), commits, fills the caller's record and gives the connection back.
/// Failures never escape as exceptions: their text goes to standard error and the method
/// answers 201 (or 203 for the reads that report a missing row so).
/// Thread: any thread; no lock of its own (the pool guards its hand-out). Owns the pool.
class Persistence {
public:
    Persistence();
    virtual ~Persistence();
    Persistence(const Persistence&) = delete;
    Persistence& operator=(const Persistence&) = delete;

    /// Creates and opens the pool. A server that cannot be reached throws (the caller retries).
    int init(const DBSettings& settings);

    // System objects
    PersistenceResult createConfServer(const ConfServerRecord& rec);
    PersistenceResult listConfServerNames(int page, int size, int& sort, std::vector<std::string>& out);
    PersistenceResult retrieveConfServer(const std::string& name, ConfServerRecord& out);
    PersistenceResult retrieveConfServerRoomNumber(const std::string& name, std::uint32_t& count);
    PersistenceResult updateConfServer(const std::string& name, const ConfServerRecord& rec);
    PersistenceResult deleteConfServer(const std::string& name);
    PersistenceResult createMediaServer(const MediaServerRecord& rec);
    PersistenceResult listMediaServerNames(int page, int size, int& sort, std::vector<std::string>& out);
    PersistenceResult retrieveMediaServer(const std::string& name, MediaServerRecord& out);
    PersistenceResult updateMediaServer(const std::string& name, const MediaServerRecord& rec);
    PersistenceResult deleteMediaServer(const std::string& name);
    PersistenceResult retrieveSettings(std::map<std::string, std::string>& out);
    PersistenceResult updateSetting(const std::map<std::string, std::string>& settings);
    PersistenceResult createTransport(const TransportInfo& rec);
    PersistenceResult listTransportKeys(int page, int size, int& sort, std::vector<TransportKey>& out);
    PersistenceResult retrieveTransport(const TransportKey& key, TransportInfo& out);
    PersistenceResult deleteTransport(const TransportKey& key);
    PersistenceResult retrievePublicUsage(PublicUsage& out);

    // Tenants
    /// All rows of the tenant or none. 201 also for a name that exists or whose
    /// `tenantNameHash` equals a stored tenant's (their cache keys would be one).
    PersistenceResult createTenant(const TenantInfo& rec);
    PersistenceResult listTenantNames(int page, int size, int& sort, std::vector<std::string>& out);
    PersistenceResult retrieveTenant(const std::string& name, TenantInfo& out);
    PersistenceResult retrieveTenantByDomain(const std::string& domain, TenantInfo& out);
    PersistenceResult updateTenant(const std::string& name, const TenantInfo& rec);
    PersistenceResult updateTenantVoiceMail(const std::string& name, const TenantVoicemailSettings& next,
                                            const TenantVoicemailSettings& current);
    /// A changed number moves in the number directory with it (an empty one is none).
    PersistenceResult updateTenantMoh(const std::string& name, const TenantMohSettings& next,
                                      const TenantMohSettings& current);
    PersistenceResult updateTenantDomain(const std::string& name, const std::string& domain);
    PersistenceResult destroyTenant(const std::string& name);
    PersistenceResult retrievePrivateUsage(const std::string& name, PrivateUsage& out);
    PersistenceResult listSystemExtensionNumbers(const std::string& name, int page, int size, int& sort,
                                                 std::vector<SystemNumberEntry>& out);

    // Extensions
    PersistenceResult createExtension(const std::string& tenant, const ExtensionRecord& rec);
    PersistenceResult listExtensionNumbers(const std::string& tenant, int page, int size, int& sort,
                                           std::vector<std::string>& out);
    PersistenceResult retrieveExtension(const std::string& tenant, const std::string& number,
                                        ExtensionRecord& out);
    PersistenceResult listExtensionGroupsOfExtension(const std::string& tenant, const std::string& number,
                                                     std::vector<ExtensionGroupSummary>& out);
    PersistenceResult listRingGroupsOfExtension(const std::string& tenant, const std::string& number,
                                                std::vector<RingGroupSummary>& out);
    PersistenceResult updateExtension(const std::string& tenant, const std::string& number,
                                      const ExtensionRecord& rec);
    /// NotFound, with nothing changed, when the tenant has no such number.
    PersistenceResult deleteExtensionNumber(const std::string& tenant, const std::string& number);

    // Extension groups
    PersistenceResult createExtensionGroup(const std::string& tenant, const ExtensionGroupRecord& rec);
    PersistenceResult listExtensionGroupIds(const std::string& tenant, int page, int size, int& sort,
                                            std::vector<std::string>& out);
    PersistenceResult retrieveExtensionGroup(const std::string& tenant, const std::string& id,
                                             ExtensionGroupRecord& out);
    PersistenceResult updateExtensionGroup(const std::string& tenant, const std::string& id,
                                           const ExtensionGroupRecord& rec);
    PersistenceResult deleteExtensionGroup(const std::string& tenant, const std::string& id,
                                           const std::string& orphans);
    /// Finds the orphans and removes the group in one transaction, with the members' number
    /// rows locked first: two removals that share a member take turns, and the second sees
    /// the first's links gone, so no member is left without a group (member replacement
    /// takes the same locks).
    PersistenceResult deleteExtensionGroup(const std::string& tenant, const std::string& id);
    PersistenceResult addExtensionGroupMembers(const std::string& tenant, const std::string& id,
                                               const std::string& members);
    PersistenceResult listExtensionGroupMembers(const std::string& tenant, const std::string& id,
                                                std::vector<std::string>& out);
    PersistenceResult listOrphanExtensions(const std::string& tenant, const std::string& id,
                                           const std::string& candidates, std::vector<std::string>& out);
    PersistenceResult listOrphanExtensionsOnDelete(const std::string& tenant, const std::string& id,
                                                   std::vector<std::string>& out);
    PersistenceResult replaceExtensionGroupMembers(const std::string& tenant, const std::string& id,
                                                   const std::string& added, const std::string& removed,
                                                   const std::string& orphans);
    /// As above, with the orphans among the removed found in the same transaction after the
    /// removed members' number rows are locked, as the group removal does.
    PersistenceResult replaceExtensionGroupMembers(const std::string& tenant, const std::string& id,
                                                   const std::string& added, const std::string& removed);

    // Ring groups and call queues
    PersistenceResult createRingGroup(const std::string& tenant, const RingGroupRecord& rec);
    /// The group and its members (joined text) in one transaction: all rows or none.
    PersistenceResult createRingGroup(const std::string& tenant, const RingGroupRecord& rec,
                                      const std::string& members);
    PersistenceResult listRingGroupNumbers(const std::string& tenant, int page, int size, int& sort,
                                           std::vector<std::string>& out);
    PersistenceResult retrieveRingGroup(const std::string& tenant, const std::string& number,
                                        RingGroupRecord& out);
    PersistenceResult updateRingGroup(const std::string& tenant, const RingGroupRecord& rec);
    PersistenceResult addRingGroupMembers(const std::string& tenant, const std::string& number,
                                          const std::string& members);
    PersistenceResult listRingGroupMembers(const std::string& tenant, const std::string& number,
                                           std::vector<std::string>& out);
    PersistenceResult replaceRingGroupMembers(const std::string& tenant, const std::string& number,
                                              const std::string& added, const std::string& removed);
    PersistenceResult createCallQueue(const std::string& tenant, const CallQueueRecord& rec);
    /// The queue, its ring group and its agents (joined text) in one transaction: all rows or none.
    PersistenceResult createCallQueue(const std::string& tenant, const CallQueueRecord& rec,
                                      const std::string& members);
    PersistenceResult listCallQueueNumbers(const std::string& tenant, int page, int size, int& sort,
                                           std::vector<std::string>& out);
    PersistenceResult retrieveCallQueue(const std::string& tenant, const std::string& number,
                                        CallQueueRecord& out);
    PersistenceResult updateCallQueue(const std::string& tenant, const std::string& number,
                                      const CallQueueRecord& rec);
    PersistenceResult deleteCallQueue(const std::string& tenant, const std::string& number);
    PersistenceResult addCallQueueMembers(const std::string& tenant, const std::string& number,
                                          const std::string& members);
    PersistenceResult listCallQueueMembers(const std::string& tenant, const std::string& number,
                                           std::vector<std::string>& out);
    PersistenceResult replaceCallQueueMembers(const std::string& tenant, const std::string& number,
                                              const std::string& added, const std::string& removed);

    // Inbound and outbound rules
    PersistenceResult createInboundRule(const std::string& tenant, const InboundRuleRecord& rec);
    PersistenceResult listInboundRuleNames(const std::string& tenant, int page, int size, int& sort,
                                           std::vector<std::string>& out);
    PersistenceResult retrieveInboundRule(const std::string& tenant, const std::string& name,
                                          InboundRuleRecord& out);
    PersistenceResult updateInboundRule(const std::string& tenant, const std::string& name,
                                        const InboundRuleRecord& rec, const std::string& addProviders,
                                        const std::string& removeProviders);
    PersistenceResult deleteInboundRule(const std::string& tenant, const std::string& name);
    PersistenceResult listInboundRuleProviders(const std::string& tenant, const std::string& name,
                                               std::vector<std::string>& out);
    PersistenceResult createOutboundRule(const std::string& tenant, const OutboundRuleRecord& rec);
    PersistenceResult listOutboundRuleNames(const std::string& tenant, int page, int size, int& sort,
                                            std::vector<std::string>& out);
    PersistenceResult retrieveOutboundRule(const std::string& tenant, const std::string& name,
                                           OutboundRuleRecord& out);
    PersistenceResult updateOutboundRule(const std::string& tenant, const std::string& name,
                                         const OutboundRuleRecord& rec, const std::string& addGroups,
                                         const std::string& removeGroups);
    PersistenceResult deleteOutboundRule(const std::string& tenant, const std::string& name);
    PersistenceResult listOutboundRuleGroups(const std::string& tenant, const std::string& name,
                                             std::vector<std::string>& out);

    // Trunks (a provider id is unique over all tenants)
    PersistenceResult createProvider(const std::string& tenant, const ProviderRecord& rec);
    PersistenceResult listProviderIds(const std::string& tenant, int page, int size, int& sort,
                                      std::vector<std::string>& out);
    PersistenceResult retrieveProvider(const std::string& id, ProviderRecord& out);
    PersistenceResult updateProvider(const std::string& id, const ProviderRecord& rec);
    PersistenceResult deleteProvider(const std::string& id);
    /// One tenant's trunk only: 203 when the id is no trunk of that tenant.
    PersistenceResult retrieveProvider(const std::string& tenant, const std::string& id, ProviderRecord& out);
    /// Deletes only a trunk of that tenant; `removed` tells whether a row went.
    PersistenceResult deleteProvider(const std::string& tenant, const std::string& id, bool& removed);
    /// `removed` tells whether a row went (0 also when none matched).
    PersistenceResult deleteInboundRule(const std::string& tenant, const std::string& name, bool& removed);
    PersistenceResult deleteOutboundRule(const std::string& tenant, const std::string& name, bool& removed);
    /// The masks of every tenant's inbound rules in one read, by tenant and name.
    PersistenceResult listAllInboundRuleMasks(std::vector<InboundRuleMask>& out);

    // Conference rooms, receptionists, billing rates, blacklist
    PersistenceResult createConfRoom(const std::string& tenant, const ConferenceRoomInfo& rec);
    PersistenceResult listConfRoomNumbers(const std::string& tenant, int page, int size, int& sort,
                                          std::vector<std::string>& out);
    PersistenceResult retrieveConfRoom(const std::string& tenant, const std::string& number,
                                       ConferenceRoomInfo& out);
    PersistenceResult updateConfRoom(const std::string& tenant, const std::string& number,
                                     const ConferenceRoomInfo& rec);
    PersistenceResult createIvr(const std::string& tenant, const IvrRecord& rec);
    PersistenceResult listIvrNumbers(const std::string& tenant, int page, int size, int& sort,
                                     std::vector<std::string>& out);
    PersistenceResult retrieveIvr(const std::string& tenant, const std::string& number, IvrRecord& out);
    PersistenceResult updateIvr(const std::string& tenant, const std::string& number, const IvrRecord& rec);
    PersistenceResult createTariff(const std::string& tenant, const TariffRecord& rec);
    PersistenceResult listTariffPrefixes(const std::string& tenant, int page, int size, int& sort,
                                         std::vector<std::string>& out);
    PersistenceResult retrieveTariff(const std::string& tenant, const std::string& prefix, TariffRecord& out);
    PersistenceResult updateTariff(const std::string& tenant, const std::string& prefix, const TariffRecord& rec);
    PersistenceResult deleteTariff(const std::string& tenant, const std::string& prefix);
    PersistenceResult deleteAllTariffs(const std::string& tenant);
    PersistenceResult createBlacklist(const std::string& tenant, const BlacklistRecord& rec);
    PersistenceResult listBlacklistNumbers(const std::string& tenant, int page, int size, int& sort,
                                           std::vector<std::string>& out);
    PersistenceResult retrieveBlacklist(const std::string& tenant, const std::string& number,
                                        BlacklistRecord& out);
    PersistenceResult deleteBlacklist(const std::string& tenant, const std::string& number);
    // Billing rates and blacklist, removal that says whether a row went.
    PersistenceResult deleteTariff(const std::string& tenant, const std::string& prefix, bool& removed);
    PersistenceResult deleteBlacklist(const std::string& tenant, const std::string& number, bool& removed);
    PersistenceResult deleteCallReport(const std::string& tenant, const std::string& id, bool& removed);

    // Contact books: the tenant's shared book or one account's own. A write that finds no
    // row (unknown contact or group, a group of another book, no such tenant) is NotFound.
    PersistenceResult createContact(const ContactBook& book, const ContactRecord& rec);
    /// Every member but the identifier; the group too unless `keepGroup`.
    PersistenceResult updateContact(const ContactBook& book, const ContactRecord& rec, bool keepGroup);
    PersistenceResult deleteContact(const ContactBook& book, const std::string& id);
    /// By group, then identifier.
    PersistenceResult listContacts(const ContactBook& book, std::vector<ContactRecord>& out);
    PersistenceResult createContactGroup(const ContactBook& book, const ContactGroupRecord& rec);
    PersistenceResult updateContactGroup(const ContactBook& book, const std::string& id, const std::string& name);
    /// The group goes; its contacts stay, without a group.
    PersistenceResult deleteContactGroup(const ContactBook& book, const std::string& id);
    PersistenceResult listContactGroups(const ContactBook& book, std::vector<ContactGroupRecord>& out);

    // Call records, call reports and greetings
    /// One page of the tenant's calls, newest first, without targets; appended to out.
    PersistenceResult listCdrPage(const std::string& tenant, int page, int size, std::vector<CdrDetailRecord>& out);
    PersistenceResult countExtensionCdrs(const std::string& tenant, const std::string& number,
                                         std::uint32_t& count);
    /// The same for the calls that the number made or received.
    PersistenceResult listExtensionCdrPage(const std::string& tenant, const std::string& number, int page, int size,
                                           std::vector<CdrDetailRecord>& out);
    PersistenceResult retrieveCdr(const std::string& tenant, const std::string& callId, CdrDetailRecord& out);
    PersistenceResult createCallReport(const std::string& tenant, const CallReportRecord& rec);
    PersistenceResult listCallReportIds(const std::string& tenant, int page, int size, int& sort,
                                        std::vector<std::string>& out);
    PersistenceResult retrieveCallReport(const std::string& tenant, const std::string& id,
                                         CallReportRecord& out);
    PersistenceResult updateCallReport(const std::string& tenant, const CallReportRecord& rec);
    PersistenceResult deleteCallReport(const std::string& tenant, const std::string& id);
    PersistenceResult createGreeting(const std::string& tenant, const std::string& number,
                                     const std::string& name);
    /// Makes the named greeting current; NotFound, with nothing changed, when the
    /// extension has no greeting of that name.
    PersistenceResult updateGreeting(const std::string& tenant, const std::string& number,
                                     const std::string& name);
    PersistenceResult deleteGreeting(const std::string& tenant, const std::string& number,
                                     const std::string& name);

    // Checked changes of the system resources: they tell what happened, not only that
    // something failed.
    /// `duplicate` is set when the database refused the domain as held by another tenant.
    PersistenceResult updateTenantDomainChecked(const std::string& name, const std::string& domain,
                                                bool& duplicate);
    /// `removed` tells whether a row went.
    PersistenceResult deleteTransportChecked(const TransportKey& key, bool& removed);
    PersistenceResult deleteMediaServerChecked(const std::string& name, bool& removed);
    PersistenceResult deleteConfServerChecked(const std::string& name, bool& removed);
    /// One "SELECT 1" on a pooled connection, cut off after `limit`.
    PersistenceResult probe(std::chrono::milliseconds limit);

    // Whole lists and look-ups of the PBX
    PersistenceResult listMediaServers(std::vector<MediaServerRecord>& out);
    /// 0 also when no row matched.
    PersistenceResult updateTransport(const TransportKey& key, const TransportInfo& rec);
    PersistenceResult createAcl(const AclRecord& rec);
    PersistenceResult listAcls(std::vector<AclRecord>& out);
    /// 0 also when no row matched.
    PersistenceResult deleteAcl(const std::string& addrOrPeerName);
    /// 203 unless exactly one row.
    PersistenceResult retrieveExtensionAuth(const std::string& tenant, const std::string& number,
                                            ExtensionAuthRecord& out);
    PersistenceResult listTenants(std::vector<TenantInfo>& out);
    /// Ring groups that are no call queue's, by number.
    PersistenceResult listRingGroups(const std::string& tenant, std::vector<RingGroupRecord>& out);
    /// Call queues with their ring groups, by name.
    PersistenceResult listCallQueues(const std::string& tenant, std::vector<CallQueueRecord>& out);
    /// Rules with at least one trunk link (inbound) and every outbound rule.
    PersistenceResult listInboundRules(const std::string& tenant, std::vector<InboundRuleRecord>& out);
    PersistenceResult listOutboundRules(const std::string& tenant, std::vector<OutboundRuleRecord>& out);
    /// Trunks with parameter rows: of one tenant, or of all tenants by tenant and id.
    PersistenceResult listAllTenantProviders(const std::string& tenant, std::vector<ProviderRecord>& out);
    PersistenceResult listAllProviders(std::vector<ProviderRecord>& out);
    /// The trunk of an authentication id and host; 201 unless exactly one matches.
    PersistenceResult retrieveProviderByAuthHostname(const std::string& authId, const std::string& hostName,
                                                     ProviderRecord& out);
    /// 201 unless exactly one trunk matches.
    PersistenceResult retrieveProviderTenantId(const std::string& authId, const std::string& hostName,
                                               std::string& tenant);
    PersistenceResult retrieveProviderBelongTenantId(const std::string& providerId, std::string& tenant);
    PersistenceResult listTariffs(const std::string& tenant, std::vector<TariffRecord>& out);
    PersistenceResult listBlacklist(const std::string& tenant, std::vector<BlacklistRecord>& out);

    // Voice messages of the voicemail server, one row each in table `voicemail`.
    /// Stores the record under the tenant (201 for a tenant that does not exist).
    PersistenceResult createMail(const std::string& tenant, const MailRecord& rec);
    /// The mailbox's messages, oldest first. With none, out is left as it was given.
    PersistenceResult listMail(const std::string& tenant, const std::string& receiver, std::vector<MailRecord>& out);
    /// At most kExpiredMailBatch of the tenant's messages posted at or before `cutOff`
    /// (seconds since 1970 UTC), oldest first; with none, out is left as it was given.
    PersistenceResult listExpiredMail(const std::string& tenant, std::uint64_t cutOff, std::vector<MailRecord>& out);
    /// Marks the message heard (status 2). 0 also when no row has that unique id.
    PersistenceResult updateMailState(const std::string& uniqueId);
    /// 0 also when no row has that unique id.
    PersistenceResult deleteMail(const std::string& uniqueId);
    /// Rows one listExpiredMail call hands out: the expiry run deletes them and asks again.
    static constexpr int kExpiredMailBatch = 20;

    /// The call and its targets in one transaction: all rows or none.
    PersistenceResult createCdr(const std::string& tenant, const CdrDetailRecord& rec);
    /// Many calls in one transaction, all rows or none: one BEGIN and COMMIT for a burst of
    /// calls ending together instead of one pair each.
    PersistenceResult createCdrs(const std::vector<TenantCdrRecord>& records);
    /// Per-hour counts of a tenant's successful and failed calls. The request is a JSON object
    /// with the texts "tenant_id", "timestamp_start" and "timestamp_end" ("%Y-%m-%d %H:%M:%S",
    /// UTC like the stored times); the answer {"statistic":[{"hour_tag","success_count",
    /// "failed_count"}...]}. 201 for a request that is no JSON object or a database failure,
    /// 100 for a member missing, not a text or not such a time; the answer is then untouched.
    PersistenceResult statisticDurationCall(const std::string& request, std::string& answer);

    // CSV import and export of a tenant's objects (file columns as the import tables have them)
    /// The tenant an import's parameters name, as the import reads it; false when they name none.
    [[nodiscard]] static bool csvTransferTenant(const CsvTransfer& transfer, std::string& tenant);
    PersistenceResult importExtensions(const CsvTransfer& transfer, std::string& tenant, std::uint32_t& count);
    PersistenceResult importInboundRules(const CsvTransfer& transfer, std::string& tenant, std::uint32_t& count);
    PersistenceResult importOutboundRules(const CsvTransfer& transfer, std::string& tenant, std::uint32_t& count);
    PersistenceResult importProviders(const CsvTransfer& transfer, std::string& tenant, std::uint32_t& count);
    PersistenceResult importBlacklist(const CsvTransfer& transfer, std::string& tenant, std::uint32_t& count);
    PersistenceResult importTariffs(const CsvTransfer& transfer, std::string& tenant, std::uint32_t& count);
    PersistenceResult exportExtensions(const CsvTransfer& transfer);
    PersistenceResult exportInboundRules(const CsvTransfer& transfer);
    PersistenceResult exportOutboundRules(const CsvTransfer& transfer);
    PersistenceResult exportProviders(const CsvTransfer& transfer);
    PersistenceResult exportBlacklist(const CsvTransfer& transfer);
    PersistenceResult exportTariffs(const CsvTransfer& transfer);
    /// The tenant's call records of a period, one row per target, times in the tenant's zone.
    PersistenceResult exportCallReport(const CsvTransfer& transfer);

    // Call features: numbers removed only when they are of the route's kind
    /// Deletes the tenant's number when its kind is `kind`; the rows tied to it go with it.
    /// `removed` tells whether a row went (0 also when none matched).
    PersistenceResult deleteNumberOfKind(const std::string& tenant, const std::string& number, int kind,
                                         bool& removed);

    /// Maps a Windows time-zone name (as tenants store it) to an IANA name, or nothing.
    using TimeZoneResolver = std::function<std::optional<std::string>(const std::string&)>;
    /// Replaces the Windows-to-IANA table that the call-report export uses by default.
    void setTimeZoneResolver(TimeZoneResolver resolver) { mTimeZoneResolver = std::move(resolver); }

protected:
    /// OneStatement is for a read of exactly one statement: it runs without BEGIN and COMMIT
    /// (the statement is then its own transaction, with the snapshot a READ COMMITTED
    /// transaction would give it), one round trip to the server instead of three.
    enum class Access { ReadOnly, ReadWrite, OneStatement };
    using Work = std::function<PersistenceResult(db::Session&)>;

    /// The frame of every method: one pooled connection, one transaction, commit (unless the
    /// work ends with a code other than Ok), release; any exception gives 201.
    PersistenceResult transact(Access access, const Work& work);
    /// One statement in a read-write transaction.
    template <typename... Args>
    PersistenceResult write(StatementId id, const Args&... args)
    {
        return writeValues(id, {db::param(args)...});
    }
    PersistenceResult writeValues(StatementId id, const std::vector<std::string>& values);
    /// One read statement (Access::OneStatement) whose rows' first column fills out.
    template <typename... Args>
    PersistenceResult readKeys(std::vector<std::string>& out, StatementId id, const Args&... args)
    {
        return readKeyValues(out, id, {db::param(args)...});
    }
    PersistenceResult readKeyValues(std::vector<std::string>& out, StatementId id,
                                    const std::vector<std::string>& values);
    /// The paged key lists: the selector (when checked) must be 0; rows' first column.
    PersistenceResult pagedKeys(StatementId id, const std::vector<std::string>& keys, int page, int size,
                                const int* sort, std::vector<std::string>& out);

    [[nodiscard]] pqxx::ConnPool* pool() { return mPool.get(); }

private:
    /// The frame of the bulk methods: a dedicated connection and one read-write transaction.
    PersistenceResult bulk(const std::function<PersistenceResult(db::BulkSession&)>& work);
    PersistenceResult importCsv(int kind, const CsvTransfer& transfer, std::string& tenant, std::uint32_t& count);
    PersistenceResult exportCsv(int kind, const CsvTransfer& transfer);

    DBSettings mSettings;
    std::unique_ptr<pqxx::ConnPool> mPool;
    TimeZoneResolver mTimeZoneResolver;
};


} // namespace Vantrel
