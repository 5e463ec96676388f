#pragma once
#include "sipua/events/ICallbackDispatcher.hpp"

#include "common/util/BoundedFifo.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace Vantrel {

/// The bounded queue of undelivered events and the one thread that delivers them, in
/// posting order, through `dispatch`. Posting never waits: with 500 events queued a new
/// one is destroyed undelivered, and each such loss is counted and logged, since the host
/// cannot learn of it otherwise. The thread waits at most 80 ms at a time, so a stop is
/// seen within that. Stopping (also at destruction) joins the thread and destroys the
/// events still queued without delivering them; a derived class stops in its own
/// destructor, before `dispatch` loses its object.
/// Thread: post from any thread; start and stop from the owner's threads (guarded by
/// mLifeLock); dispatch on the delivery thread, which this object owns and joins.
class CallbackDispatcher : public ICallbackDispatcher {
public:
    static constexpr std::size_t kQueueCapacity = 500;
    static constexpr std::chrono::milliseconds kWaitTurn{80};

    CallbackDispatcher();
    ~CallbackDispatcher() override;
    CallbackDispatcher(const CallbackDispatcher&) = delete;
    CallbackDispatcher& operator=(const CallbackDispatcher&) = delete;

    void start() override;
    void post(ICallbackParameters* event) override;
    /// Joins the delivery thread and destroys what is still queued; later posts are
    /// destroyed at once.
    void stop();

    [[nodiscard]] bool stopRequested() const noexcept { return mStopRequested; }
    /// True on the delivery thread, i.e. inside the host's handler: stopping from there
    /// would join the thread to itself, so an owner ending from there must hand it off.
    [[nodiscard]] bool onDeliveryThread() const noexcept { return mDeliveryThread == std::this_thread::get_id(); }
    [[nodiscard]] std::uint64_t dropped() const noexcept { return mDropped; }
    [[nodiscard]] std::size_t queued() const { return mQueue.size(); }

protected:
    /// Hands one event on; the callee owns it from then on.
    virtual void dispatch(ICallbackParameters* event) = 0;

private:
    void run();
    void drop(ICallbackParameters* event, const char* why);

    BoundedFifo<ICallbackParameters> mQueue{kQueueCapacity};
    std::mutex mLifeLock;
    std::thread mThread;                  // guarded by mLifeLock
    bool mStarted = false;                // guarded by mLifeLock; never cleared: one start only
    std::atomic<bool> mStopRequested{false};
    std::atomic<std::thread::id> mDeliveryThread{};
    std::atomic<std::uint64_t> mDropped{0};
    std::atomic<std::int64_t> mLastDropLog{0};
};

} // namespace Vantrel
