#pragma once

#include "restgateway/netlib/Resource.hpp"
#include "restgateway/netlib/Settings.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace netlib {

namespace detail {
class NetLibAsyncServerImpl;
}

/// Result of starting the HTTP layer; the values are part of the contract.
enum class [[nodiscard]] ServerResult : int { Ok = 0, ListenFailed = 1, TlsFailed = 2, AlreadyRunning = 3 };
[[nodiscard]] const char* toString(ServerResult result);

/// The gateway's HTTP and HTTPS server: listeners, TLS, worker threads that run
/// the route handlers, the session time-out and the per-address rate limit.
/// Every reply closes its connection. Routes are published before run().
/// Thread: publish and run on the start-up thread, stop on the shut-down thread.
class NetLibAsyncServer {
public:
    NetLibAsyncServer();
    ~NetLibAsyncServer();

    NetLibAsyncServer(const NetLibAsyncServer&) = delete;
    NetLibAsyncServer& operator=(const NetLibAsyncServer&) = delete;

    /// Binds the listeners and starts the threads; returns without waiting.
    /// When the plain listener runs but TLS cannot be set up, TlsFailed is
    /// returned and the plain listener keeps serving.
    ServerResult run(const std::shared_ptr<const Settings>& settings);
    /// Answers unanswered sessions 504, stops the listeners and joins the threads.
    void stop();
    /// Enters the resource under its path; a later one for the same path replaces it.
    void publish(std::shared_ptr<Resource> resource);

    /// Ports actually bound (useful with port 0); 0 when that listener is not running.
    [[nodiscard]] std::uint16_t httpPort() const;
    [[nodiscard]] std::uint16_t httpsPort() const;

private:
    std::unique_ptr<detail::NetLibAsyncServerImpl> mImpl;
};

} // namespace netlib
