#include "pbx/b2bua/AsynProcessor.hpp"

#include "common/log/Logger.hpp"

namespace VantPBX {

AsynProcessor::AsynProcessor(std::function<void()> cleanup, std::size_t capacity, unsigned cleanupTurns)
    : mQueue(capacity), mCleanup(std::move(cleanup)), mCleanupTurns(cleanupTurns == 0 ? 1 : cleanupTurns)
{
}

AsynProcessor::~AsynProcessor() { stop(); }

void AsynProcessor::start()
{
    if (!mThread.joinable()) {
        mStopping = false;
        mQueue.reopen();
        mThread = std::thread([this] { run(); });
    }
}

void AsynProcessor::stop()
{
    if (!mThread.joinable()) {
        return;
    }
    mStopping = true;
    mThread.join();
    for (Command* left : mQueue.closeAndTakeAll()) {
        std::unique_ptr<Command> owned(left);
        (*owned)();
    }
}

bool AsynProcessor::post(Command command)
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
        VT_LOG_WARN << "AsynProcessor: queue full, command dropped (" << total << " so far)";
    }
    return false;
}

void AsynProcessor::run()
{
    unsigned turns = 0;
    while (!mStopping) {
        if (Command* next = mQueue.getNext(kTurnWait)) {
            std::unique_ptr<Command> owned(next);
            (*owned)();
        }
        if (++turns >= mCleanupTurns) {
            turns = 0;
            if (mCleanup) {
                mCleanup();
            }
        }
    }
}

} // namespace VantPBX
