#pragma once

#include "common/util/MonotonicClock.hpp"
#include "restgateway/netlib/SSLSettings.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace netlib {

/// Settings of the HTTP layer. The defaults are the gateway's production
/// values except `port`, `workerLimit` and `sslSettings`, which start-up sets.
/// Thread: built at start-up, read-only afterwards.
class Settings {
public:
    Settings() = default;
    virtual ~Settings() = default;

    void setPort(std::uint16_t port) { mPort = port; }
    [[nodiscard]] std::uint16_t getPort() const { return mPort; }
    void setBindAddress(const std::string& address) { mBindAddress = address; }
    [[nodiscard]] const std::string& getBindAddress() const { return mBindAddress; }
    void setWorkerLimit(std::uint32_t workers) { mWorkerLimit = workers; }
    [[nodiscard]] std::uint32_t getWorkerLimit() const { return mWorkerLimit; }
    void setSSLSettings(std::shared_ptr<const SSLSettings> ssl) { mSslSettings = std::move(ssl); }
    [[nodiscard]] const std::shared_ptr<const SSLSettings>& getSSLSettings() const { return mSslSettings; }

    /// Session time-out in seconds; an unanswered session gets 504 after nine
    /// to ten ticks of max(1, timeout / 10) seconds, counted again while its
    /// handler is still running.
    void setConnectionTimeout(std::uint32_t seconds) { mConnectionTimeout = seconds; }
    [[nodiscard]] std::uint32_t getConnectionTimeout() const { return mConnectionTimeout; }
    /// Overrides the session wheel's tick (tests use milliseconds).
    void setSessionTick(std::chrono::milliseconds tick) { mSessionTick = tick; }
    [[nodiscard]] std::chrono::milliseconds sessionTick() const;

    /// The clock the session, connection and rate wheels advance by: the process's
    /// monotonic clock unless a test sets its own (which must outlive the server).
    void setClock(const Vantrel::MonotonicClock& clock) { mClock = &clock; }
    [[nodiscard]] const Vantrel::MonotonicClock& clock() const { return *mClock; }

    /// Requests one client address may make per window; "X-RateLimit-Limit".
    void setRateLimit(std::uint32_t limit) { mRateLimit = limit; }
    [[nodiscard]] std::uint32_t getRateLimit() const { return mRateLimit; }
    /// Length of one rate window; the rate wheel ticks a tenth of it.
    void setRateWindow(std::chrono::milliseconds window) { mRateWindow = window; }
    [[nodiscard]] std::chrono::milliseconds getRateWindow() const { return mRateWindow; }

    /// Largest request body accepted; a larger one gets 413.
    void setBodyLimit(std::size_t bytes) { mBodyLimit = bytes; }
    [[nodiscard]] std::size_t getBodyLimit() const { return mBodyLimit; }
    /// Largest request line and header block accepted; a larger one gets 431.
    void setHeaderLimit(std::uint32_t bytes) { mHeaderLimit = bytes; }
    [[nodiscard]] std::uint32_t getHeaderLimit() const { return mHeaderLimit; }

    /// Addresses exempt from the rate limit besides 127.0.0.1 and ::1. When
    /// not set, the server takes the addresses of the host's interfaces.
    void setExemptAddresses(std::set<std::string> addresses) { mExempt = std::move(addresses); mExemptSet = true; }
    [[nodiscard]] bool hasExemptAddresses() const { return mExemptSet; }
    [[nodiscard]] const std::set<std::string>& getExemptAddresses() const { return mExempt; }

private:
    std::uint16_t mPort = 80;
    std::string mBindAddress = "0.0.0.0";
    std::uint32_t mWorkerLimit = 0;
    std::shared_ptr<const SSLSettings> mSslSettings;
    std::uint32_t mConnectionTimeout = 5;
    std::chrono::milliseconds mSessionTick{0};
    const Vantrel::MonotonicClock* mClock = &Vantrel::MonotonicClock::steady();
    std::uint32_t mRateLimit = 600;
    std::chrono::milliseconds mRateWindow{60000};
    std::size_t mBodyLimit = 1024 * 1024;
    std::uint32_t mHeaderLimit = 16 * 1024;
    std::set<std::string> mExempt;
    bool mExemptSet = false;
};

} // namespace netlib
