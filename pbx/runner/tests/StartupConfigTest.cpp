#include "pbx/runner/StartupConfig.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace VantPBX {
namespace {

struct PortText {
    const char* text;
    std::int32_t port;
};

std::ostream& operator<<(std::ostream& out, const PortText& c) { return out << '"' << c.text << '"'; }

class DbPortTexts : public testing::TestWithParam<PortText> {};

TEST_P(DbPortTexts, readAsTheRunnerReadsThem) { EXPECT_EQ(dbPortFromText(GetParam().text), GetParam().port); }

INSTANTIATE_TEST_SUITE_P(Table, DbPortTexts,
                         testing::Values(PortText{"5432", 5432}, PortText{"  5433", 5433}, PortText{"5434 ", 5434},
                                         PortText{"5435abc", 5435}, PortText{"", 6459}, PortText{"abc", 6459},
                                         PortText{"99999999999", 6459}, PortText{"-5", 6459},
                                         PortText{"70000", 6459}, PortText{"+7", 7}));

class StartupFile : public testing::Test {
protected:
    void SetUp() override
    {
        mFolder = std::filesystem::temp_directory_path() / ("vt_pbxini_" + std::to_string(::getpid()));
        std::filesystem::create_directories(mFolder);
        mPath = (mFolder / "system.ini").string();
    }
    void TearDown() override { std::filesystem::remove_all(mFolder); }
    void write(const std::string& text) { std::ofstream(mPath) << text; }
    /// The file "[PBX]\nDbHost=db\n" and `lines`, loaded.
    StartupConfig loadedWith(const std::string& lines)
    {
        write("[PBX]\nDbHost=db\n" + lines);
        StartupConfig config;
        std::string error;
        EXPECT_EQ(loadStartupConfig(mPath, config, error), StartupConfigResult::Ok) << error;
        return config;
    }

