#include "restgateway/netlib/NetLibAsyncServer.hpp"

#include "restgateway/netlib/NetLibAsyncServerImpl.hpp"

namespace netlib {

const char* toString(ServerResult result)
{
    switch (result) {
    case ServerResult::Ok: return "Ok";
    case ServerResult::ListenFailed: return "ListenFailed";
    case ServerResult::TlsFailed: return "TlsFailed";
    case ServerResult::AlreadyRunning: return "AlreadyRunning";
    }
    return "Unknown";
}

NetLibAsyncServer::NetLibAsyncServer() : mImpl(std::make_unique<detail::NetLibAsyncServerImpl>()) {}

NetLibAsyncServer::~NetLibAsyncServer() { mImpl->stop(); }

ServerResult NetLibAsyncServer::run(const std::shared_ptr<const Settings>& settings)
{
    return mImpl->start(settings);
}

void NetLibAsyncServer::stop() { mImpl->stop(); }

void NetLibAsyncServer::publish(std::shared_ptr<Resource> resource) { mImpl->publish(std::move(resource)); }

std::uint16_t NetLibAsyncServer::httpPort() const { return mImpl->httpPort(); }

std::uint16_t NetLibAsyncServer::httpsPort() const { return mImpl->httpsPort(); }

} // namespace netlib
