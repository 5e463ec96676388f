#include "restgateway/PeriodicTicker.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>

namespace Vantrel {

PeriodicTicker::PeriodicTicker(boost::asio::io_context& io, std::chrono::milliseconds interval,
                               std::function<void()> onTick)
    : mTimer(io), mInterval(interval), mOnTick(std::move(onTick))
{
}

std::chrono::milliseconds PeriodicTicker::checkInterval(std::chrono::milliseconds period)
{
    return std::clamp(period / 10, std::chrono::milliseconds(5), std::chrono::milliseconds(100));
}

void PeriodicTicker::start()
{
    boost::asio::post(mTimer.get_executor(), [self = shared_from_this()] { self->arm(); });
}

void PeriodicTicker::stop()
{
    boost::asio::post(mTimer.get_executor(), [self = shared_from_this()] {
        self->mStopped = true;
        self->mTimer.cancel();
    });
}

void PeriodicTicker::arm()
{
    mTimer.expires_after(mInterval);
    mTimer.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
        auto self = weak.lock();
        if (!self || ec || self->mStopped)
            return;
        self->mOnTick();
        self->arm();
    });
}

} // namespace Vantrel
