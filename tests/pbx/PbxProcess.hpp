#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace Vantrel::e2e {

/// The PBX program run as a child process from its own folder in
/// "--console" mode; the output of its latest start goes to "console.log" in that folder.
/// Thread: the test's main thread.
class PbxProcess {
public:
    /// Copies the program into `folder` (it works from its own folder).
    explicit PbxProcess(std::filesystem::path folder);
    ~PbxProcess();
    PbxProcess(const PbxProcess&) = delete;
    PbxProcess& operator=(const PbxProcess&) = delete;

    [[nodiscard]] bool start();
    /// Waits until the program says it runs and `port` accepts connections
    /// (polling a port that nobody listens on yet can connect a socket to
    /// itself); false when the child ended first
    /// or the deadline passed.
    [[nodiscard]] bool waitListening(std::uint16_t port, std::chrono::milliseconds deadline);
    /// Waits until the console says "PBX is running..."; false when the child ended first.
    [[nodiscard]] bool waitRunning(std::chrono::milliseconds deadline);
    [[nodiscard]] pid_t pid() const { return mPid; }
    /// Waits for the child to end on its own; its exit code, or -1 at the deadline.
    [[nodiscard]] int waitExit(std::chrono::milliseconds deadline);
    /// SIGTERM, then the exit code (-1 when it did not end within the deadline).
    int stop(std::chrono::milliseconds deadline = std::chrono::seconds(30));
    [[nodiscard]] std::string consoleOutput() const;
    [[nodiscard]] bool running() const { return mPid > 0; }

private:
    std::filesystem::path mFolder;
    pid_t mPid = -1;
    int mStdin = -1;
};

} // namespace Vantrel::e2e
