#include "mediaserver/RelayService.hpp"
#include "platform/Supervisor.hpp"
#include "platform/SystemdManager.hpp"
#include "common/util/testing/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using namespace Vantrel;
using namespace std::chrono_literals;

TEST(RelayServiceInstall, recordsThreeRestartsSixtySecondsApartWithOurSupervisor)
{
    test::TempDir folder("relayinstall");
    platform::SupervisorOptions options;
    options.runDirectory = folder.path();
    options.binDirectory = folder.path();
    platform::SupervisorManager manager(options);
    testing::internal::CaptureStdout();
    ASSERT_EQ(installRelayService(manager, "/opt/vantrel/bin/VantMediaServer"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Vantrel Media Server is installed.\n");

    std::ifstream file(folder.path() + "/VantMediaServer.conf");
    std::stringstream text;
    text << file.rdbuf();
    platform::ServiceConfig installed;
    ASSERT_TRUE(platform::parseServiceConfig(text.str(), installed)) << text.str();
    EXPECT_EQ(installed.program, "/opt/vantrel/bin/VantMediaServer");
    EXPECT_EQ(installed.args, std::vector<std::string>{"--service"});
    EXPECT_EQ(installed.restartDelay, 60000ms);
    EXPECT_EQ(installed.restartLimit, 3u);
    EXPECT_EQ(installed.restartResetPeriod, 1000ms);

    EXPECT_EQ(installRelayService(manager, "/opt/vantrel/bin/VantMediaServer"), -2);
}

TEST(RelayServiceInstall, systemdUnitCarriesTheSameRestartPolicy)
{
    const auto text = platform::SystemdManager::unitText(relayServiceConfig("/opt/vantrel/bin/VantMediaServer"));
    EXPECT_NE(text.find("\nRestart=on-failure\nRestartSec=60s\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nStartLimitBurst=4\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ExecStart=\"/opt/vantrel/bin/VantMediaServer\" \"--service\"\n"), std::string::npos) << text;
}

} // namespace
