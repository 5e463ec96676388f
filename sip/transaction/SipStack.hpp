#pragma once
#include "sip/transaction/TimerQueue.hpp"
#include "sip/transaction/TransactionLayer.hpp"
#include "sip/transport/TransportManager.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace sip {

/// The stack object: one event loop (the stack thread) running the transports, the
/// transaction layer and its timers. The user's callbacks run on the stack thread;
/// other threads reach the stack through post().
/// Thread: construct, run() and stop() from the owner's thread; everything else on the
/// stack thread (or before run()).
class SipStack {
public:
    explicit SipStack(TransactionUser& user, const Clock& clock = SteadyClock::instance());
    ~SipStack();
    SipStack(const SipStack&) = delete;
    SipStack& operator=(const SipStack&) = delete;

    /// Starts the stack thread. stop() ends it and joins; both may be called once each.
    void run();
    void stop();

    /// Runs f on the stack thread, then re-arms the timer for the next deadline.
    template <class F>
    void post(F&& f)
    {
        boost::asio::post(mIo, [this, f = std::forward<F>(f)]() mutable {
            f();
            rearm();
        });
    }

    [[nodiscard]] boost::asio::io_context& io() noexcept { return mIo; }
    [[nodiscard]] TransportManager& transports() noexcept { return *mTransports; }
    [[nodiscard]] TransactionLayer& transactions() noexcept { return *mTransactions; }
    [[nodiscard]] TimerQueue& timers() noexcept { return mTimers; }
    /// Arms the loop's timer for the earliest transaction timer; called after every event.
    void rearm();

    /// The wake-up's resolution for lenient timers (see TimerQueue): such a deadline fires
    /// at most one slot late. Strict ones fire on time.
    static constexpr std::chrono::steady_clock::duration kWakeUpSlot = std::chrono::milliseconds(10);
    /// How often the loop's timer has fired; readable from any thread.
    [[nodiscard]] std::uint64_t wakeUps() const noexcept { return mWakeUps.load(std::memory_order_relaxed); }

private:
    // Made for one thread: what the stack posts to itself queues without waking the
    // reactor (an epoll_ctl and an empty epoll_wait per handler otherwise), and a handler
    // taken while others wait wakes no second thread, for there is none.
    boost::asio::io_context mIo;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> mGuard;
    boost::asio::steady_timer mWakeUp;
    std::chrono::steady_clock::time_point mWakeUpAt{};   // when mWakeUp fires, while armed
    bool mWakeUpArmed = false;
    std::atomic<std::uint64_t> mWakeUps{0};
    TimerQueue mTimers;
    std::unique_ptr<TransportManager> mTransports;
    std::unique_ptr<TransactionLayer> mTransactions;
    std::thread mThread;
};

} // namespace sip
