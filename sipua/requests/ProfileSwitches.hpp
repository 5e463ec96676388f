#pragma once
#include "sipua/agent/UserAgent.hpp"

#include <cstdint>

namespace Vantrel {

/// The host's switches of the master profile: the session timer and reliable provisional
/// answers. They stay until changed again and apply to calls started afterwards.
/// Thread: the call manager's lock, as the profile is read on the dialog thread under it.
class ProfileSwitches {
public:
    explicit ProfileSwitches(UserAgent& agent) : mAgent(agent) {}

    /// "timer" supported; the session interval; who refreshes (1: the caller).
    int setSessionTimer(std::uint32_t seconds, int refresher);
    /// The layer's default refresher and no "timer" (the other tags keep their order).
    void clearSessionTimer();
    /// On: 100rel offered and used when an answer must go in a provisional one, PRACK and
    /// UPDATE allowed after the other methods. Off: neither.
    int enableReliableProvisional(bool on);
    /// Two flags kept beside the header rules; nothing depends on them.
    void setFeatureHeaderFlags(std::uint8_t first, std::uint8_t second);
    [[nodiscard]] std::uint8_t firstFeatureFlag() const noexcept { return mFirstFlag; }
    [[nodiscard]] std::uint8_t secondFeatureFlag() const noexcept { return mSecondFlag; }

private:
    UserAgent& mAgent;
    std::uint8_t mFirstFlag = 0;
    std::uint8_t mSecondFlag = 0;
};

}  // namespace Vantrel
