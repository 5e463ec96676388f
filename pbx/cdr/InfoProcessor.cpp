#include "pbx/cdr/InfoProcessor.hpp"

#include "common/log/Logger.hpp"

#include <memory>

namespace VantPBX {

InfoProcessor::InfoProcessor(CDRManager& cdr, std::size_t capacity) : mCdr(cdr), mQueue(capacity) {}

InfoProcessor::~InfoProcessor() { stop(); }

void InfoProcessor::start()
{
    if (!mThread.joinable()) {
        mStopping = false;
        mQueue.reopen();
        mThread = std::thread([this] { run(); });
    }
}

void InfoProcessor::stop()
{
    if (!mThread.joinable()) {
        return;
    }
    mStopping = true;
    mThread.join();
    for (Command* left : mQueue.closeAndTakeAll()) {
        std::unique_ptr<Command> owned(left);
        (*owned)(mCdr);
    }
    mCdr.retryWrites();
}

bool InfoProcessor::post(Command command)
{
    auto owned = std::make_unique<Command>(std::move(command));
    if (mQueue.add(owned.get())) {
        owned.release();
        return true;
    }
    const auto total = ++mRefused;
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
    auto last = mLastRefusalLog.load();
    if (now - last >= 10 && mLastRefusalLog.compare_exchange_strong(last, now)) {
        VT_LOG_WARN << "InfoProcessor: queue full, call event dropped (" << total << " so far)";
    }
    return false;
}

void InfoProcessor::run()
{
    auto lastRetry = std::chrono::steady_clock::now();
    while (!mStopping) {
        if (Command* next = mQueue.getNext(kTurnWait)) {
            std::unique_ptr<Command> owned(next);
            (*owned)(mCdr);
        }
        const auto now = std::chrono::steady_clock::now();
        if (mCdr.pendingWrites() != 0 && now - lastRetry >= kRetryEvery) {
            lastRetry = now;
            mCdr.retryWrites();
        }
    }
}

} // namespace VantPBX
