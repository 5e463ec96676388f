#pragma once
#include "sip/message/NameAddr.hpp"
#include "sip/message/PresenceContents.hpp"
#include "sip/util/Random.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace Vantrel {

/// Content type of the presence documents the library sends and reads (RFC 3863).
inline constexpr std::string_view kPidfContentType = "application/pidf+xml";
/// Received documents of this size or more are not read.
inline constexpr std::size_t kMaxPresenceDocumentSize = 16385;

/// The document of a NOTIFY to a watcher of the account: one tuple, always open, the
/// host's status text as note, the account address as entity.
[[nodiscard]] sip::PidfContents buildNotifyPresence(std::string_view statusText, const sip::NameAddr& accountAddress,
                                                    sip::Random& random = sip::DefaultRandom::instance());
/// The document of a PUBLISH of the account's status: closed when the text is "offline"
/// in any letter case, else open; the text as note; a new 16-digit tuple id each time.
[[nodiscard]] sip::PidfContents buildPublishPresence(std::string_view statusText, const sip::NameAddr& accountAddress,
                                                     sip::Random& random = sip::DefaultRandom::instance());

/// Reads a received presence body: true when its first tuple is open. On true, or on a
/// well-formed document that is not open, writes the entity, the note of the first
/// person (RFC 4479 data model) and the first activity of that person (RFC 4480, its
/// element's local name), each empty when absent. A body that is too large, not
/// application/pidf+xml (a multipart or resource list, say) or not a presence document
/// gives false and writes nothing.
[[nodiscard]] bool parsePresenceDocument(std::string_view contentType, std::string_view body, std::string& entity,
                                         std::string& note, std::string& activity);

}  // namespace Vantrel
