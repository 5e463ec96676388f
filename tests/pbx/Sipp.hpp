// SIPp as a child process, shared by the PBX's and the gateway's end-to-end tests.
#pragma once

#include "common/util/testing/FileText.hpp"
#include "common/util/testing/WaitFor.hpp"
#include "tests/pbx/ScenarioText.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace VantPBX::calltest {

namespace fs = std::filesystem;

using Vantrel::test::readFile;

/// The text of template `from` with each marker of `values` replaced, written to `to`.
inline fs::path writeScenario(const fs::path& from, const fs::path& to,
                              const std::vector<std::pair<std::string, std::string>>& values)
{
    std::ofstream(to) << fillMarkers(readFile(from), values);
    return to;
}

/// SIPp as a child process: its screen output to a file, its log actions to `log`.
/// Stopped by its pid when the test is done with it.
class Sipp {
public:
    Sipp(const fs::path& folder, const std::string& name, std::vector<std::string> args)
        : mLog(folder / (name + "-log.txt")), mScreen(folder / (name + "-screen.txt"))
    {
        std::vector<std::string> argv{"/usr/bin/sipp"};
        argv.insert(argv.end(), args.begin(), args.end());
        for (const auto& a : {std::string("-nostdin"), std::string("-trace_logs"), std::string("-log_file"),
                              mLog.string(), std::string("-trace_err"), std::string("-error_file"),
                              (folder / (name + "-errors.txt")).string(), std::string("-timeout"),
                              std::string("60s"), std::string("-timeout_error")})
            argv.push_back(a);
        std::vector<char*> raw;
        for (auto& a : argv)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, mScreen.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (::posix_spawn(&mPid, raw[0], &actions, nullptr, raw.data(), environ) != 0)
            mPid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Sipp()
    {
        if (mPid > 0) {
            ::kill(mPid, SIGKILL);
            ::waitpid(mPid, nullptr, 0);
        }
    }
    Sipp(const Sipp&) = delete;
    Sipp& operator=(const Sipp&) = delete;

    /// The exit code once SIPp ended on its own (-1 at the deadline or when it never ran).
    int wait(std::chrono::seconds deadline)
    {
        int status = 0;
        const bool ended = Vantrel::test::waitFor(
            [&] { return mPid > 0 && ::waitpid(mPid, &status, WNOHANG) == mPid; }, deadline);
        if (!ended)
            return -1;
        mPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    [[nodiscard]] std::string log() const { return readFile(mLog); }
    [[nodiscard]] std::string screen() const { return readFile(mScreen); }

private:
    fs::path mLog;
    fs::path mScreen;
    pid_t mPid = -1;
};

}  // namespace VantPBX::calltest
