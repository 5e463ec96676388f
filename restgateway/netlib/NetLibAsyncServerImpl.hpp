#pragma once

#include "restgateway/PeriodicTicker.hpp"
#include "restgateway/TimingWheel.hpp"
#include "restgateway/netlib/Connection.hpp"
#include "restgateway/netlib/HttpConnection.hpp"
#include "restgateway/netlib/NetLibAsyncServer.hpp"
#include "restgateway/netlib/PlainConnection.hpp"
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

/// The works of NetLibAsyncServer. It owns, in stop order: the timer thread
/// (session, connection and rate wheels), the listeners and the I/O threads,
/// which are also the worker pool (workerLimit threads per listener).
/// Each I/O thread may take new connections off a listener itself and serve
/// the request at once, so that a request that is answered at once never
/// changes threads and a busy server takes connections without waiting for
/// the event loop.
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
    static std::shared_ptr<Request> buildRequest(RequestHead head, std::string body);
    /// Every IPv4 and IPv6 address of the host's interfaces.
    static std::set<std::string> collectLocalAddresses();

private:
    /// One listening socket and the accept loops that take its connections.
    struct Listener {
        std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor;
        int fd = -1;
        bool tls = false;
        boost::asio::ip::tcp protocol = boost::asio::ip::tcp::v4();
        /// Guards the acceptor's waits against their cancelling at stop, and
        /// the two counts below.
        std::mutex waitMutex;
        std::uint32_t waiting = 0; ///< accept loops waiting for a connection
        std::uint32_t resting = 0; ///< accept loops neither waiting nor running
    };

    bool openAcceptor(Listener& listener, std::uint16_t port, std::uint16_t& bound);
    bool setUpTls(const SSLSettings& ssl);
    /// Has an accept loop wait for the listener to have a connection, or rest
    /// when enough loops wait.
    void awaitClient(Listener& listener);
    /// Sets a resting accept loop going again, if there is one.
    void wakeRestingLoop(Listener& listener);
    /// One round of an accept loop: takes connections and serves each at once.
    void acceptClients(Listener& listener);
    void serve(Listener& listener, int fd, const boost::asio::ip::tcp::endpoint& peer);
    /// False once the server stops: the caller closes the connection.
    bool track(const std::shared_ptr<Connection>& connection);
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
    std::unique_ptr<Listener> mHttpListener;
    std::unique_ptr<Listener> mHttpsListener;
    std::unique_ptr<boost::asio::ssl::context> mTls;
    std::uint16_t mHttpPort = 0;
    std::uint16_t mHttpsPort = 0;

    std::unique_ptr<boost::asio::io_context> mTimerIo;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> mTimerWork;
    std::thread mTimerThread;
    std::unique_ptr<Vantrel::TimingWheel<Session>> mSessionWheel;
    std::shared_ptr<ConnectionWheel> mConnectionWheel; // connections hold it
    std::unique_ptr<RateLimiter> mRateLimiter;
    std::shared_ptr<Vantrel::PeriodicTicker> mSessionTicker;
    std::shared_ptr<Vantrel::PeriodicTicker> mRateTicker;
    std::atomic<bool> mRunning{false};
};

} // namespace netlib::detail
