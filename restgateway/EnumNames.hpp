#pragma once

#include <cstdint>
#include <string>

namespace Vantrel {

/// Translations between the enumeration names of the JSON interface and the
/// codes that records and RPC messages carry. Names compare without regard to
/// letter case; an unknown name gives the table's fallback code and a code
/// without a name the fallback name.
/// Thread: any thread.

/// 1 CONNECT_TO_VOICE_MAIL .. 8 CONNECT_TO_CALL_QUEUE; fallback 1 / "END_CALL".
[[nodiscard]] std::uint16_t parseInboundForwardAction(const std::string& name);
[[nodiscard]] const char* inboundForwardActionName(std::uint16_t code);
/// 1 END_CALL .. 7 CONNECT_TO_CALL_QUEUE; fallback 1 / "END_CALL".
[[nodiscard]] std::uint16_t parseRuleForwardAction(const std::string& name);
[[nodiscard]] const char* ruleForwardActionName(std::uint16_t code);
/// 1 END_CALL .. 8 CONNECT_TO_CALL_QUEUE; fallback 1 / "END_CALL".
[[nodiscard]] std::uint16_t parseIvrKeyAction(const std::string& name);
[[nodiscard]] const char* ivrKeyActionName(std::uint16_t code);
/// 1 RING_SIMULTANEOUSLY .. 5 PAGING/INTERCOM; fallback 1 / "RING_SIMULTANEOUSLY".
[[nodiscard]] std::uint16_t parseRingStrategy(const std::string& name);
[[nodiscard]] const char* ringStrategyName(std::uint16_t code);
/// 1 QCIF .. 8 1080P; fallback 2 ("CIF").
[[nodiscard]] std::uint16_t parseVideoResolution(const std::string& name);

} // namespace Vantrel
