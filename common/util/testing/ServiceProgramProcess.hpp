#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Vantrel::test {

/// A service program run by a test as a child process from its own folder in
/// "--console" mode; the output of its latest start goes to "console.log" in that
/// folder. Its standard input stays open (a pipe) while it runs.
/// Thread: the test's main thread.
class ServiceProgramProcess {
public:
    /// Copies `program` into `folder` as `installedName` (programs work from their own folder).
    ServiceProgramProcess(std::filesystem::path folder, const std::filesystem::path& program,
                          std::string installedName);
    ~ServiceProgramProcess();
    ServiceProgramProcess(const ServiceProgramProcess&) = delete;
    ServiceProgramProcess& operator=(const ServiceProgramProcess&) = delete;

    /// "NAME=value" entries added to the test's environment at the next start.
    void setEnvironment(std::vector<std::string> entries) { mEnvironment = std::move(entries); }
    [[nodiscard]] bool start();
    /// Waits until the program says it runs and `port` accepts connections
    /// (polling a port that nobody listens on yet can connect a socket to
    /// itself); false when the child ended first or the deadline passed.
    [[nodiscard]] bool waitListening(std::uint16_t port, std::chrono::milliseconds deadline);
    /// Waits until the console shows `text`; false when the child ended first or the
    /// deadline passed.
    [[nodiscard]] bool waitForConsole(const std::string& text, std::chrono::milliseconds deadline);
    [[nodiscard]] pid_t pid() const { return mPid; }
    /// Waits for the child to end on its own; its exit code, or -1 at the deadline.
    [[nodiscard]] int waitExit(std::chrono::milliseconds deadline);
    /// SIGTERM, then the exit code (-1 when it did not end within the deadline).
    int stop(std::chrono::milliseconds deadline = std::chrono::seconds(30));
    [[nodiscard]] std::string consoleOutput() const;
    [[nodiscard]] bool running() const { return mPid > 0; }

private:
    /// Polls until `ready` holds; false when the child ended first or the deadline passed.
    template <class Ready>
    bool waitWhileRunning(std::chrono::milliseconds deadline, Ready ready);

    std::filesystem::path mFolder;
    std::string mName;
    std::vector<std::string> mEnvironment;
    pid_t mPid = -1;
    int mStdin = -1;
};

} // namespace Vantrel::test
