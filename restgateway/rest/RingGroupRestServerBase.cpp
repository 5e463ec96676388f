#include "restgateway/rest/RingGroupRestServerBase.hpp"

#include "common/log/Logger.hpp"
#include "dataaccess/dao/DAO.hpp"
#include "restgateway/EnumNames.hpp"
#include "restgateway/JsonWriters.hpp"
#include "restgateway/RestFrame.hpp"
#include "restgateway/RestReply.hpp"
#include "restgateway/RestServer.hpp"
#include "restgateway/Validators.hpp"
#include "restgateway/rpcclient/PBXServerRPCClient.hpp"
#include "restgateway/rpcclient/RPCClient.hpp"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <functional>
#include <tuple>

namespace Vantrel {
namespace {

using namespace std::placeholders;
using JsonOut = rapidjson::Writer<rapidjson::StringBuffer>;

// "PAGING/INTERCOM" pages every member at once: nothing rings on, so no ring time.
constexpr std::uint16_t kPagingStrategy = 5;

/// The members of create and update after "ring_group_number", in the order read.
bool readGroupFields(const SessionPtr& session, const rapidjson::Value& body, bool create, RingGroupRecord& group)
{
    if (create || hasJsonMember(body, "name")) {
        if (!readJsonString(session, body, "name", group.name))
            return false;
    }
    if (!readJsonStoredUint(session, body, "ring_time", group.ringTime, true))
        return false;
    if (create || hasJsonMember(body, "ring_strategy")) {
        std::string strategy;
        if (!readJsonString(session, body, "ring_strategy", strategy))
            return false;
        group.ringStrategy = parseRingStrategy(strategy);
        if (group.ringStrategy == kPagingStrategy)
            group.ringTime = 0;
    }
    if (create || hasJsonMember(body, "no_answer_action")) {
        std::string action;
        if (!readJsonString(session, body, "no_answer_action", action))
            return false;
        group.destAction = parseIvrKeyAction(action);
    }
    if (!readJsonString(session, body, "no_answer_action_value", group.destValue, true))
        return false;
    if (create || hasJsonMember(body, "enable_skip_busy_member"))
        return readJsonBool(session, body, "enable_skip_busy_member", group.skipBusyMembers);
    return true;
}

/// Whether `number` is the hidden group of one of the tenant's call queues. Such a group
/// shares the ring-group table but is the queue's own: only the queue routes change it.
/// False when the queues cannot be read.
bool readQueueGroup(DAO& dao, const std::string& tenant, const std::string& number, bool& hidden)
{
    hidden = false;
    std::uint32_t pages = 1;
    for (std::uint32_t page = 1; page <= pages && !hidden; ++page) {
        int sort = 0;
        std::vector<CallQueueSummary> queues;
        if (dao.listCallQueues(tenant, page, DAO::kMaxPageSize, sort, pages, queues) != DaoResult::Ok)
            return false;
        for (const auto& q : queues) {
            CallQueueRecord queue;
            if (dao.getCallQueue(tenant, q.number, queue) != DaoResult::Ok)
                return false;
            hidden = hidden || queue.ringGroupNumber == number;
        }
    }
    return true;
}

/// The tenant's ring group `number`, which a call queue's hidden group is not.
bool readOwnGroup(DAO& dao, const std::string& tenant, const std::string& number, RingGroupRecord& group)
{
    bool hidden = false;
    return dao.getRingGroup(tenant, number, group) == DaoResult::Ok && readQueueGroup(dao, tenant, number, hidden) &&
           !hidden;
}

std::string groupDocument(const RingGroupRecord& group, const std::vector<std::string>& members)
{
    rapidjson::StringBuffer buffer;
    JsonOut w(buffer);
    w.StartObject();
    writeJsonText(w, "ring_group_number", group.number);
    writeJsonText(w, "name", group.name);
    writeJsonInt(w, "ring_time", group.ringTime);
    writeJsonText(w, "ring_strategy", ringStrategyName(group.ringStrategy));
    writeJsonText(w, "no_answer_action", ivrKeyActionName(group.destAction));
    writeJsonText(w, "no_answer_action_value", group.destValue);
    writeJsonBool(w, "enable_skip_busy_member", group.skipBusyMembers);
    w.Key("members");
    w.StartArray();
    for (const auto& m : members)
        writeJsonString(w, m);
    w.EndArray();
    w.EndObject();
    return buffer.GetString();
}

std::string listDocument(const Paging& paging, std::uint32_t pages, const std::vector<RingGroupSummary>& groups)
{
    rapidjson::StringBuffer buffer;
    JsonOut w(buffer);
    w.StartObject();
    writeListHead(w, pages, paging.pagination, paging.pagesize, "DEFAULT", groups.size());
    w.Key("groups");
    w.StartArray();
    for (const auto& g : groups) {
        w.StartObject();
        writeJsonText(w, "ring_group_number", g.number);
        writeJsonText(w, "name", g.name);
        writeJsonInt(w, "ring_time", g.ringTime);
        writeJsonText(w, "ring_strategy", ringStrategyName(g.ringStrategy));
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return buffer.GetString();
}

} // namespace

bool readMemberList(const SessionPtr& session, const rapidjson::Value& body, const char* name,
                    std::vector<std::string>& out)
{
    out.clear();
    const auto it = body.FindMember(name);
    bool good = it != body.MemberEnd() && it->value.IsArray() && !it->value.Empty();
    if (good) {
        for (const auto& item : it->value.GetArray()) {
            if (!item.IsString() || item.GetStringLength() > kMaxText) {
                good = false;
                break;
            }
            out.emplace_back(item.GetString(), item.GetStringLength());
        }
    }
    if (!good) {
        out.clear();
        refuse(session, RestError::ParameterIncorrect);
    }
    return good;
}

bool membersExcludeOwn(const SessionPtr& session, const std::vector<std::string>& members,
                       std::initializer_list<std::string_view> own, std::string_view kind)
{
    for (const auto& member : members) {
        std::string_view rest = member;
        for (;;) {
            const auto cut = rest.find(';');
            const auto part = rest.substr(0, cut);
            if (std::find(own.begin(), own.end(), part) != own.end()) {
                refuse(session, RestError::ParameterIncorrect,
                       "member " + member + " is the " + std::string(kind) + "'s own number");
                return false;
            }
            if (cut == std::string_view::npos)
                break;
            rest.remove_prefix(cut + 1);
        }
    }
    return true;
}

RingGroupRestServerBase::RingGroupRestServerBase() : RingGroupRestServerBase(CallFeatureServices{}) {}

RingGroupRestServerBase::RingGroupRestServerBase(CallFeatureServices services) : mServices(services.resolved()) {}

RingGroupRestServerBase::~RingGroupRestServerBase() = default;

void RingGroupRestServerBase::registerRoutes(RestServer& server)
{
    using Handler = void (RingGroupRestServerBase::*)(const SessionPtr&);
    static const std::tuple<const char*, const char*, Handler> kRoutes[] = {
        {"/api/ring_groups/list", "GET", &RingGroupRestServerBase::onList},
        {"/api/ring_groups/show", "GET", &RingGroupRestServerBase::onShow},
        {"/api/ring_groups/create", "POST", &RingGroupRestServerBase::onCreate},
        {"/api/ring_groups/update", "POST", &RingGroupRestServerBase::onUpdate},
        {"/api/ring_groups/destroy", "POST", &RingGroupRestServerBase::onDestroy},
    };
    for (const auto& [path, method, handler] : kRoutes)
        server.addRoute(path, method, std::bind(handler, this, _1));
}

void RingGroupRestServerBase::onList(const SessionPtr& session)
{
    std::string token;
    Paging paging;
    if (!beginGet(session, token) || !readPaging(session, paging, false))
        return;
    Caller caller;
    CallerTenant who;
    if (!checkToken(session, *mServices.tokens, token, TokenAdmits::AccountOrExtension, caller) ||
        !resolveCallerTenant(session, *mServices.dao, caller, who))
        return;
    int sort = 0;
    std::uint32_t pages = 0;
    std::vector<RingGroupSummary> groups;
    if (mServices.dao->listRingGroups(who.name, paging.pagination, paging.pagesize, sort, pages, groups) !=
        DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    answerJson(session, listDocument(paging, pages, groups));
}

void RingGroupRestServerBase::onShow(const SessionPtr& session)
{
    std::string token;
    std::string number;
    if (!beginGet(session, token))
        return;
    Caller caller;
    if (!checkToken(session, *mServices.tokens, token, TokenAdmits::AccountOnly, caller) ||
        !readQueryText(session, "ring_group_number", number, false))
        return;
    RingGroupRecord group;
    std::vector<std::string> members;
    if (!readOwnGroup(*mServices.dao, caller.name, number, group) ||
        mServices.dao->getRingGroupMembers(caller.name, number, members) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    answerJson(session, groupDocument(group, members));
}

void RingGroupRestServerBase::onCreate(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    if (!beginPost(session, body, token))
        return;
    Caller caller;
    if (!checkToken(session, *mServices.tokens, token, TokenAdmits::AccountOnly, caller))
        return;
    auto& dao = *mServices.dao;
    std::lock_guard lock(mWrites);
    TenantInfo tenant;
    PrivateUsage usage;
    if (!readTenantUsage(session, dao, caller.name, tenant, usage))
        return;
    // The limit comes before the body: a full tenant is told so whatever it sent.
    if (usage.ringGroups >= tenant.max_ringgroups) {
        refuse(session, RestError::UsageLimitExceeded);
        return;
    }
    RingGroupRecord group;
    std::vector<std::string> members;
    if (!readJsonString(session, body, "ring_group_number", group.number))
        return;
    if (!isValidAccountName(group.number)) {
        refuse(session, RestError::ParameterIncorrect);
        return;
    }
    if (!readGroupFields(session, body, true, group) || !readMemberList(session, body, "members", members) ||
        !membersExcludeOwn(session, members, {group.number}, "ring group"))
        return;
    // One write: a refused member must not leave the group stored and counted.
    if (dao.createRingGroup(caller.name, group, members) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    // The PBX gets the members the database kept: a number the tenant does not have
    // is no member, and the PBX must not ring it.
    std::vector<std::string> stored;
    if (dao.getRingGroupMembers(caller.name, group.number, stored) != DaoResult::Ok) {
        // The group is stored: a caller told otherwise would create it again. Without the
        // members kept the PBX cannot be told; it reads the group with the others when it
        // loads them again.
        VT_LOG_ERROR << "ring group " << group.number << " of " << caller.name
                     << " is stored, but its members cannot be read: the PBX is not told";
        answerPlain(session);
        return;
    }
    sendCreate(caller.name, group, stored);
    answerPlain(session);
}

void RingGroupRestServerBase::sendCreate(const std::string& tenant, const RingGroupRecord& group,
                                         const std::vector<std::string>& members)
{
    auto pbx = mServices.rpc->getPBXClient();
    if (!pbx)
        return;
    auto request = std::make_shared<pbxserver::RingGroupsCreateReq>();
    request->set_tenantid(tenant);
    request->set_groupid(group.number);
    request->set_groupname(group.name);
    request->set_enableskipbusymember(group.skipBusyMembers);
    request->set_ringtime(static_cast<std::uint32_t>(group.ringTime));
    request->set_ringstrategy(group.ringStrategy);
    request->set_destaction(group.destAction);
    request->set_destactionvalue(group.destValue);
    for (const auto& m : members)
        request->add_members(m);
    pbx->SendRingGroupsCreate(request);
}

void RingGroupRestServerBase::onUpdate(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    if (!beginPost(session, body, token))
        return;
    Caller caller;
    std::string number;
    if (!checkToken(session, *mServices.tokens, token, TokenAdmits::AccountOnly, caller) ||
        !readJsonString(session, body, "ring_group_number", number))
        return;
    auto& dao = *mServices.dao;
    RingGroupRecord group;
    if (!readOwnGroup(dao, caller.name, number, group)) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    if (!readGroupFields(session, body, false, group))
        return;
    const bool newMembers = hasJsonMember(body, "members");
    std::vector<std::string> members;
    if (newMembers && (!readMemberList(session, body, "members", members) ||
                       !membersExcludeOwn(session, members, {number}, "ring group")))
        return;
    if (dao.updateRingGroup(caller.name, number, group) != DaoResult::Ok ||
        (newMembers && dao.setRingGroupMembers(caller.name, number, members) != DaoResult::Ok)) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    if (auto pbx = mServices.rpc->getPBXClient()) {
        auto request = std::make_shared<pbxserver::RingGroupsUpdateReq>();
        request->set_tenantid(caller.name);
        request->set_groupid(number);
        pbx->SendRingGroupsUpdate(request);
    }
    answerPlain(session);
}

void RingGroupRestServerBase::onDestroy(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    if (!beginPost(session, body, token))
        return;
    Caller caller;
    std::string number;
    if (!checkToken(session, *mServices.tokens, token, TokenAdmits::AccountOnly, caller) ||
        !readJsonString(session, body, "ring_group_number", number))
        return;
    bool removed = false;
    {
        std::lock_guard lock(mWrites);
        if (mServices.dao->deleteRingGroup(caller.name, number, removed) != DaoResult::Ok || !removed) {
            refuse(session, RestError::DatabaseError);
            return;
        }
    }
    if (auto pbx = mServices.rpc->getPBXClient()) {
        auto request = std::make_shared<pbxserver::RingGroupsDestroyReq>();
        request->set_tenantid(caller.name);
        request->set_groupid(number);
        pbx->SendRingGroupsDestroy(request);
    }
    answerPlain(session);
}

} // namespace Vantrel
