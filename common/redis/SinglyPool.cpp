#include "common/redis/SinglyPool.hpp"

#include <utility>

namespace rediscpp {
namespace {

Endpoint defaultEndpoint(std::string host, std::string password)
{
    Endpoint endpoint;
    endpoint.host = std::move(host);
    endpoint.password = std::move(password);
    return endpoint;
}

} // namespace

SinglyPool::SinglyPool(std::string host, std::string password)
    : mEndpoint(defaultEndpoint(std::move(host), std::move(password)))
{
}

SinglyPool::SinglyPool(Endpoint endpoint) : mEndpoint(std::move(endpoint)) {}

std::shared_ptr<Connection> SinglyPool::get()
{
    for (;;) {
        std::shared_ptr<Connection> connection;
        {
            std::lock_guard lock(mMutex);
            if (mIdle.empty())
                break;
            connection = std::move(mIdle.back());
            mIdle.pop_back();
        }
        // After a Redis restart or its idle time-out every idle connection is closed at
        // the server's end: handed out, each would fail its borrower's first command.
        if (connection->idleLinkIntact())
            return connection;
    }
    return std::make_shared<Connection>(mEndpoint);
}

void SinglyPool::putBack(std::shared_ptr<Connection> connection)
{
    if (!connection || !connection->isHealthy())
        return;
    std::lock_guard lock(mMutex);
    mIdle.push_back(std::move(connection));
}

std::size_t SinglyPool::idleCount() const
{
    std::lock_guard lock(mMutex);
    return mIdle.size();
}

} // namespace rediscpp
