#pragma once

#include "common/redis/Command.hpp"
#include "common/redis/Reply.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

struct redisContext;

namespace rediscpp {

/// Where and how to reach one Redis server.
struct Endpoint {
    std::string host = "127.0.0.1";
    int port = 6379;
    /// Sent with AUTH before the first command when not empty; never logged.
    std::string password;
    /// Selected with SELECT after connecting when not 0.
    int database = 0;
    std::chrono::milliseconds connectTimeout{10000};
    /// Limit for sending a command and for its reply; a server that stops
    /// answering fails the command with rediscpp::Failure instead of blocking
    /// the caller forever. Zero means no limit.
    std::chrono::milliseconds commandTimeout{5000};
};

/// One blocking connection to a Redis server over TCP. hiredis makes the
/// connection (with its time limits); commands then go out as one send of a
/// reused buffer and their replies are read straight into a reused tree and
/// parsed in place, so a command in the steady state costs one send, usually
/// one receive, and no allocation. Healthy while the context carries no error;
/// a failed send or receive, or a reply that cannot be read, marks it broken
/// for good, and the pool then drops it.
/// Thread: used by one thread at a time (the one that took it from the pool).
class Connection {
public:
    /// Connects, authenticates when a password is given, selects the database
    /// when it is not 0. Throws rediscpp::BrokenConnection on any failure.
    explicit Connection(const Endpoint& endpoint);
    Connection(const std::string& host, int port, const std::string& password);
    ~Connection();

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    /// Sends the command and waits for its reply. A Redis error reply is a
    /// Reply of type Error, not an exception. Throws rediscpp::Failure when the
    /// command cannot be sent or no reply arrives within the time limit.
    [[nodiscard]] Reply execute(const Command& command);
    /// Sends every command in one write and reads their replies in order (a pipeline:
    /// one round trip instead of one per command). Errors as execute().
    [[nodiscard]] std::vector<Reply> executeAll(const std::vector<Command>& commands);

    [[nodiscard]] bool isHealthy() const;
    /// For a connection that sat idle: false when it is broken, or the server has ended the
    /// session meanwhile (a restart, its idle time-out) or sent bytes that no command
    /// asked for. Looks at the socket without waiting.
    [[nodiscard]] bool idleLinkIntact() const;

private:
    void setUp(const Endpoint& endpoint);
    [[noreturn]] void fail();
    void sendAll(const std::string& bytes);
    /// A tree to read the next reply into: the last one when no Reply holds it.
    std::shared_ptr<ReplyTree> takeTree();
    /// Reads the next reply from the server (after what is pending).
    Reply readReply();

    redisContext* mContext = nullptr;
    std::string mOut;
    std::shared_ptr<ReplyTree> mTree;
    /// Bytes received after the end of the last reply (none while every
    /// command waits for its reply; kept so that the stream stays in step).
    std::string mPending;
};

} // namespace rediscpp
