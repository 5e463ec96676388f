#pragma once
// The fixture of the host tests: a program's instance of the linked library listening on
// UDP on loopback, every event it receives in the log, SIPp there to talk to it.
#include "sipua/api/VantrelExports.hpp"
#include "sipua/host/UserAgentHost.hpp"
#include "sipua/host/testing/HostEventLog.hpp"

#include "common/util/testing/FreePort.hpp"
#include "sip/tests/support/SippProcess.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace Vantrel::test {

class HostOnLoopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::access(sip::test::kSipp.c_str(), X_OK), 0) << "sip-tester is a test dependency";
        UserAgentHost::Options options;
        options.userAgent = "Vantrel Host Test";
        options.maximumSessions = 4;
        options.transports = "UDP:" + std::to_string(mPort);
        options.localIp = mLocalIp;
        ASSERT_EQ(mHost.initialize(options), 0);
        ASSERT_NE(mHost.handle(), nullptr);
        // Media ports of this instance's own: every instance of the library in the tests
        // running beside it starts from the same first ports of the default range, and a
        // pair another process holds fails its call's media. The instance binds its pairs
        // only when a call comes, so the block is leased for the fixture's life: no other
        // test's relay or peer takes it meanwhile.
        mMediaPorts = leaseUdpPortBlock(400);
        const std::uint16_t ports = mMediaPorts.first();
        ASSERT_NE(ports, 0);
        ASSERT_EQ(Vantrel_setRtpPortRange(mHost.handle(), ports, ports + 199, ports + 200, ports + 399), 0);
    }

    UdpPortLease mMediaPorts;             // outlives the host, which binds within it
    std::string mLocalIp = "127.0.0.1";   // a fixture may pick another loopback address before SetUp
    std::uint16_t mPort = sip::test::freePort();
    HostEventLog mEvents;
    UserAgentHost mHost{[this](const HostEvent& event) { mEvents.record(event); }};
};

} // namespace Vantrel::test
