// The unit files we install, checked by systemd's own parser (systemd-analyze verify):
// it must accept every key, and ExecStart must name the real program however odd its
// path, which proves the quoting.
#include "platform/SystemdManager.hpp"
#include "platform/tests/TempFolder.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

namespace {

using namespace std::chrono_literals;
using Vantrel::platform::ServiceConfig;
using Vantrel::platform::SystemdManager;
using Vantrel::test::TempFolder;

// A program name and arguments that are awkward to quote in a unit file.
struct UnitCase {
    const char* label;
    const char* programName;  // file name of the program inside the test folder
    std::vector<std::string> args;
};

std::ostream& operator<<(std::ostream& out, const UnitCase& c) { return out << c.label; }

/// Runs a shell command and returns its exit status with stdout and stderr together.
int runCommand(const std::string& command, std::string& output)
{
    // popen hands the text to a shell, so paths in it need shellQuote(). The redirection is added
    // at the end and thus applies to the last command of the text.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    std::array<char, 512> chunk{};
    // A line longer than the chunk arrives in several pieces, which are joined here. Output is
    // appended, so the caller passes an empty string.
    while (fgets(chunk.data(), static_cast<int>(chunk.size()), pipe) != nullptr) {
        output += chunk.data();
    }
    const int status = pclose(pipe);
    // A command ended by a signal has no exit status and gives -1, like a pipe that could not be
    // opened. Callers that compare with 0 see both as failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Wraps the text in single quotes, where the shell expands nothing. A single quote cannot be
// escaped inside them, so it closes the quotes, adds an escaped one and opens them again: it's
// becomes 'it'\''s'.
std::string shellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// Skips its tests on hosts without systemd-analyze. A skip in SetUp() also keeps the test body
// from running.
class SystemdVerify : public ::testing::TestWithParam<UnitCase> {
protected:
    void SetUp() override
    {
        std::string ignored;
        if (runCommand("command -v systemd-analyze", ignored) != 0) {
            GTEST_SKIP() << "systemd-analyze is not installed";
        }
    }
};

TEST_P(SystemdVerify, systemdAcceptsTheUnitAndFindsTheProgram)
{
    const auto& c = GetParam();
    TempFolder folder("vt-unit");
    ASSERT_FALSE(folder.path().empty());
    const std::string binDir = folder.path() + "/bin";
    const std::string unitDir = folder.path() + "/units";
    std::filesystem::create_directories(binDir);
    std::filesystem::create_directories(unitDir);
    const std::string program = binDir + "/" + c.programName;
    // The unit has to name a file that exists and can be executed, so a real program is copied
    // under the odd name; the copy keeps its permissions.
    std::filesystem::copy_file("/bin/true", program);

    ServiceConfig config;
    config.name = "VantTestService";
    config.displayName = "Vantrel test service";
    config.program = program;
    config.args = c.args;
    config.restartDelay = 60000ms;
    config.stopTimeout = 1500ms;
    // No systemd runs here, so install() cannot finish: write the text it would install.
    const std::string unit = unitDir + "/VantTestService.service";
    // The temporary stream closes at the end of this statement, so the unit is complete when
    // systemd-analyze reads it.
    std::ofstream(unit) << SystemdManager::unitText(config);

    std::string output;
    // With --man=no the check does not look up manual pages, which may be absent on a test host.
    const int status =
        runCommand("systemd-analyze verify --man=no " + shellQuote(unit), output);
    EXPECT_EQ(status, 0) << output;
    // The parser can warn about a line and still exit with 0, so the output has to be empty as
    // well.
    EXPECT_EQ(output, "") << "systemd found fault with the unit";
}

// Each case holds characters with a meaning in unit files: blanks separate words, % begins a
// specifier, $ begins a variable, and quotes and backslashes belong to the quoting. Some stand in
// the path and some in the arguments, as both end up in ExecStart.
INSTANTIATE_TEST_SUITE_P(Programs, SystemdVerify,
                         ::testing::Values(UnitCase{"plain", "VantMOHServer", {"--service"}},
                                           UnitCase{"space", "Vant MOH Server", {"--service"}},
                                           UnitCase{"percent", "load 100%", {"50%"}},
                                           UnitCase{"quotedArgs", "VantMOHServer", {"a \"b\" c", "back\\slash"}},
                                           UnitCase{"dollar", "cost$HOME", {"$USER", "${X}"}}),
                         [](const auto& info) { return std::string(info.param.label); });


// Without a running systemd the install ends with NoManager, and the unit file must not remain in
// the folder. The manager gets a temporary folder, so the host's own units are not touched.
TEST(SystemdInstall, aFailedInstallLeavesNoUnitBehind)
{
    std::string ignored;
    if (runCommand("systemctl is-system-running", ignored) == 0) {
        GTEST_SKIP() << "systemd runs here; install would succeed";
    }
    TempFolder folder("vt-unit");
    ServiceConfig config;
    config.name = "VantTestService";
    config.displayName = "Vantrel test service";
    config.program = "/bin/true";
    EXPECT_EQ(SystemdManager(folder.path()).install(config), Vantrel::platform::ServiceResult::NoManager);
    EXPECT_FALSE(std::filesystem::exists(folder.path() + "/VantTestService.service"));
}

} // namespace

namespace {

// A program path is held to stricter rules than an argument: quotes and backslashes are accepted
// and escaped in arguments but refused here, as is a tab.
TEST(SystemdInstall, refusesAProgramPathSystemdWouldNotRun)
{
    TempFolder folder("vt-unit");
    for (const char* program : {"/opt/say \"hi\"", "/opt/it's", "/opt/back\\slash", "/opt/tab\there"}) {
        ServiceConfig config;
        config.name = "VantTestService";
        config.program = program;
        EXPECT_EQ(SystemdManager(folder.path()).install(config), Vantrel::platform::ServiceResult::BadName) << program;
    }
    // The empty folder shows that each refusal left no file behind.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

// A newline or carriage return would end the ExecStart line, and the rest of the argument would
// stand as a key of its own, such as ExecStartPre or User. Escaping is not tried: the whole
// install is refused with BadName.
TEST(SystemdInstall, refusesAnArgumentThatWouldAddUnitLines)
{
    TempFolder folder("vt-unit");
    for (const char* arg : {"x\nExecStartPre=/bin/touch /tmp/vt-injected", "x\rUser=root"}) {
        ServiceConfig config;
        config.name = "VantTestService";
        config.program = "/bin/true";
        config.args = {"--service", arg};
        EXPECT_EQ(SystemdManager(folder.path()).install(config), Vantrel::platform::ServiceResult::BadName) << arg;
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

} // namespace
