#include "common/util/CommandThread.hpp"

#include "common/log/Logger.hpp"

#include <memory>

#include <sys/resource.h>
#include <unistd.h>

namespace Vantrel {
namespace {
constexpr int kBackgroundNice = 19;
} // namespace

CommandThread::CommandThread(std::string name, std::size_t capacity, std::chrono::milliseconds turnWait,
                             std::function<void()> afterTurn)
    : mName(std::move(name)), mTurnWait(turnWait), mAfterTurn(std::move(afterTurn)), mQueue(capacity)
{
}

CommandThread::~CommandThread() { stop(); }

void CommandThread::start()
{
    if (!mThread.joinable()) {
        mStopping = false;
        mQueue.reopen();
        mThread = std::thread([this] { run(); });
    }
}

void CommandThread::stop()
{
    if (!mThread.joinable()) {
        return;
    }
    mStopping = true;
    // The thread may be waiting out its turn for a command: without the wake-up each stop
    // took up to a whole turn.
    mQueue.interruptWaits();
    mThread.join();
    for (Command* left : mQueue.closeAndTakeAll()) {
        std::unique_ptr<Command> owned(left);
        (*owned)();
    }
}

bool CommandThread::post(Command command)
{
    return queue(std::move(command), true);
}

bool CommandThread::postQuietly(Command command)
{
    return queue(std::move(command), false);
}

bool CommandThread::queue(Command command, bool wake)
{
    auto owned = std::make_unique<Command>(std::move(command));
    if (mQueue.add(owned.get(), wake)) {
        owned.release();
        return true;
    }
    const auto total = ++mRefused;
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
    auto last = mLastRefusalLog.load();
    if (now - last >= 10 && mLastRefusalLog.compare_exchange_strong(last, now)) {
        VT_LOG_WARN << mName << ": queue full, command dropped (" << total << " so far)";
    }
    return false;
}

void CommandThread::run()
{
    // Linux keeps a nice value per thread: only this one is lowered.
    if (mBackground && ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kBackgroundNice) != 0) {
        VT_LOG_WARN << mName << ": cannot lower the thread's priority";
    }
    while (!mStopping) {
        if (Command* next = mQueue.getNext(mTurnWait)) {
            std::unique_ptr<Command> owned(next);
            (*owned)();
        }
        if (mAfterTurn) {
            mAfterTurn();
        }
    }
}

} // namespace Vantrel
