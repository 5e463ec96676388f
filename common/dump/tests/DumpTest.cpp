/*
 * Checks crash dumps from outside the process that crashes. The fixture's tests fork a child that
 * sends its standard output to a file, installs a handler and crashes; the parent then compares
 * the wait status, the dump folder and that file, which lie under one temporary root. A table of
 * cases varies the crash and the handler mask, and a separate test lets a second thread fail while
 * the first crash is still being reported. The remaining tests need no child: they compare the
 * saved SIGSEGV action and convert text.
 */
#include "common/dump/Dump.hpp"
#include "platform/CrashHandler.hpp"

#include "common/util/testing/FileText.hpp"
#include "common/util/testing/TempDir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <time.h>

namespace {

using namespace Vantrel;
namespace fs = std::filesystem;

using Vantrel::test::readFile;

// NullWrite ends in SIGSEGV; Abort and UncaughtException both end in SIGABRT, the latter by way of
// std::terminate.
enum class Crash { NullWrite, Abort, UncaughtException };

// handlerTypes is the bit mask of DumpParameters; expectedInDump is looked at only when dumped is
// true.
struct CrashCase {
    const char* label;
    int handlerTypes;
    Crash crash;
    int signal;            // the signal the process must end with
    bool dumped;
    std::string expectedInDump;
};

// GoogleTest prints a parameter with this operator; without it a failure would show the raw bytes
// of the struct.
std::ostream& operator<<(std::ostream& out, const CrashCase& c)
{
    return out << c.label;
}

/// Runs a crash in a child process whose folder is <root>/bin, as a service program's is.
class CrashingChild : public testing::TestWithParam<CrashCase> {
protected:
    // Only bin is made. Seen from there, the default folder ../data/dump/ is data/dump under the
    // root, and the code under test has to create it.
    void SetUp() override { fs::create_directories(mRoot / "bin"); }

    /// Returns the wait status of the child.
    int runChild(int handlerTypes, Crash crash)
    {
        const auto output = (mRoot / "stdout").string();
        const auto bin = (mRoot / "bin").string();
        const pid_t child = fork();
        if (child == 0) {
            rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, STDOUT_FILENO);
            // Exit codes 97 to 99 mark a child that did not die from its crash: code 98 gives the
            // wait status 98 * 256 = 25088, which WIFSIGNALED rejects. _exit skips the exit
            // handlers and stream buffers copied from the parent.
            if (chdir(bin.c_str()) != 0) {
                _exit(98);
            }
            DumpParameters parameters;
            parameters.appName = L"VantMOHServer_Dump";
            parameters.appVersion = L"1.0.0";
            parameters.handlerTypes = handlerTypes;
            // The singleton lives on after this block, so its handler is still installed when the
            // crash comes. dumpFolder keeps its relative default, which makes the chdir above
            // decide where the dump lands.
            Singleton<Dump>::instance().init(parameters);
            switch (crash) {
            case Crash::NullWrite: {
                volatile int* nowhere = nullptr;
                *nowhere = 1;
                break;
            }
            case Crash::Abort: std::abort();
            case Crash::UncaughtException:
                // An exception leaving a thread's function ends in std::terminate; one
                // thrown here would be caught by the test framework instead.
                std::thread([] { throw std::runtime_error("boom"); }).join();
                break;
            }
            _exit(99);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return status;
    }

    test::TempDir mFolder{"dump"};
    // Initialised from mFolder, so it must stay declared after it.
    fs::path mRoot{mFolder.path()};
};

TEST_P(CrashingChild, writesOneDumpPrintsTheOutcomeAndEndsWithTheSignal)
{
    const auto& c = GetParam();
    const int status = runChild(c.handlerTypes, c.crash);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);

    const auto folder = mRoot / "data" / "dump";
    std::vector<fs::path> dumps;
    if (fs::exists(folder)) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            dumps.push_back(entry.path());
        }
    }
    const auto printed = readFile(mRoot / "stdout");
    // With the crash left out of the mask, the signal must still end the child, but without a file
    // or an outcome line.
    if (!c.dumped) {
        EXPECT_TRUE(dumps.empty());
        EXPECT_EQ(printed.find("dump result"), std::string::npos);
        return;
    }
    ASSERT_EQ(dumps.size(), 1u);
    const auto id = dumps[0].stem().string();
    EXPECT_EQ(dumps[0].extension(), ".dmp");
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"))) << id;
    // Compared as a whole, so a second report or stray output fails too. The path is expected as
    // configured, still relative.
    EXPECT_EQ(printed, "dump result: 1\ndump path: ../data/dump/\ndump id: " + id + "\n");

    const auto dump = readFile(dumps[0]);
    EXPECT_NE(dump.find("application: VantMOHServer_Dump\nversion: 1.0.0\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find(c.expectedInDump), std::string::npos) << dump;
    // The two headings bound the backtrace section. The count of 4 below includes the newline of
    // the heading itself, so three further lines are enough.
    const auto backtrace = dump.find("backtrace:\n");
    const auto map = dump.find("memory map:\n");
    ASSERT_NE(backtrace, std::string::npos);
    ASSERT_NE(map, std::string::npos);
    // At least a few frames of the crashing thread, then the mapping of this test program.
    EXPECT_GE(std::count(dump.begin() + static_cast<long>(backtrace), dump.begin() + static_cast<long>(map), '\n'), 4);
    EXPECT_NE(dump.find("common_dump_tests", map), std::string::npos);
}

// Mask 7 is 1 + 2 + 4, every handler type. Mask 2 lacks the bit for fatal signals and mask 1 the
// bit for aborts, so those crashes must pass undumped. The labels become test name suffixes and
// may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Crashes, CrashingChild,
    testing::Values(
        CrashCase{"segfault", 7, Crash::NullWrite, SIGSEGV, true,
                  "signal: 11 (SIGSEGV)\ncode: 1\naddress: 0x0000000000000000\n"},
        CrashCase{"abort", 7, Crash::Abort, SIGABRT, true, "signal: 6 (SIGABRT)\n"},
        CrashCase{"uncaughtException", 7, Crash::UncaughtException, SIGABRT, true,
                  "reason: std::terminate\ndetail: St13runtime_error: boom\n"},
        CrashCase{"noHandlerTypes", 0, Crash::NullWrite, SIGSEGV, false, ""},
        CrashCase{"abortsOnlyIgnoresSegfault", 2, Crash::NullWrite, SIGSEGV, false, ""},
        CrashCase{"fatalSignalsOnlyIgnoresAbort", 1, Crash::Abort, SIGABRT, false, ""}),
    [](const testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.label); });