    std::filesystem::path mFolder;
    std::string mPath;
};

TEST_F(StartupFile, readsTheKeysAndKeepsDefaults)
{
    write("[PBX]\nDbHost = 127.0.0.1\nDbPort = 5544 # local\nDbPass = s3cret\nRedisPort=6380\nRedisDb=3\n"
          "RpcPort=18898\n[MEDIASERVER]\nRpcPort=18896\n");
    StartupConfig config;
    std::string error;
    ASSERT_EQ(loadStartupConfig(mPath, config, error), StartupConfigResult::Ok) << error;
    EXPECT_EQ(config.dbHost, "127.0.0.1");
    EXPECT_EQ(config.dbPort, 5544);
    EXPECT_EQ(config.dbPass, "s3cret");
    EXPECT_EQ(config.dbName, "vorn");
    EXPECT_EQ(config.redisPort, 6380);
    EXPECT_EQ(config.redisDb, 3);
    EXPECT_EQ(config.rpcPort, 18898);
    EXPECT_EQ(config.mediaServerRpcPort, 18896);
    const auto db = config.dbSettings();
    EXPECT_EQ(db.user, "vornroot");
    EXPECT_EQ(db.maxConnections, 10);
    EXPECT_EQ(db.initialConnections, 2);

    write("[PBX]\nDbHost=db\nRpcPort=0\n");
    StartupConfig defaults;
    ASSERT_EQ(loadStartupConfig(mPath, defaults, error), StartupConfigResult::Ok);
    EXPECT_EQ(defaults.dbPort, 6459);
    EXPECT_EQ(defaults.redisPort, 6379);
    EXPECT_EQ(defaults.rpcPort, 8898);
    EXPECT_EQ(defaults.mediaServerRpcPort, 8896);
}

TEST_F(StartupFile, stunServersAndRedisPassword)
{
    write("[PBX]\nRedisPassword=r3dis\nStunServers=198.51.100.1, 198.51.100.2:3479 [2001:db8::1]:3480 "
          "stun.example.com 198.51.100.3:0 198.51.100.4:x [2001:db8::2\n");
    StartupConfig config;
    std::string error;
    ASSERT_EQ(loadStartupConfig(mPath, config, error), StartupConfigResult::Ok) << error;
    using Server = std::pair<std::string, int>;
    EXPECT_EQ(config.stunServers,
              (std::vector<Server>{{"198.51.100.1", 3478},
                                   {"198.51.100.2", 3479},
                                   {"2001:db8::1", 3480},
                                   {"stun.example.com", 3478},
                                   {"198.51.100.3", 3478}}));
    EXPECT_EQ(config.redisPassword, "r3dis");
    EXPECT_EQ(config.redisEndpoint().password, "r3dis");
}

TEST_F(StartupFile, deploymentKeysOfSectionPbx)
{
    write("[PBX]\nStunFallbackHost=stun.example.net\nRpcCertificateHost=pbx.example.com\n"
          "AutoAnswerAlertUri=http://pbx.example.com/alert\nAutoAnswerCallInfoUri=sip:pbx.example.com\n");
    StartupConfig config;
    std::string error;
    ASSERT_EQ(loadStartupConfig(mPath, config, error), StartupConfigResult::Ok) << error;
    EXPECT_EQ(config.stunFallbackHost, "stun.example.net");
    EXPECT_EQ(config.rpcCertificateHost, "pbx.example.com");
    EXPECT_EQ(config.autoAnswerAlertUri, "http://pbx.example.com/alert");
    EXPECT_EQ(config.autoAnswerCallInfoUri, "sip:pbx.example.com");
    write("[PBX]\nDbHost=db\n");
    ASSERT_EQ(loadStartupConfig(mPath, config, error), StartupConfigResult::Ok) << error;
    EXPECT_TRUE(config.stunFallbackHost.empty());
    EXPECT_TRUE(config.rpcCertificateHost.empty());
    EXPECT_TRUE(config.autoAnswerAlertUri.empty());
}

TEST_F(StartupFile, udpReceiveBufferTakesPositiveNumbersOnly)
{
    const std::pair<const char*, int> cases[] = {
        {"", StartupConfig::kDefaultUdpReceiveBuffer},        {"UdpReceiveBuffer=1048576\n", 1048576},
        {"UdpReceiveBuffer=0\n", StartupConfig::kDefaultUdpReceiveBuffer},
        {"UdpReceiveBuffer=-4\n", StartupConfig::kDefaultUdpReceiveBuffer},
        {"UdpReceiveBuffer=big\n", StartupConfig::kDefaultUdpReceiveBuffer},
        {"UdpReceiveBuffer=99999999999\n", StartupConfig::kDefaultUdpReceiveBuffer}};
    for (const auto& [line, expected] : cases)
        EXPECT_EQ(loadedWith(line).udpReceiveBuffer, expected) << line;
}

TEST_F(StartupFile, stopGraceTakesMillisecondsUpToTheStopsBound)
{
    const std::pair<const char*, int> cases[] = {{"", 0},
                                                 {"StopGraceMs=500\n", 500},
                                                 {"StopGraceMs=10000\n", 10000},
                                                 {"StopGraceMs=10001\n", 0},
                                                 {"StopGraceMs=0\n", 0},
                                                 {"StopGraceMs=-1\n", 0},
                                                 {"StopGraceMs=soon\n", 0}};
    for (const auto& [line, expected] : cases)
        EXPECT_EQ(loadedWith(line).stopGraceMs, expected) << line;
}

TEST_F(StartupFile, missingOrBrokenFileNamesTheProblem)
{
    StartupConfig config;
    config.dbHost = "untouched";
    std::string error;
    EXPECT_EQ(loadStartupConfig(mPath, config, error), StartupConfigResult::CannotOpen);
    EXPECT_EQ(error, "Failed to open system.ini.");
    write("[PBX]\nDbHost=a\nDbHost=b\n");
    EXPECT_EQ(loadStartupConfig(mPath, config, error), StartupConfigResult::CannotParse);
    EXPECT_EQ(error, "Failed to parse system.ini. (duplicated key found on line #3)");
    EXPECT_EQ(config.dbHost, "untouched");
}

} // namespace
} // namespace VantPBX
