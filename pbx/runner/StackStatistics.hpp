#pragma once

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace sip {
class SipStack;
}

namespace VantPBX {

/// The interval of `statistics_log_interval`: none (off) below 1, the value taken as signed.
[[nodiscard]] std::optional<std::chrono::seconds> statisticsInterval(std::uint32_t setting);

/// The SIP stack's statistics, one line every interval: transactions, open stream
/// connections, messages received, malformed and sent since the start.
/// Thread: constructed and destroyed on the runner's thread while the stack exists (before
/// the stack runs, or after it stopped); the timer runs on the stack thread; `setInterval`
/// from any thread (posted there).
class StackStatistics {
public:
    using Report = std::function<void(const std::string& line)>;

    StackStatistics(sip::SipStack& stack, Report report);
    /// Re-arms with the setting's interval (a reload); off stops the lines.
    void setInterval(std::uint32_t setting);

private:
    void arm();
    [[nodiscard]] std::string line() const;

    sip::SipStack& mStack;
    Report mReport;
    boost::asio::steady_timer mTimer;          // stack thread
    std::optional<std::chrono::seconds> mInterval;   // stack thread
};

} // namespace VantPBX
