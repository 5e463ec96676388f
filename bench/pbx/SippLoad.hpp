#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace sip::test {
class ChildProcess;
}

namespace Vantrel::bench {

/// What one SIPp run did: its exit code, its final call counts (from its statistics
/// file) and the lines its scenario logged.
struct SippOutcome {
    int exitCode = -1;
    long long successful = 0;
    long long failed = 0;
    long long retransmissions = 0;
    double seconds = 0;   ///< wall time of the whole run
    std::vector<std::string> logLines;
    std::string errors;   ///< the start of its error file, for the failure message
};

/// One SIPp run in the background, pinned to `cpus` with taskset, its statistics, log
/// and error files in `folder` under `name`. SIPp's sockets get 4 MiB buffers and the
/// run bounds itself with `limit`. Thread: the benchmark's main thread.
class SippLoad {
public:
    SippLoad(std::filesystem::path folder, std::string name, const std::string& cpus, std::vector<std::string> args,
             std::chrono::seconds limit);
    ~SippLoad();
    SippLoad(const SippLoad&) = delete;
    SippLoad& operator=(const SippLoad&) = delete;

    /// Waits for the run to end and reads its files.
    SippOutcome finish();
    /// Ends a run that would not end by itself (its exit code is then -1) and reads its files.
    SippOutcome stop();
    /// What the scenario logged so far.
    [[nodiscard]] std::string logText() const;

private:
    SippOutcome read(int exitCode) const;

    std::filesystem::path mFolder;
    std::string mName;
    std::unique_ptr<sip::test::ChildProcess> mProcess;
    std::chrono::steady_clock::time_point mStarted;
};

/// The fraction of `total` that failed, for the 0.1 % bound.
[[nodiscard]] inline double failureShare(long long failed, long long total)
{
    return total > 0 ? static_cast<double>(failed) / static_cast<double>(total) : 1.0;
}

} // namespace Vantrel::bench
