/*
 * Turns the stored row of a closed call into the JSON body that is pushed for its tenant.
 * buildCdrJson makes one JsonObject for each target whose destination parses, puts them into the
 * call's object and dumps it once at the end. Status and end reason codes go out as names, rate
 * and cost as decimal text, and times as the row's plain numbers. No function here keeps state
 * between calls.
 */
#include "pbx/cdr/CdrJson.hpp"

#include "pbx/cdr/CdrRecord.hpp"
#include "pbx/cdr/JsonText.hpp"
#include "sip/message/Uri.hpp"

#include <cmath>
#include <ctime>
#include <vector>

namespace VantPBX {

std::string formatUtcTime(std::int64_t secondsSinceEpoch)
{
    if (secondsSinceEpoch == 0) {
        return "NA";
    }
    const auto t = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm tm{};
    // gmtime_r fills the caller's tm, not a static buffer shared between threads. It returns null
    // when the year doesn't fit the struct, and that reads "NA" like an unset time.
    if (gmtime_r(&t, &tm) == nullptr) {
        return "NA";
    }
    char buf[64];
    const auto n = std::strftime(buf, sizeof buf, "%Y/%m/%d-%H:%M:%S", &tm);
    return std::string(buf, n);
}

std::string formatDecimal(double value)
{
    // NaN and the infinities must leave here, because casting them to an integer below is
    // undefined.
    if (!std::isfinite(value)) {
        return "0.0";
    }
    // Rounding the whole value carries a fraction of .999999 into the integer part.
    const double scaled = std::round(std::fabs(value) * 100000.0);
    // The bound sits just under 2^63, so the cast below fits. Amounts from about 9.2e13 up
    // therefore read "0.0".
    if (scaled >= 9.2e18) {
        return "0.0";
    }
    const auto units = static_cast<std::uint64_t>(scaled);
    std::string fraction = std::to_string(units % 100000);
    // The remainder loses its leading zeros as a number: 2.00005 gives 200005 units and a
    // remainder of 5, which must become "00005", or the text would read 2.5.
    fraction.insert(0, 5 - fraction.size(), '0');
    while (fraction.size() > 1 && fraction.back() == '0') {
        fraction.pop_back();
    }
    // The sign depends on the rounded value too: -0.000001 rounds to 0 units and gives "0.0", not
    // "-0.0".
    std::string out = value < 0 && units != 0 ? "-" : "";
    out += std::to_string(units / 100000);
    out += '.';
    out += fraction;
    return out;
}

const char* cdrStatusName(std::uint16_t status)
{
    switch (status) {
    case 0: return "NONE";
    case 1: return "ANSWERED";
    case 2: return "NOANSWER";
    case 3: return "FAIL";
    case 4: return "RINGING";
    default: return "UNKNOWN";
    }
}

const char* cdrStatusNameFromText(const std::string& status)
{
    if (status.empty()) {
        return "NONE";
    }
    // Just one digit from 1 to 4 is accepted, so "0" and "12" are UNKNOWN, although the number 0
    // maps to NONE in cdrStatusName.
    if (status.size() == 1 && status[0] >= '1' && status[0] <= '4') {
        return cdrStatusName(static_cast<std::uint16_t>(status[0] - '0'));
    }
    return "UNKNOWN";
}

const char* callEndReasonName(std::uint16_t reason)
{
    // Without a default label a compiler can warn when an enumerator is added but not named here.
    // Numbers outside the enum fall through to UNKNOWN.
    switch (static_cast<CdrCallEndReason>(reason)) {
    case CdrCallEndReason::None: return "NONE";
    case CdrCallEndReason::CallerHangup: return "CALLER_HANGUP";
    case CdrCallEndReason::CalleeHangup: return "CALLEE_HANGUP";
    case CdrCallEndReason::BlindTransferComplete: return "BLIND_TRANSFER_COMPLETE";
    case CdrCallEndReason::ConsultTransferComplete: return "CONSULT_TRANSFER_COMPLETE";
    }
    return "UNKNOWN";
}

const char* targetEndReasonName(std::uint16_t reason)
{
    switch (static_cast<CdrTargetEndReason>(reason)) {
    case CdrTargetEndReason::None: return "NONE";
    case CdrTargetEndReason::Hangup: return "HANGUP";
    case CdrTargetEndReason::Replaced: return "REPLACED";
    case CdrTargetEndReason::Referred: return "REFERRED";
    case CdrTargetEndReason::Redirected: return "REDIRECTED";
    }
    return "UNKNOWN";
}

bool buildCdrJson(const std::string& tenant, const std::string& callerDisplayName,
                  const Vantrel::CdrDetailRecord& row, const std::string& statusText, std::string& body)
{
    if (row.callId.empty()) {
        return false;
    }
    std::vector<JsonObject> targets;
    for (const auto& t : row.targets) {
        sip::Uri uri;
        if (!sip::Uri::parse(t.destination, uri)) {
            continue;
        }
        JsonObject o;
        o.set("target_number", uri.user);
        o.set("target_domain", uri.host);
        o.set("target_status", cdrStatusName(t.status));
        o.set("target_end_reason", targetEndReasonName(t.endReason));
        // The braces choose the 64-bit overload and refuse to compile if the field's type could
        // lose values on the way.
        o.set("target_fail_code", std::int64_t{t.failCode});
        o.set("target_add_time", t.addTime);
        o.set("target_answered_time", t.answerTime);
        o.set("target_ended_time", t.endTime);
        o.set("target_talk_time", std::int64_t{t.duration});
        o.set("target_ring_duration", std::int64_t{t.ringTime});
        targets.push_back(std::move(o));
    }
    // The order of the set calls doesn't show in the output, since JsonObject sorts its members by
    // name.
    JsonObject doc;
    doc.set("call_targets", targets);
    doc.set("call_id", row.callId);
    doc.set("tenant_id", tenant);
    doc.set("caller_display_name", callerDisplayName);
    doc.set("caller_number", row.caller);
    doc.set("caller_domain", row.callerDomain);
    doc.set("callee_number", row.callee);
    doc.set("callee_domain", row.calleeDomain);
    doc.set("call_direction", row.direction);
    doc.set("call_trunk_name", row.trunkName);
    doc.set("call_start_time", row.startTime);
    doc.set("call_answered_time", row.answerTime);
    doc.set("call_ended_time", row.endTime);
    doc.set("call_talk_time", std::int64_t{row.duration});
    doc.set("call_ring_duration", std::int64_t{row.ringTime});
    // The call's status comes from the separate text argument, unlike the targets, which carry
    // their status as a number.
    doc.set("call_status", cdrStatusNameFromText(statusText));
    doc.set("call_ended_reason", callEndReasonName(row.endReason));
    doc.set("call_fail_code", std::int64_t{row.failCode});
    doc.set("call_prefix", row.callPrefix);
    // formatDecimal returns text, so rate and cost are quoted strings in the JSON, not numbers.
    doc.set("call_rate", formatDecimal(row.rate));
    doc.set("call_cost", formatDecimal(row.cost));
    doc.set("cost_duration_unit", std::int64_t{row.timeUnit});
    doc.set("recording_location", "/vantrel_pbx_recodings/calls/");
    // The start time appears twice, as UTC text and as raw seconds: a start of 1714552200 gives
    // "2024/05/01-08:30:00_1714552200", followed by the call id and ".wav".
    doc.set("recording_file_name", row.direction + "_" + row.caller + "-" + row.callerDomain + "_" + row.callee + "-" +
                                       row.calleeDomain + "_" + tenant + "_" + formatUtcTime(row.startTime) + "_" +
                                       std::to_string(row.startTime) + "_" + row.callId + ".wav");
    sip::Uri finalDest;
    if (sip::Uri::parse(row.finalDest, finalDest)) {
        doc.set("call_final_destination_number", finalDest.user);
        doc.set("call_final_destination_domain", finalDest.host);
    }
    body = doc.dump();
    return true;
}

} // namespace VantPBX
