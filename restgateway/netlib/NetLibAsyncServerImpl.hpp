#pragma once

#include "restgateway/PeriodicTicker.hpp"
#include "restgateway/TimingWheel.hpp"
#include "restgateway/netlib/Connection.hpp"
#include "restgateway/netlib/HttpConnection.hpp"
#include "restgateway/netlib/NetLibAsyncServer.hpp"
#include "restgateway/netlib/RateLimiter.hpp"
#include "restgateway/netlib/Session.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace netlib::detail {

/// The works of NetLibAsyncServer. It owns, in stop order: the acceptors, the
/// timer thread (session and rate wheels) and the I/O threads, which are also
/// the worker pool (workerLimit threads per listener).
/// Thread: start/stop/publish on the owner's thread; onRequestHead, dispatch and
/// the handlers on I/O threads; onTimeout on the timer thread.
class NetLibAsyncServerImpl : public ConnectionListener {
public:
    NetLibAsyncServerImpl() = default;
    ~NetLibAsyncServerImpl() override;

    ServerResult start(const std::shared_ptr<const Settings>& settings);
    void stop();
    void publish(std::shared_ptr<Resource> resource);
    [[nodiscard]] std::uint16_t httpPort() const { return mHttpPort; }
    [[nodiscard]] std::uint16_t httpsPort() const { return mHttpsPort; }

    void onRequestHead(const std::shared_ptr<Connection>& connection, RequestHead head) override;

    /// Splits a GET target into path and query parameters; other methods keep
    /// the whole target as the path.
    static std::shared_ptr<Request> buildRequest(const RequestHead& head, std::string body);
    /// Every IPv4 and IPv6 address of the host's interfaces.
    static std::set<std::string> collectLocalAddresses();

private:
    bool openAcceptor(boost::asio::ip::tcp::acceptor& acceptor, std::uint16_t port, std::uint16_t& bound);
    bool setUpTls(const SSLSettings& ssl);
    void accept(boost::asio::ip::tcp::acceptor& acceptor, bool tls);
    void track(const std::shared_ptr<Connection>& connection);
    void dispatch(const std::shared_ptr<Session>& session);
    void onTimeout(const std::shared_ptr<Session>& session);

    std::shared_ptr<const Settings> mSettings;
    std::map<std::string, std::shared_ptr<Resource>> mRoutes; // read-only while running
    ConnectionLimits mLimits;

    std::shared_ptr<boost::asio::io_context> mIo; // connections share it
    std::vector<std::weak_ptr<Connection>> mConnections; // touched on I/O threads under mConnectionsMutex
    std::mutex mConnectionsMutex;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> mIoWork;
    std::vector<std::thread> mIoThreads;
    std::unique_ptr<boost::asio::ip::tcp::acceptor> mHttpAcceptor;
    std::unique_ptr<boost::asio::ip::tcp::acceptor> mHttpsAcceptor;
    std::unique_ptr<boost::asio::ssl::context> mTls;
    std::uint16_t mHttpPort = 0;
    std::uint16_t mHttpsPort = 0;

    std::unique_ptr<boost::asio::io_context> mTimerIo;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> mTimerWork;
    std::thread mTimerThread;
    std::unique_ptr<Vantrel::TimingWheel<Session>> mSessionWheel;
    std::unique_ptr<RateLimiter> mRateLimiter;
    std::shared_ptr<Vantrel::PeriodicTicker> mSessionTicker;
    std::shared_ptr<Vantrel::PeriodicTicker> mRateTicker;
    std::atomic<bool> mRunning{false};
};

} // namespace netlib::detail
