#include "sitelauncher/tests/LauncherTree.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>

namespace Vantrel::sitelauncher::test {
namespace {

using namespace std::chrono_literals;

struct CommandCase {
    std::string name;
    std::vector<std::string> args;
    std::string systemIni;  // empty: the tree's own
    int exitCode;
    std::string inOutput;   // expected on standard output ("" : nothing asked)
    std::string inErrors;   // expected on standard error
};

std::ostream& operator<<(std::ostream& out, const CommandCase& c)
{
    return out << c.name;
}

class LauncherCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(LauncherCommand, AnswersWithoutStartingAnything)
{
    const CommandCase& c = GetParam();
    LauncherTree tree(1, 1000);
    if (!c.systemIni.empty()) {
        tree.writeSystemIni(c.systemIni);
    }
    std::ofstream(tree.bin() + "/options.cfg") << "g_fcgi_max_requests=7\n";
    std::ofstream(tree.bin() + "/bad-options.cfg") << "colour=blue\n";
    tree.launch(c.args);
    EXPECT_EQ(tree.waitExit(10s), c.exitCode) << tree.output() << tree.errors();
    EXPECT_NE(tree.output().find(c.inOutput), std::string::npos) << tree.output();
    EXPECT_NE(tree.errors().find(c.inErrors), std::string::npos) << tree.errors();
    EXPECT_EQ(tree.output().find("running"), std::string::npos) << tree.output();
    EXPECT_FALSE(canConnect(tree.httpPort()));
    EXPECT_FALSE(canConnect(tree.basePort()));
}

const std::string kIniHead = "[VANTSITERUNNER]\n";

INSTANTIATE_TEST_SUITE_P(
    Table, LauncherCommand,
    ::testing::Values(
        CommandCase{"None", {}, "", 255, "", "Unknown boot parameters.\n"},
        CommandCase{"HelpWithService",
                    {"--help", "--service"},
                    "",
                    0,
                    "Allowed options:\n  --help ",
                    ""},
        CommandCase{"HelpListsEveryOption", {"--help"}, "", 0,
                    "  --g_fcgi_max_requests arg (=5000) Set the env variable PHP_FCGI_MAX_REQUESTS.\n"
                    "  --config_file arg                 Set the config file directory.\n", ""},
        CommandCase{"UnknownOption", {"--colour"}, "", 1, "", "unrecognised option '--colour'"},
        CommandCase{"BadValue", {"--g_fcgi_max_requests", "many", "--console"}, "", 1, "", "is invalid"},
        CommandCase{"ConfigFileBeforeConsole", {"--config_file", "options.cfg", "--console"}, "", 0, "", ""},
        CommandCase{"ConfigFileWithUnknownOption", {"--config_file", "bad-options.cfg"}, "", 1, "",
                    "unrecognised option 'colour'"},
        CommandCase{"ConfigFileMissing", {"--config_file", "absent.cfg"}, "", 1, "", "absent.cfg"},
        CommandCase{"MissingKey", {"--console"}, kIniHead + "FCGI_MAX_PROCESSERS=2\n", 1, "",
                    "No such node (VANTSITERUNNER.FCGI_MAX_REQUESTS)"},
        CommandCase{"MissingKeyInService", {"--service"}, kIniHead + "FCGI_MAX_REQUESTS=2\n", 1, "",
                    "No such node (VANTSITERUNNER.FCGI_MAX_PROCESSERS)"},
        CommandCase{"NegativeWorkers", {"--console"}, kIniHead + "FCGI_MAX_PROCESSERS=-2\nFCGI_MAX_REQUESTS=2\n", 1,
                    "", "FCGI_MAX_PROCESSERS must not be negative."},
        CommandCase{"TooManyWorkers", {"--service"}, kIniHead + "FCGI_MAX_PROCESSERS=20000\nFCGI_MAX_REQUESTS=2\n",
                    1, "", "FCGI_MAX_PROCESSERS must be at most 256, not 20000."},
        CommandCase{"PortsPast65535", {"--console"},
                    kIniHead + "FCGI_MAX_PROCESSERS=8\nFCGI_MAX_REQUESTS=2\nFCGI_BASE_PORT=65530\n", 1, "",
                    "pass 65535."}),
    [](const auto& info) { return info.param.name; });

TEST(LauncherInstall, InstallsAndRemovesTheServiceOfTheSupervisor)
{
    LauncherTree tree(1, 1000);
    const std::string run = tree.bin() + "/../run";
    const std::vector<std::string> environment{"VANTREL_RUN_DIR=" + run};
    tree.launch({"--install"}, environment);
    ASSERT_EQ(tree.waitExit(10s), 0) << tree.errors();
    EXPECT_NE(tree.errors().find("[information] Vantrel web service install success."), std::string::npos)
        << tree.errors();
    std::ifstream conf(run + "/VantSiteRunner.conf");
    const std::string text{std::istreambuf_iterator<char>(conf), std::istreambuf_iterator<char>()};
    EXPECT_NE(text.find("display_name=Vantrel Web Server\n"), std::string::npos) << text;
    EXPECT_NE(text.find("description=Vantrel Web Server\n"), std::string::npos) << text;
    EXPECT_NE(text.find("program=" + tree.bin() + "/VantSiteRunner\n"), std::string::npos) << text;
    EXPECT_NE(text.find("arg=--service\n"), std::string::npos) << text;

    tree.launch({"--install"}, environment);
    EXPECT_EQ(tree.waitExit(10s), 255);
    EXPECT_NE(tree.errors().find("[error] Create vantrel web server service failed"), std::string::npos)
        << tree.errors();

    tree.launch({"--uninstall"}, environment);
    EXPECT_EQ(tree.waitExit(10s), 0) << tree.errors();
    EXPECT_NE(tree.errors().find("[information] Vantrel web service uninstall success."), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(run + "/VantSiteRunner.conf"));

    tree.launch({"--uninstall"}, environment);
    EXPECT_EQ(tree.waitExit(10s), 255);
    EXPECT_NE(tree.errors().find("[error] Open windows service handle failed when uninstall vantrel web server.. "
                                 "Error code = [-2]."),
              std::string::npos)
        << tree.errors();
}

} // namespace
} // namespace Vantrel::sitelauncher::test
