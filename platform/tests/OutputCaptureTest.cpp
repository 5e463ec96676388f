#include "platform/OutputCapture.hpp"

#include "platform/tests/TempFolder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace Vantrel::platform;
namespace fs = std::filesystem;

std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// Runs `sh -c script` with its standard output and error on `fd`; its exit status.
int runWithOutput(const std::string& script, int fd)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fd, STDERR_FILENO);
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(script.c_str()), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "sh", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A program that writes without end cannot fill the disk: the capture keeps at most
// `keep` rolled files of at most the cap beside the current one, and the newest lines
// are in the current file.
TEST(OutputCapture, aChattyProgramIsCappedAndRolled)
{
    Vantrel::test::TempFolder folder("capture");
    const auto file = fs::path(folder.path()) / "program.out";
    OutputCapture capture(file.string(), 4096, 2);
    ASSERT_TRUE(capture.open());
    // 2000 lines of 10 bytes on stdout and stderr alike, about 20 KB in all.
    ASSERT_EQ(runWithOutput("i=0; while [ $i -lt 1000 ]; do printf 'line %04d\\n' $i; printf 'errs %04d\\n' $i >&2;"
                            " i=$((i+1)); done",
                            capture.writeEnd()),
              0);
    capture.close();

    for (const char* name : {"program.out", "program.out.1", "program.out.2"}) {
        ASSERT_TRUE(fs::exists(fs::path(folder.path()) / name)) << name;
        EXPECT_LE(fs::file_size(fs::path(folder.path()) / name), 4096u) << name;
    }
    EXPECT_FALSE(fs::exists(fs::path(folder.path()) / "program.out.3")) << "only two rolled files are kept";
    const std::string current = readAll(file);
    EXPECT_NE(current.find("errs 0999\n"), std::string::npos) << "the last line written is in the current file";
    EXPECT_NE(current.find("line 0999\n"), std::string::npos);
}

// One read of the copying thread may take more than the cap (the program wrote faster
// than the thread ran): the burst is kept in pieces within the cap, oldest first in
// the rolled files, not cut to its last piece.
TEST(OutputCapture, aBurstLargerThanTheCapIsKeptInPiecesWithinTheCap)
{
    Vantrel::test::TempFolder folder("capture");
    const auto file = fs::path(folder.path()) / "program.out";
    OutputCapture capture(file.string(), 4096, 2);
    ASSERT_TRUE(capture.open());
    std::string burst;
    for (int i = 0; burst.size() < 10000; ++i) {
        burst += "burst " + std::to_string(1000 + i) + "\n";
    }
    burst.resize(10000);
    // One write into the empty pipe: the thread finds it all there.
    ASSERT_EQ(::write(capture.writeEnd(), burst.data(), burst.size()), static_cast<ssize_t>(burst.size()));
    capture.close();

    std::string kept;
    for (const char* name : {"program.out.2", "program.out.1", "program.out"}) {
        ASSERT_TRUE(fs::exists(fs::path(folder.path()) / name)) << name;
        EXPECT_LE(fs::file_size(fs::path(folder.path()) / name), 4096u) << name;
        kept += readAll(fs::path(folder.path()) / name);
    }
    EXPECT_EQ(kept, burst);
}

TEST(OutputCapture, keepsAppendingToWhatAnEarlierRunLeft)
{
    Vantrel::test::TempFolder folder("capture");
    const auto file = fs::path(folder.path()) / "program.out";
    std::ofstream(file) << "earlier run\n";
    OutputCapture capture(file.string(), 4096, 2);
    ASSERT_TRUE(capture.open());
    ASSERT_EQ(runWithOutput("echo first; echo second >&2", capture.writeEnd()), 0);
    ASSERT_EQ(runWithOutput("echo restarted", capture.writeEnd()), 0);
    capture.close();
    EXPECT_EQ(readAll(file), "earlier run\nfirst\nsecond\nrestarted\n");
}

} // namespace
