#pragma once
// The SIPp peers of the host tests, on loopback UDP: one that waits for the instance and
// one that sends to the instance's account "service".
#include "sip/tests/support/SippProcess.hpp"

#include <memory>
#include <string>
#include <vector>

namespace Vantrel::test {

/// A SIPp peer (UAS) on its own port, waiting for the instance.
inline std::unique_ptr<sip::test::Sipp> waitingPeer(const std::string& file, std::uint16_t port)
{
    return std::make_unique<sip::test::Sipp>(
        std::vector<std::string>{"-sf", file, "-m", "1", "-t", "u1", "-i", "127.0.0.1", "-p", std::to_string(port)});
}

/// A SIPp peer sending to the user "service" at the instance's port.
inline std::unique_ptr<sip::test::Sipp> callingPeer(const std::string& file, std::uint16_t instancePort)
{
    return std::make_unique<sip::test::Sipp>(
        std::vector<std::string>{"-sf", file, "-m", "1", "-t", "u1", "-i", "127.0.0.1", "-s", "service", "-p",
                                 std::to_string(sip::test::freePort()), "127.0.0.1:" + std::to_string(instancePort)});
}

}  // namespace Vantrel::test
