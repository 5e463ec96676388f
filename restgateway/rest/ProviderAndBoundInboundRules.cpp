#include "restgateway/rest/ProviderAndBoundRestServerBase.hpp"

#include "dataaccess/dao/DAO.hpp"
#include "restgateway/EnumNames.hpp"
#include "restgateway/GatewayUtil.hpp"
#include "restgateway/JsonWriters.hpp"
#include "restgateway/RestReply.hpp"
#include "restgateway/Validators.hpp"
#include "restgateway/rest/NumberMask.hpp"
#include "restgateway/rest/RuleDocument.hpp"

#include <boost/algorithm/string/predicate.hpp>

namespace Vantrel {
namespace {

constexpr std::uint16_t kDid = 1;
constexpr std::uint16_t kCid = 2;

const char* typeName(std::uint16_t type)
{
    return type == kCid ? "CID" : "DID";
}

/// "DID" or "CID" in any letter case; any other text leaves the type.
void applyType(const std::string& text, std::uint16_t& type)
{
    if (boost::iequals(text, "DID"))
        type = kDid;
    else if (boost::iequals(text, "CID"))
        type = kCid;
}

/// An action member: required at create; at update a present non-empty text sets the code.
bool readAction(const SessionPtr& session, const rapidjson::Value& body, const char* name, bool update,
                std::uint16_t& code)
{
    std::string text;
    if (!readJsonString(session, body, name, text, update))
        return false;
    if (!update || !text.empty())
        code = parseRuleForwardAction(text);
    return true;
}

/// The checks every stored rule passes: a type, and a mask the comparison can read.
bool ruleAcceptable(const SessionPtr& session, const InboundRuleRecord& rec)
{
    if (!rec.name.empty() && (rec.type == kDid || rec.type == kCid) && isValidNumberMask(rec.numberMask))
        return true;
    refuse(session, RestError::ParameterIncorrect);
    return false;
}

/// The rule's members after "providers", in reading order; each optional at update.
bool readRuleMembers(const SessionPtr& session, const rapidjson::Value& body, bool update, InboundRuleRecord& rec)
{
    return readJsonString(session, body, "number_mask", rec.numberMask, update) &&
           readJsonBool(session, body, "enabled", rec.enabled, true) &&
           readAction(session, body, "office_hours_action", update, rec.officeHoursAction) &&
           readJsonString(session, body, "office_hours_action_value", rec.officeHoursValue, update) &&
           readAction(session, body, "outside_office_hours_action", update, rec.outsideHoursAction) &&
           readJsonString(session, body, "outside_office_hours_action_value", rec.outsideHoursValue, update);
}

} // namespace

bool ProviderAndBoundRestServerBase::inboundProvidersAllow(const SessionPtr& session, const std::string& tenant,
                                                           const std::vector<std::string>& providers,
                                                           const std::string& mask, const std::string& ownName)
{
    // Every identifier is looked up, so that no rule links a trunk its tenant may not use.
    bool shared = false;
    for (const auto& id : providers) {
        if (id.empty())
            continue;
        ProviderRecord trunk;
        if (!routableProvider(tenant, id, trunk)) {
            refuse(session, RestError::DatabaseError);
            return false;
        }
        shared = shared || !trunk.requireRegister || trunk.global;
    }
    if (shared && !isNumberMaskAvailable(*mServices.dao, mask, tenant, ownName)) {
        refuse(session, RestError::NumberMaskExists);
        return false;
    }
    return true;
}

void ProviderAndBoundRestServerBase::onInboundRulesList(const SessionPtr& session)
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
    std::vector<InboundRuleSummary> rules;
    if (mServices.dao->listInboundRules(caller.name, paging.pagination, paging.pagesize, sort, pages, rules) !=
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
        writeJsonText(w, "type", typeName(r.type));
        writeJsonText(w, "number_mask", r.numberMask);
        writeJsonBool(w, "enabled", r.enabled);
        writeJsonText(w, "office_hours", r.officeHoursValue.empty() ? "End Call" : r.officeHoursValue.c_str());
        writeJsonText(w, "outside_office_hours",
                      r.outsideHoursValue.empty() ? "End Call" : r.outsideHoursValue.c_str());
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    answerJson(session, buffer.GetString());
}

void ProviderAndBoundRestServerBase::onInboundRulesShow(const SessionPtr& session)
{
    std::string token;
    if (!beginGet(session, token))
        return;
    Caller caller;
    std::string name;
    if (!accountCaller(session, token, caller) || !readQueryText(session, "name", name, false))
        return;
    InboundRuleRecord rec;
    if (mServices.dao->getInboundRule(caller.name, name, rec) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    writeJsonText(w, "name", rec.name);
    writeJsonText(w, "type", typeName(rec.type));
    writeJsonText(w, "number_mask", rec.numberMask);
    writeJsonBool(w, "enabled", rec.enabled);
    writeJsonText(w, "office_hours_action", ruleForwardActionName(rec.officeHoursAction));
    writeJsonText(w, "office_hours_action_value", rec.officeHoursValue);
    writeJsonText(w, "outside_office_hours_action", ruleForwardActionName(rec.outsideHoursAction));
    writeJsonText(w, "outside_office_hours_action_value", rec.outsideHoursValue);
    w.Key("providers");
    w.StartArray();
    for (const auto& id : splitString(rec.providers, ";"))
        writeJsonString(w, id);
    w.EndArray();
    w.EndObject();
    answerJson(session, buffer.GetString());
}

void ProviderAndBoundRestServerBase::onInboundRulesCreate(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    if (!beginPost(session, body, token))
        return;
    Caller caller;
    if (!accountCaller(session, token, caller))
        return;
    InboundRuleRecord rec;
    std::string type;
    std::vector<std::string> providers;
    bool present = false;
    if (!readJsonString(session, body, "name", rec.name))
        return;
    if (!isValidName(rec.name)) {
        refuse(session, RestError::ParameterIncorrect);
        return;
    }
    if (!readJsonString(session, body, "type", type) ||
        !RuleDocument::readTextArray(session, body, "providers", providers, present))
        return;
    applyType(type, rec.type);
    if (providers.empty()) {
        refuse(session, RestError::ParameterIncorrect);
        return;
    }
    rec.providers = RuleDocument::joinIdentifiers(providers);
    if (!readRuleMembers(session, body, false, rec) || !ruleAcceptable(session, rec))
        return;
    std::lock_guard lock(numberMaskLock());
    if (!inboundProvidersAllow(session, caller.name, providers, rec.numberMask, {}))
        return;
    answerStored(session, mServices.dao->createInboundRule(caller.name, rec));
}

void ProviderAndBoundRestServerBase::onInboundRulesUpdate(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    if (!beginPost(session, body, token))
        return;
    Caller caller;
    std::string name;
    if (!accountCaller(session, token, caller) || !readJsonString(session, body, "name", name))
        return;
    InboundRuleRecord rec;
    if (mServices.dao->getInboundRule(caller.name, name, rec) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    rec.name = name;
    std::vector<std::string> providers;
    bool present = false;
    std::string type;
    if (!readJsonBool(session, body, "enabled", rec.enabled, true) ||
        !RuleDocument::readTextArray(session, body, "providers", providers, present))
        return;
    if (present) {
        if (providers.empty()) {
            refuse(session, RestError::ParameterIncorrect);
            return;
        }
        rec.providers = RuleDocument::joinIdentifiers(providers);
    }
    if (!readJsonString(session, body, "type", type, true) || !readRuleMembers(session, body, true, rec))
        return;
    applyType(type, rec.type);
    if (!ruleAcceptable(session, rec))
        return;
    std::lock_guard lock(numberMaskLock());
    if (!inboundProvidersAllow(session, caller.name, splitString(rec.providers, ";"), rec.numberMask, name))
        return;
    answerStored(session, mServices.dao->updateInboundRule(caller.name, name, rec));
}

void ProviderAndBoundRestServerBase::onInboundRulesDestroy(const SessionPtr& session)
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
    if (mServices.dao->deleteInboundRule(caller.name, name, removed) != DaoResult::Ok || !removed) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    answerPlain(session);
}

} // namespace Vantrel
