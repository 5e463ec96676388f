#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace Vantrel::maintain {

/// How a tool run ended.
enum class [[nodiscard]] ToolResult : int {
    Ok = 0,           ///< exit code 0
    SpawnFailed = 1,  ///< the program could not be started
    ExitCode = 2,     ///< ended with a non-zero exit code
    Signalled = 3,    ///< ended by a signal
    TimedOut = 4,     ///< still running at the time limit: killed with its process group
};

[[nodiscard]] const char* toString(ToolResult result);

/// One run of an external tool: the program path and an argument vector (no shell, so
/// no argument is ever parsed again), extra environment entries that only the child
/// gets (a password never goes on a command line nor into this process's environment),
/// and a time limit.
struct ToolCommand {
    std::string program;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> environment;
    std::chrono::milliseconds timeLimit{std::chrono::hours(1)};
};

/// What the run left: its exit code and the first 64 KiB of its standard error.
struct ToolOutcome {
    int exitCode = -1;
    std::string errorText;
};

/// Starts the tool with posix_spawn in a process group of its own, standard input and
/// output on /dev/null and standard error captured, and waits for it within the time
/// limit. Thread: any thread; blocks the caller for the run.
ToolResult runTool(const ToolCommand& command, ToolOutcome& outcome);

} // namespace Vantrel::maintain
