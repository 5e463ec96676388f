#include "pbx/runner/StackStatistics.hpp"

#include "sip/transaction/SipStack.hpp"

namespace VantPBX {

std::optional<std::chrono::seconds> statisticsInterval(std::uint32_t setting)
{
    const auto seconds = static_cast<std::int32_t>(setting);
    if (seconds < 1)
        return std::nullopt;
    return std::chrono::seconds(seconds);
}

StackStatistics::StackStatistics(sip::SipStack& stack, Report report)
    : mStack(stack), mReport(std::move(report)), mTimer(stack.io())
{
}

void StackStatistics::setInterval(std::uint32_t setting)
{
    mStack.post([this, setting] {
        mInterval = statisticsInterval(setting);
        mTimer.cancel();
        arm();
    });
}

void StackStatistics::arm()
{
    if (!mInterval)
        return;
    mTimer.expires_after(*mInterval);
    mTimer.async_wait([this](const boost::system::error_code& ec) {
        if (ec)
            return;   // cancelled: re-armed by whoever cancelled
        mReport(line());
        arm();
    });
}

std::string StackStatistics::line() const
{
    const auto& counters = mStack.transports().counters();
    return "Stack statistics: transactions " + std::to_string(mStack.transactions().size()) + ", connections " +
           std::to_string(mStack.transports().connectionCount()) + ", received " +
           std::to_string(counters.received.load()) + ", malformed " + std::to_string(counters.malformed.load()) +
           ", sent " + std::to_string(counters.sent.load());
}

} // namespace VantPBX
