#pragma once

#include "restgateway/netlib/NetLibAsyncServer.hpp"
#include "restgateway/netlib/Resource.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Vantrel {

/// The gateway's REST API server: the path-to-resource table and the HTTP
/// layer that serves it. Routes are added during start-up only, before start().
/// Thread: addRoute and start on the start-up thread, stop on the shut-down thread.
class RestServer {
public:
    RestServer();
    ~RestServer();

    RestServer(const RestServer&) = delete;
    RestServer& operator=(const RestServer&) = delete;

    /// The process-wide server, created on first use.
    static RestServer& instance();

    /// Adds `handler` for `method` (upper-cased) on exactly `path`. A second
    /// handler for the same path and method is ignored; the first one answers.
    void addRoute(const std::string& path, const std::string& method, netlib::Handler handler);

    void setHttpPort(std::int32_t port) { mHttpPort = port; }
    void setHttpsPort(std::int32_t port) { mHttpsPort = port; }
    [[nodiscard]] std::int32_t httpPort() const { return mHttpPort; }
    [[nodiscard]] std::int32_t httpsPort() const { return mHttpsPort; }

    /// Starts both listeners on every IPv4 interface with the web server's key
    /// and certificate ("./web/nginx/conf/ssl/vantrel.key", "vantrel.crt").
    [[nodiscard]] netlib::ServerResult start();
    /// Starts with the given settings (tests, other deployments).
    [[nodiscard]] netlib::ServerResult start(const std::shared_ptr<const netlib::Settings>& settings);
    void stop();

    [[nodiscard]] netlib::NetLibAsyncServer& server() { return *mServer; }
    [[nodiscard]] std::size_t routeCount() const { return mRoutes.size(); }
    /// Every (method, path) pair added, sorted; the route document must list exactly these.
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> routes() const;

private:
    std::unique_ptr<netlib::NetLibAsyncServer> mServer;
    std::map<std::string, std::shared_ptr<netlib::Resource>> mRoutes;
    std::set<std::pair<std::string, std::string>> mRouteKeys;
    std::int32_t mHttpsPort = 0;
    std::int32_t mHttpPort = 0;
};

} // namespace Vantrel
