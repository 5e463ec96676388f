#include "restgateway/rest/ProviderAndBoundRestServerBase.hpp"

#include "common/crypto/PasswordCipher.hpp"
#include "dataaccess/dao/DAO.hpp"
#include "restgateway/AccessToken.hpp"
#include "restgateway/GatewayUtil.hpp"
#include "restgateway/JsonWriters.hpp"
#include "restgateway/RestReply.hpp"
#include "restgateway/RestServer.hpp"
#include "restgateway/rest/ProviderDocument.hpp"
#include "restgateway/netlib/Request.hpp"
#include "restgateway/netlib/Session.hpp"
#include "restgateway/rpcclient/RPCClient.hpp"

#include <boost/algorithm/string/predicate.hpp>

#include <functional>
#include <tuple>

namespace Vantrel {
namespace {

using namespace std::placeholders;

constexpr const char* kSystemTenant = "admin";
constexpr std::uint32_t kReadPage = DAO::kMaxPageSize;

bool isSystemTenant(const std::string& tenant)
{
    return boost::iequals(tenant, kSystemTenant);
}

bool isAdministrator(const Caller& caller)
{
    return caller.kind == Caller::Kind::Administrator;
}

std::string plainPassword(const std::string& stored)
{
    std::string plain;
    if (decryptPassword(stored, plain) != PasswordCipherResult::Ok)
        plain.clear();
    return plain;
}

template <class W>
void writeProviderRow(W& w, const std::string& id, const std::string& name, const std::string& host,
                      std::uint32_t port, const char* status, bool global, const std::string& tenant)
{
    w.StartObject();
    writeJsonText(w, "id", id);
    writeJsonText(w, "name", name);
    writeJsonText(w, "hostname", host);
    w.Key("port");
    w.Uint(port);
    writeJsonText(w, "status", status);
    writeJsonBool(w, "global", global);
    writeJsonText(w, "tenantid", global ? std::string(kSystemTenant) : tenant);
    w.EndObject();
}

} // namespace

ProviderAndBoundRestServerBase::ProviderAndBoundRestServerBase()
    : ProviderAndBoundRestServerBase(ProviderServices{})
{
}

ProviderAndBoundRestServerBase::ProviderAndBoundRestServerBase(ProviderServices services)
    : mServices(services)
{
    if (!mServices.dao)
        mServices.dao = &DAO::instance();
    if (!mServices.tokens)
        mServices.tokens = &AccessToken::instance();
    if (!mServices.rpc)
        mServices.rpc = &RPCClient::instance();
}

ProviderAndBoundRestServerBase::~ProviderAndBoundRestServerBase() = default;

void ProviderAndBoundRestServerBase::registerRoutes(RestServer& server)
{
    using Handler = void (ProviderAndBoundRestServerBase::*)(const SessionPtr&);
    const std::tuple<const char*, const char*, Handler> routes[] = {
        {"/api/providers/list", "GET", &ProviderAndBoundRestServerBase::onProvidersList},
        {"/api/providers/show", "GET", &ProviderAndBoundRestServerBase::onProvidersShow},
        {"/api/providers/create", "POST", &ProviderAndBoundRestServerBase::onProvidersCreate},
        {"/api/providers/update", "POST", &ProviderAndBoundRestServerBase::onProvidersUpdate},
        {"/api/providers/destroy", "POST", &ProviderAndBoundRestServerBase::onProvidersDestroy},
        {"/api/inbound_rules/list", "GET", &ProviderAndBoundRestServerBase::onInboundRulesList},
        {"/api/inbound_rules/show", "GET", &ProviderAndBoundRestServerBase::onInboundRulesShow},
        {"/api/inbound_rules/create", "POST", &ProviderAndBoundRestServerBase::onInboundRulesCreate},
        {"/api/inbound_rules/update", "POST", &ProviderAndBoundRestServerBase::onInboundRulesUpdate},
        {"/api/inbound_rules/destroy", "POST", &ProviderAndBoundRestServerBase::onInboundRulesDestroy},
        {"/api/inbound_parameters/update", "POST", &ProviderAndBoundRestServerBase::onBoundParameters},
        {"/api/inbound_parameters/list", "GET", &ProviderAndBoundRestServerBase::onBoundParameters},
        {"/api/outbound_rules/list", "GET", &ProviderAndBoundRestServerBase::onOutboundRulesList},
        {"/api/outbound_rules/show", "GET", &ProviderAndBoundRestServerBase::onOutboundRulesShow},
        {"/api/outbound_rules/create", "POST", &ProviderAndBoundRestServerBase::onOutboundRulesCreate},
        {"/api/outbound_rules/update", "POST", &ProviderAndBoundRestServerBase::onOutboundRulesUpdate},
        {"/api/outbound_rules/destroy", "POST", &ProviderAndBoundRestServerBase::onOutboundRulesDestroy},
        {"/api/outbound_parameters/update", "POST", &ProviderAndBoundRestServerBase::onBoundParameters},
        {"/api/outbound_parameters/list", "GET", &ProviderAndBoundRestServerBase::onBoundParameters},
    };
    for (const auto& [path, method, handler] : routes)
        server.addRoute(path, method, std::bind(handler, this, _1));
}

bool ProviderAndBoundRestServerBase::accountCaller(const SessionPtr& session, const std::string& token,
                                                   Caller& caller)
{
    return checkToken(session, *mServices.tokens, token, TokenAdmits::AccountOnly, caller);
}

// ---- trunk list

void ProviderAndBoundRestServerBase::onProvidersList(const SessionPtr& session)
{
    std::string token;
    Paging paging;
    if (!beginGet(session, token) || !readPaging(session, paging, true))
        return;
    if (paging.sortBy.empty())
        paging.sortBy = "DEFAULT";
    Caller caller;
    if (!accountCaller(session, token, caller))
        return;
    auto pbx = mServices.rpc->getPBXClient();
    auto reply = std::make_shared<pbxserver::ProvidersListRep>();
    if (!pbx || !pbx->connected()) {
        replyProvidersList(session, caller.name, paging, -1, reply);
        return;
    }
    auto request = std::make_shared<pbxserver::ProvidersListReq>();
    request->set_tenantid(caller.name);
    request->set_pagination(paging.pagination);
    request->set_pagesize(paging.pagesize);
    request->set_sort_by(paging.sortBy);
    (void)pbx->AsyncProvidersList(request, reply,
                                  [this, session, tenant = caller.name, paging](
                                      int status, const std::shared_ptr<pbxserver::ProvidersListRep>& rep) {
                                      replyProvidersList(session, tenant, paging, status, rep);
                                  });
}

void ProviderAndBoundRestServerBase::replyProvidersList(const SessionPtr& session, const std::string& tenant,
                                                        const Paging& paging, int status,
                                                        const std::shared_ptr<pbxserver::ProvidersListRep>& reply)
{
    if (status != 0 || !reply || reply->retcode() != 0) {
        answerStoredProviders(session, tenant, paging);
        return;
    }
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    writeListHead(w, reply->page_count(), reply->pagination(), reply->pagesize(), reply->sort_by(),
                  static_cast<std::size_t>(reply->providers_size()));
    w.Key("providers");
    w.StartArray();
    for (const auto& p : reply->providers())
        writeProviderRow(w, p.id(), p.name(), p.hostname(), p.port(), p.status().c_str(), p.global(), tenant);
    w.EndArray();
    w.EndObject();
    answerJson(session, buffer.GetString());
}

bool ProviderAndBoundRestServerBase::collectProviders(const std::string& tenant, bool globalOnly,
                                                      std::vector<ProviderSummary>& out)
{
    std::uint32_t pages = 1;
    for (std::uint32_t page = 1; page <= pages; ++page) {
        int sort = 0;
        std::vector<ProviderSummary> rows;
        if (mServices.dao->listProviders(tenant, page, kReadPage, sort, pages, rows) != DaoResult::Ok)
            return false;
        for (auto& row : rows)
            if (!globalOnly || row.global)
                out.push_back(std::move(row));
    }
    return true;
}

void ProviderAndBoundRestServerBase::answerStoredProviders(const SessionPtr& session, const std::string& tenant,
                                                           const Paging& paging)
{
    std::vector<ProviderSummary> page;
    std::uint32_t pages = 0;
    if (isSystemTenant(tenant)) {
        int sort = 0;
        if (mServices.dao->listProviders(tenant, paging.pagination, paging.pagesize, sort, pages, page) !=
            DaoResult::Ok) {
            refuse(session, RestError::DatabaseError);
            return;
        }
    } else {
        std::vector<ProviderSummary> all;
        if (!collectProviders(kSystemTenant, true, all) || !collectProviders(tenant, false, all)) {
            refuse(session, RestError::DatabaseError);
            return;
        }
        pages = pageCount(all.size(), paging.pagesize);
        if (paging.pagination >= 1) {
            const std::uint64_t from = std::uint64_t{paging.pagesize} * (paging.pagination - 1);
            for (std::uint64_t i = from; i < all.size() && i < from + paging.pagesize; ++i)
                page.push_back(std::move(all[static_cast<std::size_t>(i)]));
        }
    }
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    writeListHead(w, pages, paging.pagination, paging.pagesize, paging.sortBy, page.size());
    w.Key("providers");
    w.StartArray();
    for (const auto& p : page)
        writeProviderRow(w, p.id, p.name, p.hostName, static_cast<std::uint32_t>(p.port), "Un-Registered",
                         p.global, tenant);
    w.EndArray();
    w.EndObject();
    answerJson(session, buffer.GetString());
}

// ---- trunk show, create, update, destroy

void ProviderAndBoundRestServerBase::onProvidersShow(const SessionPtr& session)
{
    std::string token;
    if (!beginGet(session, token))
        return;
    Caller caller;
    std::string id;
    if (!accountCaller(session, token, caller) || !readQueryText(session, "id", id, false))
        return;
    ProviderRecord rec;
    if (mServices.dao->getProvider(caller.name, id, rec) == DaoResult::Ok) {
        answerJson(session, ProviderDocument::writeShow(rec, false));
        return;
    }
    if (isAdministrator(caller) || mServices.dao->getProvider(kSystemTenant, id, rec) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    if (!rec.global) {
        refuse(session, RestError::PermissionDenied);
        return;
    }
    // A tenant routes over a global trunk but never learns its credentials.
    answerJson(session, ProviderDocument::writeShow(rec, true));
}

void ProviderAndBoundRestServerBase::onProvidersCreate(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    if (!beginPost(session, body, token))
        return;
    Caller caller;
    if (!accountCaller(session, token, caller))
        return;
    ProviderRecord rec;
    if (!ProviderDocument::readCreate(session, body, isAdministrator(caller), rec) ||
        !ProviderDocument::applyRules(session, rec))
        return;
    rec.id = createUuid();
    if (mServices.dao->createProvider(caller.name, rec) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    if (auto pbx = mServices.rpc->getPBXClient()) {
        auto request = std::make_shared<pbxserver::ProvidersCreateReq>();
        request->set_tenantid(caller.name);
        request->set_providerid(rec.id);
        pbx->SendProvidersCreate(request);
    }
    answerPlain(session);
}

bool ProviderAndBoundRestServerBase::changeableProvider(const SessionPtr& session, const Caller& caller,
                                                        const std::string& id, ProviderRecord& out)
{
    if (mServices.dao->getProvider(caller.name, id, out) != DaoResult::Ok) {
        ProviderRecord system;
        const bool isSystemTrunk =
            !isAdministrator(caller) && mServices.dao->getProvider(kSystemTenant, id, system) == DaoResult::Ok;
        refuse(session, isSystemTrunk ? RestError::PermissionDenied : RestError::DatabaseError);
        return false;
    }
    if (!isAdministrator(caller) && out.global) {
        refuse(session, RestError::PermissionDenied);
        return false;
    }
    return true;
}

void ProviderAndBoundRestServerBase::onProvidersUpdate(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    if (!beginPost(session, body, token))
        return;
    Caller caller;
    std::string id;
    if (!accountCaller(session, token, caller) || !readJsonString(session, body, "id", id))
        return;
    ProviderRecord rec;
    if (!changeableProvider(session, caller, id, rec))
        return;
    auto request = std::make_shared<pbxserver::ProvidersUpdateReq>();
    request->set_oldhostname(rec.hostName);
    request->set_oldport(static_cast<std::uint32_t>(rec.port));
    request->set_oldauthid(rec.authId);
    request->set_oldpassword(plainPassword(rec.password));
    request->set_old_outbound_server(rec.outboundServer);
    request->set_old_outbound_server_port(static_cast<std::uint32_t>(rec.outboundServerPort));
    request->set_old_request_register(rec.requireRegister);
    if (!rec.requireRegister)
        rec.authId.clear();
    ProviderDocument::BoundParameters parameters;
    if (!ProviderDocument::readUpdate(session, body, isAdministrator(caller), rec) ||
        !ProviderDocument::applyRules(session, rec) ||
        !ProviderDocument::readBoundParameters(session, body, rec, parameters))
        return;
    if (mServices.dao->updateProvider(caller.name, id, rec) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    request->set_tenantid(caller.name);
    request->set_providerid(id);
    request->set_hostname(rec.hostName);
    request->set_port(static_cast<std::uint32_t>(rec.port));
    request->set_authid(rec.authId);
    request->set_password(plainPassword(rec.password));
    request->set_outbound_server(rec.outboundServer);
    request->set_outbound_server_port(static_cast<std::uint32_t>(rec.outboundServerPort));
    request->set_request_register(rec.requireRegister);
    if (auto pbx = mServices.rpc->getPBXClient()) {
        pbx->SendProvidersUpdate(request);
        if (parameters.inbound) {
            parameters.inbound->set_tenantid(caller.name);
            parameters.inbound->set_providername(rec.name);
            pbx->SendInBoundParameterUpdate(parameters.inbound);
        }
        if (parameters.outbound) {
            parameters.outbound->set_tenantid(caller.name);
            parameters.outbound->set_providername(rec.name);
            pbx->SendOutBoundParameterUpdate(parameters.outbound);
        }
    }
    answerPlain(session);
}

void ProviderAndBoundRestServerBase::onProvidersDestroy(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    if (!beginPost(session, body, token))
        return;
    Caller caller;
    std::string id;
    if (!accountCaller(session, token, caller) || !readJsonString(session, body, "id", id))
        return;
    ProviderRecord rec;
    if (!changeableProvider(session, caller, id, rec))
        return;
    if (mServices.dao->deleteProvider(caller.name, id) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    if (auto pbx = mServices.rpc->getPBXClient()) {
        auto request = std::make_shared<pbxserver::ProvidersDestroyReq>();
        request->set_tenantid(caller.name);
        request->set_providerid(id);
        request->set_authid(rec.authId);
        request->set_hostname(rec.hostName);
        request->set_port(static_cast<std::uint32_t>(rec.port));
        pbx->SendProvidersDestroy(request);
    }
    answerPlain(session);
}

// The four parameter routes carry no work of their own (the sets travel with
// the trunk update), but they answer only a live account token.
void ProviderAndBoundRestServerBase::onBoundParameters(const SessionPtr& session)
{
    const auto request = session->request();
    std::string token;
    if (request && request->getMethod() == "POST") {
        rapidjson::Document body;
        if (!beginPost(session, body, token))
            return;
    } else if (!beginGet(session, token)) {
        return;
    }
    Caller caller;
    if (!accountCaller(session, token, caller))
        return;
    answerPlain(session);
}

bool ProviderAndBoundRestServerBase::routableProvider(const std::string& tenant, const std::string& id,
                                                      ProviderRecord& out)
{
    if (id.empty())
        return false;
    if (mServices.dao->getProvider(tenant, id, out) == DaoResult::Ok)
        return true;
    return !isSystemTenant(tenant) && mServices.dao->getProvider(kSystemTenant, id, out) == DaoResult::Ok &&
           out.global;
}

} // namespace Vantrel
