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
#include "restgateway/rest/WelcomeMail.hpp"
#include "restgateway/rpcclient/RPCClient.hpp"
#include "restgateway/rpcclient/VoiceMailRPCClient.hpp"

#include <boost/algorithm/string/predicate.hpp>

#include <functional>

namespace Vantrel {
namespace {

using namespace std::placeholders;

constexpr std::size_t kMailQueue = 64;
constexpr std::uint32_t kRatePage = 100;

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

void ExtensionRestServerBase::registerRoutes(RestServer& server)
{
    server.addRoute("/api/extensions/create", "POST", std::bind(&ExtensionRestServerBase::createExtension, this, _1));
    server.addRoute("/api/extensions/show", "GET", std::bind(&ExtensionRestServerBase::showExtension, this, _1));
    server.addRoute("/api/extensions/update", "POST", std::bind(&ExtensionRestServerBase::updateExtension, this, _1));
    server.addRoute("/api/extensions/destroy", "POST",
                    std::bind(&ExtensionRestServerBase::destroyExtension, this, _1));
}

bool ExtensionRestServerBase::admitOwnExtension(const SessionPtr& session, const std::string& token,
                                                const std::string& number, CallerTenant& tenant)
{
    Caller caller;
    if (!checkToken(session, *mServices.tokens, token, TokenAdmits::AccountOrExtension, caller) ||
        !resolveCallerTenant(session, *mServices.dao, caller, tenant))
        return false;
    if (tenant.extension && !boost::iequals(tenant.number, number)) {
        refuse(session, RestError::PermissionDenied);
        return false;
    }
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
    ExtensionRecord extension;
    if (!ExtensionDocument::readCreate(session, body, extension))
        return;
    if (mServices.dao->createExtension(who.name, extension) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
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
    // An unknown number removes nothing: no counter change, no message to the voicemail server.
    if (mServices.dao->deleteExtension(who.name, number) != DaoResult::Ok) {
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

} // namespace Vantrel
