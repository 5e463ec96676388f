#include "voicemail/MailboxExpiry.hpp"

#include "common/util/FileUtil.hpp"
#include "dataaccess/dao/DAO.hpp"

#include <vector>

namespace Vantrel::voicemail {

MailboxExpiry::MailboxExpiry(DAO& dao, WorkerPool& pool, MailboxStore store, std::string tenant,
                             std::uint32_t retentionDays, WallClock now, std::chrono::milliseconds period,
                             std::shared_ptr<ExpiryDue> due)
    : mDao(dao),
      mPool(pool),
      mStore(std::move(store)),
      mTenant(std::move(tenant)),
      mRetentionDays(retentionDays),
      mNow(std::move(now)),
      mPeriod(period),
      mDue(due ? std::move(due) : std::make_shared<ExpiryDue>())
{
}

std::int64_t MailboxExpiry::systemSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void MailboxExpiry::start()
{
    auto none = std::chrono::steady_clock::time_point{};
    (void)mDue->at.compare_exchange_strong(none, std::chrono::steady_clock::now() + mPeriod);
    arm();
}

void MailboxExpiry::stop()
{
    std::unique_lock lock(mMutex);
    mStopped = true;
    if (mTimer) {
        mTimer->cancel();
    }
    // The owner closes the data access once its instances are gone: a run still reading
    // or deleting rows must have ended by then.
    mIdle.wait(lock, [this] { return !mRunning; });
}

void MailboxExpiry::arm()
{
    std::lock_guard lock(mMutex);
    if (mStopped) {
        return;
    }
    if (!mTimer) {
        mTimer = mPool.makeTimer();
    }
    mTimer->expires_at(mDue->at.load());
    mTimer->async_wait([self = shared_from_this()](const boost::system::error_code& error) {
        if (error) {
            return; // cancelled
        }
        {
            std::lock_guard lock(self->mMutex);
            if (self->mStopped) {
                return;
            }
            self->mRunning = true;
        }
        (void)self->runOnce(self->mNow());
        {
            std::lock_guard lock(self->mMutex);
            // Set before the run counts as ended: an instance made again after stop goes on
            // from here.
            self->mDue->at = std::chrono::steady_clock::now() + self->mPeriod;
            self->mRunning = false;
        }
        self->mIdle.notify_all();
        self->arm();
    });
}

std::size_t MailboxExpiry::runOnce(std::int64_t nowSeconds)
{
    const std::int64_t cutOff = nowSeconds - static_cast<std::int64_t>(mRetentionDays) * 86400;
    std::vector<MailRecord> expired;
    if (cutOff < 0 || mDao.listExpiredMail(mTenant, static_cast<std::uint64_t>(cutOff), expired) != DaoResult::Ok) {
        return 0;
    }
    for (const auto& mail : expired) {
        // The names come from the database: only names of one folder level reach a path,
        // so no row removes a file outside its mailbox. Such a row still goes.
        if (MailboxStore::isPathComponent(mail.receiver) && MailboxStore::isPathComponent(mail.uniqueId)) {
            (void)removeFileIfExists(mStore.mailFile(mTenant, mail.receiver, mail.uniqueId));
        }
        (void)mDao.deleteMail(mail.uniqueId);
    }
    return expired.size();
}

} // namespace Vantrel::voicemail
