#include "restgateway/rest/ProviderAndBoundRestServerBase.hpp"

#include "dataaccess/dao/DAO.hpp"
#include "restgateway/GatewayUtil.hpp"
#include "restgateway/JsonWriters.hpp"
#include "restgateway/RestReply.hpp"
#include "restgateway/Validators.hpp"
#include "restgateway/rest/RuleDocument.hpp"

#include <boost/algorithm/string/predicate.hpp>

namespace Vantrel {
namespace {

/// A count stored signed; absent keeps `out`.
bool readCount(const SessionPtr& session, const rapidjson::Value& body, const char* name, std::int32_t& out)
{
    return readJsonStoredUint(session, body, name, out, true);
}

/// The optional members in reading order; `given` collects the route providers the body named.
bool readRuleMembers(const SessionPtr& session, const rapidjson::Value& body, OutboundRuleRecord& rec,
                     std::vector<std::string>& given)
{
    if (!readJsonString(session, body, "number_prefix", rec.numberPrefix, true) ||
        !readJsonBool(session, body, "enabled", rec.enabled, true) ||
        !readCount(session, body, "number_length", rec.numberLength) ||
        !readJsonString(session, body, "from_extension", rec.extWildcard, true))
        return false;
    struct Route {
        const char* provider;
        const char* strip;
        const char* prepend;
        std::string* id;
        std::int32_t* digits;
        std::string* text;
    };
    const Route routes[] = {
        {"route_provider_1", "strip_digits_1", "prepend_1", &rec.routeProvider1, &rec.routeStripDigits1,
         &rec.routePrepend1},
        {"route_provider_2", "strip_digits_2", "prepend_2", &rec.routeProvider2, &rec.routeStripDigits2,
         &rec.routePrepend2},
        {"route_provider_3", "strip_digits_3", "prepend_3", &rec.routeProvider3, &rec.routeStripDigits3,
         &rec.routePrepend3},
    };
    for (const auto& r : routes) {
        if (!readJsonString(session, body, r.provider, *r.id, true) || !readCount(session, body, r.strip, *r.digits) ||
            !readJsonString(session, body, r.prepend, *r.text, true))
            return false;
        if (hasJsonMember(body, r.provider) && !r.id->empty())
            given.push_back(*r.id);
    }
    return true;
}

bool ruleAcceptable(const SessionPtr& session, const OutboundRuleRecord& rec)
{
    if (!rec.name.empty() &&
        (!rec.routeProvider1.empty() || !rec.routeProvider2.empty() || !rec.routeProvider3.empty()))
        return true;
    refuse(session, RestError::ParameterIncorrect);
    return false;
}

template <class W>
void writeCountUnlessZero(W& w, const char* key, std::int32_t value)
{
    if (value == 0)
        return;
    w.Key(key);
    w.Int(value);
}

} // namespace

std::string ProviderAndBoundRestServerBase::routeDisplayName(const std::string& tenant, const std::string& id)
{
    ProviderRecord trunk;
    if (!routableProvider(tenant, id, trunk) || trunk.name.empty())
        return {};
    return (trunk.global ? std::string("admin") : tenant) + "_" + trunk.name;
}

void ProviderAndBoundRestServerBase::onOutboundRulesList(const SessionPtr& session)
{
    std::string token;
    Paging paging;
    if (!beginGet(session, token) || !readPaging(session, paging, false))
        return;
    Caller caller;
    if (!accountCaller(session, token, caller))
        return;
    int sort = 0;
    std::uint32_t pages = 0;
    std::vector<OutboundRuleSummary> rules;
    if (mServices.dao->listOutboundRules(caller.name, paging.pagination, paging.pagesize, sort, pages, rules) !=
        DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    writeListHead(w, pages, paging.pagination, paging.pagesize, "DEFAULT", rules.size());
    w.Key("rules");
    w.StartArray();
    for (const auto& r : rules) {
        w.StartObject();
        writeJsonText(w, "name", r.name);
        writeJsonBool(w, "enabled", r.enabled);
        writeJsonText(w, "number_prefix", r.numberPrefix);
        writeCountUnlessZero(w, "number_length", r.numberLength);
        writeJsonText(w, "from_extension", r.extWildcard);
        w.Key("from_extension_groups");
        w.StartArray();
        for (const auto& g : RuleDocument::splitKeepingEmpty(r.extGroups))
            writeJsonString(w, g);
        w.EndArray();
        writeJsonText(w, "route_provider_1", routeDisplayName(caller.name, r.routeProvider1));
        writeJsonText(w, "route_provider_2", routeDisplayName(caller.name, r.routeProvider2));
        writeJsonText(w, "route_provider_3", routeDisplayName(caller.name, r.routeProvider3));
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    answerJson(session, buffer.GetString());
}

void ProviderAndBoundRestServerBase::onOutboundRulesShow(const SessionPtr& session)
{
    std::string token;
    if (!beginGet(session, token))
        return;
    Caller caller;
    std::string name;
    if (!accountCaller(session, token, caller) || !readQueryText(session, "name", name, false))
        return;
    OutboundRuleRecord rec;
    if (mServices.dao->getOutboundRule(caller.name, name, rec) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    std::vector<std::string> groupNames;
    for (const auto& id : splitString(rec.extGroups, ";")) {
        ExtensionGroupRecord group;
        if (mServices.dao->getExtensionGroup(caller.name, id, group) != DaoResult::Ok) {
            refuse(session, RestError::DatabaseError);
            return;
        }
        groupNames.push_back(group.name);
    }
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    writeJsonText(w, "name", rec.name);
    writeJsonText(w, "number_prefix", rec.numberPrefix);
    writeJsonBool(w, "enabled", rec.enabled);
    writeCountUnlessZero(w, "number_length", rec.numberLength);
    writeJsonText(w, "from_extension", rec.extWildcard);
    writeJsonText(w, "route_provider_1", rec.routeProvider1);
    writeJsonInt(w, "strip_digits_1", rec.routeStripDigits1);
    writeJsonText(w, "prepend_1", rec.routePrepend1);
    writeJsonText(w, "route_provider_2", rec.routeProvider2);
    writeJsonInt(w, "strip_digits_2", rec.routeStripDigits2);
    writeJsonText(w, "prepend_2", rec.routePrepend2);
    writeJsonText(w, "route_provider_3", rec.routeProvider3);
    writeJsonInt(w, "strip_digits_3", rec.routeStripDigits3);
    writeJsonText(w, "prepend_3", rec.routePrepend3);
    w.Key("from_extension_groups");
    w.StartArray();
    for (const auto& g : groupNames)
        writeJsonString(w, g);
    w.EndArray();
    w.EndObject();
    answerJson(session, buffer.GetString());
}

void ProviderAndBoundRestServerBase::onOutboundRulesCreate(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    if (!beginPost(session, body, token))
        return;
    Caller caller;
    if (!accountCaller(session, token, caller))
        return;
    OutboundRuleRecord rec;
    if (!readJsonString(session, body, "name", rec.name))
        return;
    if (!isValidName(rec.name)) {
        refuse(session, RestError::ParameterIncorrect);
        return;
    }
    std::vector<std::string> given;
    std::vector<std::string> groups;
    bool present = false;
    if (!readRuleMembers(session, body, rec, given) ||
        !RuleDocument::readTextArray(session, body, "from_extension_groups", groups, present) ||
        !ruleAcceptable(session, rec))
        return;
    rec.extGroups = RuleDocument::joinIdentifiers(groups);
    // A tenant routes only over its own trunks and the global system trunks.
    for (const auto& id : given) {
        ProviderRecord trunk;
        if (!routableProvider(caller.name, id, trunk)) {
            refuse(session, RestError::DatabaseError);
            return;
        }
    }
    answerStored(session, mServices.dao->createOutboundRule(caller.name, rec));
}

void ProviderAndBoundRestServerBase::onOutboundRulesUpdate(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    if (!beginPost(session, body, token))
        return;
    Caller caller;
    std::string name;
    if (!accountCaller(session, token, caller) || !readJsonString(session, body, "name", name))
        return;
    OutboundRuleRecord rec;
    if (mServices.dao->getOutboundRule(caller.name, name, rec) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    rec.name = name;
    std::vector<std::string> given;
    std::vector<std::string> groups;
    bool present = false;
    if (!readRuleMembers(session, body, rec, given) ||
        !RuleDocument::readTextArray(session, body, "from_extension_groups", groups, present))
        return;
    if (present)
        rec.extGroups = RuleDocument::joinIdentifiers(groups);
    if (!ruleAcceptable(session, rec))
        return;
    for (const auto& id : given) {
        ProviderRecord trunk;
        if (!routableProvider(caller.name, id, trunk)) {
            refuse(session, RestError::DatabaseError);
            return;
        }
    }
    answerStored(session, mServices.dao->updateOutboundRule(caller.name, name, rec));
}

void ProviderAndBoundRestServerBase::onOutboundRulesDestroy(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    if (!beginPost(session, body, token))
        return;
    Caller caller;
    std::string name;
    if (!accountCaller(session, token, caller) || !readJsonString(session, body, "name", name))
        return;
    bool removed = false;
    if (mServices.dao->deleteOutboundRule(caller.name, name, removed) != DaoResult::Ok || !removed) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    answerPlain(session);
}

} // namespace Vantrel
