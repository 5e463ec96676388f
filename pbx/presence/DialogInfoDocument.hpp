#pragma once

#include "sip/dum/DialogEventStateManager.hpp"
#include "sip/message/PresenceContents.hpp"
#include "sip/message/Uri.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace VantPBX {

/// The entity a dialog-info document is about: scheme, user and host of `uri`, with its
/// port unless none or 5060 ("sip:101@example.test").
[[nodiscard]] std::string dialogInfoEntity(const sip::Uri& uri);

/// The key (user@host) under which watchers of `uri` are kept: the user as written, the
/// host in lower case (hosts compare without case, RFC 3261 section 19.1.4).
[[nodiscard]] std::string dialogInfoKey(const sip::Uri& uri);

/// The state event of a terminated dialog, as the watched party saw its end: the party's
/// own BYE is "local-bye", ours "remote-bye"; empty for reasons that have none.
[[nodiscard]] std::string_view terminatedEvent(sip::TerminatedReason reason) noexcept;

/// Whether the SDP lets media flow towards its sender: some stream that is neither
/// sendonly nor inactive, with a port and an address other than 0.0.0.0.
[[nodiscard]] bool isRendering(const sip::SdpContents& sdp);

/// One <dialog> element from the state agent's record, written from the watched party's
/// side (our remote party is its local one, our direction reversed). `rendering`, when
/// given, becomes the "+sip.rendering" target parameter of the local participant.
[[nodiscard]] sip::DialogInfoDialog dialogElement(const sip::DialogEventInfo& event, sip::SteadyTime now,
                                                  std::optional<bool> rendering = std::nullopt);

} // namespace VantPBX
