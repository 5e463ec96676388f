#pragma once

#include "common/records/PbxSettings.hpp"

#include <string>
#include <string_view>

namespace VantPBX {

/// What a dialled number asks for when it starts with one of the tenant's pickup prefixes.
enum class PickupKind : int { None = 0, RingingCall = 1, HeldCall = 2 };

struct PickupRequest {
    PickupKind kind = PickupKind::None;
    std::string extension;   // the number after the prefix (may be empty)
};

/// Reads a dialled user part against the pickup prefixes: the ringing-call prefix is tried
/// first, then the held-call prefix; an empty prefix turns that kind of pickup off.
[[nodiscard]] PickupRequest parsePickupRequest(std::string_view dialledUser, const Vantrel::CallPickupPrefixes& prefixes);

} // namespace VantPBX
