#include "dataaccess/dao/DaoList.hpp"
#include "dataaccess/dao/UsageChange.hpp"

#include <variant>

namespace Vantrel {
namespace {

using P = Persistence;
using R = PersistenceResult;

using SettingTarget = std::variant<bool*, std::uint32_t*, std::int32_t*, std::uint16_t*, std::string*>;

/// One key of table `setting`, the update group that writes it (0 system, 1 paging and
/// intercom, 2 pick-up) and the member that holds it.
struct SettingSlot {
    const char* key;
    int group;
    SettingTarget (*target)(PbxSettings&);
};

// The record's members carry the names of their keys.
#define VT_SYSTEM_KEY(name) {#name, 0, [](PbxSettings& s) -> SettingTarget { return &s.system.name; }}
#define VT_PAGING_KEY(name) {#name, 1, [](PbxSettings& s) -> SettingTarget { return &s.name; }}
#define VT_PICKUP_KEY(name) {#name, 2, [](PbxSettings& s) -> SettingTarget { return &s.pickup.name; }}

const SettingSlot kSettingSlots[] = {
    VT_SYSTEM_KEY(enable_sip_message_log),
    VT_SYSTEM_KEY(log_file_max_bytes),
    VT_SYSTEM_KEY(log_level),
    VT_SYSTEM_KEY(auto_clean_logs_days),
    VT_SYSTEM_KEY(enable_ipv6),
    VT_SYSTEM_KEY(enable_auth_mid_dialog),
    VT_SYSTEM_KEY(enable_digest_auth),
    VT_SYSTEM_KEY(enable_digest_auth_int),
    VT_SYSTEM_KEY(enable_reject_bad_nonce),
    VT_SYSTEM_KEY(statistics_log_interval),
    VT_SYSTEM_KEY(dead_session_timeout),
    VT_SYSTEM_KEY(enable_session_timer),
    VT_SYSTEM_KEY(session_timer_duration),
    VT_SYSTEM_KEY(enable_to_tag_in_register),
    VT_SYSTEM_KEY(enable_congestion_management),
    VT_SYSTEM_KEY(congestion_management_metric),
    VT_SYSTEM_KEY(congestion_management_tolerance),
    VT_SYSTEM_KEY(presence_mode),
    VT_SYSTEM_KEY(enable_create_non_exist_extension),
    VT_SYSTEM_KEY(primary_dns_server),
    VT_SYSTEM_KEY(secondary_dns_server),
    VT_SYSTEM_KEY(pbx_ipv4),
    VT_SYSTEM_KEY(pbx_ipv6),
    VT_SYSTEM_KEY(pbx_mode),
    VT_SYSTEM_KEY(enable_flow_routing),
    VT_SYSTEM_KEY(client_nat_detection_mode),
    VT_SYSTEM_KEY(outbound_version),
    VT_SYSTEM_KEY(flow_timer),
    VT_SYSTEM_KEY(stream_message_size_limit),
    VT_SYSTEM_KEY(tcp_connection_gc_age),
    VT_SYSTEM_KEY(tls_use_email_as_sip),
    VT_SYSTEM_KEY(disable_registrar),
    VT_SYSTEM_KEY(message_session_linger_time),
    VT_SYSTEM_KEY(num_auth_grabber_worker_threads),
    VT_SYSTEM_KEY(reg_sync_port),
    VT_SYSTEM_KEY(static_realm),
    VT_SYSTEM_KEY(timer_t1),
    VT_SYSTEM_KEY(random_generator),
    VT_SYSTEM_KEY(q_value_ms_fork_groups),
    VT_PAGING_KEY(dial_code),
    VT_PAGING_KEY(auto_answer_alert_info_header),
    VT_PAGING_KEY(enable_auto_answer_call_info_header),
    VT_PAGING_KEY(enable_require_answer_mode),
    VT_PICKUP_KEY(enable_dialog_state_agent),
    VT_PICKUP_KEY(pick_ringing_call_prefix),
    VT_PICKUP_KEY(pick_held_call_prefix),
};

#undef VT_SYSTEM_KEY
#undef VT_PAGING_KEY
#undef VT_PICKUP_KEY

bool readSetting(const SettingMap& map, const char* key, SettingTarget target, std::vector<std::string>* notNumbers)
{
    return std::visit(
        [&](auto* member) {
            using Member = std::remove_pointer_t<decltype(member)>;
            if constexpr (std::is_same_v<Member, bool>) {
                return map.getBool(key, *member);
            } else if constexpr (std::is_same_v<Member, std::string>) {
                return map.getNumber(key, *member);
            } else {
                bool converted = true;
                const bool present = map.getNumber(key, *member, &converted);
                if (present && !converted && notNumbers != nullptr)
                    notNumbers->emplace_back(key);
                return present;
            }
        },
        target);
}

void putSetting(SettingMap& map, const char* key, SettingTarget target)
{
    std::visit([&](auto* member) { map.put(key, *member); }, target);
}

MediaServerSummary summaryOf(const MediaServerRecord& m)
{
    return {m.name, m.type, m.enabled, m.ipv4, m.ipv6, m.port};
}

} // namespace

// ---- conference and media servers

DaoResult DAO::createConfServer(const ConfServerRecord& rec)
{
    return createCountedPublic(2, [&](P& db) { return db.createConfServer(rec); });
}

DaoResult DAO::listConfServers(std::uint32_t page, std::uint32_t size, int& sort, std::uint32_t& pageCount,
                               std::vector<ConfServerRecord>& out)
{
    return listViews<ConfServerRecord, ConfServerRecord>(
        publicTotal(&PublicUsage::confServers), Paging::SystemWide, confServerScope, page, size, sort, pageCount, out,
        {[](P& db, int p, int n, int& s, auto& keys) { return db.listConfServerNames(p, n, s, keys); },
         [](Cache& c, const std::string& name, ConfServerRecord& v) { return c.getConfServer(name, v); },
         [](P& db, const std::string& name, ConfServerRecord& r) { return db.retrieveConfServer(name, r); },
         [](Cache& c, const ConfServerRecord& r) { return c.setConfServer(r); },
         [](const ConfServerRecord& r) { return r; },
         [](Cache& c, const std::string& key) { return c.removeConfServer(key); }});
}

DaoResult DAO::getConfServer(const std::string& name, ConfServerRecord& out)
{
    return readThrough(confServerScope(name), [&](Cache& c) { return c.getConfServer(name, out); },
                       [&](P& db) { return db.retrieveConfServer(name, out); },
                       [&](Cache& c) { return c.setConfServer(out); },
                       [&](Cache& c) { return c.removeConfServer(name); });
}

DaoResult DAO::getConfServerRoomCount(const std::string& name, std::uint32_t& count)
{
    return dbStep([&](P& db) { return db.retrieveConfServerRoomNumber(name, count); });
}

DaoResult DAO::updateConfServer(const std::string& name, const ConfServerRecord& rec)
{
    return dropThenWrite(confServerScope(name), [&](Cache& c) { return c.removeConfServer(name); },
                         [&](P& db) { return db.updateConfServer(name, rec); });
}

DaoResult DAO::createMediaServer(const MediaServerRecord& rec)
{
    return createCountedPublic(3, [&](P& db) { return db.createMediaServer(rec); });
}

DaoResult DAO::listMediaServers(std::uint32_t page, std::uint32_t size, int& sort, std::uint32_t& pageCount,
                                std::vector<MediaServerSummary>& out)
{
    return listViews<MediaServerSummary, MediaServerRecord>(
        publicTotal(&PublicUsage::mediaServers), Paging::SystemWide, mediaServerScope, page, size, sort, pageCount, out,
        {[](P& db, int p, int n, int& s, auto& keys) { return db.listMediaServerNames(p, n, s, keys); },
         [](Cache& c, const std::string& name, MediaServerSummary& v) { return c.getMediaServerSummary(name, v); },
         [](P& db, const std::string& name, MediaServerRecord& r) { return db.retrieveMediaServer(name, r); },
         [](Cache& c, const MediaServerRecord& r) { return c.setMediaServer(r); },
         [](const MediaServerRecord& r) { return summaryOf(r); },
         [](Cache& c, const std::string& key) { return c.removeMediaServer(key); }});
}

DaoResult DAO::getMediaServer(const std::string& name, MediaServerRecord& out)
{
    return readThrough(mediaServerScope(name), [&](Cache& c) { return c.getMediaServer(name, out); },
                       [&](P& db) { return db.retrieveMediaServer(name, out); },
                       [&](Cache& c) { return c.setMediaServer(out); },
                       [&](Cache& c) { return c.removeMediaServer(name); });
}

// ---- settings

DaoResult DAO::getSystemSettings(PbxSettings& out, std::vector<std::string>* notNumbers)
{
    std::map<std::string, std::string> rows;
    if (!ready() || mPersistence->retrieveSettings(rows) != R::Ok)
        return DaoResult::ReadFailed;
    const SettingMap map(std::move(rows));
    for (const auto& slot : kSettingSlots) {
        if (!readSetting(map, slot.key, slot.target(out), notNumbers))
            return DaoResult::NotReady;
    }
    return DaoResult::Ok;
}

DaoResult DAO::updateSystemSettings(const PbxSettings& settings)
{
    PbxSettings copy = settings;
    const bool groups[] = {copy.update_system, copy.update_paging, copy.update_blf};
    SettingMap map;
    for (const auto& slot : kSettingSlots) {
        if (groups[slot.group])
            putSetting(map, slot.key, slot.target(copy));
    }
    return writeSettings(map);
}

DaoResult DAO::updatePbxIp(const std::string& address, bool ipv6)
{
    SettingMap map;
    map.put(ipv6 ? "pbx_ipv6" : "pbx_ipv4", address);
    return writeSettings(map);
}

DaoResult DAO::updatePbxMode(const std::string& mode)
{
    SettingMap map;
    map.put("pbx_mode", mode);
    return writeSettings(map);
}

DaoResult DAO::updatePbxModeIp(const std::string& ipv4, const std::string& ipv6, const std::string& mode)
{
    SettingMap map;
    map.put("pbx_ipv4", ipv4);
    map.put("pbx_ipv6", ipv6);
    map.put("pbx_mode", mode);
    return writeSettings(map);
}

DaoResult DAO::writeSettings(const SettingMap& map)
{
    return dbStep([&](P& db) { return db.updateSetting(map.entries()); });
}

// ---- transports

DaoResult DAO::createTransport(const TransportInfo& rec)
{
    return createCountedPublic(4, [&](P& db) { return db.createTransport(rec); });
}

DaoResult DAO::listTransports(std::uint32_t page, std::uint32_t size, int& sort, std::uint32_t& pageCount,
                              std::vector<TransportKey>& out)
{
    pageCount = 0;
    const auto total = publicTotal(&PublicUsage::transports);
    if (!total)
        return DaoResult::ReadFailed;
    std::vector<TransportKey> keys;
    const auto result = listPage(
        *total, Paging::PerTenant, page, size, pageCount,
        [&](P& db, int p, int n, std::vector<std::string>& found) {
            const auto r = db.listTransportKeys(p, n, sort, keys);
            found.assign(keys.size(), std::string());
            return r;
        },
        [](const std::string&) {});
    if (result != DaoResult::Ok)
        return result;
    // The cache holds only the status; a transport read from the database is not cached.
    for (const auto& key : keys) {
        TransportKey entry;
        if (mCache->getTransport(key.protocol, key.port, entry) == Cache::kOk) {
            out.push_back({key.protocol, key.port, entry.status});
            continue;
        }
        TransportInfo info;
        if (mPersistence->retrieveTransport(key, info) == R::Ok)
            out.push_back({key.protocol, key.port, info.status ? 1U : 0U});
    }
    return DaoResult::Ok;
}

DaoResult DAO::deleteTransport(const std::string& protocol, std::uint32_t port)
{
    const TransportKey key{protocol, port, 0};
    UsageChange change(*this);
    const auto result = dropThenWrite(kSystemScope, [&](Cache& c) { return c.removeTransport(protocol, port); },
                                      [&](P& db) { return db.deleteTransport(key); });
    if (result == DaoResult::Ok)
        (void)change.count(4, -1);
    return result;
}

// ---- tenants

DaoResult DAO::createTenant(const TenantInfo& rec)
{
    return createCountedPublic(1, [&](P& db) { return db.createTenant(rec); });
}

DaoResult DAO::listTenants(std::uint32_t page, std::uint32_t size, int& sort, std::uint32_t& pageCount,
                           std::vector<TenantSummary>& out)
{
    return listViews<TenantSummary, TenantInfo>(
        // Each tenant's record is guarded by the tenant's own count.
        publicTotal(&PublicUsage::tenants), Paging::SystemWide, [](const std::string& name) { return name; }, page,
        size, sort, pageCount, out,
        {[](P& db, int p, int n, int& s, auto& keys) { return db.listTenantNames(p, n, s, keys); },
         [](Cache& c, const std::string& name, TenantSummary& v) { return c.getTenantSummary(name, v); },
         [](P& db, const std::string& name, TenantInfo& r) { return db.retrieveTenant(name, r); },
         [](Cache& c, const TenantInfo& r) { return c.setTenant(r); },
         [](const TenantInfo& r) { return tenantSummaryOf(r); },
         [](Cache& c, const std::string& key) { return c.removeTenant(key); }});
}

DaoResult DAO::getTenant(const std::string& tenant, TenantInfo& out)
{
    return readThrough(tenant, [&](Cache& c) { return c.getTenant(tenant, out); },
                       [&](P& db) { return db.retrieveTenant(tenant, out); },
                       [&](Cache& c) { return c.setTenant(out); },
                       [&](Cache& c) { return c.removeTenant(out.name); });
}

DaoResult DAO::getTenantByDomain(const std::string& domain, TenantInfo& out)
{
    if (!ready())
        return DaoResult::ReadFailed;
    if (mCache->getTenantByDomain(domain, out) == Cache::kOk)
        return DaoResult::Ok;
    TenantInfo found = out;
    if (mPersistence->retrieveTenantByDomain(domain, found) != PersistenceResult::Ok)
        return DaoResult::ReadFailed;
    // The domain only names the tenant: its record is read again and stored under the
    // tenant's own change count, as a read by name is, so that a change racing this read
    // cannot leave the old record behind.
    TenantInfo named = out;
    const auto result = readThrough(
        found.name, [](Cache&) { return Cache::kError; },
        [&](P& db) { return db.retrieveTenant(found.name, named); }, [&](Cache& c) { return c.setTenant(named); },
        [&](Cache& c) { return c.removeTenant(found.name); });
    // A domain moved in between: the answer is the tenant the domain named when asked.
    out = result == DaoResult::Ok && named.domain == domain ? std::move(named) : std::move(found);
    return DaoResult::Ok;
}

DaoResult DAO::getPrivateUsageChecked(const std::string& tenant, PrivateUsage& out)
{
    return getPrivateUsage(tenant, out) == DaoResult::Ok ? DaoResult::Ok : DaoResult::ReadFailed;
}

DaoResult DAO::updateTenant(const std::string& tenant, const TenantInfo& rec)
{
    return dropThenWrite(tenant, [&](Cache& c) { return c.removeTenant(tenant); },
                         [&](P& db) { return db.updateTenant(tenant, rec); });
}

DaoResult DAO::updateTenantVoiceMailNumber(const std::string& tenant, const std::string& number)
{
    return changeTenantVoiceMail(tenant, [&](TenantVoicemailSettings& next) { next.vm_ext_id = number; });
}

DaoResult DAO::updateTenantVoiceMailNumber(const std::string& tenant, const TenantVoicemailSettings& next)
{
    return changeTenantVoiceMail(tenant, [&](TenantVoicemailSettings& part) { part = next; });
}

bool DAO::readStoredTenant(const std::string& tenant, TenantInfo& out)
{
    return mCache->getTenant(tenant, out) == Cache::kOk || mPersistence->retrieveTenant(tenant, out) == R::Ok;
}

DaoResult DAO::changeTenantVoiceMail(const std::string& tenant,
                                     const std::function<void(TenantVoicemailSettings&)>& change)
{
    if (!ready())
        return DaoResult::ReadFailed;
    TenantInfo current;
    if (!readStoredTenant(tenant, current))
        return DaoResult::ReadFailed;
    TenantVoicemailSettings next = current.voicemail;
    change(next);
    return dropThenWrite(tenant, [&](Cache& c) { return c.removeTenant(tenant); },
                         [&](P& db) { return db.updateTenantVoiceMail(tenant, next, current.voicemail); });
}

DaoResult DAO::destroyTenant(const std::string& tenant)
{
    if (!ready())
        return DaoResult::ReadFailed;
    // The database's removal succeeds for a name that is no tenant; only a tenant
    // that was there may lower the count.
    TenantInfo existing;
    const bool existed = mPersistence->retrieveTenant(tenant, existing) == R::Ok;
    UsageChange change(*this);
    const auto result = dropThenWrite(tenant, [&](Cache& c) { return c.purgeTenant(tenant); },
                                      [&](P& db) { return db.destroyTenant(tenant); });
    if (result == DaoResult::Ok && existed)
        (void)change.count(1, -1);
    return result;
}

DaoResult DAO::updateTenantMoh(const std::string& tenant, const TenantMohSettings& moh)
{
    if (!ready())
        return DaoResult::ReadFailed;
    TenantInfo current;
    if (!readStoredTenant(tenant, current))
        return DaoResult::ReadFailed;
    return dropThenWrite(tenant, [&](Cache& c) { return c.removeTenant(tenant); },
                         [&](P& db) { return db.updateTenantMoh(tenant, moh, current.moh); });
}

} // namespace Vantrel
