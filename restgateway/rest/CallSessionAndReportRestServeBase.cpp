#include "restgateway/rest/CallSessionAndReportRestServeBase.hpp"

#include "common/crypto/PasswordCipher.hpp"
#include "dataaccess/dao/DAO.hpp"
#include "restgateway/AccessToken.hpp"
#include "restgateway/JsonWriters.hpp"
#include "restgateway/RestReply.hpp"
#include "restgateway/RestServer.hpp"
#include "restgateway/TimeFormat.hpp"
#include "restgateway/netlib/Request.hpp"
#include "restgateway/netlib/Session.hpp"
#include "restgateway/rest/AccountRestServerBase.hpp"
#include "restgateway/rest/PasswordHash.hpp"
#include "restgateway/rpcclient/RPCClient.hpp"

#include <boost/algorithm/string/case_conv.hpp>

#include <functional>
#include <tuple>

namespace Vantrel {
namespace {

using namespace std::placeholders;

constexpr const char* kLocalTimePattern = "yyyy-MM-dd HH:mm:ss";
/// Export runs waiting at most; a flood of updates is not queued without bound.
constexpr std::size_t kReportQueue = 256;

/// "call_to": an array of 1 to kMaxTargets strings of 1 to 128 bytes.
bool readTargets(const SessionPtr& session, const rapidjson::Value& body, std::vector<std::string>& out)
{
    const auto member = body.FindMember("call_to");
    bool valid = member != body.MemberEnd() && member->value.IsArray() && !member->value.Empty() &&
                 member->value.Size() <= CallSessionAndReportRestServeBase::kMaxTargets;
    if (valid) {
        for (const auto& target : member->value.GetArray()) {
            if (!target.IsString() || target.GetStringLength() == 0 || target.GetStringLength() > kMaxText) {
                valid = false;
                break;
            }
            out.emplace_back(target.GetString(), target.GetStringLength());
        }
    }
    if (!valid)
        refuse(session, RestError::ParameterIncorrect);
    return valid;
}

/// Answers a PBX call that failed (500 1050001) or that the PBX refused (400 with its
/// RetCode and Description); false, with nothing sent, when the PBX answered success.
template <class Rep>
bool answeredPbxFailure(const SessionPtr& session, int status, const std::shared_ptr<Rep>& reply)
{
    if (status != 0 || !reply) {
        answerError(session, 500, errorBody(RestError::InternalError));
        return true;
    }
    if (reply->retcode() == 0)
        return false;
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    writeJsonText(w, "err_code", std::to_string(reply->retcode()));
    writeJsonText(w, "msg", reply->description());
    w.EndObject();
    answerError(session, 400, buffer.GetString());
    return true;
}

/// A tenant's local time of a UTC instant; empty for a zone the table lacks.
std::string localTime(std::uint32_t seconds, const std::string& zone)
{
    std::string out;
    if (!formatTimeInZone(seconds, zone, kLocalTimePattern, out))
        out.clear();
    return out;
}

} // namespace

CallSessionAndReportRestServeBase::CallSessionAndReportRestServeBase()
    : CallSessionAndReportRestServeBase(CallDataServices{})
{
}

CallSessionAndReportRestServeBase::CallSessionAndReportRestServeBase(CallDataServices services)
    : mServices(std::move(services))
{
    if (!mServices.dao)
        mServices.dao = &DAO::instance();
    if (!mServices.tokens)
        mServices.tokens = &AccessToken::instance();
    if (!mServices.rpc)
        mServices.rpc = &RPCClient::instance();
    if (mServices.hostAddresses.empty())
        mServices.hostAddresses = AccountRestServerBase::collectHostAddresses();
    auto local = mServices.hostAddresses;
    local.insert("127.0.0.1");
    local.insert("::1");
    mGuard = std::make_unique<SignInGuard>(std::move(local));
    mReportWorker = std::make_unique<WorkerPool>(1, kReportQueue);
}

CallSessionAndReportRestServeBase::~CallSessionAndReportRestServeBase() = default;

void CallSessionAndReportRestServeBase::stop()
{
    // An export run reads the database and the cache; runs not yet begun are dropped.
    mReportWorker->stop();
}

void CallSessionAndReportRestServeBase::registerRoutes(RestServer& server)
{
    using Self = CallSessionAndReportRestServeBase;
    using Handler = void (Self::*)(const SessionPtr&);
    const std::tuple<const char*, const char*, Handler> routes[] = {
        {"/api/call_sessions/create", "POST", &Self::createCallSession},
        {"/api/call_sessions/create", "GET", &Self::createCallSessionFromQuery},
        {"/api/extensions/call", "POST", &Self::callFromExtension},
        {"/api/extensions/call", "GET", &Self::callFromExtensionFromQuery},
        {"/api/call_sessions/list", "GET", &Self::listCallSessions},
        {"/api/call_sessions/destroy", "POST", &Self::destroyCallSession},
        {"/api/recordings/list", "GET", &Self::handleRecordingsRequest},
        {"/api/recordings/destroy", "POST", &Self::handleRecordingsRequest},
        {"/api/call_logs/export", "POST", &Self::exportCallLogs},
        {"/api/call_logs/list", "GET", &Self::listCallLogs},
        {"/api/call_logs/show", "GET", &Self::showCallLog},
        {"/api/call_reports/list", "GET", &Self::listReportDefinitions},
        {"/api/call_reports/show/cdr_basic", "GET", &Self::showReportDefinition},
        {"/api/call_reports/create/cdr_basic", "POST", &Self::createReportDefinition},
        {"/api/call_reports/update/cdr_basic", "POST", &Self::updateReportDefinition},
        {"/api/call_reports/destroy", "POST", &Self::destroyReportDefinition},
        {"/api/call_reports/export", "POST", &Self::exportReports},
        {"/api/call_report/list", "GET", &Self::listReportDefinitions},
        {"/api/call_report/show/cdr_basic", "GET", &Self::showReportDefinition},
        {"/api/call_report/create/cdr_basic", "POST", &Self::createReportDefinition},
        {"/api/call_report/update/cdr_basic", "POST", &Self::updateReportDefinition},
        {"/api/call_report/destroy", "POST", &Self::destroyReportDefinition},
        {"/api/call_report/export", "POST", &Self::exportReports},
    };
    for (const auto& [path, method, handler] : routes)
        server.addRoute(path, method, std::bind(handler, this, _1));
}

bool CallSessionAndReportRestServeBase::accountCaller(const SessionPtr& session, const std::string& token,
                                                      Caller& caller)
{
    return checkToken(session, *mServices.tokens, token, TokenAdmits::AccountOnly, caller);
}

void CallSessionAndReportRestServeBase::placeCall(const SessionPtr& session, const std::string& tenant,
                                                  const std::string& from, const std::vector<std::string>& to)
{
    // The PBX admits the call as any other (tenant limits, blacklists, enabled source):
    // its refusal is the caller's answer, so the route waits for it.
    auto pbx = mServices.rpc->getPBXClient();
    auto reply = std::make_shared<CommonServer::ServerRep>();
    if (!pbx || !pbx->connected()) {
        (void)answeredPbxFailure(session, -1, reply);
        return;
    }
    auto request = std::make_shared<pbxserver::CallSessionCreateReq>();
    request->set_tenantid(tenant);
    request->set_callfrom(from);
    for (const auto& target : to)
        request->add_callto(target);
    (void)pbx->AsyncCallSessionCreate(request, reply,
                                      [session](int status, const std::shared_ptr<CommonServer::ServerRep>& rep) {
                                          if (!answeredPbxFailure(session, status, rep))
                                              answerPlain(session);
                                      });
}

// ---- click-to-call by account

void CallSessionAndReportRestServeBase::createCallSession(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    Caller caller;
    std::string from;
    std::vector<std::string> to;
    if (!beginPost(session, body, token) || !accountCaller(session, token, caller) ||
        !readJsonString(session, body, "call_from", from) || !readTargets(session, body, to))
        return;
    placeCall(session, caller.name, from, to);
}

void CallSessionAndReportRestServeBase::createCallSessionFromQuery(const SessionPtr& session)
{
    std::string token;
    Caller caller;
    std::string from;
    std::string to;
    if (!beginGet(session, token) || !accountCaller(session, token, caller) ||
        !readQueryString(session, "call_from", from) || !readQueryString(session, "call_to", to))
        return;
    if (from.empty() || to.empty()) {
        refuse(session, RestError::ParameterIncorrect);
        return;
    }
    placeCall(session, caller.name, from, {to});
}

// ---- click-to-call by extension

void CallSessionAndReportRestServeBase::callFromExtension(const SessionPtr& session)
{
    const auto request = session->request();
    rapidjson::Document body;
    if (!request || !parseJsonBody(session, request->body(), body))
        return;
    std::string extension;
    std::string domain;
    std::string auth;
    std::string to;
    if (!readJsonStringFrom(session, body, "extension", extension) ||
        !readJsonStringFrom(session, body, "domain", domain) || !readJsonStringFrom(session, body, "auth", auth) ||
        !readJsonStringFrom(session, body, "to", to))
        return;
    if (extension.empty() || to.empty()) {
        refuse(session, RestError::ParameterIncorrect);
        return;
    }
    // Every attempt counts until it succeeds, so guesses from one address end at the limit.
    // A local caller is the web front end relaying for every user, and the body names no
    // client: its attempts count per extension, so that guesses relayed through it end at
    // the limit too without one user's failures locking out everyone else.
    const std::string source = request->sourceAddress();
    const bool relayed = mGuard->isLocal(source);
    const std::string client =
        relayed ? boost::algorithm::to_lower_copy(extension) + '@' + boost::algorithm::to_lower_copy(domain) : source;
    if (!mGuard->tryBeginAttempt(client, relayed ? SignInGuard::Source::Declared : SignInGuard::Source::Connection)) {
        refuse(session, RestError::PermissionDenied);
        return;
    }
    TenantInfo tenant;
    ExtensionRecord record;
    if (mServices.dao->getTenantByDomain(domain, tenant) != DaoResult::Ok || tenant.name.empty() ||
        mServices.dao->getExtension(tenant.name, extension, record) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    // The stored form is decrypted and compared exactly.
    std::string stored;
    if (!tenant.enabled || !record.enabled || record.accessPassword.empty() || auth.empty() ||
        decryptPassword(record.accessPassword, stored) != PasswordCipherResult::Ok || stored.empty() ||
        !PasswordHash::equalTexts(stored, auth)) {
        refuse(session, RestError::PermissionDenied);
        return;
    }
    mGuard->clearFailures(client);
    placeCall(session, tenant.name, extension, {to});
}

// The query form would put the web password into URLs, histories and logs:
// refused without its query being read.
void CallSessionAndReportRestServeBase::callFromExtensionFromQuery(const SessionPtr& session)
{
    refuse(session, RestError::ParameterIncorrect);
}

// ---- call session list and destroy

void CallSessionAndReportRestServeBase::listCallSessions(const SessionPtr& session)
{
    std::string token;
    Caller caller;
    Paging paging;
    if (!beginGet(session, token) || !accountCaller(session, token, caller) || !readPaging(session, paging, true))
        return;
    if (paging.sortBy.empty())
        paging.sortBy = "DEFAULT";
    auto pbx = mServices.rpc->getPBXClient();
    auto reply = std::make_shared<pbxserver::CallSessionListRep>();
    if (!pbx || !pbx->connected()) {
        onCallSessionList(session, caller.name, -1, reply);
        return;
    }
    auto request = std::make_shared<pbxserver::CallSessionListReq>();
    request->set_tenantid(caller.name);
    request->set_pagination(paging.pagination);
    request->set_pagesize(paging.pagesize);
    request->set_sort_by(paging.sortBy);
    (void)pbx->AsyncCallSessionList(
        request, reply,
        [this, session, tenant = caller.name](int status, const std::shared_ptr<pbxserver::CallSessionListRep>& rep) {
            onCallSessionList(session, tenant, status, rep);
        });
}

void CallSessionAndReportRestServeBase::onCallSessionList(const SessionPtr& session, const std::string& tenant,
                                                          int status,
                                                          const std::shared_ptr<pbxserver::CallSessionListRep>& reply)
{
    if (answeredPbxFailure(session, status, reply))
        return;
    TenantInfo info;
    if (mServices.dao->getTenant(tenant, info) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    writeListHead(w, reply->page_count(), reply->pagination(), reply->pagesize(),
                  reply->sort_by(), reply->callsessions_size());
    w.Key("sessions");
    w.StartArray();
    for (const auto& call : reply->callsessions()) {
        w.StartObject();
        w.Key("session_id");
        w.Uint(call.session_id());
        writeJsonText(w, "caller", call.caller());
        writeJsonText(w, "callee", call.callee());
        writeJsonText(w, "start_time", localTime(call.start_time(), info.timezone));
        writeJsonText(w, "answered_time",
                      call.answered_time() == 0 ? std::string("NOT_ANSWER")
                                                : localTime(call.answered_time(), info.timezone));
        w.Key("duration");
        w.Uint(call.duration());
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    answerJson(session, buffer.GetString());
}

void CallSessionAndReportRestServeBase::destroyCallSession(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    Caller caller;
    std::uint32_t id = 0;
    // The PBX's session ids are unsigned; the whole 32-bit range is one.
    if (!beginPost(session, body, token) || !accountCaller(session, token, caller) ||
        !readJsonUint(session, body, "session_id", id))
        return;
    if (auto pbx = mServices.rpc->getPBXClient()) {
        auto request = std::make_shared<pbxserver::CallSessionDestroyReq>();
        request->set_tenantid(caller.name);
        request->set_session_id(id);
        pbx->SendCallSessionDestroy(request);
    }
    answerPlain(session);
}

// ---- recordings

// Both routes check the token and "password". The HTTP layer reads no body of
// a GET, so the list takes both from its query as every other GET route does,
// and answers an empty body. The removal's contract is not given: after its
// checks it says so rather than claim success.
void CallSessionAndReportRestServeBase::handleRecordingsRequest(const SessionPtr& session)
{
    const auto request = session->request();
    const bool post = request && request->getMethod() == "POST";
    rapidjson::Document body;
    std::string token;
    Caller caller;
    std::string password;
    if (post) {
        if (!beginPost(session, body, token) || !accountCaller(session, token, caller) ||
            !readJsonString(session, body, "password", password))
            return;
        answerError(session, 501, errorBody(RestError::NotImplemented));
        return;
    }
    if (!beginGet(session, token) || !accountCaller(session, token, caller) ||
        !readQueryText(session, "password", password, false))
        return;
    answerPlain(session);
}

} // namespace Vantrel
