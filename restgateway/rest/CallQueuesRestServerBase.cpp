/*
 * Answers the call-queue routes by bringing together the database, which stores the queues, the
 * PBX, which rings a queue's agents through a hidden ring group, and the call queue service, which
 * runs the queue. Create, update and destroy check the request, write the database and then send
 * notices whose outcome they do not wait for, so their answer speaks only for the stored state.
 * The list prefers the PBX's view and falls back on the database, while show and the wait list are
 * answered from the service's reply. Replies arrive in callbacks after the handler has returned.
 */
#include "restgateway/rest/CallQueuesRestServerBase.hpp"

#include "common/crypto/PasswordCipher.hpp"
#include "common/log/Logger.hpp"
#include "dataaccess/dao/DAO.hpp"
#include "restgateway/EnumNames.hpp"
#include "restgateway/GatewayUtil.hpp"
#include "restgateway/JsonWriters.hpp"
#include "restgateway/RestReply.hpp"
#include "restgateway/RestServer.hpp"
#include "restgateway/Validators.hpp"
#include "restgateway/WebServerLink.hpp"
#include "restgateway/rpcclient/RPCClient.hpp"
#include "restgateway/rpcclient/RestAnswer.hpp"
#include "restgateway/rest/RingGroupRestServerBase.hpp"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <functional>
#include <tuple>

