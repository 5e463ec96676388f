// The extension group routes and the system-number list of ExtensionRestServerBase.

#include "restgateway/rest/ExtensionRestServerBase.hpp"

#include "common/log/Logger.hpp"
#include "dataaccess/dao/DAO.hpp"
#include "restgateway/AccessToken.hpp"
#include "restgateway/GatewayUtil.hpp"
#include "restgateway/JsonWriters.hpp"
#include "restgateway/RestFrame.hpp"
#include "restgateway/RestReply.hpp"
#include "restgateway/rest/ExtensionRouteSteps.hpp"
#include "restgateway/rpcclient/PBXServerRPCClient.hpp"
#include "restgateway/rpcclient/RPCClient.hpp"

#include <boost/algorithm/string/predicate.hpp>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>

namespace Vantrel {
namespace {

using JsonOut = rapidjson::Writer<rapidjson::StringBuffer>;

constexpr const char* kDefaultGroup = "__DEFAULT_EXTENSION_GROUP__";

/// The database path's "type" of a number kind.
const char* kindName(std::uint16_t kind)
{
    switch (kind) {
    case 2: return "RING_GROUP";
    case 3: return "VOICE_MAIL";
    case 4: return "CALL_QUEUE";
    case 5: return "CONFERENCE_ROOM";
    case 6: return "VIRTUAL_RECEPTIONIST";
    case 7: return "MOH";
    default: return "UNDIFINED";
    }
}

/// Optional "members": an array of texts of at most 128 bytes, else 1040001.
/// `present` tells whether the body had it.
bool readMembers(const SessionPtr& session, const rapidjson::Value& body, std::vector<std::string>& out,
                 bool& present)
{
    present = hasJsonMember(body, "members");
    if (!present)
        return true;
    const auto& members = body["members"];
    if (!members.IsArray()) {
        refuse(session, RestError::ParameterIncorrect);
        return false;
    }
    for (const auto& m : members.GetArray()) {
        if (!m.IsString() || m.GetStringLength() > kMaxText) {
            refuse(session, RestError::ParameterIncorrect);
            return false;
        }
        out.emplace_back(m.GetString(), m.GetStringLength());
    }
    return true;
}

/// Account callers only: the tenant the token names.
bool admitAccount(const SessionPtr& session, AccessToken& tokens, DAO& dao, const std::string& token,
                  CallerTenant& who)
{
    Caller caller;
    return checkToken(session, tokens, token, TokenAdmits::AccountOnly, caller) &&
           resolveCallerTenant(session, dao, caller, who);
}

/// The numbers of `before` whose groups, as stored now, no longer let them onto the
/// management console: their extension tokens end, as on a new web access password.
/// Read failures keep the tokens (they end at their expiry) and are logged.
void endLostConsoleTokens(DAO& dao, AccessToken& tokens, const std::string& tenantName,
                          const std::vector<std::string>& before)
{
    if (before.empty())
        return;
    TenantInfo tenant;
    if (dao.getTenant(tenantName, tenant) != DaoResult::Ok) {
        VT_LOG_WARN << "console tokens of " << tenantName << " kept: the tenant cannot be read";
        return;
    }
    for (const auto& number : before) {
        std::vector<ExtensionGroupSummary> groups;
        if (dao.listExtensionGroupsOfExtension(tenantName, number, groups) != DaoResult::Ok) {
            VT_LOG_WARN << "console tokens of " << number << " of " << tenantName << " kept: its groups cannot be read";
            continue;
        }
        if (std::none_of(groups.begin(), groups.end(), [](const auto& g) { return g.enableConsoleAccess; }))
            tokens.revokeExtensionTokens(tenant.domain, number);
    }
}

/// The members of a group that lets them onto the console; empty for any other group.
bool readConsoleMembers(DAO& dao, const std::string& tenant, const ExtensionGroupRecord& group,
                        std::vector<std::string>& out)
{
    out.clear();
    return !group.enableConsoleAccess || dao.getExtensionGroupMembers(tenant, group.id, out) == DaoResult::Ok;
}

} // namespace

void ExtensionRestServerBase::listSystemExtensions(const SessionPtr& session)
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
    auto request = std::make_shared<pbxserver::SystemExtensionListReq>();
    request->set_tenantid(who.name);
    request->set_pagination(paging.pagination);
    request->set_pagesize(paging.pagesize);
    auto reply = std::make_shared<pbxserver::SystemExtensionListRep>();
    DAO* dao = mServices.dao;
    const std::string tenant = who.name;
    askPbx(*mServices.rpc, request, reply, &PBXServerRPCClient::AsyncSystemExtensionList,
           RPCCallback<pbxserver::SystemExtensionListRep>(
               [session, dao, tenant, paging](int status, const std::shared_ptr<pbxserver::SystemExtensionListRep>& rep) {
                   rapidjson::StringBuffer buffer;
                   JsonOut w(buffer);
                   w.StartObject();
                   if (status == 0 && rep && rep->retcode() == 0) {
                       writeListHead(w, rep->page_count(), rep->pagination(), rep->pagesize(),
                                     rep->sort_by(), rep->systemextensions_size());
                       w.Key("extensions");
                       w.StartArray();
                       for (const auto& e : rep->systemextensions()) {
                           w.StartObject();
                           writeJsonText(w, "extension_number", e.extension_number());
                           writeJsonText(w, "type", e.type());
                           writeJsonText(w, "status", e.status());
                           w.EndObject();
                       }
                       w.EndArray();
                   } else {
                       PrivateUsage usage;
                       if (dao->getPrivateUsage(tenant, usage) != DaoResult::Ok) {
                           refuse(session, RestError::DatabaseError);
                           return;
                       }
                       // The voicemail and music-on-hold numbers are not counted but always there.
                       const std::uint64_t total = std::uint64_t{usage.ringGroups} + usage.callQueues +
                                                   usage.confRooms + usage.ivrs + 2;
                       const std::uint32_t pages = pageCount(total, paging.pagesize);
                       const std::uint32_t page = std::min(paging.pagination, pages);
                       int sort = 0;
                       std::vector<SystemNumberEntry> rows;
                       if (dao->listSystemExtensionNumbers(tenant, page, paging.pagesize, sort, rows) !=
                           DaoResult::Ok) {
                           refuse(session, RestError::DatabaseError);
                           return;
                       }
                       w.Key("count");
                       w.Uint(static_cast<unsigned>(rows.size()));
                       w.Key("start_position");
                       w.Uint(paging.pagination);
                       w.Key("end_position");
                       w.Uint(paging.pagesize);
                       writeJsonText(w, "sort_by", paging.sortBy);
                       w.Key("page_count");
                       w.Uint(pages);
                       w.Key("extensions");
                       w.StartArray();
                       for (const auto& e : rows) {
                           w.StartObject();
                           writeJsonText(w, "extension_number", e.number);
                           writeJsonText(w, "type", kindName(e.kind));
                           writeJsonText(w, "status", "OFFLINE");
                           w.EndObject();
                       }
                       w.EndArray();
                   }
                   w.EndObject();
                   answerJson(session, buffer.GetString());
               }));
}

