#pragma once

#include <string_view>

namespace Vantrel {

/// Result of the capability table's operations; the values are part of the library's contract.
enum class [[nodiscard]] CodecResult : int {
    Ok = 0,
    UnknownCodec = -60074,
    AlreadyEnabled = -60075,
    PayloadTypeUnavailable = -60076,   // above 127, below 0, or another codec's local payload type
};

[[nodiscard]] constexpr std::string_view toString(CodecResult result) noexcept
{
    switch (result) {
    case CodecResult::Ok: return "Ok";
    case CodecResult::UnknownCodec: return "UnknownCodec";
    case CodecResult::AlreadyEnabled: return "AlreadyEnabled";
    case CodecResult::PayloadTypeUnavailable: return "PayloadTypeUnavailable";
    }
    return "Unknown";
}

} // namespace Vantrel
