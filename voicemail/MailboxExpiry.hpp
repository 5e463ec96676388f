#pragma once

#include "voicemail/MailboxStore.hpp"
#include "voicemail/WorkerPool.hpp"

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace Vantrel {
class DAO;
}

namespace Vantrel::voicemail {

/// The hourly removal of one tenant's messages older than its retention: each run takes
/// the twenty oldest messages posted at or before now minus the retention, removes each
/// one's WAV file and then its row, and arms the next run an hour later. A backlog is
/// worked off twenty messages an hour. Failures of the data access or of a removal are
/// left for the next run (a row whose file is gone is listed and deleted again).
/// The instance owns it; the pending timer's handler holds it too, so stop() is enough
/// to end it: a handler that runs after stop does nothing, and stop waits for a run
/// already under way (the data access may be closed right after).
/// Thread: the runs on the worker pool; start and stop under the instance manager's
/// instanceMutex; mMutex guards mStopped, mRunning and the timer.
class MailboxExpiry : public std::enable_shared_from_this<MailboxExpiry> {
public:
    using WallClock = std::function<std::int64_t()>; // seconds since 1970 UTC
    static constexpr std::chrono::seconds kPeriod{3600};

    MailboxExpiry(DAO& dao, WorkerPool& pool, MailboxStore store, std::string tenant, std::uint32_t retentionDays,
                  WallClock now = systemSeconds, std::chrono::milliseconds period = kPeriod);

    /// Arms the first run one period from now.
    void start();
    /// Cancels the pending run and waits for one under way; none runs afterwards.
    /// Never called from a run.
    void stop();
    /// One run at `nowSeconds`: the number of messages listed (at most twenty).
    std::size_t runOnce(std::int64_t nowSeconds);

    [[nodiscard]] static std::int64_t systemSeconds();

private:
    void arm();

    DAO& mDao;
    WorkerPool& mPool;
    MailboxStore mStore;
    std::string mTenant;
    std::uint32_t mRetentionDays;
    WallClock mNow;
    std::chrono::milliseconds mPeriod;                  // kPeriod; tests shorten it
    std::mutex mMutex;
    std::condition_variable mIdle;                      // signalled when a run ends
    std::unique_ptr<boost::asio::steady_timer> mTimer; // guarded by mMutex
    bool mStopped = false;                              // guarded by mMutex
    bool mRunning = false;                              // guarded by mMutex: a run is under way
};

} // namespace Vantrel::voicemail
