#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace Vantrel::test {

/// A peer program (found on PATH) run by a test, its standard output and error into one
/// file and its standard input from /dev/null; killed by its own pid and reaped when the
/// object goes. For the test's own service programs use ServiceProgramProcess.
/// Thread: the test's main thread.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& args, const std::string& outputPath);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    [[nodiscard]] bool started() const { return mPid > 0; }
    [[nodiscard]] pid_t pid() const { return mPid; }
    /// Waits for the end up to `limit`: the exit code (128 + the signal), or nothing when
    /// it still runs (or never started).
    [[nodiscard]] std::optional<int> wait(std::chrono::milliseconds limit);
    /// Asks it to end (SIGTERM); wait() then collects the end.
    void terminate();

private:
    pid_t mPid = -1;
    bool mReaped = false;
};

} // namespace Vantrel::test
