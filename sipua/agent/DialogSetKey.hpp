#pragma once
#include "sip/message/SipMessage.hpp"

#include <cstdint>
#include <string_view>

namespace Vantrel {

/// The dialog-set key: a signed 32-bit hash of a Call-ID, shared by every message of one
/// dialog set. The user agent's tables and the ids handed to the host derive from it, so
/// it must be the same on every run (FNV-1a, not std::hash).
[[nodiscard]] std::int32_t dialogSetKeyOf(std::string_view callId) noexcept;
[[nodiscard]] inline std::int32_t getDialogSetKey(const sip::SipMessage& message) noexcept
{
    return dialogSetKeyOf(message.callId());
}

}  // namespace Vantrel
