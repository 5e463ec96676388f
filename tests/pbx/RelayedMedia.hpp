// RTP through the relay between the test's UDP phones.
#pragma once

#include "mediaserver/tests/LoopbackPhone.hpp"

#include <chrono>
#include <cstdint>

namespace VantPBX::calltest {

/// `from` sends tagged packets to `relayPort` until `to` receives that tag: the relay
/// follows a new source only once the old one has been silent for its guard time.
inline bool reaches(Vantrel::test::Phone& from, std::uint16_t relayPort, std::uint32_t tag, Vantrel::test::Phone& to)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (std::chrono::steady_clock::now() < deadline) {
        from.sendTag(relayPort, tag);
        if (const auto got = to.receiveTag(50); got && *got == tag)
            return true;
    }
    return false;
}

/// Two phones talk (each sends to its relay port) until each has heard the other. A party
/// that took another's place is followed once the relay's guard time for the old source
/// has passed, so both keep sending meanwhile.
inline bool talk(Vantrel::test::Phone& a, std::uint16_t relayPortOfA, std::uint32_t tagOfA, Vantrel::test::Phone& b,
                 std::uint16_t relayPortOfB, std::uint32_t tagOfB)
{
    bool aHeard = false;
    bool bHeard = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(aHeard && bHeard) && std::chrono::steady_clock::now() < deadline) {
        a.sendTag(relayPortOfA, tagOfA);
        b.sendTag(relayPortOfB, tagOfB);
        if (const auto got = b.receiveTag(25); got && *got == tagOfA)
            bHeard = true;
        if (const auto got = a.receiveTag(25); got && *got == tagOfB)
            aHeard = true;
    }
    return aHeard && bHeard;
}

} // namespace VantPBX::calltest
