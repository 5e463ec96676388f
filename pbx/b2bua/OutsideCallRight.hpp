#pragma once

#include "dataaccess/records/TenantObjects.hpp"

#include <functional>
#include <string>
#include <vector>

namespace VantPBX {

/// Result of a record read on the routing path: the values are what a caller hears when
/// the read decides the call.
enum class [[nodiscard]] RecordRead : int { Found = 0, NotFound = 404, Failed = 503 };

/// May an extension place calls that leave over a trunk; the values are the caller's answer.
enum class [[nodiscard]] OutsideRight : int { Allowed = 0, Forbidden = 403, Failed = 503 };

/// The reads the outside-call right needs.
struct ExtensionGroupReads {
    /// The extension groups an extension belongs to (Found with none: it is in no group).
    std::function<RecordRead(const std::string& tenant, const std::string& number,
                             std::vector<Vantrel::ExtensionGroupSummary>& groups)>
        groupsOf;
    /// One group's record.
    std::function<RecordRead(const std::string& tenant, const std::string& id, Vantrel::ExtensionGroupRecord& group)>
        group;
};

/// The right to call outside: an extension in no group may; otherwise one of its groups must
/// allow it (`enableExternal`). A group with an empty id or name, or one deleted since the
/// list was read, is passed over. A read that fails refuses the call with 503 rather than
/// letting it out: a right that cannot be checked is not granted.
/// Runs on the caller's thread; the trunk routing and the admission of every target call it.
[[nodiscard]] OutsideRight mayCallExternal(const ExtensionGroupReads& reads, const std::string& tenant,
                                           const std::string& number);

/// The right to place intercom calls (the intercom dial code): an extension in no group may;
/// otherwise one of its groups must allow it (`enableIntercom`). Reads fail closed as above.
[[nodiscard]] OutsideRight mayUseIntercom(const ExtensionGroupReads& reads, const std::string& tenant,
                                          const std::string& number);

} // namespace VantPBX
