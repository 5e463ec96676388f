#pragma once

#include "common/redis/Connection.hpp"

#include <memory>
#include <mutex>
#include <vector>
#include <string>

namespace rediscpp {

/// Connections to one Redis server, reused across threads. No upper limit and
/// no waiting: a connection is made whenever none is idle. The idle ones form
/// a stack (the most recently used goes out first), whose storage is kept, so
/// taking and giving back allocate nothing. The mutex guards only the stack;
/// connecting and talking to the server happen outside it.
/// Thread: any thread; guarded by mMutex.
class SinglyPool {
public:
    /// Port 6379 with the default time limits.
    SinglyPool(std::string host, std::string password);
    explicit SinglyPool(Endpoint endpoint);

    SinglyPool(const SinglyPool&) = delete;
    SinglyPool& operator=(const SinglyPool&) = delete;

    /// An idle connection, or a new one (rediscpp::BrokenConnection when it
    /// cannot be made). Idle connections that the server closed meanwhile are
    /// dropped, not handed out.
    [[nodiscard]] std::shared_ptr<Connection> get();
    /// Keeps a healthy connection for reuse; a broken one is dropped.
    void putBack(std::shared_ptr<Connection> connection);

    [[nodiscard]] std::size_t idleCount() const;
    [[nodiscard]] const Endpoint& endpoint() const { return mEndpoint; }

private:
    const Endpoint mEndpoint;
    mutable std::mutex mMutex;
    std::vector<std::shared_ptr<Connection>> mIdle; // guarded by mMutex
};

} // namespace rediscpp
