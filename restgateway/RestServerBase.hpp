#pragma once

namespace Vantrel {

class RestServer;

/// Base of the REST classes. Each class adds its routes in registerRoutes()
/// with RestServer::addRoute, binding its own member functions; the object must
/// outlive the server's use of its handlers. A class with threads of its own
/// ends their work in stop(), which the gateway calls after the server stopped
/// and before the services those threads use (data access, RPC clients) close.
class RestServerBase {
public:
    virtual ~RestServerBase() = default;
    virtual void registerRoutes(RestServer& server) = 0;
    /// Returns once none of the class's own threads runs a job any more.
    virtual void stop() {}
};

} // namespace Vantrel
