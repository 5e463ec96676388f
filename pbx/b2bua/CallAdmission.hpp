#pragma once

#include "pbx/b2bua/OutsideCallRight.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace VantPBX {

/// A tenant as admission sees it (a copy of the runner's cached record).
struct CallTenant {
    std::string name;
    std::string domain;
    bool enabled = true;
    /// As stored: read as signed (4294967295 is -1, no limit).
    std::uint32_t maxConcurrentCalls = 0xFFFFFFFFu;
    /// The tenant's voicemail number; empty: none.
    std::string voicemailNumber;
    /// A held party of the tenant hears its music-on-hold server.
    bool musicOnHold = false;
};

/// Result of looking an extension up; the values are the answers a caller gets.
enum class [[nodiscard]] ExtensionLookup : int { Found = 0, Disabled = 403, NotFound = 404, Failed = 503 };

/// Whether a number is on a tenant's blacklist.
enum class [[nodiscard]] BlacklistLookup : int { NotListed = 0, Listed = 403, Failed = 503 };

/// Answer of the admission of one call: 0 admits, anything else is the caller's final answer.
enum class [[nodiscard]] AdmissionResult : int { Admitted = 0, Forbidden = 403, ServiceUnavailable = 503 };

/// What one admission looks at: the calling and the called tenant (either may be absent),
/// the caller's number, the dialled number and the To header's number.
struct AdmissionRequest {
    std::optional<CallTenant> callerTenant;
    std::optional<CallTenant> calleeTenant;
    std::string callerNumber;
    std::string dialledNumber;
    std::string toNumber;
    /// The target leaves over a trunk: the caller needs the right to call outside.
    bool leavesOverTrunk = false;
    /// The number a forward sent the call on to (empty: none): listed, it is refused as
    /// the dialled number would be.
    std::string forwardNumber{};
};

/// The admission test a routed call passes before anything is sent: both tenants enabled,
/// under their concurrent-call limits, the dialled number on neither tenant's blacklist,
/// the calling extension enabled and, for a target that leaves over a trunk, allowed to call
/// outside. Checks fail closed: a read that fails answers 503, only
/// "not found" lets a call on. The system tenant ("admin" on both sides) is exempt from
/// the limit, blacklist and extension tests.
/// Thread: the caller's (the dialog layer); keeps no state between calls.
class CallAdmission {
public:
    struct Lookups {
        /// Calls in progress that involve the domain.
        std::function<std::int32_t(const std::string& domain)> tenantCallCount;
        /// Whether any of the numbers is on the tenant's blacklist.
        std::function<BlacklistLookup(const std::string& tenant, const std::vector<std::string>& numbers)> blacklist;
        /// An extension of a tenant (the ring time is not used here).
        std::function<ExtensionLookup(const std::string& tenant, const std::string& number)> extension;
        /// The caller's right to call outside (`mayCallExternal`); null refuses with 503.
        std::function<OutsideRight(const std::string& tenant, const std::string& number)> outsideRight;
    };

    explicit CallAdmission(Lookups lookups) : mLookups(std::move(lookups)) {}

    [[nodiscard]] AdmissionResult admit(const AdmissionRequest& request) const;
    /// A forward of an admitted call to `number`: refused (or failed) when the number is on
    /// the blacklist of either tenant; the system tenant is exempt as in `admit`.
    [[nodiscard]] AdmissionResult admitForward(const std::optional<CallTenant>& callerTenant,
                                               const std::optional<CallTenant>& calleeTenant,
                                               const std::string& number) const;

private:
    [[nodiscard]] AdmissionResult checkBlacklists(const std::vector<const CallTenant*>& tenants,
                                                  const std::vector<std::string>& numbers) const;

    Lookups mLookups;
};

} // namespace VantPBX
