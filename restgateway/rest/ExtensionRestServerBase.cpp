#include "restgateway/rest/ExtensionRestServerBase.hpp"

#include "common/log/Logger.hpp"
#include "dataaccess/dao/DAO.hpp"
#include "restgateway/AccessToken.hpp"
#include "restgateway/RestFrame.hpp"
#include "restgateway/RestReply.hpp"
#include "restgateway/RestServer.hpp"
#include "restgateway/netlib/Request.hpp"
#include "restgateway/netlib/Session.hpp"
#include "restgateway/rest/ExtensionDocument.hpp"
#include "restgateway/rest/ExtensionLimitLock.hpp"
#include "restgateway/rest/ExtensionRouteSteps.hpp"
#include "restgateway/rest/WelcomeMail.hpp"
#include "restgateway/JsonWriters.hpp"
#include "restgateway/rpcclient/PBXServerRPCClient.hpp"
#include "restgateway/rpcclient/RPCClient.hpp"
#include "restgateway/rpcclient/VoiceMailRPCClient.hpp"

#include <boost/algorithm/string/predicate.hpp>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <functional>

namespace Vantrel {
namespace {

using namespace std::placeholders;

constexpr std::size_t kMailQueue = 64;
constexpr std::uint32_t kRatePage = 100;

using JsonOut = rapidjson::Writer<rapidjson::StringBuffer>;

/// One extension of a list or search answer.
void writeItem(JsonOut& w, const std::string& number, const std::string& first, const std::string& last,
               const std::string& email, const std::string& status, const std::string& agent, const std::string& mac,
               const std::string& model)
{
    w.StartObject();
    writeJsonText(w, "extension_number", number);
    writeJsonText(w, "first_name", first);
    writeJsonText(w, "last_name", last);
    writeJsonText(w, "email", email);
    writeJsonText(w, "status", status);
    writeJsonText(w, "user_agent", agent);
    writeJsonText(w, "phone_mac_address", mac);
    writeJsonText(w, "phone_model", model);
    w.EndObject();
}

/// The "extensions" array of a database page, from the cache when it holds the page;
/// false when the database could not be read.
bool renderedOfflinePage(DAO& dao, const std::string& tenant, const Paging& paging, RenderedPage& out)
{
    const std::string form =
        "offline:" + std::to_string(paging.pagination) + ":" + std::to_string(DAO::pageSizeOf(paging.pagesize));
    std::string stamp;
    if (dao.readRenderedPage(tenant, Cache::ListPages::Extensions, form, out, stamp) == DaoResult::Ok)
        return true;
    std::vector<ExtensionSummary> rows;
    int sort = 0;
    if (dao.listExtensions(tenant, paging.pagination, paging.pagesize, sort, out.pageCount, rows) != DaoResult::Ok)
        return false;
    rapidjson::StringBuffer buffer;
    JsonOut w(buffer);
    w.StartArray();
    for (const auto& e : rows)
        writeItem(w, e.number, e.firstName, e.lastName, e.email, "OFFLINE", "", "", "");
    w.EndArray();
    out.rows = static_cast<std::uint32_t>(rows.size());
    out.text.assign(buffer.GetString(), buffer.GetSize());
    // Only pages that exist are kept, as the rows are.
    if (paging.pagination >= 1 && paging.pagination <= out.pageCount)
        (void)dao.keepRenderedPage(tenant, Cache::ListPages::Extensions, form, stamp, out);
    return true;
}

} // namespace

ExtensionRestServerBase::ExtensionRestServerBase() : ExtensionRestServerBase(ExtensionServices{}) {}

ExtensionRestServerBase::ExtensionRestServerBase(ExtensionServices services) : mServices(services)
{
    if (!mServices.dao)
        mServices.dao = &DAO::instance();
    if (!mServices.tokens)
        mServices.tokens = &AccessToken::instance();
    if (!mServices.rpc)
        mServices.rpc = &RPCClient::instance();
    mMailWorker = std::make_unique<WorkerPool>(1, kMailQueue);
}

ExtensionRestServerBase::~ExtensionRestServerBase() = default;

void ExtensionRestServerBase::stop()
{
    // A welcome mail reads the database; mails not yet begun are dropped.
    mMailWorker->stop();
}

void ExtensionRestServerBase::registerRoutes(RestServer& server)
{
    using Handler = void (ExtensionRestServerBase::*)(const SessionPtr&);
    const struct {
        const char* path;
        const char* method;
        Handler handler;
    } routes[] = {
        {"/api/extensions/list", "GET", &ExtensionRestServerBase::listExtensions},
        {"/api/extensions/search", "GET", &ExtensionRestServerBase::searchExtension},
        {"/api/extensions/create", "POST", &ExtensionRestServerBase::createExtension},
        {"/api/extensions/show", "GET", &ExtensionRestServerBase::showExtension},
        {"/api/extensions/update", "POST", &ExtensionRestServerBase::updateExtension},
        {"/api/extensions/destroy", "POST", &ExtensionRestServerBase::destroyExtension},
        {"/api/system_extensions/list", "GET", &ExtensionRestServerBase::listSystemExtensions},
        {"/api/extensions/group/list", "GET", &ExtensionRestServerBase::listGroups},
        {"/api/extensions/group/show", "GET", &ExtensionRestServerBase::showGroup},
        {"/api/extensions/group/create", "POST", &ExtensionRestServerBase::createGroup},
        {"/api/extensions/group/update", "POST", &ExtensionRestServerBase::updateGroup},
        {"/api/extensions/group/destroy", "POST", &ExtensionRestServerBase::destroyGroup},
        {"/api/phones/list", "GET", &ExtensionRestServerBase::listPhones},
        {"/api/extensions/greeting_file/update", "POST", &ExtensionRestServerBase::updateGreeting},
        {"/api/extensions/greeting_file/create", "POST", &ExtensionRestServerBase::createGreeting},
        {"/api/extensions/greeting_file/destroy", "POST", &ExtensionRestServerBase::destroyGreeting},
        {"/api/extensions/greeting_file/list", "GET", &ExtensionRestServerBase::listGreetings},
    };
    for (const auto& r : routes)
        server.addRoute(r.path, r.method, std::bind(r.handler, this, _1));
}

bool ExtensionRestServerBase::admitOwnExtension(const SessionPtr& session, const std::string& token,
                                                std::string& number, CallerTenant& tenant)
{
    Caller caller;
    if (!checkToken(session, *mServices.tokens, token, TokenAdmits::AccountOrExtension, caller) ||
        !resolveCallerTenant(session, *mServices.dao, caller, tenant))
        return false;
    if (tenant.extension && !boost::iequals(tenant.number, number)) {
        refuse(session, RestError::PermissionDenied);
        return false;
    }
    if (tenant.extension)
        number = tenant.number;
    return true;
}

void ExtensionRestServerBase::createExtension(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    if (!beginPost(session, body, token))
        return;
    Caller caller;
    if (!checkToken(session, *mServices.tokens, token, TokenAdmits::AccountOnly, caller))
        return;
    CallerTenant who;
    TenantInfo tenant;
    if (!resolveCallerTenant(session, *mServices.dao, caller, who, &tenant))
        return;
    ExtensionRecord extension;
    {
        // Creates (and imports) that read the count before one of them has raised it would
        // all pass the limit.
        std::lock_guard lock(extensionLimitLock());
        PrivateUsage usage;
        if (mServices.dao->getPrivateUsage(who.name, usage) != DaoResult::Ok) {
            refuse(session, RestError::DatabaseError);
            return;
        }
        // The limit comes before the document: a full tenant is told so whatever it sent.
        if (usage.extensions >= tenant.max_extensions) {
            refuse(session, RestError::UsageLimitExceeded);
            return;
        }
        if (!ExtensionDocument::readCreate(session, body, extension))
            return;
        if (mServices.dao->createExtension(who.name, extension) != DaoResult::Ok) {
            refuse(session, RestError::DatabaseError);
            return;
        }
    }
    answerPlain(session);
    if (WelcomeMail::wanted(tenant, extension) &&
        !mMailWorker->post([this, tenant, extension] { sendWelcomeMail(tenant, extension); })) {
        VT_LOG_WARN << "welcome mail of extension " << extension.number << " of " << who.name
                    << " dropped: the mail queue is full";
    }
}

void ExtensionRestServerBase::sendWelcomeMail(const TenantInfo& tenant, const ExtensionRecord& extension)
{
    WelcomeMail::send(*mServices.dao, tenant, extension);
}

void ExtensionRestServerBase::showExtension(const SessionPtr& session)
{
    std::string token;
    std::string number;
    if (!beginGet(session, token) || !readQueryText(session, "extension_number", number, false))
        return;
    CallerTenant who;
    if (!admitOwnExtension(session, token, number, who))
        return;
    auto& dao = *mServices.dao;
    ExtensionRecord extension;
    TenantInfo tenant;
    if (dao.getExtension(who.name, number, extension) != DaoResult::Ok || dao.getTenant(who.name, tenant) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    std::vector<TariffRecord> rates;
    std::uint32_t pages = 1;
    for (std::uint32_t page = 1; page <= pages; ++page) {
        int sort = 0;
        std::vector<TariffRecord> some;
        if (dao.listTariffs(who.name, page, kRatePage, sort, pages, some) != DaoResult::Ok) {
            refuse(session, RestError::DatabaseError);
            return;
        }
        rates.insert(rates.end(), some.begin(), some.end());
    }
    std::vector<ExtensionGroupSummary> groups;
    if (dao.listExtensionGroupsOfExtension(who.name, number, groups) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    answerJson(session, ExtensionDocument::write(extension, tenant, groups, rates));
}

void ExtensionRestServerBase::updateExtension(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    std::string number;
    if (!beginPost(session, body, token) || !readJsonString(session, body, "extension_number", number))
        return;
    CallerTenant who;
    if (!admitOwnExtension(session, token, number, who))
        return;
    auto& dao = *mServices.dao;
    ExtensionRecord extension;
    TenantInfo tenant;
    if (dao.getExtension(who.name, number, extension) != DaoResult::Ok || dao.getTenant(who.name, tenant) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    const ExtensionRecord before = extension;
    ExtensionDocument::UpdateRights rights;
    rights.password = !who.extension || tenant.extension_password_changeable;
    rights.enableExtension = !who.extension;
    if (!ExtensionDocument::readUpdate(session, body, rights, extension))
        return;
    if (dao.updateExtension(who.name, number, extension) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    // A disabled extension or a new web access password ends the tokens signed in with the old state.
    if ((before.enabled && !extension.enabled) || before.accessPassword != extension.accessPassword)
        mServices.tokens->revokeExtensionTokens(tenant.domain, number);
    answerPlain(session);
}

void ExtensionRestServerBase::destroyExtension(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    if (!beginPost(session, body, token))
        return;
    Caller caller;
    if (!checkToken(session, *mServices.tokens, token, TokenAdmits::AccountOnly, caller))
        return;
    std::string number;
    if (!readJsonString(session, body, "extension_number", number))
        return;
    CallerTenant who;
    TenantInfo tenant;
    if (!resolveCallerTenant(session, *mServices.dao, caller, who, &tenant))
        return;
    // The number directory holds the tenant's ring groups, queues, rooms, receptionists and
    // service numbers as well, and removing a number takes its object with it: only an
    // extension's number is removed here. An unknown number removes nothing: no counter
    // change, no message to the voicemail server.
    ExtensionRecord existing;
    if (mServices.dao->getExtension(who.name, number, existing) != DaoResult::Ok ||
        mServices.dao->deleteExtension(who.name, number) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    mServices.tokens->revokeExtensionTokens(tenant.domain, number);
    if (auto voicemail = mServices.rpc->getVoiceMailClient()) {
        auto request = std::make_shared<voicemail::DeleteExtensionReq>();
        request->set_tenantid(who.name);
        request->set_extensionnumber(number);
        voicemail->SendDeleteExtension(std::move(request));
    }
    answerPlain(session);
}

void ExtensionRestServerBase::listExtensions(const SessionPtr& session)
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
    auto request = std::make_shared<pbxserver::ExtensionListReq>();
    request->set_tenantid(who.name);
    request->set_pagination(paging.pagination);
    request->set_pagesize(paging.pagesize);
    auto reply = std::make_shared<pbxserver::ExtensionListRep>();
    DAO* dao = mServices.dao;
    const std::string tenant = who.name;
    askPbx(*mServices.rpc, request, reply, &PBXServerRPCClient::AsyncExtensionList,
           RPCCallback<pbxserver::ExtensionListRep>([session, dao, tenant, paging](
                                                        int status, const std::shared_ptr<pbxserver::ExtensionListRep>& rep) {
               rapidjson::StringBuffer buffer;
               JsonOut w(buffer);
               w.StartObject();
               if (status == 0 && rep && rep->retcode() == 0) {
                   writeListHead(w, rep->page_count(), rep->pagination(), rep->pagesize(),
                                 rep->sort_by(), rep->extensions_size());
                   w.Key("extensions");
                   w.StartArray();
                   for (const auto& e : rep->extensions())
                       writeItem(w, e.extension_number(), e.first_name(), e.last_name(), e.email(), e.status(),
                                 e.user_agent(), e.phone_mac_address(), e.phone_model());
                   w.EndArray();
               } else {
                   // The PBX could not say: the database's view, every extension offline. Its
                   // rows' text is kept with the cached page, so a page read again is not
                   // written again.
                   RenderedPage page;
                   if (!renderedOfflinePage(*dao, tenant, paging, page)) {
                       refuse(session, RestError::DatabaseError);
                       return;
                   }
                   w.Key("count");
                   w.Uint(page.rows);
                   w.Key("pagination");
                   w.Uint(paging.pagination);
                   w.Key("pagesize");
                   w.Uint(paging.pagesize);
                   writeJsonText(w, "sort_by", paging.sortBy);
                   w.Key("page_count");
                   w.Uint(page.pageCount);
                   answerJson(session, objectWithRawLastMember(buffer, "extensions", page.text));
                   return;
               }
               w.EndObject();
               answerJson(session, buffer.GetString());
           }));
}

void ExtensionRestServerBase::searchExtension(const SessionPtr& session)
{
    std::string token;
    std::string number;
    if (!beginGet(session, token) || !readQueryText(session, "extension_number", number, false))
        return;
    CallerTenant who;
    if (!admitOwnExtension(session, token, number, who))
        return;
    auto request = std::make_shared<pbxserver::ExtensionSearchReq>();
    request->set_tenantid(who.name);
    request->set_extension_number(number);
    auto reply = std::make_shared<pbxserver::ExtensionSearchRep>();
    DAO* dao = mServices.dao;
    const std::string tenant = who.name;
    askPbx(*mServices.rpc, request, reply, &PBXServerRPCClient::AsyncExtensionSearch,
           RPCCallback<pbxserver::ExtensionSearchRep>(
               [session, dao, tenant, number](int status, const std::shared_ptr<pbxserver::ExtensionSearchRep>& rep) {
                   rapidjson::StringBuffer buffer;
                   JsonOut w(buffer);
                   w.StartObject();
                   w.Key("extensions");
                   w.StartArray();
                   if (status == 0 && rep && rep->retcode() == 0) {
                       if (rep->isexist())
                           writeItem(w, rep->extension_number(), rep->first_name(), rep->last_name(), rep->email(),
                                     rep->status(), rep->user_agent(), rep->phone_mac_address(), rep->phone_model());
                   } else {
                       ExtensionRecord e;
                       if (dao->getExtension(tenant, number, e) == DaoResult::Ok)
                           writeItem(w, e.number, e.profile.firstName, e.profile.lastName, e.profile.email, "OFFLINE",
                                     "", "", "");
                   }
                   w.EndArray();
                   w.EndObject();
                   answerJson(session, buffer.GetString());
               }));
}

void ExtensionRestServerBase::listPhones(const SessionPtr& session)
{
    std::string token;
    Paging paging;
    if (!readListParameters(session, token, paging))
        return;
    Caller caller;
    if (!checkToken(session, *mServices.tokens, token, TokenAdmits::AccountOnly, caller))
        return;
    answerJson(session, R"({"count":0,"pagination":)" + std::to_string(paging.pagination) + R"(,"pagesize":)" +
                            std::to_string(paging.pagesize) + R"(,"sort_by":)" + [&] {
                                rapidjson::StringBuffer b;
                                JsonOut w(b);
                                writeJsonString(w, paging.sortBy);
                                return std::string(b.GetString());
                            }() + R"(,"page_count":0,"phones":[],"sessions":[]})");
}

} // namespace Vantrel
