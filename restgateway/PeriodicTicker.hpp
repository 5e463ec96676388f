#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace Vantrel {

/// Calls a function every interval on an io_context, re-arming from the moment
/// the call ran. It wakes the owners of the timing wheels, which then advance their
/// wheels by a MonotonicClock (TimingWheel::advance): a late or early wake-up
/// changes nothing, and a test moves time on a settable clock instead of waiting.
/// Thread: start and stop on any thread; the function runs on the io_context's thread.
class PeriodicTicker : public std::enable_shared_from_this<PeriodicTicker> {
public:
    PeriodicTicker(boost::asio::io_context& io, std::chrono::milliseconds interval,
                   std::function<void()> onTick);

    /// How often an owner of a wheel ticking every `period` looks at its clock: a tenth
    /// of the period, within 5 to 100 ms.
    [[nodiscard]] static std::chrono::milliseconds checkInterval(std::chrono::milliseconds period);

    void start();
    void stop();

private:
    void arm();

    boost::asio::steady_timer mTimer;
    std::chrono::milliseconds mInterval;
    std::function<void()> mOnTick;
    bool mStopped = false; // touched on the io_context's thread only
};

} // namespace Vantrel
