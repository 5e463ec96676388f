#pragma once

#include "sip/dum/Profile.hpp"

#include <string>

namespace VantPBX {

/// The SIP identity of one trunk: a copy of the master profile with the trunk's From,
/// digest credential, registration timers and User-Agent, plus the id of the provider it
/// was made for. Shared by the trunk's registration, the dialog sets using the trunk and
/// the call targets; the last holder frees it. Thread: dialog layer.
class ProviderProfile final : public sip::UserProfile {
public:
    /// A failed trunk registration is tried again after this long, never sooner.
    static constexpr std::uint32_t kRetrySeconds = 30;
    static constexpr const char* kUserAgent = "Vantrel PBX 8.1";

    ProviderProfile(const sip::UserProfile& base, std::string providerId)
        : sip::UserProfile(base), mProviderId(std::move(providerId))
    {
    }

    [[nodiscard]] std::string getProviderId() const { return mProviderId; }

private:
    std::string mProviderId;
};

} // namespace VantPBX
