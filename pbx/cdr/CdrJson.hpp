#pragma once

#include "dataaccess/records/CdrRecords.hpp"

#include <cstdint>
#include <string>

namespace VantPBX {

/// The pushed form of one closed call: `row` as written to `cdr_detail`, the tenant's
/// name, the caller's display name and the call's status text ("1".."4", "" for none).
/// False, with `body` untouched, when the row has no call id. A target whose
/// destination is no SIP URI is left out of "call_targets"; a final destination that
/// is none leaves out its two members.
[[nodiscard]] bool buildCdrJson(const std::string& tenant, const std::string& callerDisplayName,
                                const Vantrel::CdrDetailRecord& row, const std::string& statusText,
                                std::string& body);

/// "%Y/%m/%d-%H:%M:%S" in UTC; "NA" for 0.
[[nodiscard]] std::string formatUtcTime(std::int64_t secondsSinceEpoch);

/// A rate or cost as pushed: the integer part, ".", the fraction rounded to five
/// digits without trailing zeros ("0" when nothing is left): 0 -> "0.0", 2.718281 ->
/// "2.71828".
[[nodiscard]] std::string formatDecimal(double value);

[[nodiscard]] const char* cdrStatusNameFromText(const std::string& status);
[[nodiscard]] const char* cdrStatusName(std::uint16_t status);
[[nodiscard]] const char* callEndReasonName(std::uint16_t reason);
[[nodiscard]] const char* targetEndReasonName(std::uint16_t reason);

} // namespace VantPBX
