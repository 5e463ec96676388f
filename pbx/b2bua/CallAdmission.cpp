/*
 * Decides whether a call may proceed by running tests in a fixed order and returning the first
 * refusal. The tenants are first reduced to distinct ones, and those pointers drive the enabled,
 * limit and blacklist tests; the extension and outside-right tests then look at the caller alone.
 * A forwarded call goes through the blacklist part only. The outcome rests on the request and the
 * lookups passed in, as nothing is stored between calls.
 */
#include "pbx/b2bua/CallAdmission.hpp"

#include "common/log/Logger.hpp"
#include "pbx/b2bua/CallLimit.hpp"

#include <algorithm>
#include <cctype>
#include <strings.h>

namespace VantPBX {
namespace {

// An absent tenant is not admin, so a call from admin to no tenant gets the full set of tests.
bool isAdmin(const std::optional<CallTenant>& tenant)
{
    return tenant && ::strcasecmp(tenant->name.c_str(), "admin") == 0;
}

/// The calling and the called tenant, the same one once.
std::vector<const CallTenant*> distinctTenants(const std::optional<CallTenant>& caller,
                                               const std::optional<CallTenant>& callee)
{
    // The pointers refer into the two arguments, which must outlive the returned vector. Caller
    // comes first, so its refusal is the one reported when both tenants would refuse.
    std::vector<const CallTenant*> tenants;
    for (const auto* tenant : {&caller, &callee})
        if (tenant->has_value() && (tenants.empty() || tenants.front()->name != (*tenant)->name))
            tenants.push_back(&**tenant);
    return tenants;
}

} // namespace

AdmissionResult CallAdmission::admit(const AdmissionRequest& request) const
{
    const std::vector<const CallTenant*> tenants = distinctTenants(request.callerTenant, request.calleeTenant);
    if (tenants.empty())
        return AdmissionResult::Admitted;
    // Runs before the admin exemption, so a disabled admin tenant is refused too.
    for (const auto* tenant : tenants)
        if (!tenant->enabled) {
            VT_LOG_WARN << "B2BUA: The tenant has been disabled! (" << tenant->name << ")";
            return AdmissionResult::Forbidden;
        }
    if (isAdmin(request.callerTenant) && isAdmin(request.calleeTenant))
        return AdmissionResult::Admitted;

    for (const auto* tenant : tenants) {
        if (tenant->domain.empty())
            continue;
        // The count is asked for by lower-case domain, so the spelling in the tenant record does
        // not matter.
        std::string domain = tenant->domain;
        std::transform(domain.begin(), domain.end(), domain.begin(), [](unsigned char c) { return std::tolower(c); });
        const std::int64_t calls = mLookups.tenantCallCount ? mLookups.tenantCallCount(domain) : 0;
        // With a limit of 5, a count of 4 passes and 5 is refused.
        if (callLimitReached(tenant->maxConcurrentCalls, calls)) {
            VT_LOG_INFO << "B2BUA: tenant " << tenant->name << " is at its limit of concurrent calls";
            return AdmissionResult::Forbidden;
        }
    }
    // Empty and repeated numbers are dropped: dialled 100, To 100 and forward 200 give one lookup
    // per tenant with {100, 200}.
    std::vector<std::string> numbers;
    for (const auto* number : {&request.dialledNumber, &request.toNumber, &request.forwardNumber})
        if (!number->empty() && std::find(numbers.begin(), numbers.end(), *number) == numbers.end())
            numbers.push_back(*number);
    if (const AdmissionResult listed = checkBlacklists(tenants, numbers); listed != AdmissionResult::Admitted)
        return listed;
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
        // The refusal is carried over by its number, so the values of OutsideRight have to stay in
        // step with those of AdmissionResult.
        if (right != OutsideRight::Allowed)
            return static_cast<AdmissionResult>(static_cast<int>(right));
    }
    return AdmissionResult::Admitted;
}

AdmissionResult CallAdmission::admitForward(const std::optional<CallTenant>& callerTenant,
                                            const std::optional<CallTenant>& calleeTenant,
                                            const std::string& number) const
{
    // Enabled state, limits and the extension are not tested again here. A caller may pass the
    // same tenant for both sides, as B2BUA::outsideRoute does; it is then looked up once.
    if (number.empty() || (isAdmin(callerTenant) && isAdmin(calleeTenant)))
        return AdmissionResult::Admitted;
    return checkBlacklists(distinctTenants(callerTenant, calleeTenant), {number});
}

AdmissionResult CallAdmission::checkBlacklists(const std::vector<const CallTenant*>& tenants,
                                               const std::vector<std::string>& numbers) const
{
    // The first tenant that is not clear decides: if the caller's list fails to read, the answer
    // is 503 even when the callee's list has the number. With no numbers nothing is looked up,
    // while a missing lookup counts as a failed read.
    for (const auto* tenant : tenants) {
        switch (numbers.empty() ? BlacklistLookup::NotListed
                : mLookups.blacklist ? mLookups.blacklist(tenant->name, numbers)
                                     : BlacklistLookup::Failed) {
        case BlacklistLookup::NotListed: break;
        case BlacklistLookup::Listed:
            VT_LOG_INFO << "B2BUA: " << numbers.front() << " is blacklisted in " << tenant->name;
            return AdmissionResult::Forbidden;
        case BlacklistLookup::Failed:
            VT_LOG_WARN << "B2BUA: the blacklist of " << tenant->name << " could not be read";
            return AdmissionResult::ServiceUnavailable;
        }
    }
    return AdmissionResult::Admitted;
}

} // namespace VantPBX
