// The system settings and PBX address routes of the SIP-info resource.

#include "restgateway/rest/SipInfoRestServerBase.hpp"

#include "common/log/Logger.hpp"
#include "dataaccess/dao/DAO.hpp"
#include "restgateway/JsonWriters.hpp"
#include "restgateway/RestFrame.hpp"
#include "restgateway/RestReply.hpp"
#include "restgateway/app/GatewayConfig.hpp"
#include "restgateway/rest/SettingsDocument.hpp"
#include "restgateway/rpcclient/RPCClient.hpp"

#include <boost/algorithm/string/predicate.hpp>

namespace Vantrel {
namespace {

/// "host:port" of a service at the PBX's new address.
std::string serviceAddress(const std::string& ipv4, const std::string& ipv6, std::uint32_t port)
{
    return (ipv4.empty() ? "[" + ipv6 + "]" : ipv4) + ":" + std::to_string(port);
}

/// True when a new, non-empty address differs from the stored one.
bool addressChanged(const std::string& now, const std::string& before)
{
    return !now.empty() && !boost::iequals(now, before);
}

} // namespace

void SipInfoRestServerBase::rewriteSystemIni(const std::string& ipv4, const std::string& ipv6)
{
    // The stored addresses stay the truth; a start-up reads the file, so a failure is loud.
    if (!writePbxAddresses(mServices.systemIni, ipv4, ipv6)) {
        VT_LOG_ERROR << "the PBX addresses could not be written to " << mServices.systemIni.string();
    }
}

void SipInfoRestServerBase::showSettings(const SessionPtr& session)
{
    std::string token;
    if (!beginGet(session, token))
        return;
    Caller caller;
    if (!checkToken(session, *mServices.tokens, token, TokenAdmits::AccountOnly, caller))
        return;
    PbxSettings settings;
    if (mServices.dao->getSystemSettings(settings) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    std::string text;
    SettingsDocument::write(settings, text);
    answerJson(session, text);
}

void SipInfoRestServerBase::updateSettings(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    if (!beginPost(session, body, token))
        return;
    Caller caller;
    if (!administratorCaller(session, token, caller))
        return;
    std::lock_guard lock(mAddressMutex);
    PbxSettings settings;
    if (mServices.dao->getSystemSettings(settings) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    const SystemSettings before = settings.system;
    if (!SettingsDocument::readUpdate(session, body, settings))
        return;
    if (mServices.dao->updateSystemSettings(settings) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    if (auto pbx = mServices.rpc->getPBXClient()) {
        auto request = std::make_shared<pbxserver::SettingUpdateReq>();
        request->set_tenantid(caller.name);
        pbx->SendSettingUpdate(request);
    }
    const auto& now = settings.system;
    if (addressChanged(now.pbx_ipv4, before.pbx_ipv4) || addressChanged(now.pbx_ipv6, before.pbx_ipv6)) {
        rewriteSystemIni(now.pbx_ipv4, now.pbx_ipv6);
        announceAddresses(caller.name, now.pbx_ipv4, now.pbx_ipv6, now.pbx_mode, before.pbx_ipv4, before.pbx_ipv6,
                          before.pbx_mode, false);
    }
    answerPlain(session);
}

void SipInfoRestServerBase::announceAddresses(const std::string& owner, const std::string& ipv4,
                                              const std::string& ipv6, const std::string& mode,
                                              const std::string& oldIpv4, const std::string& oldIpv6,
                                              const std::string& oldMode, bool requireTransport)
{
    auto& rpc = *mServices.rpc;
    rpc.resetPBXClient(serviceAddress(ipv4, ipv6, static_cast<std::uint32_t>(rpc.getPort("PBX"))));
    if (auto pbx = rpc.getPBXClient()) {
        auto request = std::make_shared<pbxserver::SettingPbxModeIpUpdateReq>();
        request->set_tenantid(owner);
        request->set_pbxip_v4(ipv4);
        request->set_pbxip_v6(ipv6);
        request->set_pbxmode(mode);
        request->set_oldpbxip_v4(oldIpv4);
        request->set_oldpbxip_v6(oldIpv6);
        request->set_oldpbxmode(oldMode);
        pbx->SendSettingPbxModeIpUpdate(request);
    }
    SignallingTransport transport;
    TenantInfo tenant;
    // The addresses are stored: a caller told otherwise would repeat a change that stands.
    if (!chooseTransport(transport) || mServices.dao->getTenant(owner, tenant) != DaoResult::Ok) {
        VT_LOG_ERROR << "the PBX addresses changed to " << ipv4 << " / " << ipv6
                     << "; the SIP information is not pushed: transports or tenant " << owner << " cannot be read";
        return;
    }
    const bool haveTransport = !transport.protocol.empty() && transport.port != 0;
    if (!tenant.domain.empty() && (haveTransport || !requireTransport))
        pushSipInfo(owner, tenant.domain, ipv4, ipv6, transport);
}

void SipInfoRestServerBase::showPbxModeIp(const SessionPtr& session)
{
    std::string token;
    if (!beginGet(session, token))
        return;
    Caller caller;
    if (!checkToken(session, *mServices.tokens, token, TokenAdmits::AccountOnly, caller))
        return;
    PbxSettings settings;
    if (mServices.dao->getSystemSettings(settings) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    writeJsonText(w, "pbx_ip_v4", settings.system.pbx_ipv4);
    writeJsonText(w, "pbx_ip_v6", settings.system.pbx_ipv6);
    writeJsonText(w, "pbx_mode", settings.system.pbx_mode);
    w.EndObject();
    answerJson(session, buffer.GetString());
}

void SipInfoRestServerBase::updatePbxModeIp(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    if (!beginPost(session, body, token))
        return;
    Caller caller;
    if (!administratorCaller(session, token, caller))
        return;
    std::string ipv4;
    std::string ipv6;
    if (!readJsonString(session, body, "pbx_ip_v4", ipv4, true) || !readJsonString(session, body, "pbx_ip_v6", ipv6, true))
        return;
    if ((ipv4.empty() && ipv6.empty()) || !SettingsDocument::isUsablePbxAddressPair(ipv4, ipv6)) {
        refuse(session, RestError::ParameterIncorrect);
        return;
    }
    std::string mode;
    if (!readJsonString(session, body, "pbx_mode", mode))
        return;
    std::lock_guard lock(mAddressMutex);
    PbxSettings settings;
    if (mServices.dao->getSystemSettings(settings) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    const SystemSettings before = settings.system;
    const bool changed = !boost::iequals(ipv4, before.pbx_ipv4) || !boost::iequals(ipv6, before.pbx_ipv6);
    if (!changed) {
        answerStored(session, mServices.dao->updatePbxMode(mode));
        return;
    }
    // One write: a refusal part-way must not leave one address new and the other old.
    if (mServices.dao->updatePbxModeIp(ipv4, ipv6, mode) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    // Only a change that is stored reaches the file: the next start-up reads the
    // addresses there, and must not take up one that was refused.
    rewriteSystemIni(ipv4, ipv6);
    auto& rpc = *mServices.rpc;
    ConfServerRecord conference;
    if (mServices.dao->getConfServer(kBuiltInServerName, conference) == DaoResult::Ok) {
        conference.ipv4 = ipv4;
        conference.ipv6 = ipv6;
        if (mServices.dao->updateConfServer(kBuiltInServerName, conference) != DaoResult::Ok) {
            VT_LOG_WARN << "the built-in conference server keeps its stored address";
        }
        (void)rpc.getConferenceServerClient(serviceAddress(ipv4, ipv6, conference.port), kBuiltInServerName);
    }
    (void)rpc.getMediaServerClient(relayAddress(ipv4, ipv6, static_cast<std::uint32_t>(rpc.getPort("MS"))),
                                   kBuiltInServerName);
    announceAddresses(caller.name, ipv4, ipv6, mode, before.pbx_ipv4, before.pbx_ipv6, before.pbx_mode, true);
    answerPlain(session);
}

} // namespace Vantrel
