#include "sipua/events/CallbackDispatcher.hpp"

#include "common/log/Logger.hpp"

#include <exception>
#include <memory>

namespace Vantrel {

namespace {
constexpr std::chrono::seconds kDropLogInterval{10};
} // namespace

CallbackDispatcher::CallbackDispatcher() = default;

CallbackDispatcher::~CallbackDispatcher()
{
    stop();
}

void CallbackDispatcher::start()
{
    std::lock_guard lock(mLifeLock);
    if (mStarted || mStopRequested) {
        return;
    }
    mStarted = true;
    mThread = std::thread([this] { run(); });
}

void CallbackDispatcher::post(ICallbackParameters* event)
{
    if (event == nullptr) {
        return;
    }
    if (!mQueue.add(event)) {
        drop(event, mQueue.closed() ? "the dispatcher is stopped" : "500 events are waiting");
    }
}

void CallbackDispatcher::stop()
{
    std::lock_guard lock(mLifeLock);
    mStopRequested = true;
    if (mThread.joinable()) {
        mThread.join();
    }
    for (ICallbackParameters* event : mQueue.closeAndTakeAll()) {
        std::unique_ptr<ICallbackParameters> owned(event);
    }
}

void CallbackDispatcher::run()
{
    mDeliveryThread = std::this_thread::get_id();
    while (!mStopRequested) {
        ICallbackParameters* event = mQueue.getNext(kWaitTurn);
        if (event == nullptr) {
            continue;
        }
        try {
            dispatch(event);
        } catch (const std::exception& e) {
            VT_LOG_ERROR << "event delivery: the host's handler threw: " << e.what();
        } catch (...) {
            VT_LOG_ERROR << "event delivery: the host's handler threw";
        }
    }
}

void CallbackDispatcher::drop(ICallbackParameters* event, const char* why)
{
    const int type = event->getEventType();
    std::unique_ptr<ICallbackParameters> owned(event);
    const std::uint64_t count = ++mDropped;
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    auto last = mLastDropLog.load();
    const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(kDropLogInterval).count();
    if ((last == 0 || now - last >= interval) && mLastDropLog.compare_exchange_strong(last, now)) {
        VT_LOG_WARN << "event of type " << type << " not delivered (" << why << "); " << count << " lost so far";
    }
}

} // namespace Vantrel
