#pragma once

#include "sip/dum/Profile.hpp"
#include "sip/message/SipMessage.hpp"
#include "sip/message/Uri.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace VantPBX {

/// A call that came in over a trunk: status 0 and the number to call in the tenant (the
/// mailbox it records for when that is the voicemail number), or the caller's answer.
struct TrunkInbound {
    int status = 404;
    std::string tenant;
    std::string domain;
    std::string targetUser;
    std::string mailboxUser;
    std::string trunkName;
    std::string dialled;          // the number the provider called (billed inbound)
    std::shared_ptr<void> slot;   // the call's place in the trunk's concurrent-call count
    std::shared_ptr<sip::UserProfile> profile;   // the trunk's: what goes back to its side
};

/// A call going out over a trunk.
struct TrunkOutbound {
    std::string trunkName;
    std::string providerId;
    std::string dialled;          // the number dialled, before the trunk's strip and prepend
    sip::Uri requestUri;
    std::shared_ptr<sip::UserProfile> profile;   // the trunk's: its credentials answer its challenges
    std::shared_ptr<void> slot;
};

/// What the call control asks of the trunks; every function runs on the dialog thread
/// and reads only what is held in memory.
struct TrunkServices {
    /// The trunk route of a new request (INVITE, MESSAGE, SUBSCRIBE); nullopt when it does
    /// not come from a trunk.
    std::function<std::optional<TrunkInbound>(const sip::SipMessage& request)> inbound;
    /// The profile of the trunk a new request comes from, recognised as `inbound` does it
    /// but not routed: the dialog it opens sends what goes back to the provider with the
    /// trunk's identity and credentials, as the trunk's own dialogs do. Null for anyone else.
    std::function<std::shared_ptr<sip::UserProfile>(const sip::SipMessage& request)> profile;
    /// A trunk for a number dialled in the tenant that is not its own; false when none.
    std::function<bool(const std::string& tenant, const std::string& callerUser, const std::string& dialled,
                       TrunkOutbound& out)>
        outbound;
    /// The provider's header rules on the INVITE to its trunk, just before it is sent.
    std::function<void(const TrunkOutbound& route, const std::string& tenant, const std::string& callerUser,
                       sip::SipMessage& invite)>
        rewrite;
    /// The call record learns the trunk and its direction ("inbound" or "outbound").
    std::function<void(const std::string& callId, const std::string& tenant, const std::string& trunkName,
                       const std::string& direction, const std::string& number)>
        direction;
};

} // namespace VantPBX
