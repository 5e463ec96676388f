#include "restgateway/rest/VirtualReceptionistRestServerBase.hpp"

#include "common/crypto/PasswordCipher.hpp"
#include "dataaccess/dao/DAO.hpp"
#include "restgateway/GatewayUtil.hpp"
#include "restgateway/JsonWriters.hpp"
#include "restgateway/RestReply.hpp"
#include "restgateway/RestServer.hpp"
#include "restgateway/Validators.hpp"
#include "restgateway/WebServerLink.hpp"
#include "restgateway/rest/CallQueuesRestServerBase.hpp"
#include "restgateway/rest/ExtensionRouteSteps.hpp"
#include "restgateway/rpcclient/RPCClient.hpp"
#include "restgateway/rpcclient/RestAnswer.hpp"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <functional>
#include <tuple>

namespace Vantrel {
namespace {

using namespace std::placeholders;
using JsonOut = rapidjson::Writer<rapidjson::StringBuffer>;

// A tenant never has more receptionists than this, whatever its own limit says.
constexpr std::uint32_t kSystemReceptionistLimit = 20;
constexpr const char* kPasswordMember = "virtual_receptionist_password";

/// 32 upper-case hexadecimal digits from a fresh identifier; empty when it is malformed.
std::string freshPassword()
{
    std::string id = createUuid();
    id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
    return id.size() == 32 ? id : std::string();
}

void answerServerRep(const SessionPtr& session, int status, const CommonServer::ServerRep* reply)
{
    const auto answer = answerFromServerRep(status, reply);
    if (answer.httpStatus == 200)
        answerJson(session, answer.body);
    else
        answerError(session, answer.httpStatus, answer.body);
}

void answerInternalError(const SessionPtr& session)
{
    answerError(session, 500, errorBody(RestError::InternalError));
}

/// The prompt link of "path" when present (empty when absent or empty); false with
/// 1040001 sent when the web server link refuses the path.
bool readPromptLink(const SessionPtr& session, const rapidjson::Value& body, const WebServerLink& web,
                    std::string& link)
{
    std::string path;
    if (!readJsonString(session, body, "path", path, true))
        return false;
    auto built = webFileLink(web, path);
    if (!built) {
        refuse(session, RestError::ParameterIncorrect);
        return false;
    }
    link = std::move(*built);
    return true;
}

/// The body's members in their order, but the caller's token.
std::string withoutToken(const rapidjson::Value& body)
{
    rapidjson::StringBuffer buffer;
    JsonOut w(buffer);
    w.StartObject();
    for (const auto& m : body.GetObject()) {
        if (std::string_view(m.name.GetString(), m.name.GetStringLength()) == "access_token")
            continue;
        w.Key(m.name.GetString(), m.name.GetStringLength());
        m.value.Accept(w);
    }
    w.EndObject();
    return buffer.GetString();
}

void writeItem(JsonOut& w, const std::string& name, const std::string& number, const std::string& status)
{
    w.StartObject();
    writeJsonText(w, "name", name);
    writeJsonText(w, "virtual_receptionist_number", number);
    writeJsonText(w, "status", status);
    w.EndObject();
}

} // namespace

std::string receptionistText(const rapidjson::Value& body, const std::string& password)
{
    rapidjson::StringBuffer buffer;
    JsonOut w(buffer);
    w.StartObject();
    for (const auto& m : body.GetObject()) {
        const std::string_view name(m.name.GetString(), m.name.GetStringLength());
        if (name == "access_token" || name == kPasswordMember)
            continue;
        w.Key(m.name.GetString(), m.name.GetStringLength());
        m.value.Accept(w);
    }
    writeJsonText(w, kPasswordMember, password);
    w.EndObject();
    return buffer.GetString();
}

VirtualReceptionistRestServerBase::VirtualReceptionistRestServerBase()
    : VirtualReceptionistRestServerBase(CallFeatureServices{})
{
}

VirtualReceptionistRestServerBase::VirtualReceptionistRestServerBase(CallFeatureServices services,
                                                                     std::shared_ptr<const WebServerLink> webServer)
    : mServices(services.resolved()), mWebServer(std::move(webServer))
{
}

VirtualReceptionistRestServerBase::~VirtualReceptionistRestServerBase() = default;

std::shared_ptr<const WebServerLink> VirtualReceptionistRestServerBase::webServer() const
{
    // The program configures the process's link after the classes are built.
    return mWebServer ? mWebServer : WebServerLink::instance();
}

void VirtualReceptionistRestServerBase::registerRoutes(RestServer& server)
{
    using V = VirtualReceptionistRestServerBase;
    using Handler = void (V::*)(const SessionPtr&);
    static const std::tuple<const char*, const char*, Handler> kRoutes[] = {
        {"/api/virtual_receptionist/list", "GET", &V::onList},
        {"/api/virtual_receptionist/create", "POST", &V::onCreate},
        {"/api/virtual_receptionist/update", "POST", &V::onUpdate},
        {"/api/virtual_receptionist/show", "GET", &V::onShow},
        {"/api/virtual_receptionist/destroy", "POST", &V::onDestroy},
        {"/api/virtual_receptionist/urlaction/list", "GET", &V::onUrlActionList},
        {"/api/virtual_receptionist/urlaction/create", "POST", &V::onUrlActionCreate},
        {"/api/virtual_receptionist/urlaction/update", "POST", &V::onUrlActionUpdate},
        {"/api/virtual_receptionist/urlaction/show", "GET", &V::onUrlActionShow},
        {"/api/virtual_receptionist/urlaction/destroy", "POST", &V::onUrlActionDestroy},
        {"/api/virtual_receptionist/urlaction/test", "GET", &V::onUrlActionTest},
        {"/api/virtual_receptionist/urlaction/test", "POST", &V::onUrlActionTest},
    };
    for (const auto& [path, method, handler] : kRoutes)
        server.addRoute(path, method, std::bind(handler, this, _1));
}

void VirtualReceptionistRestServerBase::onList(const SessionPtr& session)
{
    std::string token;
    Paging paging;
    if (!readListParameters(session, token, paging))
        return;
    Caller caller;
    CallerTenant who;
    if (!checkToken(session, *mServices.tokens, token, TokenAdmits::AccountOrExtension, caller) ||
        !resolveCallerTenant(session, *mServices.dao, caller, who))
        return;
    auto request = std::make_shared<pbxserver::VirtualReceptionistListReq>();
    request->set_tenantid(who.name);
    request->set_pagination(paging.pagination);
    request->set_pagesize(paging.pagesize);
    request->set_sort_by(paging.sortBy);
    askPbx(*mServices.rpc, request, std::make_shared<pbxserver::VirtualReceptionistListRep>(),
           &PBXServerRPCClient::AsyncVirtualReceptionistList,
           RPCCallback<pbxserver::VirtualReceptionistListRep>(
               [this, session, tenant = who.name, paging](
                   int status, const std::shared_ptr<pbxserver::VirtualReceptionistListRep>& reply) {
                   onVirtualReceptionistListReply(session, tenant, paging, status, reply);
               }));
}

void VirtualReceptionistRestServerBase::onVirtualReceptionistListReply(
    const SessionPtr& session, const std::string& tenant, const Paging& paging, int status,
    const std::shared_ptr<pbxserver::VirtualReceptionistListRep>& reply)
{
    rapidjson::StringBuffer buffer;
    JsonOut w(buffer);
    w.StartObject();
    if (status == 0 && reply && reply->retcode() == 0) {
        writeListHead(w, reply->page_count(), reply->pagination(), reply->pagesize(), reply->sort_by(),
                            static_cast<std::size_t>(reply->virtualreceptionists_size()));
        w.Key("virtual_receptionists");
        w.StartArray();
        for (const auto& r : reply->virtualreceptionists())
            writeItem(w, r.name(), r.virtual_receptionist_number(), r.status());
        w.EndArray();
        w.EndObject();
        answerJson(session, buffer.GetString());
        return;
    }
    // The PBX could not say which receptionists are registered: the stored page, all offline.
    int sort = 0;
    std::uint32_t pages = 0;
    std::vector<IvrSummary> items;
    if (mServices.dao->listIvrs(tenant, paging.pagination, paging.pagesize, sort, pages, items) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    writeListHead(w, pages, paging.pagination, paging.pagesize, paging.sortBy, items.size());
    w.Key("virtual_receptionists");
    w.StartArray();
    for (const auto& r : items)
        writeItem(w, r.name, r.number, "OFFLINE");
    w.EndArray();
    w.EndObject();
    answerJson(session, buffer.GetString());
}

void VirtualReceptionistRestServerBase::onCreate(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    Caller caller;
    if (!beginPost(session, body, token) ||
        !checkToken(session, *mServices.tokens, token, TokenAdmits::AccountOnly, caller))
        return;
    auto& dao = *mServices.dao;
    std::lock_guard lock(mWrites);
    TenantInfo tenant;
    PrivateUsage usage;
    if (!readTenantUsage(session, dao, caller.name, tenant, usage))
        return;
    // The limit comes before the body: a full tenant is told so whatever it sent.
    if (usage.ivrs >= tenant.max_ivrs || usage.ivrs >= kSystemReceptionistLimit) {
        refuse(session, RestError::UsageLimitExceeded);
        return;
    }
    IvrRecord receptionist;
    if (!readJsonString(session, body, "virtual_receptionist_number", receptionist.number))
        return;
    if (!isValidAccountName(receptionist.number)) {
        refuse(session, RestError::ParameterIncorrect);
        return;
    }
    std::string link;
    if (!readJsonString(session, body, "name", receptionist.name) ||
        !readPromptLink(session, body, *webServer(), link))
        return;
    const std::string password = freshPassword();
    if (password.empty() || encryptPassword(password, receptionist.password) != PasswordCipherResult::Ok) {
        answerInternalError(session);
        return;
    }
    if (dao.createIvr(caller.name, receptionist) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    if (const auto service = mServices.rpc->getVirtualReceptionistClient()) {
        auto request = std::make_shared<virtualreceptionistserver::ServerCreateReq>();
        request->set_tenantid(caller.name);
        request->set_name(receptionist.name);
        request->set_virtual_receptionist_number(receptionist.number);
        request->set_data(receptionistText(body, password));
        request->set_urlpath(link);
        service->SendServerCreate(request);
    }
    answerPlain(session);
}

void VirtualReceptionistRestServerBase::onUpdate(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    Caller caller;
    std::string number;
    if (!beginPost(session, body, token) ||
        !checkToken(session, *mServices.tokens, token, TokenAdmits::AccountOnly, caller) ||
        !readJsonString(session, body, "virtual_receptionist_number", number))
        return;
    IvrRecord receptionist;
    if (mServices.dao->getIvr(caller.name, number, receptionist) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    // Every input is checked before the row is written, the prompt path included.
    std::string link;
    if (!readJsonString(session, body, "name", receptionist.name, true) ||
        !readPromptLink(session, body, *webServer(), link))
        return;
    std::string password;
    if (decryptPassword(receptionist.password, password) != PasswordCipherResult::Ok) {
        answerInternalError(session);
        return;
    }
    if (mServices.dao->updateIvr(caller.name, number, receptionist) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    if (const auto service = mServices.rpc->getVirtualReceptionistClient()) {
        auto request = std::make_shared<virtualreceptionistserver::ServerUpdateReq>();
        request->set_tenantid(caller.name);
        request->set_name(receptionist.name);
        request->set_virtual_receptionist_number(number);
        request->set_data(receptionistText(body, password));
        request->set_urlpath(link);
        service->SendServerUpdate(request);
    }
    answerPlain(session);
}

void VirtualReceptionistRestServerBase::onShow(const SessionPtr& session)
{
    std::string token;
    Caller caller;
    std::string number;
    if (!beginGet(session, token) ||
        !checkToken(session, *mServices.tokens, token, TokenAdmits::AccountOnly, caller) ||
        !readQueryText(session, "virtual_receptionist_number", number, false))
        return;
    IvrRecord receptionist;
    if (mServices.dao->getIvr(caller.name, number, receptionist) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    const auto service = mServices.rpc->getVirtualReceptionistClient();
    if (!service) {
        answerServerRep(session, -1, nullptr);
        return;
    }
    auto request = std::make_shared<virtualreceptionistserver::ServerRetrieveReq>();
    request->set_tenantid(caller.name);
    request->set_virtual_receptionist_number(number);
    (void)service->AsyncServerRetrieve(request, std::make_shared<CommonServer::ServerRep>(),
                                       [session](int status, const std::shared_ptr<CommonServer::ServerRep>& rep) {
                                           answerServerRep(session, status, rep.get());
                                       });
}

void VirtualReceptionistRestServerBase::onDestroy(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    Caller caller;
    std::string number;
    if (!beginPost(session, body, token) ||
        !checkToken(session, *mServices.tokens, token, TokenAdmits::AccountOnly, caller) ||
        !readJsonString(session, body, "virtual_receptionist_number", number))
        return;
    {
        std::lock_guard lock(mWrites);
        bool removed = false;
        // Only a receptionist's number goes; an extension or any other number stays.
        if (mServices.dao->deleteIvr(caller.name, number, removed) != DaoResult::Ok || !removed) {
            refuse(session, RestError::DatabaseError);
            return;
        }
    }
    if (const auto service = mServices.rpc->getVirtualReceptionistClient()) {
        auto request = std::make_shared<virtualreceptionistserver::ServerDestroyReq>();
        request->set_tenantid(caller.name);
        request->set_virtual_receptionist_number(number);
        service->SendServerDestroy(request);
    }
    answerPlain(session);
}

bool VirtualReceptionistRestServerBase::beginUrlAction(const SessionPtr& session, bool get, rapidjson::Document& body,
                                                       std::string& tenant, IvrRecord& receptionist)
{
    std::string token;
    Caller caller;
    std::string number;
    if (!(get ? beginGet(session, token) : beginPost(session, body, token)) ||
        !checkToken(session, *mServices.tokens, token, TokenAdmits::AccountOnly, caller))
        return false;
    if (!(get ? readQueryText(session, "virtual_receptionist_number", number, false)
              : readJsonString(session, body, "virtual_receptionist_number", number)))
        return false;
    if (mServices.dao->getIvr(caller.name, number, receptionist) != DaoResult::Ok) {
        refuse(session, RestError::NeedReceptionist);
        return false;
    }
    tenant = caller.name;
    return true;
}

void VirtualReceptionistRestServerBase::onUrlActionList(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string tenant;
    IvrRecord receptionist;
    if (!beginUrlAction(session, true, body, tenant, receptionist))
        return;
    auto reply = std::make_shared<virtualreceptionistserver::ServerURLActionListRep>();
    const auto service = mServices.rpc->getVirtualReceptionistClient();
    if (!service || !service->connected()) {
        onUrlActionListReply(session, -1, reply);
        return;
    }
    auto request = std::make_shared<virtualreceptionistserver::ServerURLActionListReq>();
    request->set_tenantid(tenant);
    request->set_virtual_receptionist_number(receptionist.number);
    (void)service->AsyncServerURLActionList(
        request, reply,
        [this, session](int status, const std::shared_ptr<virtualreceptionistserver::ServerURLActionListRep>& rep) {
            onUrlActionListReply(session, status, rep);
        });
}

void VirtualReceptionistRestServerBase::onUrlActionListReply(
    const SessionPtr& session, int status, const std::shared_ptr<virtualreceptionistserver::ServerURLActionListRep>& reply)
{
    if (status != 0 || !reply) {
        answerInternalError(session);
        return;
    }
    rapidjson::StringBuffer buffer;
    JsonOut w(buffer);
    w.StartObject();
    if (reply->retcode() != 0) {
        writeJsonText(w, "err_code", std::to_string(reply->retcode()));
        writeJsonText(w, "msg", reply->description());
        w.EndObject();
        answerError(session, 400, buffer.GetString());
        return;
    }
    writeJsonText(w, "virtual_receptionist_number", reply->virtual_receptionist_number());
    w.Key("count");
    w.Uint(static_cast<unsigned>(reply->urlactions_size()));
    w.Key("urlactions");
    w.StartArray();
    for (const auto& a : reply->urlactions()) {
        w.StartObject();
        writeJsonText(w, "type", a.type());
        writeJsonText(w, "dtmflist", a.dtmfmatchlist());
        writeJsonText(w, "callerlist", a.callermatchlist());
        writeJsonBool(w, "status", a.enable());
        writeJsonText(w, "name", a.name());
        writeJsonText(w, "id", a.id());
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    answerJson(session, buffer.GetString());
}

void VirtualReceptionistRestServerBase::sendUrlAction(const SessionPtr& session, bool create)
{
    rapidjson::Document body;
    std::string tenant;
    IvrRecord receptionist;
    if (!beginUrlAction(session, false, body, tenant, receptionist))
        return;
    const auto service = mServices.rpc->getVirtualReceptionistClient();
    if (!service || !service->connected()) {
        answerInternalError(session);
        return;
    }
    auto answer = [session](int status, const std::shared_ptr<CommonServer::ServerRep>& rep) {
        answerServerRep(session, status, rep.get());
    };
    // The action's own members go to the service as sent; the caller's token does not.
    const std::string data = withoutToken(body);
    if (create) {
        auto request = std::make_shared<virtualreceptionistserver::ServerCreateReq>();
        request->set_tenantid(tenant);
        request->set_name(receptionist.name);
        request->set_virtual_receptionist_number(receptionist.number);
        request->set_data(data);
        (void)service->AsyncServerURLActionCreate(request, std::make_shared<CommonServer::ServerRep>(), answer);
    } else {
        auto request = std::make_shared<virtualreceptionistserver::ServerUpdateReq>();
        request->set_tenantid(tenant);
        request->set_name(receptionist.name);
        request->set_virtual_receptionist_number(receptionist.number);
        request->set_data(data);
        (void)service->AsyncServerURLActionUpdate(request, std::make_shared<CommonServer::ServerRep>(), answer);
    }
}

void VirtualReceptionistRestServerBase::onUrlActionCreate(const SessionPtr& session)
{
    sendUrlAction(session, true);
}

void VirtualReceptionistRestServerBase::onUrlActionUpdate(const SessionPtr& session)
{
    sendUrlAction(session, false);
}

void VirtualReceptionistRestServerBase::onUrlActionShow(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string tenant;
    IvrRecord receptionist;
    std::string id;
    if (!beginUrlAction(session, true, body, tenant, receptionist) || !readQueryText(session, "id", id, false))
        return;
    const auto service = mServices.rpc->getVirtualReceptionistClient();
    if (!service || !service->connected()) {
        answerInternalError(session);
        return;
    }
    auto request = std::make_shared<virtualreceptionistserver::ServerURLActionRetrieveReq>();
    request->set_tenantid(tenant);
    request->set_virtual_receptionist_number(receptionist.number);
    request->set_id(id);
    (void)service->AsyncServerURLActionRetrieve(
        request, std::make_shared<CommonServer::ServerRep>(),
        [session](int status, const std::shared_ptr<CommonServer::ServerRep>& rep) {
            answerServerRep(session, status, rep.get());
        });
}

void VirtualReceptionistRestServerBase::onUrlActionDestroy(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string tenant;
    IvrRecord receptionist;
    std::string id;
    // The action's id comes from the URL only, never from the body.
    if (!beginUrlAction(session, false, body, tenant, receptionist) || !readQueryText(session, "id", id, false))
        return;
    const auto service = mServices.rpc->getVirtualReceptionistClient();
    if (!service || !service->connected()) {
        answerInternalError(session);
        return;
    }
    auto request = std::make_shared<virtualreceptionistserver::ServerURLActionDestroyReq>();
    request->set_tenantid(tenant);
    request->set_virtual_receptionist_number(receptionist.number);
    request->set_id(id);
    (void)service->AsyncServerURLActionDestroy(
        request, std::make_shared<CommonServer::ServerRep>(),
        [session](int status, const std::shared_ptr<CommonServer::ServerRep>& rep) {
            answerServerRep(session, status, rep.get());
        });
}

void VirtualReceptionistRestServerBase::onUrlActionTest(const SessionPtr& session)
{
    answerJson(session, R"({"status_code":200,"action":"call","destination":"100"})");
}

} // namespace Vantrel
