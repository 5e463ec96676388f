#pragma once

#include "sip/dum/PublicationPersistenceManager.hpp"
#include "sip/message/SipMessage.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace VantPBX {

/// The presence document of a user who published none (RFC 3863): entity `aor`, one
/// tuple whose id is the document key, basic "open" or "closed", stamped with `now`.
[[nodiscard]] std::string simplePresence(const std::string& aor, const std::string& documentKey, bool online,
                                         std::chrono::system_clock::time_point now);

/// Cuts the expires of a presence NOTIFY's Subscription-State so that a watcher asks again
/// soon after the watched registration would lapse: to the smaller of its value and the
/// larger of remaining + 37 and remaining * 10 / 9 + 32 (seconds, unsigned 32-bit).
void adjustNotifyExpiresTime(sip::SipMessage& notify, std::uint32_t remainingSeconds);

/// Merges a user's published presence documents: the first copied, later ones' tuples
/// replacing those of the same id or added, their person and device elements replacing
/// the earlier ones. Refuses a document that is not PIDF.
class PidfMerger final : public sip::PublicationPersistenceManager::ETagMerger {
public:
    bool mergeETag(std::string& merged, std::string_view mergedType, std::string_view incoming,
                   std::string_view incomingType, bool firstDocument) override;
};

} // namespace VantPBX
