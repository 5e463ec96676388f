#pragma once

#include "common/redis/testing/LoopbackListener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vt::test {

/// A TCP server on 127.0.0.1 that accepts connections and reads whatever is
/// sent, but never answers: it stands for a Redis server that hangs. Given an
/// answer, it sends those bytes back for every chunk it reads instead, which
/// stands for a server that replies with something unexpected.
class SilentServer {
public:
    explicit SilentServer(std::string answer = {}) : mAnswer(std::move(answer))
    {
        mListen = listenOnLoopback(mPort, "silent server");
        mWake = ::eventfd(0, 0);
        mThread = std::thread([this] { run(); });
    }

    ~SilentServer()
    {
        mStop = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(mWake, &one, sizeof one);
        mThread.join();
        for (int fd : mClients)
            ::close(fd);
        ::close(mListen);
        ::close(mWake);
    }

    [[nodiscard]] int port() const { return mPort; }

    /// Waits until at least `bytes` bytes have arrived in total.
    bool waitForBytes(std::size_t bytes, std::chrono::seconds limit = std::chrono::seconds(20))
    {
        std::unique_lock lock(mMutex);
        return mCv.wait_for(lock, limit, [&] { return mReceived >= bytes; });
    }

    /// Closes every accepted connection; a client blocked on a reply then
    /// sees the end of the stream.
    void hangUpAll()
    {
        mHangUp = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(mWake, &one, sizeof one);
    }

private:
    void run()
    {
        while (!mStop) {
            std::vector<pollfd> fds{{mListen, POLLIN, 0}, {mWake, POLLIN, 0}};
            for (int fd : mClients)
                fds.push_back({fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0)
                continue;
            if (fds[1].revents & POLLIN) {
                std::uint64_t value = 0;
                [[maybe_unused]] auto n = ::read(mWake, &value, sizeof value);
                if (mHangUp) {
                    for (int fd : mClients)
                        ::close(fd);
                    mClients.clear();
                    mHangUp = false;
                    continue;
                }
            }
            if (fds[0].revents & POLLIN) {
                const int fd = ::accept(mListen, nullptr, nullptr);
                if (fd >= 0)
                    mClients.push_back(fd);
            }
            std::vector<int> closed;
            for (std::size_t i = 2; i < fds.size(); ++i) {
                if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                    continue;
                char buffer[4096];
                const auto n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    closed.push_back(fds[i].fd);
                    continue;
                }
                if (!mAnswer.empty())
                    [[maybe_unused]] auto sent = ::write(fds[i].fd, mAnswer.data(), mAnswer.size());
                std::lock_guard lock(mMutex);
                mReceived += static_cast<std::size_t>(n);
                mCv.notify_all();
            }
            for (int fd : closed) {
                std::erase(mClients, fd);
                ::close(fd);
            }
        }
    }

    const std::string mAnswer;
    int mListen = -1;
    int mWake = -1;
    int mPort = 0;
    std::atomic<bool> mStop{false};
    std::atomic<bool> mHangUp{false};
    std::vector<int> mClients; // server thread only (and the destructor after join)
    std::thread mThread;
    std::mutex mMutex;
    std::condition_variable mCv;
    std::size_t mReceived = 0; // guarded by mMutex
};

} // namespace vt::test
