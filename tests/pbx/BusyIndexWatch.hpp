// A check that runs beside every call test: the busy index must give the answer a walk of
// every held call gives, whatever the calls go through (answer, transfer, pickup, forward).
#pragma once

#include "pbx/runner/PBXRunner.hpp"

#include "common/util/testing/WaitFor.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace VantPBX::calltest {

/// Compares the busy index with the held calls for `aors`, over and over (at waitFor's
/// pace) until stopped; each comparison runs on the dialog thread, so it sees one state.
/// Thread: made and stopped by the test thread; its own thread asks the runner.
class BusyIndexWatch {
public:
    BusyIndexWatch(PBXRunner& runner, std::vector<std::string> aors) : mRunner(runner), mAors(std::move(aors))
    {
        mThread = std::thread([this] {
            (void)Vantrel::test::waitFor(
                [this] {
                    if (mStop)
                        return true;
                    std::vector<std::string> misses;
                    std::vector<std::string> busy;
                    if (mRunner.checkBusyIndex(mAors, misses, busy)) {
                        std::lock_guard lock(mMutex);
                        mMisses.insert(mMisses.end(), misses.begin(), misses.end());
                        mBusySeen += busy.empty() ? 0 : 1;
                    }
                    return mStop.load();
                },
                std::chrono::hours(1));
        });
    }
    ~BusyIndexWatch() { (void)stop(); }
    BusyIndexWatch(const BusyIndexWatch&) = delete;
    BusyIndexWatch& operator=(const BusyIndexWatch&) = delete;

    /// Stops comparing; the AORs the index answered wrongly, once per comparison.
    std::vector<std::string> stop()
    {
        mStop = true;
        Vantrel::test::processWakeup().notify();
        if (mThread.joinable())
            mThread.join();
        std::lock_guard lock(mMutex);
        return mMisses;
    }
    /// Comparisons that found someone of `aors` in a call.
    std::size_t busySeen()
    {
        std::lock_guard lock(mMutex);
        return mBusySeen;
    }

private:
    PBXRunner& mRunner;
    const std::vector<std::string> mAors;
    std::atomic<bool> mStop{false};
    std::mutex mMutex;
    std::vector<std::string> mMisses;   // guarded by mMutex
    std::size_t mBusySeen = 0;          // guarded by mMutex
    std::thread mThread;
};

}  // namespace VantPBX::calltest
