#include "bench/pbx/FeatureLoad.hpp"

#include <algorithm>
#include <sstream>

namespace Vantrel::bench {

CallTimes callTimes(const SippOutcome& run, double ringMs)
{
    CallTimes times;
    times.first = 1e300;
    for (const auto& line : run.logLines) {
        if (line.rfind("CALL ", 0) != 0)
            continue;
        std::istringstream in(line.substr(5));
        double s0 = 0, u0 = 0, s1 = 0, u1 = 0, port = 0;
        if (!(in >> s0 >> u0 >> s1 >> u1 >> port))
            continue;
        times.setupMs.push_back((s1 - s0) * 1000.0 + (u1 - u0) / 1000.0 - ringMs);
        times.audioPorts.push_back(static_cast<unsigned>(port));
        times.first = std::min(times.first, s0 + u0 / 1e6);
        times.last = std::max(times.last, s1 + u1 / 1e6);
    }
    if (times.setupMs.empty())
        times.first = 0;
    return times;
}

std::string sippProblem(const std::string& what, const SippOutcome& run, long long expected)
{
    if (run.exitCode == 0 && run.successful == expected && run.failed == 0)
        return {};
    return what + ": SIPp ended with code " + std::to_string(run.exitCode) + ", " + std::to_string(run.successful) +
           " successful and " + std::to_string(run.failed) + " failed of " + std::to_string(expected) + "\n" +
           run.errors;
}

Sampler::Sampler(std::function<double()> read, std::chrono::milliseconds period)
    : mRead(std::move(read)), mPeriod(period), mThread([this] {
          while (!mStopping) {
              const double value = mRead();
              mHighest = std::max(mHighest, value);
              mSum += value;
              ++mSamples;
              std::this_thread::sleep_for(mPeriod);
          }
      })
{
}

Sampler::~Sampler() { stop(); }

void Sampler::stop()
{
    mStopping = true;
    if (mThread.joinable())
        mThread.join();
}

} // namespace Vantrel::bench
