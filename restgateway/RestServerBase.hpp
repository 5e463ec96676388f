#pragma once

namespace Vantrel {

class RestServer;

/// Base of the REST classes. Each class adds its routes in registerRoutes()
/// with RestServer::addRoute, binding its own member functions; the object must
/// outlive the server's use of its handlers.
class RestServerBase {
public:
    virtual ~RestServerBase() = default;
    virtual void registerRoutes(RestServer& server) = 0;
};

} // namespace Vantrel
