#pragma once

#include "voicemail/MailboxStore.hpp"
#include "voicemail/WorkerPool.hpp"

#include <boost/asio/steady_timer.hpp>

#include <atomic>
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

/// When a tenant's next expiry run is due. The instance manager keeps one per tenant for
/// all the tenant's instances, so that making the instance again (as a refused
/// registration does every few seconds) does not put the run off by a whole period.
/// Thread: any thread.
struct ExpiryDue {
    std::atomic<std::chrono::steady_clock::time_point> at{}; // the clock's epoch: none yet
};

/// The hourly removal of one tenant's messages older than its retention: each run takes
/// the twenty oldest messages posted at or before now minus the retention, removes each
/// one's WAV file and then its row, and arms the next run an hour later. A backlog is
/// worked off twenty messages an hour. Failures of the data access or of a removal are
/// left for the next run (a row whose file is gone is listed and deleted again). The due
/// time of the next run lives in an ExpiryDue that may outlive this object: a successor
/// for the same tenant goes on with it, running at once when it is past.
/// The instance owns it; the pending timer's handler holds it too, so stop() is enough
/// to end it: a handler that runs after stop does nothing, and stop waits for a run
/// already under way (the data access may be closed right after).
/// Thread: the runs on the worker pool; start and stop under the instance manager's
/// instanceMutex; mMutex guards mStopped, mRunning and the timer.
class MailboxExpiry : public std::enable_shared_from_this<MailboxExpiry> {
public:
    using WallClock = std::function<std::int64_t()>; // seconds since 1970 UTC
    static constexpr std::chrono::seconds kPeriod{3600};

    /// `due`: the tenant's due time shared with earlier and later expiries (one of its own
    /// when none is given).
    MailboxExpiry(DAO& dao, WorkerPool& pool, MailboxStore store, std::string tenant, std::uint32_t retentionDays,
                  WallClock now = systemSeconds, std::chrono::milliseconds period = kPeriod,
                  std::shared_ptr<ExpiryDue> due = nullptr);

    /// Arms the first run at the due time, one period from now when none is set yet.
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
    std::shared_ptr<ExpiryDue> mDue;
    std::mutex mMutex;
    std::condition_variable mIdle;                      // signalled when a run ends
    std::unique_ptr<boost::asio::steady_timer> mTimer; // guarded by mMutex
    bool mStopped = false;                              // guarded by mMutex
    bool mRunning = false;                              // guarded by mMutex: a run is under way
};

} // namespace Vantrel::voicemail
