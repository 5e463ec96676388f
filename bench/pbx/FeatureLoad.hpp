#pragma once

#include "bench/pbx/BenchEnv.hpp"
#include "bench/pbx/SippLoad.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace Vantrel::bench {

/// What a caller run's scenario logged per answered call ("CALL s0 u0 s1 u1 port": the
/// INVITE's and the 200's times in seconds and microseconds, the answer's audio port).
struct CallTimes {
    std::vector<double> setupMs;        ///< INVITE to 200, less the callee's ringing
    std::vector<unsigned> audioPorts;   ///< the port each answer named
    double first = 0;                   ///< the first INVITE, s
    double last = 0;                    ///< the last 200, s
    /// Answered calls over the time from the first INVITE to the last 200.
    [[nodiscard]] double rate() const
    {
        return last > first ? static_cast<double>(setupMs.size()) / (last - first) : 0;
    }
};

[[nodiscard]] CallTimes callTimes(const SippOutcome& run, double ringMs);

/// Why a SIPp run is not a clean run of `expected` calls: empty when it ended with code 0,
/// every call successful and none failed.
[[nodiscard]] std::string sippProblem(const std::string& what, const SippOutcome& run, long long expected);

/// Reads a value every `period` on a thread of its own until stopped, keeping the
/// highest and the mean. Thread: started and stopped by its owner; the reads run on its
/// own thread.
class Sampler {
public:
    Sampler(std::function<double()> read, std::chrono::milliseconds period);
    ~Sampler();
    Sampler(const Sampler&) = delete;
    Sampler& operator=(const Sampler&) = delete;

    /// Stops sampling (once); the figures are final afterwards.
    void stop();
    [[nodiscard]] double highest() const { return mHighest; }
    [[nodiscard]] double mean() const { return mSamples > 0 ? mSum / static_cast<double>(mSamples) : 0; }

private:
    std::function<double()> mRead;
    std::chrono::milliseconds mPeriod;
    std::atomic<bool> mStopping{false};
    double mHighest = 0;   // sampler thread until joined
    double mSum = 0;
    long mSamples = 0;
    std::thread mThread;
};

} // namespace Vantrel::bench
