#include "common/redis/Connection.hpp"

#include "common/redis/Exceptions.hpp"

#include <hiredis/hiredis.h>

#include <sys/time.h>

#include <vector>

namespace rediscpp {
namespace {

timeval toTimeval(std::chrono::milliseconds ms)
{
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
    return tv;
}

} // namespace

Connection::Connection(const Endpoint& endpoint) { setUp(endpoint); }

Connection::Connection(const std::string& host, int port, const std::string& password)
{
    Endpoint endpoint;
    endpoint.host = host;
    endpoint.port = port;
    endpoint.password = password;
    setUp(endpoint);
}

void Connection::setUp(const Endpoint& endpoint)
{
    mContext = redisConnectWithTimeout(endpoint.host.c_str(), endpoint.port, toTimeval(endpoint.connectTimeout));
    if (mContext == nullptr)
        throw BrokenConnection();
    if (mContext->err != 0) {
        redisFree(mContext);
        mContext = nullptr;
        throw BrokenConnection();
    }
    if (endpoint.commandTimeout.count() > 0 && redisSetTimeout(mContext, toTimeval(endpoint.commandTimeout)) != REDIS_OK) {
        redisFree(mContext);
        mContext = nullptr;
        throw BrokenConnection();
    }
    try {
        if (!endpoint.password.empty() && !execute(Command("AUTH").arg(endpoint.password)).isOk())
            throw BrokenConnection();
        if (endpoint.database != 0 && !execute(Command("SELECT").arg(static_cast<std::int32_t>(endpoint.database))).isOk())
            throw BrokenConnection();
    } catch (const std::exception&) {
        redisFree(mContext);
        mContext = nullptr;
        throw BrokenConnection();
    }
}

Connection::~Connection()
{
    if (mContext != nullptr)
        redisFree(mContext);
}

bool Connection::isHealthy() const { return mContext != nullptr && mContext->err == 0; }

Reply Connection::execute(const Command& command)
{
    if (!isHealthy())
        throw Failure();
    const auto& args = command.args();
    std::vector<const char*> argv;
    argv.reserve(args.size());
    for (const auto& a : args)
        argv.push_back(a.data());
    if (redisAppendCommandArgv(mContext, static_cast<int>(argv.size()), argv.data(), command.lengths().data()) != REDIS_OK)
        throw Failure();
    void* raw = nullptr;
    if (redisGetReply(mContext, &raw) != REDIS_OK || raw == nullptr) {
        // A reply that fails half way leaves the stream out of step: never reuse.
        if (mContext->err == 0)
            mContext->err = REDIS_ERR_OTHER;
        throw Failure();
    }
    return Reply(static_cast<redisReply*>(raw));
}

} // namespace rediscpp
