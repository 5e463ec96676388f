// The SIP domain and transport routes of the SIP-info resource.

#include "restgateway/rest/SipInfoRestServerBase.hpp"

#include "common/crypto/PasswordCipher.hpp"
#include "common/log/Logger.hpp"
#include "dataaccess/dao/DAO.hpp"
#include "restgateway/AccessToken.hpp"
#include "restgateway/JsonWriters.hpp"
#include "restgateway/RestFrame.hpp"
#include "restgateway/RestReply.hpp"
#include "restgateway/Validators.hpp"
#include "restgateway/WebServerLink.hpp"
#include "restgateway/netlib/Session.hpp"
#include "restgateway/rest/TransportCertificates.hpp"
#include "restgateway/rpcclient/RPCClient.hpp"

#include <boost/algorithm/string/predicate.hpp>

#include <algorithm>

namespace Vantrel {
namespace {

constexpr std::uint32_t kReservedFirst = 8800;
constexpr std::uint32_t kReservedLast = 8900;
constexpr std::size_t kMaxDomain = 128;

bool isSupportedProtocol(const std::string& protocol)
{
    static const char* const kProtocols[] = {"UDP", "TCP", "TLS", "WS", "WSS"};
    return std::any_of(std::begin(kProtocols), std::end(kProtocols),
                       [&](const char* p) { return boost::iequals(protocol, p); });
}

bool isSecureProtocol(const std::string& protocol)
{
    return boost::iequals(protocol, "TLS") || boost::iequals(protocol, "WSS");
}

bool isAcceptedDomain(const std::string& domain)
{
    return !domain.empty() && domain.size() <= kMaxDomain &&
           (isValidDomain(domain) || isValidIpAddress(domain, false));
}

} // namespace

void SipInfoRestServerBase::showDomain(const SessionPtr& session)
{
    std::string token;
    if (!beginGet(session, token))
        return;
    Caller caller;
    if (!checkToken(session, *mServices.tokens, token, TokenAdmits::AccountOnly, caller))
        return;
    TenantInfo tenant;
    if (mServices.dao->getTenant(caller.name, tenant) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    writeJsonText(w, "domain", tenant.domain);
    w.EndObject();
    answerJson(session, buffer.GetString());
}

void SipInfoRestServerBase::updateDomain(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    if (!beginPost(session, body, token))
        return;
    Caller caller;
    if (!checkToken(session, *mServices.tokens, token, TokenAdmits::AccountOnly, caller))
        return;
    std::string domain;
    if (!readJsonString(session, body, "domain", domain))
        return;
    if (!isAcceptedDomain(domain)) {
        refuse(session, RestError::DomainError);
        return;
    }
    TenantInfo tenant;
    if (mServices.dao->getTenant(caller.name, tenant) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    if (boost::iequals(tenant.domain, domain)) {
        answerPlain(session);
        return;
    }
    const std::string oldDomain = tenant.domain;
    bool duplicate = false;
    if (mServices.dao->updateTenantDomain(tenant.name, domain, duplicate) != DaoResult::Ok) {
        refuse(session, duplicate ? RestError::DuplicateDomain : RestError::DatabaseError);
        return;
    }
    // Extension users signed in as "number@old-domain" name an address that no longer exists.
    mServices.tokens->revokeDomainTokens(oldDomain);
    if (auto pbx = mServices.rpc->getPBXClient()) {
        auto request = std::make_shared<pbxserver::DomainUpdateReq>();
        request->set_tenantid(tenant.name);
        request->set_domain(domain);
        request->set_olddomain(oldDomain);
        pbx->SendDomainUpdate(request);
    }
    // The domain is stored and the PBX told: an error now would report a change that took
    // effect as failed. Without the transport or the addresses only the push is left out.
    SignallingTransport transport;
    PbxSettings settings;
    if (!chooseTransport(transport) || mServices.dao->getSystemSettings(settings) != DaoResult::Ok) {
        VT_LOG_WARN << "domain of tenant " << tenant.name
                    << " changed; the SIP information is not pushed: transports or settings cannot be read";
        answerPlain(session);
        return;
    }
    const auto& system = settings.system;
    if (!transport.protocol.empty() && transport.port != 0 &&
        (!system.pbx_ipv4.empty() || !system.pbx_ipv6.empty()))
        pushSipInfo(tenant.name, domain, system.pbx_ipv4, system.pbx_ipv6, transport);
    answerPlain(session);
}

void SipInfoRestServerBase::listTransports(const SessionPtr& session)
{
    std::string token;
    Paging paging;
    if (!beginGet(session, token) || !readPaging(session, paging, false))
        return;
    Caller caller;
    if (!checkToken(session, *mServices.tokens, token, TokenAdmits::AccountOnly, caller))
        return;
    int sort = 0;
    std::uint32_t pages = 0;
    std::vector<TransportKey> rows;
    if (mServices.dao->listTransports(paging.pagination, paging.pagesize, sort, pages, rows) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    writeListHead(w, pages, paging.pagination, paging.pagesize, "DEFAULT", rows.size());
    w.Key("transports");
    w.StartArray();
    for (const auto& row : rows) {
        w.StartObject();
        writeJsonText(w, "protocol", row.protocol);
        w.Key("port");
        w.Uint(row.port);
        writeJsonBool(w, "status", row.status != 0);
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    answerJson(session, buffer.GetString());
}

void SipInfoRestServerBase::createTransport(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    if (!beginPost(session, body, token))
        return;
    Caller caller;
    if (!administratorCaller(session, token, caller))
        return;
    TransportInfo transport;
    std::uint32_t port = 0;
    if (!readJsonString(session, body, "protocol", transport.protocol) || !readJsonUint(session, body, "port", port))
        return;
    if (port == 0 || port > 65535 || (port >= kReservedFirst && port <= kReservedLast) ||
        !isSupportedProtocol(transport.protocol)) {
        refuse(session, RestError::ParameterIncorrect);
        return;
    }
    transport.port = static_cast<std::int32_t>(port);
    std::string keyFile;
    std::string certificateFile;
    std::string rootFile;
    std::string verification;
    const bool secure = isSecureProtocol(transport.protocol);
    if (secure && (!readJsonString(session, body, "private_key_file", keyFile, true) ||
                   !readJsonString(session, body, "certificate_file", certificateFile, true) ||
                   !readJsonString(session, body, "root_certificate_file", rootFile, true) ||
                   !readJsonString(session, body, "certificate_verification_method", verification, true)))
        return;
    std::string passphrase;
    if (!readJsonString(session, body, "password_for_private_key_file", passphrase, true))
        return;
    transport.verification =
        secure && (boost::iequals(verification, "OPTIONAL") || boost::iequals(verification, "MANDATORY"))
            ? verification
            : "NONE";

    std::lock_guard lock(mTransportMutex);
    TenantInfo system;
    if (mServices.dao->getTenant(caller.name, system) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    if (system.domain.empty()) {
        refuse(session, RestError::NeedSetDomain);
        return;
    }
    std::vector<TransportKey> stored;
    if (mServices.dao->listAllTransports(stored) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    for (const auto& entry : stored) {
        if (entry.port != port)
            continue;
        if (boost::iequals(entry.protocol, transport.protocol))
            answerPlain(session); // already there: done
        else
            refuse(session, RestError::ParameterIncorrect);
        return;
    }
    if (secure) {
        transport.tls_domain = system.domain;
        // Every named file is fetched and checked before anything is stored.
        const std::pair<const std::string*, std::string*> files[] = {
            {&keyFile, &transport.private_key},
            {&certificateFile, &transport.certificate},
            {&rootFile, &transport.root_certificate},
        };
        for (const auto& [path, content] : files) {
            if (path->empty())
                continue;
            if (!mWebServer->downloadWebText(*path, *content)) {
                VT_LOG_ERROR << "transport " << transport.protocol << " " << transport.port
                             << ": a certificate file could not be fetched";
                refuse(session, RestError::InternalError);
                return;
            }
        }
        if (checkTransportPem(transport.private_key, passphrase, transport.certificate,
                              transport.root_certificate) != CertificateCheck::Ok) {
            refuse(session, RestError::ParameterIncorrect);
            return;
        }
    }
    transport.status = false;
    // The pass phrase is kept in the stored-password form; the PBX gets it over TLS.
    if (!passphrase.empty() && encryptPassword(passphrase, transport.private_key_pass) != PasswordCipherResult::Ok) {
        refuse(session, RestError::InternalError);
        return;
    }
    if (mServices.dao->createTransport(transport) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    // The transport is stored, and a second create of it answers done without telling
    // anyone: the PBX is told now whatever follows, and the answer is 200. A list or
    // settings read that fails leaves out only the SIP-info push.
    if (auto pbx = mServices.rpc->getPBXClient()) {
        auto request = std::make_shared<pbxserver::TransportsCreateReq>();
        request->set_tenantid("admin");
        request->set_protocol(transport.protocol);
        request->set_port(port);
        request->set_tlsdomain(transport.tls_domain);
        request->set_certificate(transport.certificate);
        request->set_privatekey(transport.private_key);
        request->set_rootcertificate(transport.root_certificate);
        request->set_privatekeypass(passphrase);
        request->set_verification(transport.verification);
        pbx->SendTransportsCreate(request);
    }
    SignallingTransport chosen;
    PbxSettings settings;
    if (!chooseTransport(chosen) || mServices.dao->getSystemSettings(settings) != DaoResult::Ok) {
        VT_LOG_WARN << "transport " << transport.protocol << " " << port
                    << " stored; the SIP information is not pushed: transports or settings cannot be read";
        answerPlain(session);
        return;
    }
    if (!settings.system.pbx_ipv4.empty() || !settings.system.pbx_ipv6.empty())
        pushSipInfo("admin", system.domain, settings.system.pbx_ipv4, settings.system.pbx_ipv6, chosen);
    answerPlain(session);
}

void SipInfoRestServerBase::destroyTransport(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    if (!beginPost(session, body, token))
        return;
    Caller caller;
    if (!administratorCaller(session, token, caller))
        return;
    std::string protocol;
    std::uint32_t port = 0;
    if (!readJsonString(session, body, "protocol", protocol) || !readJsonUint(session, body, "port", port))
        return;

    std::lock_guard lock(mTransportMutex);
    std::vector<TransportKey> stored;
    if (mServices.dao->listAllTransports(stored) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    if (stored.size() == 1) {
        refuse(session, RestError::PermissionDenied);
        return;
    }
    const auto match = std::find_if(stored.begin(), stored.end(), [&](const TransportKey& entry) {
        return entry.port == port && boost::iequals(entry.protocol, protocol);
    });
    bool removed = false;
    if (match == stored.end() ||
        mServices.dao->deleteTransportChecked(match->protocol, match->port, removed) != DaoResult::Ok || !removed) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    // The transport is gone, and a second destroy of it finds nothing to remove: the PBX
    // is told now whatever follows, and the answer is 200. A read that fails leaves out
    // only the SIP-info push.
    if (auto pbx = mServices.rpc->getPBXClient()) {
        auto request = std::make_shared<pbxserver::TransportsDestroyReq>();
        request->set_tenantid("admin");
        request->set_protocol(match->protocol);
        request->set_port(match->port);
        pbx->SendTransportsDestroy(request);
    }
    SignallingTransport chosen;
    TenantInfo system;
    PbxSettings settings;
    if (!chooseTransport(chosen) || mServices.dao->getTenant(caller.name, system) != DaoResult::Ok ||
        mServices.dao->getSystemSettings(settings) != DaoResult::Ok) {
        VT_LOG_WARN << "transport " << match->protocol << " " << match->port
                    << " removed; the SIP information is not pushed: transports, tenant or settings cannot be read";
        answerPlain(session);
        return;
    }
    if (!system.domain.empty() && (!settings.system.pbx_ipv4.empty() || !settings.system.pbx_ipv6.empty()))
        pushSipInfo("admin", system.domain, settings.system.pbx_ipv4, settings.system.pbx_ipv6, chosen);
    answerPlain(session);
}

} // namespace Vantrel
