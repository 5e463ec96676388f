#include "restgateway/RestServer.hpp"

#include "common/log/Logger.hpp"

#include <boost/algorithm/string/case_conv.hpp>

namespace Vantrel {

RestServer::RestServer() : mServer(std::make_unique<netlib::NetLibAsyncServer>()) {}

RestServer::~RestServer()
{
    stop();
    mRoutes.clear();
}

RestServer& RestServer::instance()
{
    static RestServer server;
    return server;
}

void RestServer::addRoute(const std::string& path, const std::string& method, netlib::Handler handler)
{
    auto& resource = mRoutes[path];
    if (!resource)
        resource = std::make_shared<netlib::Resource>();
    resource->setPath(path);
    resource->setMethodHandler(method, std::move(handler));
    mRouteKeys.emplace(boost::to_upper_copy(method), path);
    mServer->publish(resource);
}

std::vector<std::pair<std::string, std::string>> RestServer::routes() const
{
    return {mRouteKeys.begin(), mRouteKeys.end()};
}

netlib::ServerResult RestServer::start()
{
    auto ssl = std::make_shared<netlib::SSLSettings>();
    ssl->setPrivateKey("file://./web/nginx/conf/ssl/vantrel.key");
    ssl->setCertificate("file://./web/nginx/conf/ssl/vantrel.crt");
    ssl->setPort(static_cast<std::uint16_t>(mHttpsPort));
    auto settings = std::make_shared<netlib::Settings>();
    settings->setPort(static_cast<std::uint16_t>(mHttpPort));
    settings->setWorkerLimit(5);
    settings->setConnectionTimeout(5);
    settings->setSSLSettings(ssl);
    return start(settings);
}

netlib::ServerResult RestServer::start(const std::shared_ptr<const netlib::Settings>& settings)
{
    const auto result = mServer->run(settings);
    if (result != netlib::ServerResult::Ok) {
        VT_LOG_ERROR << "REST server start: " << netlib::toString(result);
    }
    return result;
}

void RestServer::stop() { mServer->stop(); }

} // namespace Vantrel
