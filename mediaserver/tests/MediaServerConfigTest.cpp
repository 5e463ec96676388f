#include "mediaserver/MediaServerConfig.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace Vantrel {
namespace {

namespace fs = std::filesystem;

struct ConfigCase {
    const char* name;
    const char* relayIni;    ///< nullptr: no file
    const char* systemIni;   ///< nullptr: no file
    bool ok;
    std::int32_t maxSessions;
    std::int32_t lifeTime;
    const char* pbxV4;
    const char* pbxV6;
};

std::ostream& operator<<(std::ostream& out, const ConfigCase& c) { return out << c.name; }

class MediaServerConfigRead : public ::testing::TestWithParam<ConfigCase> {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() /
                 ("vt-relay-config-" + std::to_string(::getpid()) + "-" + GetParam().name);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    void write(const char* name, const char* text) { std::ofstream(folder / name) << text; }
    fs::path folder;
};

TEST_P(MediaServerConfigRead, readsWhatTheFilesHold) {
    const auto& c = GetParam();
    if (c.relayIni != nullptr) {
        write("vantrel_media_server.ini", c.relayIni);
    }
    if (c.systemIni != nullptr) {
        write("system.ini", c.systemIni);
    }
    MediaServerConfig config;
    std::string v4 = "unchanged";
    std::string v6 = "unchanged";
    const std::string prefix = folder.string() + "/";
    ASSERT_EQ(readConfiguration(prefix, config, v4, v6), c.ok);
    if (!c.ok) {
        return;
    }
    EXPECT_EQ(config.maxSessions, c.maxSessions);
    EXPECT_EQ(config.sessionLifeTime, c.lifeTime);
    EXPECT_EQ(v4, c.pbxV4);
    EXPECT_EQ(v6, c.pbxV6);
    EXPECT_EQ(config.configFilePath, prefix + "vantrel_media_server.ini");
    std::ifstream in(folder / "vantrel_media_server.ini");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("config_filepath=" + prefix + "vantrel_media_server.ini"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MediaServerConfigRead,
    ::testing::Values(
        ConfigCase{"missingFileFails", nullptr, nullptr, false, 0, 0, "", ""},
        ConfigCase{"noSectionGivesDefaults", "[other]\nx=1\n", nullptr, true, 2000, 300, "unchanged", "unchanged"},
        ConfigCase{"valuesRead", "[media_server]\nmax_sessions=10\nsession_life_time=60\n", nullptr, true, 10, 60,
                   "unchanged", "unchanged"},
        ConfigCase{"notANumberGivesDefault", "[media_server]\nmax_sessions=abc\nsession_life_time=0\n", nullptr,
                   true, 2000, 0, "unchanged", "unchanged"},
        ConfigCase{"pbxAddressesRead", "[media_server]\n", "[PBX]\npbxipv4=10.0.0.1\npbxipv6=fd00::1\n", true, 2000,
                   300, "10.0.0.1", "fd00::1"},
        ConfigCase{"onlyV4LeavesV6Empty", "[media_server]\n", "[PBX]\npbxipv4=10.0.0.1\n", true, 2000, 300,
                   "10.0.0.1", ""},
        ConfigCase{"lowerCaseSectionNotRead", "[media_server]\n", "[pbx]\npbxipv4=10.0.0.1\n", true, 2000, 300, "",
                   ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MediaServerConfig, testSettingsOverrideRpcPortRangeAndGuard) {
    const auto folder = fs::temp_directory_path() / ("vt-relay-config-extra-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::ofstream(folder / "vantrel_media_server.ini")
        << "[media_server]\nrpc_port=18896\nport_range_min=30000\nport_range_max=30099\nlatch_guard_ms=250\n"
        << "io_backend=epoll\n";
    MediaServerConfig config;
    std::string v4;
    std::string v6;
    ASSERT_TRUE(readConfiguration(folder.string() + "/", config, v4, v6));
    EXPECT_EQ(config.rpcPort, 18896);
    EXPECT_EQ(config.portRangeMin, 30000);
    EXPECT_EQ(config.portRangeMax, 30099);
    EXPECT_EQ(config.latchGuardMs, 250u);
    EXPECT_EQ(config.ioBackend, IoBackend::Epoll);

    std::ofstream(folder / "vantrel_media_server.ini") << "[media_server]\nport_range_min=30001\nport_range_max=30099\n";
    ASSERT_TRUE(readConfiguration(folder.string() + "/", config, v4, v6));
    EXPECT_EQ(config.portRangeMin, 45000) << "an odd lowest port cannot start a pair";
    EXPECT_EQ(config.portRangeMax, 64999);
    EXPECT_EQ(config.ioBackend, IoBackend::Automatic) << "no key: automatic";

    std::ofstream(folder / "vantrel_media_server.ini") << "[media_server]\nio_backend=io_uring\n";
    ASSERT_TRUE(readConfiguration(folder.string() + "/", config, v4, v6));
    EXPECT_EQ(config.ioBackend, IoBackend::IoUring);
    std::ofstream(folder / "vantrel_media_server.ini") << "[media_server]\nio_backend=kqueue\n";
    ASSERT_TRUE(readConfiguration(folder.string() + "/", config, v4, v6));
    EXPECT_EQ(config.ioBackend, IoBackend::Automatic) << "an unknown back end: automatic";
    fs::remove_all(folder);
}

} // namespace
} // namespace Vantrel
