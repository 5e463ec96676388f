#include "pbx/b2bua/CallAdmission.hpp"

#include "common/log/Logger.hpp"
#include "pbx/b2bua/CallLimit.hpp"

#include <algorithm>
#include <cctype>
#include <strings.h>

namespace VantPBX {

AdmissionResult CallAdmission::admit(const AdmissionRequest& request) const
{
    std::vector<const CallTenant*> tenants;
    for (const auto* tenant : {&request.callerTenant, &request.calleeTenant})
        if (tenant->has_value() && (tenants.empty() || tenants.front()->name != (*tenant)->name))
            tenants.push_back(&**tenant);
    if (tenants.empty())
        return AdmissionResult::Admitted;
    for (const auto* tenant : tenants)
        if (!tenant->enabled) {
            VT_LOG_WARN << "B2BUA: The tenant has been disabled! (" << tenant->name << ")";
            return AdmissionResult::Forbidden;
        }
    const auto isAdmin = [](const std::optional<CallTenant>& t) {
        return t && ::strcasecmp(t->name.c_str(), "admin") == 0;
    };
    if (isAdmin(request.callerTenant) && isAdmin(request.calleeTenant))
        return AdmissionResult::Admitted;

    for (const auto* tenant : tenants) {
        if (tenant->domain.empty())
            continue;
        std::string domain = tenant->domain;
        std::transform(domain.begin(), domain.end(), domain.begin(), [](unsigned char c) { return std::tolower(c); });
        const std::int64_t calls = mLookups.tenantCallCount ? mLookups.tenantCallCount(domain) : 0;
        if (callLimitReached(tenant->maxConcurrentCalls, calls)) {
            VT_LOG_INFO << "B2BUA: tenant " << tenant->name << " is at its limit of concurrent calls";
            return AdmissionResult::Forbidden;
        }
    }
    std::vector<std::string> numbers;
    for (const auto* number : {&request.dialledNumber, &request.toNumber})
        if (!number->empty() && std::find(numbers.begin(), numbers.end(), *number) == numbers.end())
            numbers.push_back(*number);
    for (const auto* tenant : tenants) {
        switch (numbers.empty() ? BlacklistLookup::NotListed
                : mLookups.blacklist ? mLookups.blacklist(tenant->name, numbers)
                                     : BlacklistLookup::Failed) {
        case BlacklistLookup::NotListed: break;
        case BlacklistLookup::Listed:
            VT_LOG_INFO << "B2BUA: " << request.dialledNumber << " is blacklisted in " << tenant->name;
            return AdmissionResult::Forbidden;
        case BlacklistLookup::Failed:
            VT_LOG_WARN << "B2BUA: the blacklist of " << tenant->name << " could not be read";
            return AdmissionResult::ServiceUnavailable;
        }
    }
    // The calling extension: a disabled one may not call even from a trusted source, which
    // is never challenged; a caller that is no extension (a trunk) is not refused here.
    if (request.callerTenant && !request.callerNumber.empty() && mLookups.extension) {
        switch (mLookups.extension(request.callerTenant->name, request.callerNumber)) {
        case ExtensionLookup::Disabled:
            return AdmissionResult::Forbidden;
        case ExtensionLookup::Failed:
            return AdmissionResult::ServiceUnavailable;
        case ExtensionLookup::Found:
        case ExtensionLookup::NotFound:
            break;
        }
    }
    if (request.leavesOverTrunk && request.callerTenant) {
        const OutsideRight right = mLookups.outsideRight
                                       ? mLookups.outsideRight(request.callerTenant->name, request.callerNumber)
                                       : OutsideRight::Failed;
        if (right != OutsideRight::Allowed)
            return static_cast<AdmissionResult>(static_cast<int>(right));
    }
    return AdmissionResult::Admitted;
}

} // namespace VantPBX
