/*
 * Maps two kinds of number to fixed text: SIP status codes to reason phrases by a linear search,
 * and DTMF codes to characters by their position in a string. Neither lookup reports an error;
 * each has a fallback value for a number it does not know. Both read constants only, so they share
 * no state and can be called in any order.
 */
#include "sipua/callmanager/SessionTexts.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace Vantrel {
namespace {

// The size has to match the entries: a larger one would leave {0, ""} at the tail, and status 0
// would then give an empty text instead of "Unknown".
constexpr std::array<std::pair<int, std::string_view>, 52> kReasons{{
    {100, "Trying"},
    {180, "Ringing"},
    {181, "Call Being Forwarded"},
    {182, "Call Queued"},
    {183, "Session Progress"},
    {200, "OK"},
    {202, "Accepted"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Moved Temporarily"},
    {305, "Use Proxy"},
    {380, "Alternative Service"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {413, "Request Entity Too Large"},
    {414, "Request URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Unsupported URI Scheme"},
    {420, "Bad Extension"},
    {421, "Extension Required"},
    {423, "Interval Too Brief"},
    {480, "Temporarily Unavailable"},
    {481, "Call/Transaction Does Not Exist"},
    {482, "Loop Detected"},
    {483, "Too Many Hops"},
    {484, "Address Incomplete"},
    {485, "Ambiguous"},
    {486, "Busy Here"},
    {488, "Not Acceptable Here"},
    {491, "Request Pending"},
    {493, "Undecipherable"},
    {500, "Server Internal Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Server Time-Out"},
    {505, "Version Not Supported"},
    {513, "Message Too Large"},
    {600, "Busy Everywhere"},
    {603, "Declined"},
    {604, "Does Not Exist Anywhere"},
    {606, "Not Acceptable"},
}};

}  // namespace

std::string_view reasonPhrase(int statusCode) noexcept
{
    const auto* const end = kReasons.end();
    const auto* const found = std::find_if(kReasons.begin(), end, [&](const auto& entry) { return entry.first == statusCode; });
    return found == end ? std::string_view("Unknown") : found->second;
}

char dtmfCharacter(int code) noexcept
{
    constexpr std::string_view kTones = "0123456789*#ABCDF";
    // The position is the code, so a character put into the middle of the string would shift the
    // tones after it. The lower bound is tested before the cast, which would turn -1 into a huge
    // index.
    return code >= 0 && code < static_cast<int>(kTones.size()) ? kTones[static_cast<std::size_t>(code)] : kNoDtmfTone;
}

}  // namespace Vantrel
