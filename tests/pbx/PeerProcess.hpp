#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace Vantrel::e2e {

/// A SIP peer (baresip, linphonec) run by a test as a child process, its output to a
/// file and its standard input a pipe the test may write commands to; stopped by its own
/// pid (SIGTERM, then SIGKILL after a bounded wait) and reaped when the object goes.
/// Thread: the test's main thread.
class PeerProcess {
public:
    PeerProcess(const std::vector<std::string>& args, std::string outputPath);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    [[nodiscard]] bool started() const { return mPid > 0; }
    [[nodiscard]] bool running();
    void send(const std::string& line);
    [[nodiscard]] std::string output() const;
    void stop(std::chrono::milliseconds deadline = std::chrono::seconds(10));

private:
    pid_t mPid = -1;
    int mStdin = -1;
    std::string mOutputPath;
};

} // namespace Vantrel::e2e
