#include "rpc/testing/SourceProxy.hpp"

#include <cstdint>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Vantrel::rpc::testkit {

SourceProxy::SourceProxy(int targetPort) : mTarget(targetPort)
{
    mListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(mListen, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(mListen, 4);
    socklen_t size = sizeof address;
    ::getsockname(mListen, reinterpret_cast<sockaddr*>(&address), &size);
    mPort = ntohs(address.sin_port);
    mThread = std::thread([this] { serve(); });
}

SourceProxy::~SourceProxy()
{
    mStop = true;
    ::shutdown(mListen, SHUT_RDWR);
    mThread.join();
    ::close(mListen);
}

void SourceProxy::serve()
{
    while (!mStop) {
        pollfd watch{mListen, POLLIN, 0};
        if (::poll(&watch, 1, 100) <= 0) {
            continue;
        }
        const int client = ::accept4(mListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.2", &source.sin_addr);
        ::bind(upstream, reinterpret_cast<sockaddr*>(&source), sizeof source);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        target.sin_port = htons(static_cast<std::uint16_t>(mTarget));
        if (::connect(upstream, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
            ::close(client);
            ::close(upstream);
            continue;
        }
        pump(client, upstream);
    }
}

void SourceProxy::pump(int a, int b)
{
    char buffer[16384];
    while (!mStop) {
        pollfd watch[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        if (::poll(watch, 2, 100) <= 0) {
            continue;
        }
        bool closed = false;
        for (int i = 0; i < 2 && !closed; ++i) {
            if ((watch[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            const ssize_t got = ::read(watch[i].fd, buffer, sizeof buffer);
            closed = got <= 0 || ::write(watch[1 - i].fd, buffer, static_cast<std::size_t>(got)) != got;
        }
        if (closed) {
            break;
        }
    }
    ::close(a);
    ::close(b);
}

} // namespace Vantrel::rpc::testkit
