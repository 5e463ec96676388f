// The dashboard, call-manager and product routes of the SIP-info resource.

#include "restgateway/rest/SipInfoRestServerBase.hpp"

#include "dataaccess/dao/DAO.hpp"
#include "platform/SystemInfo.hpp"
#include "restgateway/GatewayUtil.hpp"
#include "restgateway/JsonWriters.hpp"
#include "restgateway/RestFrame.hpp"
#include "restgateway/RestReply.hpp"
#include "restgateway/TimeFormat.hpp"
#include "restgateway/rpcclient/RPCClient.hpp"
#include "sip/message/Uri.hpp"

#include <boost/algorithm/string/predicate.hpp>

#include <array>

#ifndef VT_PRODUCT_NAME
#define VT_PRODUCT_NAME "Vantrel"
#endif
#ifndef VT_PRODUCT_VERSION
#define VT_PRODUCT_VERSION "0.0.0"
#endif

namespace Vantrel {
namespace {

constexpr std::size_t kHours = 24;

void writeUint(JsonWriter& w, const char* key, std::uint32_t value)
{
    w.Key(key);
    w.Uint(value);
}

template <class Get>
void writeHours(JsonWriter& w, const char* key, const pbxserver::SystemSummaryListRep* reply, Get get)
{
    w.Key(key);
    w.StartArray();
    for (std::size_t i = 0; i < kHours; ++i) {
        const bool have = reply && i < static_cast<std::size_t>(reply->per_hour_calls_size());
        w.Uint(have ? get(reply->per_hour_calls(static_cast<int>(i))) : 0U);
    }
    w.EndArray();
}

} // namespace

void SipInfoRestServerBase::showSystemSummary(const SessionPtr& session)
{
    std::string token;
    if (!beginGet(session, token))
        return;
    Caller caller;
    if (!checkToken(session, *mServices.tokens, token, TokenAdmits::AccountOnly, caller))
        return;
    auto request = std::make_shared<pbxserver::SystemSummaryListReq>();
    request->set_tenantid(caller.name);
    request->set_global(true);
    auto reply = std::make_shared<pbxserver::SystemSummaryListRep>();
    auto pbx = mServices.rpc->getPBXClient();
    if (!pbx || !pbx->connected()) {
        onSystemSummaryReply(session, caller.name, -1, reply);
        return;
    }
    (void)pbx->AsyncSystemSummaryList(
        request, reply,
        [this, session, tenant = caller.name](int status, const std::shared_ptr<pbxserver::SystemSummaryListRep>& r) {
            onSystemSummaryReply(session, tenant, status, r);
        });
}

void SipInfoRestServerBase::onSystemSummaryReply(const SessionPtr& session, const std::string& tenantName, int status,
                                                 const std::shared_ptr<pbxserver::SystemSummaryListRep>& reply)
{
    TenantInfo tenant;
    if (mServices.dao->getTenant(tenantName, tenant) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    const std::uint64_t now = nowMillis();
    std::string nowTime;
    if (!formatTimeInZone(now / 1000, tenant.timezone, "yyyy-MM-dd HH:mm", nowTime))
        nowTime.clear();
    const pbxserver::SystemSummaryListRep* pbx = status == 0 && reply && reply->retcode() == 0 ? reply.get() : nullptr;
    std::string upTime;
    std::uint32_t memory = 0;
    if (pbx) {
        upTime = pbx->up_time();
        memory = pbx->memory_usage();
    } else {
        formatUptime(now / 1000, mStartMillis / 1000, upTime);
        platform::MemoryStatus status;
        memory = platform::readMemoryStatus(status) ? status.memoryLoad() : 0;
    }
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    writeUint(w, "online_extensions", pbx ? pbx->online_extensions() : 0);
    writeUint(w, "call_sessions", pbx ? pbx->call_sessions() : 0);
    w.Key("cpu_usage");
    if (pbx)
        w.Uint(pbx->cpu_usage());
    else
        w.Int(mCpuUsage.load());
    writeJsonText(w, "up_time", upTime);
    writeJsonText(w, "now_time", nowTime);
    writeUint(w, "memory_usage", memory);
    writeUint(w, "tenants_count", pbx ? pbx->tenants_count() : 0);
    writeUint(w, "extensions_count", pbx ? pbx->extensions_count() : 0);
    writeUint(w, "calls_count_last_24hours", pbx ? pbx->calls_count_last_24hours() : 0);
    writeUint(w, "failed_calls_count_last_24hours", pbx ? pbx->failed_calls_count_last_24hours() : 0);
    writeUint(w, "succeeded_calls_count_last_24hours", pbx ? pbx->succeeded_calls_count_last_24hours() : 0);
    writeHours(w, "per_hour_succeeded_calls_count_last_24hours", pbx,
               [](const auto& item) { return item.per_hour_succeeded_calls_count_last_24hours(); });
    writeHours(w, "per_hour_failed_calls_count_last_24hours", pbx,
               [](const auto& item) { return item.per_hour_failed_calls_count_last_24hours(); });
    w.Key("news");
    w.StartArray();
    w.EndArray();
    w.EndObject();
    answerJson(session, buffer.GetString());
}

void SipInfoRestServerBase::showCallManagerSummary(const SessionPtr& session)
{
    std::string token;
    if (!beginGet(session, token))
        return;
    Caller caller;
    if (!checkToken(session, *mServices.tokens, token, TokenAdmits::AccountOrExtension, caller))
        return;
    std::string tenantName = caller.name;
    if (caller.kind == Caller::Kind::Extension) {
        sip::Uri uri;
        TenantInfo byDomain;
        if (!checkSipUri(caller.name, uri) || uri.host.empty() ||
            mServices.dao->getTenantByDomain(uri.host, byDomain) != DaoResult::Ok || byDomain.name.empty()) {
            refuse(session, RestError::PermissionDenied);
            return;
        }
        tenantName = byDomain.name;
    }
    std::vector<TransportKey> transports;
    TenantInfo tenant;
    PbxSettings settings;
    if (mServices.dao->listAllTransports(transports) != DaoResult::Ok ||
        mServices.dao->getTenant(tenantName, tenant) != DaoResult::Ok ||
        mServices.dao->getSystemSettings(settings) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    static const std::array<const char*, 5> kSlots = {"UDP", "TCP", "TLS", "WS", "WSS"};
    std::array<const TransportKey*, 5> slots{};
    for (const auto& entry : transports) {
        for (std::size_t i = 0; i < kSlots.size(); ++i) {
            if (boost::iequals(entry.protocol, kSlots[i]))
                slots[i] = &entry;
        }
    }
    const auto& s = settings.system;
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    w.Key("transports");
    w.StartArray();
    for (const auto* slot : slots) {
        if (!slot || slot->protocol.empty() || slot->port == 0)
            continue;
        w.StartObject();
        writeJsonText(w, "protocol", slot->protocol);
        writeUint(w, "port", slot->port);
        w.EndObject();
    }
    w.EndArray();
    writeJsonText(w, "domain", tenant.domain);
    writeJsonText(w, "pbx_mode", s.pbx_mode);
    writeJsonText(w, "pbx_ip_v4", s.pbx_ipv4);
    writeJsonText(w, "pbx_ip_v6", s.pbx_ipv6);
    writeJsonText(w, "primary_dns_server", s.primary_dns_server);
    writeJsonText(w, "secondary_dns_server", s.secondary_dns_server);
    w.EndObject();
    answerJson(session, buffer.GetString());
}

void SipInfoRestServerBase::showProductInfo(const SessionPtr& session)
{
    std::string token;
    if (!beginGet(session, token))
        return;
    Caller caller;
    if (!checkToken(session, *mServices.tokens, token, TokenAdmits::AccountOnly, caller))
        return;
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    writeJsonText(w, "product_name", VT_PRODUCT_NAME);
    writeJsonText(w, "version", VT_PRODUCT_VERSION);
    w.EndObject();
    answerJson(session, buffer.GetString());
}

} // namespace Vantrel
