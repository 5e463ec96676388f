#pragma once

#include "common/redis/testing/LoopbackListener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vt::test {

/// Forwards TCP connections from 127.0.0.1:port() to a server on 127.0.0.1 (a real Redis),
/// and can hold what a client sends from a given command on: that client's later bytes wait
/// in the proxy until release(), while the server's answers still pass. It stands for a
/// client that is slow between two of its commands, to place another client's commands in
/// that gap.
/// Thread: the connections are pumped on the proxy's own thread, which the destructor joins;
/// the other methods are called from the test's thread.
class HoldingProxy {
public:
    explicit HoldingProxy(int targetPort) : mTarget(targetPort)
    {
        mListen = listenOnLoopback(mPort, "holding proxy");
        mWake = ::eventfd(0, 0);
        mThread = std::thread([this] { run(); });
    }

    ~HoldingProxy()
    {
        mStop = true;
        wake();
        mThread.join();
        for (const auto& pair : mPairs) {
            ::close(pair.client);
            ::close(pair.server);
        }
        ::close(mListen);
        ::close(mWake);
    }

    HoldingProxy(const HoldingProxy&) = delete;
    HoldingProxy& operator=(const HoldingProxy&) = delete;

    [[nodiscard]] int port() const { return mPort; }

    /// From the next chunk a client sends that contains `marker` (a command's name, as
    /// Redis's protocol spells it), that client's bytes are held, that chunk included.
    void holdFrom(std::string marker)
    {
        std::lock_guard lock(mMutex);
        mMarker = std::move(marker);
    }

    /// Waits until a client's bytes are being held.
    bool waitUntilHolding(std::chrono::seconds limit = std::chrono::seconds(20))
    {
        std::unique_lock lock(mMutex);
        return mCv.wait_for(lock, limit, [&] { return mHolding; });
    }

    /// Sends on what was held, and holds nothing more.
    void release()
    {
        {
            std::lock_guard lock(mMutex);
            mMarker.clear();
            mReleasing = true;
        }
        wake();
    }

private:
    struct Pair {
        int client;
        int server;
        bool holding = false;
        std::string held;
    };

    void wake()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(mWake, &one, sizeof one);
    }

    static bool sendAll(int fd, const char* data, std::size_t size)
    {
        while (size > 0) {
            const auto n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    void accept()
    {
        const int client = ::accept(mListen, nullptr, nullptr);
        if (client < 0)
            return;
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        target.sin_port = htons(static_cast<std::uint16_t>(mTarget));
        if (::connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
            ::close(server);
            ::close(client);
            return;
        }
        mPairs.push_back({client, server, false, {}});
    }

    /// One chunk from the client: passed on, or held.
    bool fromClient(Pair& pair, const char* data, std::size_t size)
    {
        if (!pair.holding) {
            std::lock_guard lock(mMutex);
            if (!mMarker.empty() && std::string_view(data, size).find(mMarker) != std::string_view::npos) {
                pair.holding = true;
                mHolding = true;
                mCv.notify_all();
            }
        }
        if (pair.holding) {
            pair.held.append(data, size);
            return true;
        }
        return sendAll(pair.server, data, size);
    }

    void releaseHeld()
    {
        for (auto& pair : mPairs) {
            if (!pair.holding)
                continue;
            (void)sendAll(pair.server, pair.held.data(), pair.held.size());
            pair.held.clear();
            pair.holding = false;
        }
        std::lock_guard lock(mMutex);
        mHolding = false;
    }

    void run()
    {
        while (!mStop) {
            std::vector<pollfd> fds{{mListen, POLLIN, 0}, {mWake, POLLIN, 0}};
            for (const auto& pair : mPairs) {
                fds.push_back({pair.client, POLLIN, 0});
                fds.push_back({pair.server, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), -1) < 0)
                continue;
            if (fds[1].revents & POLLIN) {
                std::uint64_t value = 0;
                [[maybe_unused]] auto n = ::read(mWake, &value, sizeof value);
                bool releasing = false;
                {
                    std::lock_guard lock(mMutex);
                    releasing = mReleasing;
                    mReleasing = false;
                }
                if (releasing)
                    releaseHeld();
            }
            std::vector<std::size_t> closed;
            for (std::size_t i = 0; i < mPairs.size(); ++i) {
                auto& pair = mPairs[i];
                bool open = true;
                char buffer[16384];
                if (fds[2 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR)) {
                    const auto n = ::read(pair.client, buffer, sizeof buffer);
                    open = n > 0 && fromClient(pair, buffer, static_cast<std::size_t>(n));
                }
                if (open && (fds[3 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR))) {
                    const auto n = ::read(pair.server, buffer, sizeof buffer);
                    open = n > 0 && sendAll(pair.client, buffer, static_cast<std::size_t>(n));
                }
                if (!open)
                    closed.push_back(i);
            }
            for (auto it = closed.rbegin(); it != closed.rend(); ++it) {
                ::close(mPairs[*it].client);
                ::close(mPairs[*it].server);
                mPairs.erase(mPairs.begin() + static_cast<std::ptrdiff_t>(*it));
            }
            if (fds[0].revents & POLLIN)
                accept();
        }
    }

    const int mTarget;
    int mListen = -1;
    int mWake = -1;
    int mPort = 0;
    std::atomic<bool> mStop{false};
    std::vector<Pair> mPairs; // proxy thread only (and the destructor after join)
    std::thread mThread;
    std::mutex mMutex;
    std::condition_variable mCv;
    std::string mMarker;     // guarded by mMutex
    bool mHolding = false;   // guarded by mMutex
    bool mReleasing = false; // guarded by mMutex
};

} // namespace vt::test
