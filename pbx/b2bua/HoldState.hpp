#pragma once

#include "pbx/media/RtpRelayAllocationsContainer.hpp"
#include "sip/dum/Handle.hpp"
#include "sip/dum/RegistrationStore.hpp"
#include "sip/message/SdpContents.hpp"

#include <optional>
#include <string>
#include <vector>

namespace VantPBX {

/// The hold state of one side of a call, kept for the side whose user agent is held.
/// 1 to 3 are transitional: an offer for that user agent then waits until the exchange
/// in flight is over.
enum class HeldState : int {
    None = 0,                    // not held
    HeldOfferSent = 1,           // the hold offer went to the held user agent; its answer is awaited
    MOHServerInvited = 2,        // the music-on-hold server has an INVITE without SDP
    MOHServerSdpOfferSent = 3,   // the server's offer went to the held user agent; its answer is awaited
    BeingHeld = 4,               // held; with music when a music-on-hold call is linked
};

/// "None", "HeldOfferSent", ...; "Unknown-fixme" for a value outside the states.
[[nodiscard]] const char* heldStateName(int state) noexcept;
[[nodiscard]] inline const char* heldStateName(HeldState state) noexcept
{
    return heldStateName(static_cast<int>(state));
}
[[nodiscard]] constexpr bool isTransitional(HeldState state) noexcept
{
    return state == HeldState::HeldOfferSent || state == HeldState::MOHServerInvited ||
           state == HeldState::MOHServerSdpOfferSent;
}

/// One medium whose relay port the music-on-hold server took over from the holder: where
/// each of them receives, so that the port can be pointed back when the music ends.
struct MohMedium {
    std::string key;        // media name, lower case
    RelaySocket holder;     // the holder's address in its last SDP before the music
    RelaySocket server;     // the music-on-hold server's
};

/// One held side: its state, the offer held back while the state is transitional
/// (already rewritten for the relay) and the music-on-hold call linked to it.
/// Thread: dialog thread, owned by the call's session.
struct HeldSide {
    HeldState state = HeldState::None;
    std::optional<sip::SdpContents> delayedOffer;
    bool delayedOfferIsHold = false;
    sip::AppDialogSetHandle mohCall;          // the music-on-hold call's dialog set
    sip::InviteSessionHandle mohSession;      // its session once the server answered
    std::vector<MohMedium> mohMedia;          // relay ports pointed at the server
    sip::ContactList mohServers;              // servers still to try when the one invited fails
};

} // namespace VantPBX