namespace Vantrel {
namespace {

using namespace std::placeholders;
using JsonOut = rapidjson::Writer<rapidjson::StringBuffer>;

// Strategy 5 pages every member at once, which a queue handing one caller to one
// agent cannot do: it is stored as ringing all members.
constexpr std::uint16_t kPagingStrategy = 5;
constexpr std::uint16_t kRingAll = 1;
// A tenant never has more queues than this, whatever its own limit says.
constexpr std::uint32_t kSystemQueueLimit = 20;
// The identifiers' hexadecimal digits: the hidden group's number, then its name.
constexpr std::size_t kHalfId = 16;

/// An unsigned JSON integer that the stored signed column can hold; absent keeps `out`.
bool readStoredUint(const SessionPtr& session, const rapidjson::Value& body, const char* name, std::int32_t& out)
{
    // The last argument makes the member optional, on create as well as on update.
    return readJsonStoredUint(session, body, name, out, true);
}

/// The settings members of create (`create`) and update, in the order the body is
/// read; absent optional members keep what `q` holds.
bool readQueueFields(const SessionPtr& session, const rapidjson::Value& body, bool create, CallQueueRecord& q)
{
    // Passing !create as the optional flag makes the name required for a new queue, while an
    // update without it keeps the stored name.
    if (!readJsonString(session, body, "name", q.name, !create) || !readStoredUint(session, body, "ring_time", q.ringTime))
        return false;
    // On create this branch is entered even when the member is absent, so that readJsonString
    // refuses the request. On update an absent strategy skips the branch and keeps the stored one.
    if (create || hasJsonMember(body, "polling_strategy")) {
        std::string strategy;
        if (!readJsonString(session, body, "polling_strategy", strategy))
            return false;
        q.ringStrategy = parseRingStrategy(strategy);
        // A name that parses to 5 is therefore stored as 1, and lists show the queue under the
        // name of strategy 1.
        if (q.ringStrategy == kPagingStrategy)
            q.ringStrategy = kRingAll;
    }
    if (!readStoredUint(session, body, "max_callers", q.maxCaller) ||
        !readJsonString(session, body, "music_on_hold", q.musicOnHold, true))
        return false;
    // When absent, destAction keeps what the record held: the default on create, the stored action
    // on update.
    if (hasJsonMember(body, "no_answer_action")) {
        std::string action;
        if (!readJsonString(session, body, "no_answer_action", action))
            return false;
        q.destAction = parseIvrKeyAction(action);
    }
    // The chain stops at the first bad member, so one refusal is sent. By then q may hold some of
    // the new values, so a caller must drop the record when this returns false. Of these members
    // only "enable_skip_busy_member" is required, and only on create.
    return readJsonString(session, body, "no_answer_action_value", q.destValue, true) &&
           readJsonBool(session, body, "enable_skip_busy_member", q.skipBusyAgents, !create) &&
           readJsonBool(session, body, "enable_intro_prompt", q.enablePrompt, true) &&
           readJsonString(session, body, "intro_prompt_file", q.introPrompt, true) &&
           readJsonBool(session, body, "enable_play_full_intro", q.enableFullIntro, true) &&
           readStoredUint(session, body, "max_wait_time", q.maxWaitTime) &&
           readJsonBool(session, body, "enable_announce_caller_position", q.enablePlayPosition, true) &&
           readStoredUint(session, body, "announce_caller_position_interval", q.playPositionInterval);
}

/// The hold-music and intro-prompt links: each read when present (or on create)
/// and checked before anything is written.
struct QueueLinks {
    // Link to the hold music; empty when the body gave no path.
    std::string hold;
    // Link to the intro prompt; empty when the body gave no path.
    std::string prompt;
};
bool readLinks(const SessionPtr& session, const rapidjson::Value& body, const WebServerLink& web, QueueLinks& out)
{
    // Each pair joins a member name to the field that receives its link. The pointers lead into
    // `out`, so assigning through them fills the caller's structure.
    for (const auto& [name, link] : {std::pair{"music_on_hold_path", &out.hold},
                                     std::pair{"intro_prompt_file_path", &out.prompt}}) {
        std::string path;
        // The member is optional. An absent one leaves the path empty, which webFileLink answers
        // with an empty link and not with a failure.
        if (!readJsonString(session, body, name, path, true))
            return false;
        auto built = webFileLink(web, path);
        if (!built) {
            refuse(session, RestError::ParameterIncorrect);
            return false;
        }
        *link = std::move(*built);
    }
    return true;
}

/// 32 hexadecimal digits from a fresh identifier; empty when it is malformed.
std::string freshDigits()
{
    // A usual identifier of 36 characters loses its 4 hyphens and leaves 32 digits, exactly 2 *
    // 16. Anything shorter gives an empty text, which onCreate answers as an internal error.
    std::string id = createUuid();
    id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
    return id.size() >= 2 * kHalfId ? id.substr(0, 2 * kHalfId) : std::string();
}

/// The queue text the call queue service reads: the body's members as sent but
/// the caller's token, then the hidden group's number and the queue's password.
/// Members of the gateway's names that the body carries are dropped so that the
/// service sees each once, with the gateway's value. `storedAction` (on create) is
/// the name of the no-answer action stored when the body gave none: the service
/// refuses a new queue without one, which would leave a queue stored and answered
/// 200 here that never runs there.
std::string queueText(const rapidjson::Value& body, const std::string& ringGroupNumber, const std::string& password,
                      const char* storedAction = nullptr)
{
    rapidjson::StringBuffer buffer;
    JsonOut w(buffer);
    w.StartObject();
    // The body must be a JSON object, as GetObject requires. Accept writes each value again with
    // its whole nested content, so members this gateway does not know reach the service too.
    for (const auto& m : body.GetObject()) {
        const std::string_view name(m.name.GetString(), m.name.GetStringLength());
        if (name == "access_token" || name == "ring_group_number" || name == "call_queue_password")
            continue;
        w.Key(m.name.GetString(), m.name.GetStringLength());
        m.value.Accept(w);
    }
    // Update passes no storedAction, so there an absent action stays absent from the text.
    if (storedAction != nullptr && !body.HasMember("no_answer_action"))
        writeJsonText(w, "no_answer_action", storedAction);
    writeJsonText(w, "ring_group_number", ringGroupNumber);
    writeJsonText(w, "call_queue_password", password);
    w.EndObject();
    // The text is copied into the returned string, because the buffer ends with this function.
    return buffer.GetString();
}

void answerRest(const SessionPtr& session, const RestAnswer& answer)
{
    // Only status 200 goes out as a JSON answer; with any other status the body is sent as the
    // error text.
    if (answer.httpStatus == 200)
        answerJson(session, answer.body);
    else
        answerError(session, answer.httpStatus, answer.body);
}

void answerInternalError(const SessionPtr& session)
{
    // Used where the request itself is not at fault: a service call that failed, or an identifier
    // or password that could not be made or read.
    answerError(session, 500, errorBody(RestError::InternalError));
}

std::string pbxListDocument(const pbxserver::CallQueueListRep& reply)
{
    rapidjson::StringBuffer buffer;
    JsonOut w(buffer);
    w.StartObject();
    // The head repeats the paging of the PBX's reply, not that of the request, so it describes the
    // page actually returned.
    writeListHead(w, reply.page_count(), reply.pagination(), reply.pagesize(),
                  reply.sort_by(), reply.callqueues_size());
    w.Key("queues");
    w.StartArray();
    for (const auto& q : reply.callqueues()) {
        w.StartObject();
        writeJsonText(w, "name", q.name());
        writeJsonText(w, "queue_number", q.queue_number());
        // The reply's strategy is wider than the 16 bits ringStrategyName takes. Capping comes
        // before the cast because a bare cast would wrap: 65537 would turn into 1 and be shown as
        // ringing all members, while capped it is 65535.
        writeJsonText(w, "polling_strategy",
                      ringStrategyName(static_cast<std::uint16_t>(std::min<std::uint32_t>(q.polling_strategy(), 0xFFFF))));
        writeJsonText(w, "status", q.status());
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return buffer.GetString();
}

std::string storedListDocument(const Paging& paging, std::uint32_t pages, const std::vector<CallQueueSummary>& queues)
{
    rapidjson::StringBuffer buffer;
    JsonOut w(buffer);
    w.StartObject();
    // The sort order is always given as "DEFAULT", because the stored page is read with sort 0
    // whatever the request asked for.
    writeListHead(w, pages, paging.pagination, paging.pagesize, "DEFAULT", queues.size());
    w.Key("queues");
    w.StartArray();
    for (const auto& q : queues) {
        w.StartObject();
        writeJsonText(w, "queue_number", q.number);
        writeJsonText(w, "name", q.name);
        writeJsonText(w, "polling_strategy", ringStrategyName(q.ringStrategy));
        writeJsonText(w, "status", "OFFLINE");
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return buffer.GetString();
}

} // namespace

// Three outcomes: an empty text for an empty path, no value for a refused path, otherwise the
// link. Callers must keep the first two apart, since no path is allowed and a refused path ends
// the request.
std::optional<std::string> webFileLink(const WebServerLink& web, const std::string& path)
{
    if (path.empty())
        return std::string();
    std::string normal = path;
    // Separators are unified before anything else is looked at: "music\a.wav" becomes
    // "music/a.wav" and then "/music/a.wav".
    std::replace(normal.begin(), normal.end(), '\\', '/');
    if (normal.front() != '/')
        normal.insert(normal.begin(), '/');
    // This matches two dots in a row anywhere, so a path cannot climb to a parent directory. A
    // file name such as "a..b.wav" is refused as well.
    if (normal.find("..") != std::string::npos)
        return std::nullopt;
    return web.buildUrl(normal);
}

CallQueuesRestServerBase::CallQueuesRestServerBase() : CallQueuesRestServerBase(CallFeatureServices{}) {}

// resolved() leaves no service pointer null, so handlers use them unchecked. The web server link
// may stay null here; webServer() then looks up the process-wide one at each use.
CallQueuesRestServerBase::CallQueuesRestServerBase(CallFeatureServices services,
                                                   std::shared_ptr<const WebServerLink> webServer)
    : mServices(services.resolved()), mWebServer(std::move(webServer))
{
}

CallQueuesRestServerBase::~CallQueuesRestServerBase() = default;

std::shared_ptr<const WebServerLink> CallQueuesRestServerBase::webServer() const
{
    // The program configures the process's link after the classes are built.
    return mWebServer ? mWebServer : WebServerLink::instance();
}

void CallQueuesRestServerBase::registerRoutes(RestServer& server)
{
    using Handler = void (CallQueuesRestServerBase::*)(const SessionPtr&);
    // The table can be static because pointers to member functions belong to no object; the object
    // comes in when the handler is bound.
    static const std::tuple<const char*, const char*, Handler> kRoutes[] = {
        {"/api/call_queues/list", "GET", &CallQueuesRestServerBase::onList},
        {"/api/call_queues/wait/list", "GET", &CallQueuesRestServerBase::onWaitList},
        {"/api/call_queues/show", "GET", &CallQueuesRestServerBase::onShow},
        {"/api/call_queues/create", "POST", &CallQueuesRestServerBase::onCreate},
        {"/api/call_queues/update", "POST", &CallQueuesRestServerBase::onUpdate},
        {"/api/call_queues/destroy", "POST", &CallQueuesRestServerBase::onDestroy},
    };
    // The bound handler holds a bare pointer to this object, so the object must outlive the
    // server's use of the routes.
    for (const auto& [path, method, handler] : kRoutes)
        server.addRoute(path, method, std::bind(handler, this, _1));
}

void CallQueuesRestServerBase::onList(const SessionPtr& session)
{
    std::string token;
    Paging paging;
    if (!beginGet(session, token) || !readPaging(session, paging, true))
        return;
    if (paging.sortBy.empty())
        paging.sortBy = "DEFAULT";
    Caller caller;
    CallerTenant who;
    // Extension tokens are admitted here, and for them the caller's name is not a tenant's.
    // resolveCallerTenant finds the tenant, so everything below uses who.name and not caller.name.
    if (!checkToken(session, *mServices.tokens, token, TokenAdmits::AccountOrExtension, caller) ||
        !resolveCallerTenant(session, *mServices.dao, caller, who))
        return;
    auto reply = std::make_shared<pbxserver::CallQueueListRep>();
    const auto pbx = mServices.rpc->getPBXClient();
    // A client that exists but is not connected is treated like none: status -1 with an empty
    // reply leads straight to the stored list, without waiting for a call to fail.
    if (!pbx || !pbx->connected()) {
        onCallQueueListReply(session, who.name, paging, -1, reply);
        return;
    }
    // The handler returns before the reply comes, so the callback keeps its own copies of the
    // session, the tenant name and the paging. `this` is held bare, so the object must outlive
    // calls still under way.
    auto request = std::make_shared<pbxserver::CallQueueListReq>();
    request->set_tenantid(who.name);
    request->set_pagination(paging.pagination);
    request->set_pagesize(paging.pagesize);
    request->set_sort_by(paging.sortBy);
    (void)pbx->AsyncCallQueueList(
        request, reply,
        [this, session, tenant = who.name, paging](int status, const std::shared_ptr<pbxserver::CallQueueListRep>& rep) {
            onCallQueueListReply(session, tenant, paging, status, rep);
        });
}

void CallQueuesRestServerBase::onCallQueueListReply(const SessionPtr& session, const std::string& tenant,
                                                    const Paging& paging, int status,
                                                    const std::shared_ptr<pbxserver::CallQueueListRep>& reply)
{
    // The call must have succeeded, brought a reply, and the PBX must have reported no error. If
    // one of these fails, the client gets the stored list instead of an error.
    if (status == 0 && reply && reply->retcode() == 0) {
        answerJson(session, pbxListDocument(*reply));
        return;
    }
    // The PBX could not say which queues are registered: the stored page, all offline.
    int sort = 0;
    std::uint32_t pages = 0;
    std::vector<CallQueueSummary> queues;
    // Only when this read fails too is the request refused.
    if (mServices.dao->listCallQueues(tenant, paging.pagination, paging.pagesize, sort, pages, queues) !=
        DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    answerJson(session, storedListDocument(paging, pages, queues));
}

void CallQueuesRestServerBase::onWaitList(const SessionPtr& session)
{
    std::string token;
    std::string number;
    if (!beginGet(session, token))
        return;
    Caller caller;
    // Only account tokens pass, so caller.name is the tenant itself and needs no resolving.
    if (!checkToken(session, *mServices.tokens, token, TokenAdmits::AccountOnly, caller) ||
        !readQueryText(session, "queue_number", number, false))
        return;
    const auto client = mServices.rpc->getCallQueueClient();
    auto reply = std::make_shared<callqueueserver::ServerWaitListRep>();
    // Without a client the reply handler is called directly with -1 and answers 500. There is no
    // stored fallback as in the list: who is waiting is known only from the service.
    if (!client) {
        onWaitListReply(session, -1, reply);
        return;
    }
    auto request = std::make_shared<callqueueserver::ServerWaitListReq>();
    request->set_tenantid(caller.name);
    request->set_queue_number(number);
    (void)client->AsyncServerWaitList(
        request, reply, [this, session](int status, const std::shared_ptr<callqueueserver::ServerWaitListRep>& rep) {
            onWaitListReply(session, status, rep);
        });
}

void CallQueuesRestServerBase::onWaitListReply(const SessionPtr& session, int status,
                                               const std::shared_ptr<callqueueserver::ServerWaitListRep>& reply)
{
    // This must come first, since the tests below read the reply.
    if (status != 0 || !reply) {
        answerInternalError(session);
        return;
    }
    // Here the service was reached but declined, so its own description goes to the client with
    // status 400.
    if (reply->retcode() != 0) {
        answerError(session, 400, reply->description());
        return;
    }
    rapidjson::StringBuffer buffer;
    JsonOut w(buffer);
    w.StartObject();
    // The entries are counted here: the reply's own count may disagree with them.
    w.Key("count");
    w.Uint(static_cast<unsigned>(reply->members_size()));
    w.Key("wait_members");
    w.StartArray();
    for (const auto& m : reply->members()) {
        w.StartObject();
        writeJsonText(w, "display_name", m.displayname());
        writeJsonText(w, "extension_id", m.extesionid());
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    answerJson(session, buffer.GetString());
}

void CallQueuesRestServerBase::onShow(const SessionPtr& session)
{
    std::string token;
    std::string number;
    if (!beginGet(session, token) || !readQueryText(session, "queue_number", number, false))
        return;
    Caller caller;
    if (!checkToken(session, *mServices.tokens, token, TokenAdmits::AccountOnly, caller))
        return;
    // The record is read only to make sure the tenant has this queue; its values are not used. An
    // unknown queue is thus refused before the service is asked.
    CallQueueRecord queue;
    if (mServices.dao->getCallQueue(caller.name, number, queue) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    const auto client = mServices.rpc->getCallQueueClient();
    auto reply = std::make_shared<CommonServer::ServerRep>();
    if (!client) {
        // Status -1 without a reply takes the same path as a failed call, so both get the answer
        // that answerFromServerRep chooses.
        answerRest(session, answerFromServerRep(-1, nullptr));
        return;
    }
    auto request = std::make_shared<callqueueserver::ServerRetrieveReq>();
    request->set_tenantid(caller.name);
    request->set_queue_number(number);
    (void)client->AsyncServerRetrieve(request, reply,
                                      [session](int status, const std::shared_ptr<CommonServer::ServerRep>& rep) {
                                          // The callback uses nothing but the session, so it does
                                          // not depend on this object still being there.
                                          answerRest(session, answerFromServerRep(status, rep.get()));
                                      });
}

void CallQueuesRestServerBase::onCreate(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    if (!beginPost(session, body, token))
        return;
    Caller caller;
    if (!checkToken(session, *mServices.tokens, token, TokenAdmits::AccountOnly, caller))
        return;
    auto& dao = *mServices.dao;
    // Held from the count to the write: with a limit of 5 and 4 queues stored, two creates at once
    // could otherwise both see a free place and store a sixth.
    std::lock_guard lock(mWrites);
    TenantInfo tenant;
    PrivateUsage usage;
    if (!readTenantUsage(session, dao, caller.name, tenant, usage))
        return;
    // The limit comes before the body: a full tenant is told so whatever it sent.
    if (usage.callQueues >= tenant.max_call_queues || usage.callQueues >= kSystemQueueLimit) {
        // The lower limit wins: a tenant allowed 50 queues is stopped at 20, one allowed 5 at 5.
        refuse(session, RestError::UsageLimitExceeded);
        return;
    }
    // Two separate identifiers are drawn, so the password shares no digits with the group's number
    // and name, which are sent to the PBX.
    const std::string group = freshDigits();
    const std::string password = freshDigits();
    if (group.empty() || password.empty()) {
        answerInternalError(session);
        return;
    }
    CallQueueRecord queue;
    // The 32 digits are cut in half: the first 16 are the hidden group's number, the last 16 its
    // name.
    queue.ringGroupNumber = group.substr(0, kHalfId);
    queue.ringGroupName = group.substr(kHalfId);
    if (!readJsonString(session, body, "queue_number", queue.number))
        return;
    // Checked before the number is compared with the members or used as a key in the database.
    if (!isValidAccountName(queue.number)) {
        refuse(session, RestError::ParameterIncorrect);
        return;
    }
    std::vector<std::string> members;
    QueueLinks links;
    // The hidden group's number was made above, so it can already be kept out of the members here.
    // All parts of the body are checked before the first write, so a refusal leaves nothing
    // behind.
    if (!readQueueFields(session, body, true, queue) || !readMemberList(session, body, "members", members) ||
        !membersExcludeOwn(session, members, {queue.number, queue.ringGroupNumber}, "call queue") ||
        !readLinks(session, body, *webServer(), links))
        return;
    // The record gets the encrypted form for the database. The plain password stays in the local
    // variable, because the text for the service is built from it below.
    if (encryptPassword(password, queue.password) != PasswordCipherResult::Ok) {
        answerInternalError(session);
        return;
    }
    // Filled by reading the agents back after the write; it may hold fewer numbers than `members`.
    std::vector<std::string> stored;
    // One write: a refused agent must not leave the queue stored and counted.
    if (dao.createCallQueue(caller.name, queue, members) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    // The queue is stored: a caller told otherwise would create it again. Without the
    // agents kept the PBX cannot be told; it reads the queue with the others when it
    // loads them again.
    const bool agentsRead = dao.getCallQueueMembers(caller.name, queue.number, stored) == DaoResult::Ok;
    if (!agentsRead) {
        VT_LOG_ERROR << "call queue " << queue.number << " of " << caller.name
                     << " is stored, but its agents cannot be read: the PBX is not told";
    }
    // The PBX rings the members the database kept: a number the tenant does not have
    // is no agent.
    if (auto pbx = agentsRead ? mServices.rpc->getPBXClient() : nullptr) {
        auto request = std::make_shared<pbxserver::CallQueueCreateReq>();
        request->set_tenantid(caller.name);
        // The PBX gets the hidden group's number and name here, and the queue's own number is not
        // sent.
        request->set_groupid(queue.ringGroupNumber);
        request->set_groupname(queue.ringGroupName);
        request->set_enableskipbusymember(queue.skipBusyAgents);
        // The cast keeps the value: a ring time from the body was read as an unsigned number that
        // fits the signed field.
        request->set_ringtime(static_cast<std::uint32_t>(queue.ringTime));
        request->set_ringstrategy(queue.ringStrategy);
        request->set_destaction(queue.destAction);
        request->set_destactionvalue(queue.destValue);
        for (const auto& m : stored)
            request->add_members(m);
        pbx->SendCallQueueCreate(request);
    }
    // This notice does not depend on agentsRead: the service's text is built from the body, so it
    // carries the members as sent and not as stored.
    if (auto service = mServices.rpc->getCallQueueClient()) {
        auto request = std::make_shared<callqueueserver::ServerCreateReq>();
        request->set_tenantid(caller.name);
        request->set_name(queue.name);
        request->set_queue_number(queue.number);
        // The action's name is always passed, but queueText uses it only when the body has no
        // "no_answer_action" of its own.
        request->set_data(queueText(body, queue.ringGroupNumber, password, ivrKeyActionName(queue.destAction)));
        request->set_holdurlpath(links.hold);
        request->set_prompturlpath(links.prompt);
        service->SendServerCreate(request);
    }
    answerPlain(session);
}

void CallQueuesRestServerBase::onUpdate(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    if (!beginPost(session, body, token))
        return;
    Caller caller;
    std::string number;
    if (!checkToken(session, *mServices.tokens, token, TokenAdmits::AccountOnly, caller) ||
        !readJsonString(session, body, "queue_number", number))
        return;
    auto& dao = *mServices.dao;
    // The stored record is the base the body is laid over: a member the body omits keeps its
    // stored value and is written back unchanged.
    CallQueueRecord queue;
    if (dao.getCallQueue(caller.name, number, queue) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    if (!readQueueFields(session, body, false, queue))
        return;
    // Without "members" in the body the agents are neither read nor written, so a change of
    // settings leaves them alone.
    const bool newMembers = hasJsonMember(body, "members");
    std::vector<std::string> members;
    // The agents ring through the queue's hidden group: neither number may be an agent.
    if (newMembers && (!readMemberList(session, body, "members", members) ||
                       !membersExcludeOwn(session, members, {number, queue.ringGroupNumber}, "call queue")))
        return;
    // Links are checked before anything is written; an absent path sends no link.
    QueueLinks links;
    if (!readLinks(session, body, *webServer(), links))
        return;
    std::string password;
    // The service's text carries the password on updates too, so it is recovered from the record.
    // This comes before the write, so that a password that cannot be read stops the update with
    // the database unchanged.
    if (decryptPassword(queue.password, password) != PasswordCipherResult::Ok) {
        answerInternalError(session);
        return;
    }
    // The agents are written after the settings, and only when the body named them.
    if (dao.updateCallQueue(caller.name, number, queue) != DaoResult::Ok ||
        (newMembers && dao.setCallQueueMembers(caller.name, number, members) != DaoResult::Ok)) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    // Unlike create, this notice carries no settings, only the tenant and the queue's number.
    if (auto pbx = mServices.rpc->getPBXClient()) {
        auto request = std::make_shared<pbxserver::CallQueueUpdateReq>();
        request->set_tenantid(caller.name);
        request->set_queueid(number);
        pbx->SendCallQueueUpdate(request);
    }
    if (auto service = mServices.rpc->getCallQueueClient()) {
        auto request = std::make_shared<callqueueserver::ServerUpdateReq>();
        request->set_tenantid(caller.name);
        request->set_name(queue.name);
        request->set_queue_number(number);
        // No action name is passed, so the text says nothing about the no-answer action unless the
        // body did. Putting in the stored one would report a change nobody asked for.
        request->set_data(queueText(body, queue.ringGroupNumber, password));
        request->set_holdurlpath(links.hold);
        request->set_prompturlpath(links.prompt);
        service->SendServerUpdate(request);
    }
    answerPlain(session);
}

void CallQueuesRestServerBase::onDestroy(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    if (!beginPost(session, body, token))
        return;
    Caller caller;
    std::string number;
    if (!checkToken(session, *mServices.tokens, token, TokenAdmits::AccountOnly, caller) ||
        !readJsonString(session, body, "queue_number", number))
        return;
    // Declared outside the locked block because the hidden group's number is still needed for the
    // PBX notice, when the record is already gone from the database.
    CallQueueRecord queue;
    {
        // Shares the lock with create, so the number of queues cannot drop between create's count
        // and its write. It covers only the database steps and is released before the notices are
        // sent.
        std::lock_guard lock(mWrites);
        bool removed = false;
        // The read must come before the deletion. A deletion that succeeds but removes nothing
        // counts as a failure, so neither the PBX nor the service is told of a queue that was not
        // there.
        if (mServices.dao->getCallQueue(caller.name, number, queue) != DaoResult::Ok ||
            mServices.dao->deleteCallQueue(caller.name, number, removed) != DaoResult::Ok || !removed) {
            refuse(session, RestError::DatabaseError);
            return;
        }
    }
    // The PBX serves the hidden group; the service runs the queue by its number.
    if (auto pbx = mServices.rpc->getPBXClient()) {
        auto request = std::make_shared<pbxserver::CallQueueDestroyReq>();
        request->set_tenantid(caller.name);
        request->set_groupid(queue.ringGroupNumber);
        pbx->SendCallQueueDestroy(request);
    }
    // Sent whether or not the PBX client was there: each party is told on its own, and a missing
    // one does not change the answer.
    if (auto service = mServices.rpc->getCallQueueClient()) {
        auto request = std::make_shared<callqueueserver::ServerDestroyReq>();
        request->set_tenantid(caller.name);
        request->set_queue_number(number);
        service->SendServerDestroy(request);
    }
    answerPlain(session);
}

} // namespace Vantrel
