#include "VtTestPaths.hpp"
#include "common/util/testing/FileText.hpp"
#include "common/util/testing/ShellCommand.hpp"
#include "common/util/testing/TempDir.hpp"
#include "sitelauncher/SiteSettings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>
#include <vector>

namespace Vantrel::sitelauncher {
namespace {

const std::string kScript = VT_SOURCE_DIR "/sitelauncher/install-web.sh";

/// Runs the web-folder installer on bin; its exit status, its output in output.
int installWeb(const std::string& bin, const std::string& port, std::string& output)
{
    return Vantrel::test::runCommand("bash '" + kScript + "' '" + bin + "' '" + port + "'", &output);
}

/// The ports of the upstream's "server 127.0.0.1:N;" lines, in order.
std::vector<int> upstreamPorts(const std::string& conf)
{
    std::vector<int> ports;
    const std::regex server(R"(server 127\.0\.0\.1:(\d+);)");
    for (auto it = std::sregex_iterator(conf.begin(), conf.end(), server); it != std::sregex_iterator(); ++it) {
        ports.push_back(std::stoi((*it)[1].str()));
    }
    return ports;
}

struct IniCase {
    std::string name;
    std::string ini;
};

std::ostream& operator<<(std::ostream& out, const IniCase& c)
{
    return out << c.name;
}

class InstalledUpstream : public ::testing::TestWithParam<IniCase> {};

// nginx must send requests to the ports the launcher's workers listen on, however the
// file that both read is laid out.
TEST_P(InstalledUpstream, NamesThePortsTheLauncherReads)
{
    Vantrel::test::TempDir bin("sitelauncher");
    std::ofstream(bin.file("system.ini")) << GetParam().ini;
    SiteSettings settings;
    std::string error;
    ASSERT_EQ(readSiteSettings(bin.file("system.ini"), settings, error), SettingsResult::Ok) << error;
    std::vector<int> expected;
    for (int i = 0; i < std::max(settings.workerCount, 1); ++i) {
        expected.push_back(settings.basePort + i);
    }
    std::string output;
    ASSERT_EQ(installWeb(bin.path(), "8081", output), 0) << output;
    EXPECT_EQ(upstreamPorts(Vantrel::test::readFile(bin.file("web/nginx/conf/nginx.conf"))), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, InstalledUpstream,
    ::testing::Values(
        IniCase{"Plain", "[VANTSITERUNNER]\nFCGI_MAX_PROCESSERS=3\nFCGI_MAX_REQUESTS=10\nFCGI_BASE_PORT=9100\n"},
        IniCase{"BlanksAroundEquals",
                "[VANTSITERUNNER]\nFCGI_MAX_PROCESSERS = 3\nFCGI_MAX_REQUESTS = 10\nFCGI_BASE_PORT = 9100\n"},
        IniCase{"CrLfLineEnds",
                "[PBX]\r\nRpcPort=8890\r\n[VANTSITERUNNER]\r\nFCGI_MAX_PROCESSERS=4\r\nFCGI_MAX_REQUESTS=10\r\n"
                "FCGI_BASE_PORT=9200\r\n"},
        IniCase{"IndentedAndCommented",
                "[FCGI]\nFCGI_BASE_PORT=1\n  [ VANTSITERUNNER ]\n; FCGI_BASE_PORT=5\n\tFCGI_MAX_PROCESSERS=2\n"
                "FCGI_MAX_REQUESTS=10\n  FCGI_BASE_PORT\t=  9300  \n"},
        IniCase{"DefaultsApply", "[VANTSITERUNNER]\nFCGI_MAX_PROCESSERS=0\nFCGI_MAX_REQUESTS=10\n"},
        // The launcher reads numbers in decimal whatever their leading zeros: 10 workers from 10000.
        IniCase{"LeadingZeros",
                "[VANTSITERUNNER]\nFCGI_MAX_PROCESSERS=010\nFCGI_MAX_REQUESTS=10\nFCGI_BASE_PORT=010000\n"}),
    [](const auto& info) { return info.param.name; });

// A port that is not a number is refused before anything is written: it must neither
// break the configuration in place nor reach sed as a command.
TEST(InstallWeb, RefusesAPortThatIsNotANumberAndKeepsTheConfiguration)
{
    Vantrel::test::TempDir bin("sitelauncher");
    std::ofstream(bin.file("system.ini")) << "[VANTSITERUNNER]\nFCGI_MAX_PROCESSERS=1\nFCGI_MAX_REQUESTS=10\n";
    std::string output;
    ASSERT_EQ(installWeb(bin.path(), "8081", output), 0) << output;
    const std::string conf = Vantrel::test::readFile(bin.file("web/nginx/conf/nginx.conf"));
    ASSERT_NE(conf.find("listen 127.0.0.1:8081;"), std::string::npos) << conf;
    for (const std::string& port :
         std::vector<std::string>{"0", "65536", "80a", "8081;", "80/;e touch " + bin.file("ran") + ";s/x/y"}) {
        EXPECT_NE(installWeb(bin.path(), port, output), 0) << port;
        EXPECT_NE(output.find("HTTP_PORT must be a port number"), std::string::npos) << output;
        EXPECT_EQ(Vantrel::test::readFile(bin.file("web/nginx/conf/nginx.conf")), conf) << port;
    }
    EXPECT_FALSE(std::filesystem::exists(bin.file("ran")));
}

// The script writes an upstream for exactly the worker counts the launcher runs: one
// it refuses is refused here too, before anything is written.
TEST(InstallWeb, RefusesTheWorkerCountsTheLauncherRefuses)
{
    Vantrel::test::TempDir bin("sitelauncher");
    for (const std::string& count : std::vector<std::string>{std::to_string(kMaxWorkerCount), "0256",
                                                             std::to_string(kMaxWorkerCount + 1), "20000",
                                                             "00000000000000000000000257", "99999999999999999999"}) {
        std::ofstream(bin.file("system.ini"), std::ios::trunc)
            << "[VANTSITERUNNER]\nFCGI_MAX_PROCESSERS=" << count << "\nFCGI_MAX_REQUESTS=10\n";
        SiteSettings settings;
        std::string error;
        const bool runs = readSiteSettings(bin.file("system.ini"), settings, error) == SettingsResult::Ok;
        std::filesystem::remove_all(bin.file("web"));
        std::string output;
        EXPECT_EQ(installWeb(bin.path(), "8081", output) == 0, runs) << count << ": " << output << error;
        if (runs) {
            EXPECT_EQ(upstreamPorts(Vantrel::test::readFile(bin.file("web/nginx/conf/nginx.conf"))).size(),
                      static_cast<std::size_t>(settings.workerCount))
                << count;
        } else {
            EXPECT_NE(output.find("FCGI_MAX_PROCESSERS in " + bin.file("system.ini") + " must be at most 256"),
                      std::string::npos)
                << output;
            EXPECT_FALSE(std::filesystem::exists(bin.file("web"))) << count;
        }
    }
}

} // namespace
} // namespace Vantrel::sitelauncher
