#pragma once

#include "common/records/TenantInfo.hpp"
#include "dataaccess/records/RuleRecords.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace VantPBX {

/// What trunk routing needs of a tenant.
struct TrunkTenant {
    std::string name;
    std::string domain;            // SIP domain; empty: the tenant takes no trunk calls
    std::string voicemailNumber;   // empty: no voicemail
    std::string timeZone;          // Windows zone name
    Vantrel::OfficeHours officeHours;
};

/// Where a call that came in over a trunk goes: status 0 and the number to call in the
/// tenant (with the mailbox it records for when that number is the tenant's voicemail),
/// or the answer the provider gets (404 no rule, 480 no usable forward, 503 at the
/// trunk's limit or the tenant unusable).
struct InboundRoute {
    int status = 404;
    std::string tenant;
    std::string domain;
    std::string targetUser;
    std::string mailboxUser;   // voicemail: the mailbox; empty otherwise
    std::string providerId;
    std::string providerName;
    std::string trunkKey;      // the trunk registration's key (its URI as address of record)
    std::string dialled;       // the number the provider called
};

/// Inbound forward actions a rule may name; 5 sends the call to the tenant's voicemail
/// for the mailbox the rule's value names.
inline constexpr std::uint16_t kFirstInboundAction = 1;
inline constexpr std::uint16_t kLastInboundAction = 7;
inline constexpr std::uint16_t kVoicemailInboundAction = 5;

/// Applies an inbound rule's forward entry for the time of day (`outsideHours` picks the
/// second) to `route`: 0, or 480 when the action is not one of 1..7, has no value, or
/// names voicemail in a tenant without it.
[[nodiscard]] int applyTrunkInboundRule(const TrunkTenant& tenant, const Vantrel::InboundRuleRecord& rule,
                                        bool outsideHours, InboundRoute& route);

/// The number an inbound rule tests: the caller's for rule type 2 (the dialled one when
/// the caller gave none), else the dialled one.
[[nodiscard]] std::string_view inboundRuleNumber(const Vantrel::InboundRuleRecord& rule, std::string_view caller,
                                                 std::string_view dialled);

/// Whether every condition an outbound rule sets holds for the caller (user part) and
/// the dialled number: prefix, exact length, caller extension list, extension groups
/// (`callerGroups`: the caller's group ids; an extension caller must be in one of the
/// rule's groups, a call a trunk brought in, with an empty caller, is not held to them).
/// A rule that sets no condition matches nothing. `matchedPrefix` gets the prefix.
[[nodiscard]] bool matchOutboundRule(const Vantrel::OutboundRuleRecord& rule, std::string_view callerUser,
                                     std::string_view dialled, const std::vector<std::string>& callerGroups,
                                     std::string& matchedPrefix);

/// One of an outbound rule's three route entries (index 0..2).
struct OutboundRouteEntry {
    std::string providerId;
    std::int32_t stripDigits = 0;
    std::string prepend;
};
[[nodiscard]] OutboundRouteEntry outboundRouteEntry(const Vantrel::OutboundRuleRecord& rule, int index);

/// The number sent to a trunk: the first `strip` digits dropped when fewer than the
/// number has, then `prepend` put in front.
[[nodiscard]] std::string rewriteDialledNumber(std::string_view dialled, std::int32_t strip, std::string_view prepend);

/// A provider owned by the system tenant ("admin") that is not global serves that tenant
/// alone; names compare without regard to case.
[[nodiscard]] bool providerUsableBy(const std::string& owner, bool global, const std::string& tenant);

} // namespace VantPBX
