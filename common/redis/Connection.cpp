#include "common/redis/Connection.hpp"

#include "common/redis/Exceptions.hpp"
#include "common/redis/ReplyParser.hpp"

#include <hiredis/hiredis.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>

namespace rediscpp {
namespace {

timeval toTimeval(std::chrono::milliseconds ms)
{
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
    return tv;
}

/// Receive room per read: a typical reply arrives in one read.
constexpr std::size_t kReadRoom = 16 * 1024;
/// Largest receive buffer a connection keeps between commands.
constexpr std::size_t kKeptRoom = 256 * 1024;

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
    // The limits apply to the socket itself (SO_SNDTIMEO/SO_RCVTIMEO), so they
    // hold for our own sends and receives as well.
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

bool Connection::idleLinkIntact() const
{
    if (!isHealthy() || !mPending.empty())
        return false;
    // An idle connection has nothing to read: readable data, end of file or an error
    // all mean that the next command would not get its own reply.
    pollfd pfd{mContext->fd, POLLIN, 0};
    int n = 0;
    do
        n = ::poll(&pfd, 1, 0);
    while (n < 0 && errno == EINTR);
    return n == 0;
}

void Connection::fail()
{
    // A command that fails half way leaves the stream out of step: never reuse.
    if (mContext != nullptr && mContext->err == 0)
        mContext->err = REDIS_ERR_IO;
    throw Failure();
}

void Connection::sendAll(const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(mContext->fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0)
            sent += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            fail(); // closed, or the send time limit passed (EAGAIN)
    }
}

std::shared_ptr<ReplyTree> Connection::takeTree()
{
    // Only this connection can hand out references to its tree, and it is used
    // by one thread at a time: a count of one cannot rise behind our back.
    // A tree grown by one large reply is let go rather than kept for the
    // connection's lifetime.
    if (!mTree || mTree.use_count() != 1 || mTree->capacity > kKeptRoom)
        mTree = std::make_shared<ReplyTree>();
    mTree->size = 0;
    mTree->nodes.clear();
    return mTree;
}

Reply Connection::execute(const Command& command)
{
    if (!isHealthy())
        throw Failure();
    mOut.clear();
    command.encodeTo(mOut);
    sendAll(mOut);
    return readReply();
}

std::vector<Reply> Connection::executeAll(const std::vector<Command>& commands)
{
    if (!isHealthy())
        throw Failure();
    mOut.clear();
    for (const auto& command : commands)
        command.encodeTo(mOut);
    sendAll(mOut);
    std::vector<Reply> replies;
    replies.reserve(commands.size());
    for (std::size_t i = 0; i < commands.size(); ++i)
        replies.push_back(readReply());
    return replies;
}

Reply Connection::readReply()
{
    const auto tree = takeTree();
    if (!mPending.empty()) {
        tree->reserveRoom(mPending.size());
        std::memcpy(tree->data.get(), mPending.data(), mPending.size());
        tree->size = mPending.size();
        mPending.clear();
    }
    for (;;) {
        if (tree->size > 0) {
            std::size_t consumed = 0;
            const ParseResult parsed = parseReply(*tree, consumed);
            if (parsed == ParseResult::Malformed)
                fail();
            if (parsed == ParseResult::Complete) {
                if (consumed < tree->size)
                    mPending.assign(tree->data.get() + consumed, tree->size - consumed);
                return Reply(tree);
            }
        }
        tree->reserveRoom(kReadRoom);
        const ssize_t n = ::recv(mContext->fd, tree->data.get() + tree->size, tree->capacity - tree->size, 0);
        if (n > 0)
            tree->size += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            fail(); // closed by the server, or the receive time limit passed (EAGAIN)
    }
}

} // namespace rediscpp
