#pragma once
#include "sip/dum/Profile.hpp"
#include "sip/message/SipMessage.hpp"
#include "sip/util/Random.hpp"

#include <set>
#include <string>

namespace sip {

/// Answers 401/407 challenges to our requests (RFC 3261 section 22.2, RFC 7616):
/// every challenge of a realm the profile holds a credential for, MD5 or SHA-256,
/// qop=auth when offered. A challenge of another realm is never answered with some
/// other realm's secret (a credential bound to a host answers only requests to that
/// host); a realm challenging our answer again (not stale), with whatever nonce, is a
/// refusal, not a loop. Thread: dialog layer.
class ClientAuthManager {
public:
    explicit ClientAuthManager(Random& random = DefaultRandom::instance()) : mRandom(random) {}
    virtual ~ClientAuthManager() = default;

    /// Puts credentials for the challenges of response into request; false when none
    /// can be answered. answered keeps the nonces already answered for this request.
    [[nodiscard]] bool handle(const UserProfile& profile, SipMessage& request, const SipMessage& response,
                              std::set<std::string>& answered);

private:
    Random& mRandom;
};

} // namespace sip
