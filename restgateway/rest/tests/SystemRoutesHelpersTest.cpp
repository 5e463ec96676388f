#include "dataaccess/records/Records.hpp"
#include "restgateway/rest/SchedulerRestServerBase.hpp"
#include "restgateway/rest/SipInfoRestServerBase.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace Vantrel {
namespace {

struct ChoiceCase {
    const char* name;
    std::vector<TransportKey> stored;
    std::string protocol;
    std::uint32_t port;
};

std::ostream& operator<<(std::ostream& out, const ChoiceCase& c)
{
    return out << c.name;
}

class SignallingChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(SignallingChoice, firstUdpElseLastTcpElseNone)
{
    const auto chosen = chooseSignallingTransport(GetParam().stored);
    EXPECT_EQ(chosen.protocol, GetParam().protocol);
    EXPECT_EQ(chosen.port, GetParam().port);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SignallingChoice,
    ::testing::Values(ChoiceCase{"udpOverTcp", {{"TCP", 5062, 0}, {"TCP", 5063, 0}, {"UDP", 5060, 0}}, "UDP", 5060},
                      ChoiceCase{"lastTcp", {{"TCP", 5062, 0}, {"TCP", 5063, 0}}, "TCP", 5063},
                      ChoiceCase{"lowerCaseKeepsItsText", {{"udp", 5070, 0}, {"UDP", 5060, 0}}, "udp", 5070},
                      ChoiceCase{"secureOnlyChoosesNone", {{"TLS", 5061, 0}, {"WSS", 443, 0}}, "", 0},
                      ChoiceCase{"nothingStored", {}, "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BackupFileNames, onlyPlainNamesPass)
{
    for (const char* good : {"full.zip", "2026-12-17.tar.gz", "a..b"})
        EXPECT_TRUE(isBackupFileName(good)) << good;
    for (const char* bad : {"", ".", "..", "a/b", "a\\b", "c:x", "/etc/passwd", "x\ny"})
        EXPECT_FALSE(isBackupFileName(bad)) << bad;
}

} // namespace
} // namespace Vantrel
