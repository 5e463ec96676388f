#pragma once
#include <cstdint>
#include <string_view>

namespace Vantrel {

/// The text the host gets for how a call ended: the dialog layer's reason 0-8 ("Error",
/// "Timeout", "Replaced", "LocalBye", "RemoteBye", "LocalCancel", "RemoteCancel",
/// "Rejected", "Referred"); any other value reads as 0.
[[nodiscard]] std::string_view terminatedReasonText(int reason) noexcept;

/// The tone of an application/dtmf-relay INFO body: 0-9, 10 for the star, 11 for the hash
/// sign, -1 when there is none. The tone is read where a body of CR LF lines has it (the
/// signal line followed by the duration line), so a body of bare LF lines gives none.
[[nodiscard]] int parseDtmfRelayBody(std::string_view body) noexcept;

/// The id of a MESSAGE this agent sent in a call: its CSeq number plus the magnitude of the
/// call's key, wrapping in 32 bits (the key may be the most negative integer).
[[nodiscard]] std::int32_t sentMessageId(std::uint32_t cseq, std::int32_t key) noexcept;

}  // namespace Vantrel
