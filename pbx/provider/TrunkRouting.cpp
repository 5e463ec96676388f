#include "pbx/provider/TrunkRouting.hpp"

#include "pbx/provider/IdList.hpp"

#include <algorithm>
#include <strings.h>

namespace VantPBX {
namespace {

bool sameNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

int applyTrunkInboundRule(const TrunkTenant& tenant, const Vantrel::InboundRuleRecord& rule, bool outsideHours,
                          InboundRoute& route)
{
    const std::uint16_t action = outsideHours ? rule.outsideHoursAction : rule.officeHoursAction;
    const std::string& value = outsideHours ? rule.outsideHoursValue : rule.officeHoursValue;
    if (action < kFirstInboundAction || action > kLastInboundAction || value.empty())
        return 480;
    route.tenant = tenant.name;
    route.domain = tenant.domain;
    route.mailboxUser.clear();
    if (action == kVoicemailInboundAction) {
        // Without a voicemail number there is nothing to ring: unreachable, not routed.
        if (tenant.voicemailNumber.empty())
            return 480;
        route.mailboxUser = value;
        route.targetUser = tenant.voicemailNumber;
        return 0;
    }
    route.targetUser = value;
    return 0;
}

std::string_view inboundRuleNumber(const Vantrel::InboundRuleRecord& rule, std::string_view caller,
                                   std::string_view dialled)
{
    return rule.type == 2 && !caller.empty() ? caller : dialled;
}

bool matchOutboundRule(const Vantrel::OutboundRuleRecord& rule, std::string_view callerUser, std::string_view dialled,
                       const std::vector<std::string>& callerGroups, std::string& matchedPrefix)
{
    std::vector<std::string> ruleGroups;
    const bool hasGroups = splitIdList(rule.extGroups, ruleGroups);
    std::vector<std::string> callers;
    const bool hasCallers = !rule.extWildcard.empty();
    if (rule.numberPrefix.empty() && !hasCallers && rule.numberLength <= 0 && !hasGroups)
        return false;   // a rule without conditions would send every call out
    if (!rule.numberPrefix.empty()) {
        if (!dialled.starts_with(rule.numberPrefix))
            return false;
        matchedPrefix = rule.numberPrefix;
    }
    if (hasCallers && (!splitIdList(rule.extWildcard, callers) || !matchCallerExtensionList(callers, callerUser)))
        return false;
    if (rule.numberLength > 0 && dialled.size() != static_cast<std::size_t>(rule.numberLength))
        return false;
    // A group-limited rule is a right of its members: an extension in none of its groups
    // (or whose groups could not be read) may not use it. A call a trunk brought in has no
    // calling extension (empty caller) and is sent on by the tenant's own rules.
    if (hasGroups && !callerUser.empty()) {
        const bool member = std::any_of(ruleGroups.begin(), ruleGroups.end(), [&](const std::string& id) {
            return std::find(callerGroups.begin(), callerGroups.end(), id) != callerGroups.end();
        });
        if (!member)
            return false;
    }
    return true;
}

OutboundRouteEntry outboundRouteEntry(const Vantrel::OutboundRuleRecord& rule, int index)
{
    switch (index) {
    case 0: return {rule.routeProvider1, rule.routeStripDigits1, rule.routePrepend1};
    case 1: return {rule.routeProvider2, rule.routeStripDigits2, rule.routePrepend2};
    case 2: return {rule.routeProvider3, rule.routeStripDigits3, rule.routePrepend3};
    default: return {};
    }
}

std::string rewriteDialledNumber(std::string_view dialled, std::int32_t strip, std::string_view prepend)
{
    std::string number(dialled);
    if (strip > 0 && static_cast<std::size_t>(strip) < number.size())
        number.erase(0, static_cast<std::size_t>(strip));
    return std::string(prepend) + number;
}

bool providerUsableBy(const std::string& owner, bool global, const std::string& tenant)
{
    // A tenant's own trunk is its to use (and pay for); only a global one is shared.
    return global || (!owner.empty() && sameNoCase(owner, tenant));
}

} // namespace VantPBX
