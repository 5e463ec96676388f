#pragma once

#include "sip/dum/DigestAuth.hpp"
#include "sip/dum/ServerAuthManager.hpp"

#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace VantPBX {

/// A credential request on its way to a worker and back to the dialog layer.
struct VantUserAuthInfo : sip::UserAuthInfo {
    bool sourceBlocked = false;
    std::string domain;   // whose credentials: the To host of a REGISTER, the From host otherwise
    /// The algorithm of the credentials: only its H(A1) is worked out; unset, both are.
    std::optional<sip::DigestAlgorithm> algorithm;
};

/// The presence handler's question whether a user of a domain exists; the worker
/// answers through onAnswer (on its own thread).
struct PresenceUserExists {
    std::string domain;
    std::string user;
    bool exists = false;
    bool failed = false;   // the directory could not be read: `exists` says nothing
    std::function<void(const PresenceUserExists&)> onAnswer;
};

using AuthMessage = std::variant<VantUserAuthInfo, PresenceUserExists>;

} // namespace VantPBX
