/*
 * Holds what is known of a call while it is live: the record, its targets, and the codes for
 * status and end reason. Status is kept as text and end reasons as numbers, and both are turned
 * into names when the record is pushed.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace VantPBX {

/// Call and target status as the live record keeps them.
inline constexpr const char* kCdrStatusNone = "";
// These digits are the ones cdrStatusNameFromText accepts, so "1" is pushed as ANSWERED.
inline constexpr const char* kCdrStatusAnswered = "1";
inline constexpr const char* kCdrStatusNoAnswer = "2";
inline constexpr const char* kCdrStatusFail = "3";
inline constexpr const char* kCdrStatusRinging = "4";

// The numbers end up in the end_reason column, so renumbering would change what rows already
// stored mean.
enum class CdrCallEndReason : int {
    None = 0,
    CallerHangup = 1,
    CalleeHangup = 2,
    BlindTransferComplete = 3,
    ConsultTransferComplete = 4,
};

enum class CdrTargetEndReason : int { None = 0, Hangup = 1, Replaced = 2, Referred = 3, Redirected = 4 };

/// One target a call rang.
struct CdrTarget {
    std::string uri;
    std::string requestUri;
    std::string status;
    std::int64_t addTime = 0;
    std::int64_t ringTime = 0;
    std::int64_t answerTime = 0;
    std::int64_t endTime = 0;
    std::int64_t talkTime = 0;
    std::int64_t ringDuration = 0;
    std::int32_t failCode = 0;
    std::int32_t endReason = 0;
    std::int32_t kind = 3;
};

/// The live record of one call, keyed by its Call-ID.
struct CdrRecord {
    std::string callId;
    std::uint64_t sessionId = 0;
    std::string callerUri;
    std::string callerDisplayName;
    std::string calleeUri;
    std::int64_t startTime = 0;
    // Stays 0 until a target of the call answers.
    std::int64_t answerTime = 0;
    std::int64_t endTime = 0;
    std::uint64_t talkTime = 0;
    std::string status;
    std::string inboundNumber;
    std::string outboundNumber;
    std::string direction = "internal";
    std::string trunkName;
    // Length of a charging unit: with 60, a talk time of 61 is charged as 2 units.
    std::int32_t timeUnit = 0;
    std::int32_t failCode = 0;
    std::int32_t endReason = 0;
    std::string tenantId;   // the tenant's name
    std::vector<CdrTarget> targets;
};

} // namespace VantPBX
