#pragma once
// The fixture of the host tests: a program's instance of the linked library listening on
// UDP on loopback, every event it receives in the log, SIPp there to talk to it.
#include "sipua/host/UserAgentHost.hpp"
#include "sipua/host/testing/HostEventLog.hpp"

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
    }

    std::string mLocalIp = "127.0.0.1";   // a fixture may pick another loopback address before SetUp
    std::uint16_t mPort = sip::test::freePort();
    HostEventLog mEvents;
    UserAgentHost mHost{[this](const HostEvent& event) { mEvents.record(event); }};
};

} // namespace Vantrel::test
