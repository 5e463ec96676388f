#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace Vantrel {

/// Calls a function every interval on an io_context, re-arming from the moment
/// the call ran. It drives the timing wheels; tests drive the wheels directly.
/// Thread: start and stop on any thread; the function runs on the io_context's thread.
class PeriodicTicker : public std::enable_shared_from_this<PeriodicTicker> {
public:
    PeriodicTicker(boost::asio::io_context& io, std::chrono::milliseconds interval,
                   std::function<void()> onTick);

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
