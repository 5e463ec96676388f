/*
 * Turns an extension's forwarding rule into a ForwardDecision, for a phone that is offline, busy
 * or not answering. Each entry point picks one rule and passes it to common(), which settles the
 * actions that mean the same everywhere. When common() returns nullopt, the entry point interprets
 * the action itself, because 6 and 7 depend on the situation.
 */
#include "pbx/b2bua/Forwarding.hpp"

#include "common/log/Logger.hpp"

#include <strings.h>

#include <optional>

namespace VantPBX {
namespace {

using Rules = Vantrel::ExtensionForwardRules;

std::string destinationFor(const ForwardTenant& tenant, const std::string& user)
{
    return "sip:" + user + "@" + tenant.domain;
}

ForwardDecision outOfRange()
{
    VT_LOG_WARN << "The action index is out of range.";
    return ForwardDecision{480, {}, false, false, true};
}

// Actions 1 to 5 and 8, shared by every rule; nullopt for the others.
std::optional<ForwardDecision> common(const Vantrel::ExtensionRecord& extension, const ForwardTenant& tenant,
                                      const Vantrel::ForwardEntry& rule)
{
    ForwardDecision d;
    switch (rule.action) {
    case 1:
        // With voicemail off or no tenant number, the decision stays at code 0 with an empty
        // destination, which means no forwarding rather than a refusal.
        if (extension.voicemail.enabled && !tenant.voicemailNumber.empty()) {
            d.destination = destinationFor(tenant, tenant.voicemailNumber);
            d.toVoicemail = true;
        }
        return d;
    case 2:
    case 3:
    case 4:
    case 5:
    case 8:
        if (!rule.value.empty())
            d.destination = destinationFor(tenant, rule.value);
        return d;
    default:
        return std::nullopt;
    }
}

} // namespace

bool isEndCallMarker(std::string_view user, std::string_view host)
{
    // The lengths are compared first because strncasecmp over host.size() characters would accept
    // any prefix of the reserved host, even an empty one. The user part is matched
    // case-sensitively.
    return user == "disconnect" ||
           (host.size() == std::string_view(kEndCallHost).size() &&
            ::strncasecmp(host.data(), kEndCallHost, host.size()) == 0);
}

ForwardDecision applyOfflineForwarding(const Vantrel::ExtensionRecord& extension, const ForwardTenant& tenant,
                                       OfficeClock& clock)
{
    const auto& hours = extension.officeHoursMode == 1 ? tenant.officeHours : extension.officeHours;
    const bool outside = clock.isOutsideOfficeHours(tenant.name, tenant.timeZone, hours);
    const auto& rule =
        extension.forwardRules.entries[outside ? Rules::OfflineOutsideHours : Rules::OfflineOfficeHours];
    if (auto d = common(extension, tenant, rule))
        return *d;
    // Action 6 gives the same 480 as an unknown code, but without the warning in the log.
    if (rule.action == 6)
        return ForwardDecision{480, {}, false, false, true};
    return outOfRange();
}

ForwardDecision applyAvailableForwarding(const Vantrel::ExtensionRecord& extension, const ForwardTenant& tenant,
                                         bool busy)
{
    if (busy) {
        const auto& rule = extension.forwardRules.entries[Rules::Busy];
        if (auto d = common(extension, tenant, rule)) {
            // Action 2 with value 205 yields sip:205@ plus the tenant's domain, routed at once.
            // With an empty value nothing is immediate and the call is not diverted.
            d->immediate = !d->destination.empty();
            return *d;
        }
        if (rule.action == 6)
            return ForwardDecision{480, {}, false, false, true};
        if (rule.action == 7)
            return ForwardDecision{};
        return outOfRange();
    }
    const auto& rule = extension.forwardRules.entries[Rules::NoAnswer];
    if (auto d = common(extension, tenant, rule)) {
        // Only a voicemail overflow clears the flag; forwarding to a number leaves it true.
        d->mailboxHeaderAllowed = !d->toVoicemail;
        return *d;
    }
    // Code 0 with the marker as destination does not refuse the call up front, unlike the 480 that
    // action 6 gives when busy.
    if (rule.action == 6)
        return ForwardDecision{0, kEndCallUri, false, false, true};
    // Action 7 ends here too, as it has a meaning only in the busy rule.
    return outOfRange();
}

} // namespace VantPBX
