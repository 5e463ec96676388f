#pragma once

#include <cstdint>
#include <string>

namespace Vantrel {

/// An inbound routing rule with its provider links and two forward entries.
struct InboundRuleRecord {
    std::string name;
    bool enabled = true;
    std::uint16_t type = 0;
    std::string numberMask;
    std::string providers;               // provider ids joined by ";"
    std::uint16_t officeHoursAction = 0;
    std::string officeHoursValue;
    std::uint16_t outsideHoursAction = 0;
    std::string outsideHoursValue;
};

struct InboundRuleSummary {
    std::string name;
    bool enabled = true;
    std::uint16_t type = 0;
    std::string numberMask;
    std::string officeHoursValue;
    std::string outsideHoursValue;
};

/// The number mask of one inbound rule of any tenant.
struct InboundRuleMask {
    std::string tenant;
    std::string name;
    std::string numberMask;
};

/// An outbound routing rule with up to three routes and its extension-group links.
struct OutboundRuleRecord {
    std::string name;
    bool enabled = true;
    std::string numberPrefix;
    std::int32_t numberLength = 0;
    std::string extWildcard;
    std::string routeProvider1;
    std::int32_t routeStripDigits1 = 0;
    std::string routePrepend1;
    std::string routeProvider2;
    std::int32_t routeStripDigits2 = 0;
    std::string routePrepend2;
    std::string routeProvider3;
    std::int32_t routeStripDigits3 = 0;
    std::string routePrepend3;
    std::string extGroups;               // group ids joined by ";"
};

struct OutboundRuleSummary {
    std::string name;
    bool enabled = true;
    std::string extWildcard;
    std::string extGroups;
    std::string numberPrefix;
    std::int32_t numberLength = 0;
    std::string routeProvider1;
    std::string routeProvider2;
    std::string routeProvider3;
};

} // namespace Vantrel