// The crash of the first thread wakes the second and then takes its time over the outcome.
int gSecondCrashWake = -1;

// Runs as the handler's callback inside the first crash, hence the bare system calls. The byte
// releases the second thread, and the half second of sleep gives its exception time to reach
// std::terminate before the outcome is printed.
bool slowOutcome(const char* folder, const char* id, bool succeeded)
{
    const char one = 1;
    const auto written = write(gSecondCrashWake, &one, 1);
    (void)written;
    timespec rest{0, 500 * 1000 * 1000};
    // An interrupted nanosleep stores the time left in rest, so the loop sleeps only the
    // remainder.
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
    return platform::printDumpOutcome(folder, id, succeeded);
}

// The process must end with the first crash's SIGSEGV, not the SIGABRT of the second, and leave
// one dump with one complete report.
TEST_F(CrashingChild, anUncaughtExceptionInAnotherThreadDuringTheDumpLetsTheDumpFinish)
{
    const auto output = (mRoot / "stdout").string();
    const auto folder = (mRoot / "dump").string();
    const pid_t child = fork();
    if (child == 0) {
        rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDOUT_FILENO);
        int wake[2];
        if (pipe(wake) != 0) {
            _exit(98);
        }
        // Set before the handler is installed, because slowOutcome reads it during the crash.
        gSecondCrashWake = wake[1];
        platform::CrashHandlerConfig config;
        config.dumpFolder = folder;
        config.callback = &slowOutcome;
        if (!platform::installCrashHandler(config)) {
            _exit(97);
        }
        std::thread second([reader = wake[0]] {
            char byte = 0;
            if (read(reader, &byte, 1) == 1) {
                throw std::runtime_error("second crash");
            }
        });
        // Nothing can join this thread, since the null write below ends the main thread's normal
        // course.
        second.detach();
        volatile int* nowhere = nullptr;
        *nowhere = 1;
        _exit(99);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    std::vector<fs::path> dumps;
    for (const auto& entry : fs::directory_iterator(folder)) {
        dumps.push_back(entry.path());
    }
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(readFile(mRoot / "stdout"),
              "dump result: 1\ndump path: " + folder + "\ndump id: " + dumps[0].stem().string() + "\n");
}

TEST(Dump, aSecondInitReplacesTheFirstHandlerAndDestructionRestoresThePrevious)
{
    // The word struct is needed because the function sigaction hides the type of that name. A null
    // new action only queries the current one.
    struct sigaction before{};
    sigaction(SIGSEGV, nullptr, &before);
    {
        Dump dump;
        DumpParameters parameters;
        parameters.dumpFolder = L"/nonexistent-root-folder/dump/";
        parameters.handlerTypes = 1;
        dump.init(parameters);
        ASSERT_NE(dump.impl(), nullptr);
        // Mask 0 installs nothing, so the action read next shows whether the second init removed
        // the first handler.
        parameters.handlerTypes = 0;
        dump.init(parameters);
        EXPECT_FALSE(dump.impl()->installed());
        struct sigaction now{};
        sigaction(SIGSEGV, nullptr, &now);
        EXPECT_EQ(now.sa_handler, before.sa_handler);
        parameters.handlerTypes = 7;
        dump.init(parameters);
        EXPECT_TRUE(dump.impl()->installed());
    }
    struct sigaction after{};
    sigaction(SIGSEGV, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST(Dump, wideTextsBecomeUtf8)
{
    // These cover each UTF-8 length: ASCII takes one byte, U+00E9 two, U+4E2D three and U+1F600
    // four.
    EXPECT_EQ(toUtf8(L"Vantrel Voicemail Server"), "Vantrel Voicemail Server");
    EXPECT_EQ(toUtf8(L"\u00e9\u4e2d\U0001F600"), "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80");
}

} // namespace