void ExtensionRestServerBase::listGroups(const SessionPtr& session)
{
    std::string token;
    Paging paging;
    if (!beginGet(session, token) || !readPaging(session, paging, false))
        return;
    CallerTenant who;
    if (!admitAccount(session, *mServices.tokens, *mServices.dao, token, who))
        return;
    auto& dao = *mServices.dao;
    int sort = 0;
    std::uint32_t pages = 0;
    std::vector<ExtensionGroupSummary> rows;
    if (dao.listExtensionGroups(who.name, paging.pagination, paging.pagesize, sort, pages, rows) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    std::vector<std::size_t> counts;
    for (const auto& row : rows) {
        std::vector<std::string> members;
        if (dao.getExtensionGroupMembers(who.name, row.id, members) != DaoResult::Ok) {
            refuse(session, RestError::DatabaseError);
            return;
        }
        counts.push_back(members.size());
    }
    rapidjson::StringBuffer buffer;
    JsonOut w(buffer);
    w.StartObject();
    writeListHead(w, pages, paging.pagination, paging.pagesize, "DEFAULT", rows.size());
    w.Key("groups");
    w.StartArray();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        w.StartObject();
        writeJsonText(w, "group_id", rows[i].id);
        writeJsonText(w, "group_name", rows[i].name);
        w.Key("members_count");
        w.Uint64(counts[i]);
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    answerJson(session, buffer.GetString());
}

void ExtensionRestServerBase::showGroup(const SessionPtr& session)
{
    std::string token;
    if (!beginGet(session, token))
        return;
    CallerTenant who;
    std::string id;
    if (!admitAccount(session, *mServices.tokens, *mServices.dao, token, who) ||
        !readQueryText(session, "group_id", id, false))
        return;
    auto& dao = *mServices.dao;
    ExtensionGroupRecord group;
    std::vector<std::string> members;
    if (dao.getExtensionGroup(who.name, id, group) != DaoResult::Ok ||
        dao.getExtensionGroupMembers(who.name, id, members) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    rapidjson::StringBuffer buffer;
    JsonOut w(buffer);
    w.StartObject();
    writeJsonText(w, "group_id", group.id);
    writeJsonText(w, "group_name", group.name);
    writeJsonText(w, "group_description", group.description);
    writeJsonBool(w, "enable_intercom", group.enableIntercom);
    writeJsonBool(w, "enable_external_call", group.enableExternal);
    writeJsonBool(w, "enable_management_console_access", group.enableConsoleAccess);
    w.Key("members");
    w.StartArray();
    for (const auto& m : members)
        writeJsonString(w, m);
    w.EndArray();
    w.EndObject();
    answerJson(session, buffer.GetString());
}

void ExtensionRestServerBase::createGroup(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    if (!beginPost(session, body, token))
        return;
    CallerTenant who;
    if (!admitAccount(session, *mServices.tokens, *mServices.dao, token, who))
        return;
    ExtensionGroupRecord group;
    std::vector<std::string> members;
    bool hasMembers = false;
    if (!readJsonString(session, body, "group_name", group.name) ||
        !readJsonString(session, body, "group_description", group.description, true) ||
        !readJsonBool(session, body, "enable_intercom", group.enableIntercom) ||
        !readJsonBool(session, body, "enable_external_call", group.enableExternal) ||
        !readJsonBool(session, body, "enable_management_console_access", group.enableConsoleAccess) ||
        !readMembers(session, body, members, hasMembers))
        return;
    if (group.name.empty()) {
        refuse(session, RestError::ParameterIncorrect);
        return;
    }
    group.id = createUuid();
    auto& dao = *mServices.dao;
    if (dao.createExtensionGroup(who.name, group) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    // Numbers the tenant does not have are dropped by the statement itself. Members the
    // database refuses take the group back out: a refused create leaves no group counted.
    if (dao.addExtensionGroupMembers(who.name, group.id, members) != DaoResult::Ok) {
        if (dao.deleteExtensionGroup(who.name, group.id) != DaoResult::Ok) {
            VT_LOG_ERROR << "extension group " << group.id << " of " << who.name
                         << " kept without its members: it cannot be removed";
        }
        refuse(session, RestError::DatabaseError);
        return;
    }
    rapidjson::StringBuffer buffer;
    JsonOut w(buffer);
    w.StartObject();
    writeJsonText(w, "group_id", group.id);
    writeJsonText(w, "group_name", group.name);
    w.EndObject();
    answerJson(session, buffer.GetString());
}

void ExtensionRestServerBase::updateGroup(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    if (!beginPost(session, body, token))
        return;
    CallerTenant who;
    std::string id;
    if (!admitAccount(session, *mServices.tokens, *mServices.dao, token, who) ||
        !readJsonString(session, body, "group_id", id))
        return;
    // The body is checked whole before anything is read or written.
    ExtensionGroupRecord given;
    std::vector<std::string> members;
    bool hasMembers = false;
    if (!readJsonString(session, body, "group_name", given.name, true) ||
        !readJsonString(session, body, "group_description", given.description, true) ||
        !readJsonBool(session, body, "enable_intercom", given.enableIntercom, true) ||
        !readJsonBool(session, body, "enable_external_call", given.enableExternal, true) ||
        !readJsonBool(session, body, "enable_management_console_access", given.enableConsoleAccess, true) ||
        !readMembers(session, body, members, hasMembers))
        return;
    // A group keeps a name, as create requires one.
    if (hasJsonMember(body, "group_name") && given.name.empty()) {
        refuse(session, RestError::ParameterIncorrect);
        return;
    }
    auto& dao = *mServices.dao;
    // The stored group is the base: a member the body leaves out keeps its value.
    ExtensionGroupRecord group;
    if (dao.getExtensionGroup(who.name, id, group) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    group.id = id;
    const ExtensionGroupRecord stored = group;
    if (hasJsonMember(body, "group_name"))
        group.name = given.name;
    if (hasJsonMember(body, "group_description"))
        group.description = given.description;
    if (hasJsonMember(body, "enable_intercom"))
        group.enableIntercom = given.enableIntercom;
    if (hasJsonMember(body, "enable_external_call"))
        group.enableExternal = given.enableExternal;
    // Members that lose the console with this change must not keep using it on their tokens.
    std::vector<std::string> consoleMembers;
    if (!readConsoleMembers(dao, who.name, group, consoleMembers)) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    if (hasJsonMember(body, "enable_management_console_access"))
        group.enableConsoleAccess = given.enableConsoleAccess;
    if (dao.updateExtensionGroup(who.name, id, group) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    // The members are replaced in a write of their own: when the database refuses them, the
    // group's name, description and switches go back to what they were, so that a refused
    // update changes nothing.
    if (hasMembers && dao.setExtensionGroupMembers(who.name, id, members) != DaoResult::Ok) {
        if (dao.updateExtensionGroup(who.name, id, stored) != DaoResult::Ok) {
            VT_LOG_ERROR << "extension group " << id << " of " << who.name
                         << " keeps a refused update: its former state cannot be stored";
        }
        refuse(session, RestError::DatabaseError);
        return;
    }
    endLostConsoleTokens(dao, *mServices.tokens, who.name, consoleMembers);
    answerPlain(session);
}

void ExtensionRestServerBase::destroyGroup(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    if (!beginPost(session, body, token))
        return;
    CallerTenant who;
    std::string id;
    if (!admitAccount(session, *mServices.tokens, *mServices.dao, token, who) ||
        !readJsonString(session, body, "group_id", id))
        return;
    if (boost::iequals(id, kDefaultGroup)) {
        refuse(session, RestError::PermissionDenied);
        return;
    }
    auto& dao = *mServices.dao;
    ExtensionGroupRecord group;
    std::vector<std::string> consoleMembers;
    if (dao.getExtensionGroup(who.name, id, group) == DaoResult::Ok) {
        group.id = id;
        if (!readConsoleMembers(dao, who.name, group, consoleMembers)) {
            refuse(session, RestError::DatabaseError);
            return;
        }
    }
    // An unknown group removes nothing and lowers no counter.
    if (dao.deleteExtensionGroup(who.name, id) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    endLostConsoleTokens(dao, *mServices.tokens, who.name, consoleMembers);
    answerPlain(session);
}

} // namespace Vantrel
