#pragma once

#include <string_view>

namespace Vantrel::voiceprompts {

/// Result of the sentence library's exports that answer a code; the values are part of
/// the library's interface.
enum class [[nodiscard]] VoiceResult : int {
    Ok = 0,
    Failed = 501,       // bad argument, unreadable or unacceptable file, allocation refused
    UnknownZone = 502,  // SetTimeZone: neither a Windows zone name nor an IANA zone id
};

[[nodiscard]] constexpr std::string_view toString(VoiceResult result) {
    switch (result) {
        case VoiceResult::Ok: return "Ok";
        case VoiceResult::Failed: return "Failed";
        case VoiceResult::UnknownZone: return "UnknownZone";
    }
    return "Unknown";
}

}  // namespace Vantrel::voiceprompts
