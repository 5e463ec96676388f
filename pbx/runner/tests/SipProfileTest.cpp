#include "pbx/runner/PBXRunner.hpp"
#include "pbx/runner/SipProfile.hpp"
#include "pbx/runner/StackStatistics.hpp"

#include <gtest/gtest.h>

namespace VantPBX {
namespace {

Vantrel::PbxSettings settingsWith(void (*change)(Vantrel::SystemSettings&))
{
    Vantrel::PbxSettings settings;
    change(settings.system);
    return settings;
}

TEST(PbxMasterProfile, methodsTagsAndSwitches)
{
    sip::MasterProfile profile;
    fillMasterProfile(profile, {});
    EXPECT_EQ(profile.supportedMethods,
              (std::vector<std::string>{"REGISTER", "INVITE", "ACK", "CANCEL", "OPTIONS", "BYE", "REFER", "NOTIFY",
                                        "SUBSCRIBE", "UPDATE", "INFO", "MESSAGE", "PRACK"}));
    EXPECT_EQ(profile.supportedOptionTags, (std::vector<std::string>{"replaces", "norefersub", "tdialog"}));
    // 100rel supported both ways; as client never required (phones without PRACK answer 420).
    EXPECT_EQ(profile.uacReliableProvisionalMode, sip::ReliableProvisionalMode::Supported);
    EXPECT_EQ(profile.uasReliableProvisionalMode, sip::ReliableProvisionalMode::Supported);
    EXPECT_EQ(profile.userAgent, "Vantrel PBX 8.1");
    EXPECT_FALSE(profile.validateContentEnabled);
    EXPECT_FALSE(profile.validateAcceptEnabled);
    EXPECT_TRUE(profile.methodsParamInContact);
    EXPECT_EQ(profile.keepAliveTimeForDatagram, 30u);
    EXPECT_EQ(profile.keepAliveTimeForStream, 120u);
    const auto& invite = profile.supportedMimeTypes.at("INVITE");
    EXPECT_EQ(invite.size(), 4u);
    EXPECT_EQ(profile.supportedMimeTypes.at("NOTIFY").size(), 3u);
    EXPECT_EQ(profile.supportedMimeTypes.at("SUBSCRIBE"), (std::vector<std::string>{"application/url"}));
    EXPECT_FALSE(profile.allowToTagInRegister);
    sip::MasterProfile toTag;
    fillMasterProfile(toTag, settingsWith([](auto& s) { s.enable_to_tag_in_register = true; }));
    EXPECT_TRUE(toTag.allowToTagInRegister);
}

struct SessionTimerCase {
    bool enabled;
    std::uint32_t duration;
    std::uint32_t expectedSessionTime;
};
std::ostream& operator<<(std::ostream& os, const SessionTimerCase& c)
{
    return os << (c.enabled ? "on " : "off ") << c.duration;
}
class PbxSessionTimer : public ::testing::TestWithParam<SessionTimerCase> {};

TEST_P(PbxSessionTimer, durationAtLeastNinetySecondsAndTheTimerTag)
{
    const auto& c = GetParam();
    Vantrel::PbxSettings settings;
    settings.system.enable_session_timer = c.enabled;
    settings.system.session_timer_duration = c.duration;
    sip::MasterProfile profile;
    fillMasterProfile(profile, settings);
    EXPECT_EQ(profile.defaultSessionTime, c.expectedSessionTime);
    const bool tagged = std::find(profile.supportedOptionTags.begin(), profile.supportedOptionTags.end(), "timer") !=
                        profile.supportedOptionTags.end();
    EXPECT_EQ(tagged, c.enabled);
    if (c.enabled) {
        EXPECT_EQ(profile.sessionTimerRefresher, sip::SessionTimerRefresher::PreferLocal);
    }
    // Switched off by a reload: the defaults again, the tag stays.
    settings.system.enable_session_timer = false;
    applySessionTimerSettings(profile, settings);
    EXPECT_EQ(profile.defaultSessionTime, sip::UserProfile().defaultSessionTime);
}

INSTANTIATE_TEST_SUITE_P(Durations, PbxSessionTimer,
                         ::testing::Values(SessionTimerCase{true, 0, 90}, SessionTimerCase{true, 90, 90},
                                           SessionTimerCase{true, 1800, 1800}, SessionTimerCase{false, 1800, 0}));

TEST(PbxTimers, t1ZeroKeepsTheDefaultAndAnotherValueScalesTheOthers)
{
    const auto defaults = timerSettings({});
    EXPECT_EQ(defaults.t1, sip::Millis(500));
    EXPECT_EQ(defaults.t2, sip::Millis(4000));
    const auto slow = timerSettings(settingsWith([](auto& s) { s.timer_t1 = 1000; }));
    EXPECT_EQ(slow.t1, sip::Millis(1000));
    EXPECT_EQ(slow.t2, sip::Millis(8000));
    EXPECT_EQ(slow.timerD, sip::Millis(64000));
}

struct CongestionCase {
    bool enabled;
    std::uint32_t metric;
    std::uint32_t tolerance;
    std::uint32_t expectedWaitMs;
    std::size_t expectedQueue;
    bool warns;
};
std::ostream& operator<<(std::ostream& os, const CongestionCase& c)
{
    return os << (c.enabled ? "on" : "off") << " metric " << c.metric << " tolerance " << c.tolerance;
}
class PbxCongestion : public ::testing::TestWithParam<CongestionCase> {};

TEST_P(PbxCongestion, metricBecomesTheLayersBound)
{
    const auto& c = GetParam();
    Vantrel::PbxSettings settings;
    settings.system.enable_congestion_management = c.enabled;
    settings.system.congestion_management_metric = c.metric;
    settings.system.congestion_management_tolerance = c.tolerance;
    std::string warning;
    const auto dum = dumSettings(settings, &warning);
    EXPECT_EQ(dum.congestionToleranceMs, c.expectedWaitMs);
    EXPECT_EQ(dum.inboundQueueSize, c.expectedQueue);
    EXPECT_EQ(!warning.empty(), c.warns) << warning;
    if (c.warns) {
        EXPECT_EQ(warning, "CongestionManagementMetric specified as an unknown value (7), defaulting to WAIT_TIME.");
    }
}

INSTANTIATE_TEST_SUITE_P(Metrics, PbxCongestion,
                         ::testing::Values(CongestionCase{false, 1, 200, 0, 10000, false},
                                           CongestionCase{true, 1, 200, 200, 10000, false},
                                           CongestionCase{true, 2, 300, 0, 300, false},
                                           CongestionCase{true, 3, 50, 0, 50, false},
                                           CongestionCase{true, 3, 0, 0, 1, false},
                                           CongestionCase{true, 7, 200, 200, 10000, true}));

struct DnsCase {
    const char* name;
    std::string primary;
    std::string secondary;
    bool ipv6;
    std::vector<std::string> expected;
};
std::ostream& operator<<(std::ostream& os, const DnsCase& c) { return os << c.name; }
class PbxDnsServers : public ::testing::TestWithParam<DnsCase> {};

TEST_P(PbxDnsServers, addressesOfAnEnabledFamilyInOrder)
{
    const auto& c = GetParam();
    Vantrel::PbxSettings settings;
    settings.system.primary_dns_server = c.primary;
    settings.system.secondary_dns_server = c.secondary;
    settings.system.enable_ipv6 = c.ipv6;
    EXPECT_EQ(dnsServers(settings), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PbxDnsServers,
    ::testing::Values(DnsCase{"none", "", "", true, {}},
                      DnsCase{"bothV4InOrder", "192.0.2.53", "198.51.100.53", false, {"192.0.2.53", "198.51.100.53"}},
                      DnsCase{"v6SkippedWithoutIpv6", "2001:db8::53", "192.0.2.53", false, {"192.0.2.53"}},
                      DnsCase{"v6UsedWithIpv6", "2001:db8::53", "192.0.2.53", true, {"[2001:db8::53]", "192.0.2.53"}},
                      DnsCase{"hostNameSkipped", "dns.example.com", "", true, {}},
                      DnsCase{"withPortSkipped", "192.0.2.53:53", "", true, {}},
                      DnsCase{"trailingTextSkipped", "192.0.2.53 x", "10.0.0.1", true, {"10.0.0.1"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct IdleAgeCase {
    std::uint32_t gcAge;
    std::uint32_t flowTimer;
    std::int64_t expectedMs;
};
std::ostream& operator<<(std::ostream& os, const IdleAgeCase& c)
{
    return os << "gc " << c.gcAge << " flow " << c.flowTimer;
}
class PbxConnectionAge : public ::testing::TestWithParam<IdleAgeCase> {};

TEST_P(PbxConnectionAge, gcAgeInSecondsElseTwoHoursWithAFlowTimer)
{
    const auto& c = GetParam();
    Vantrel::PbxSettings settings;
    settings.system.tcp_connection_gc_age = c.gcAge;
    settings.system.flow_timer = c.flowTimer;
    EXPECT_EQ(connectionIdleAge(settings).count(), c.expectedMs);
    sip::MasterProfile profile;
    fillMasterProfile(profile, settings);
    EXPECT_EQ(profile.serverRegistrationFlowTimer, c.flowTimer);
}

INSTANTIATE_TEST_SUITE_P(Settings, PbxConnectionAge,
                         ::testing::Values(IdleAgeCase{0, 0, 0}, IdleAgeCase{0, 25, 7'200'000},
                                           IdleAgeCase{60, 25, 60'000}, IdleAgeCase{60, 0, 60'000},
                                           // the stored default: no wrap in 32 bits
                                           IdleAgeCase{7'200'000, 0, 7'200'000'000}));

TEST(PbxStatisticsInterval, offBelowOneTakenAsSigned)
{
    EXPECT_FALSE(statisticsInterval(0));
    EXPECT_FALSE(statisticsInterval(4294967295u));   // -1 as stored by a signed writer
    EXPECT_FALSE(statisticsInterval(2147483648u));
    EXPECT_EQ(statisticsInterval(1), std::chrono::seconds(1));
    EXPECT_EQ(statisticsInterval(600), std::chrono::seconds(600));
}

TEST(PbxTransportTypes, protocolTextsInAnyCase)
{
    EXPECT_EQ(transportTypeName("UDP"), TransportType::Udp);
    EXPECT_EQ(transportTypeName("tcp"), TransportType::Tcp);
    EXPECT_EQ(transportTypeName("Tls"), TransportType::Tls);
    EXPECT_EQ(transportTypeName("ws"), TransportType::Ws);
    EXPECT_EQ(transportTypeName("WSS"), TransportType::Wss);
    EXPECT_EQ(transportTypeName("dtls"), TransportType::Dtls);
    EXPECT_EQ(transportTypeName("sctp"), TransportType::Unknown);
    EXPECT_EQ(transportTypeName(""), TransportType::Unknown);
}

} // namespace
} // namespace VantPBX
