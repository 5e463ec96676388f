/*
 * Builds, merges and adjusts what watchers of a user's presence receive: a one-tuple document for
 * a user without a publication, one document out of several published ones, and the expiry time of
 * the NOTIFY that carries it.
 */
#include "pbx/presence/PresenceDocument.hpp"

#include "sip/message/PresenceContents.hpp"

#include <algorithm>
#include <ctime>

namespace VantPBX {

std::string simplePresence(const std::string& aor, const std::string& documentKey, bool online,
                           std::chrono::system_clock::time_point now)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char stamp[32];
    (void)std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    sip::PidfContents pidf;
    pidf.entity = aor;
    sip::PidfTuple tuple;
    tuple.id = documentKey;
    tuple.basic = online ? "open" : "closed";
    tuple.timestamp = stamp;
    pidf.tuples.push_back(std::move(tuple));
    return pidf.encode();
}

void adjustNotifyExpiresTime(sip::SipMessage& notify, std::uint32_t remainingSeconds)
{
    sip::ParamValue state;
    if (!notify.first(sip::HeaderType::SubscriptionState, state))
        return;
    const std::uint32_t r = remainingSeconds;
    // With 3600 seconds left this is max(3637, 4032) = 4032; with 0 left it is max(37, 32) = 37.
    // The second term takes over above roughly 45 seconds.
    const std::uint32_t candidate = std::max<std::uint32_t>(r + 37, r * 10 / 9 + 32);
    const std::string_view present = state.params.get("expires");
    std::uint64_t current = 0;
    bool valid = !present.empty();
    for (const char c : present) {
        // Checked before the multiplication, so a long run of digits cannot overflow the 64-bit
        // sum. An unreadable or missing value is replaced by the candidate.
        if (c < '0' || c > '9' || current > 0xffffffffULL) {
            valid = false;
            break;
        }
        current = current * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (valid && current <= candidate)
        return;
    state.params.set("expires", std::to_string(candidate));
    notify.set(sip::HeaderType::SubscriptionState, state.toString());
}

bool PidfMerger::mergeETag(std::string& merged, std::string_view, std::string_view incoming, std::string_view,
                           bool firstDocument)
{
    sip::PidfContents in;
    if (!sip::PidfContents::parse(incoming, in))
        return false;
    // Copied as received, after the parse has shown it to be PIDF; documents merged later go
    // through encode instead.
    if (firstDocument) {
        merged = std::string(incoming);
        return true;
    }
    sip::PidfContents out;
    // On failure merged is left as it was.
    if (!sip::PidfContents::parse(merged, out))
        return false;
    for (const auto& tuple : in.tuples) {
        const auto it =
            std::find_if(out.tuples.begin(), out.tuples.end(), [&](const auto& t) { return t.id == tuple.id; });
        if (it != out.tuples.end())
            *it = tuple;
        else
            out.tuples.push_back(tuple);
    }
    // A document without such elements leaves the earlier ones in place.
    if (!in.extensions.empty())
        out.extensions = in.extensions;
    merged = out.encode();
    return true;
}

} // namespace VantPBX
