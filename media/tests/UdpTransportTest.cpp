#include "media/engine/UdpTransport.hpp"

#include "common/util/testing/WaitFor.hpp"
#include "mediaserver/IoThreadContext.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string_view>

namespace Vantrel::media {
namespace {

using namespace std::chrono_literals;

/// Counts the datagrams that carry `mark`; others (a stray sender on loopback) are ignored.
class MarkCounter : public UdpTransportData {
public:
    explicit MarkCounter(std::string_view mark) : mMark(mark) {}
    void IncomingRTPPacket(const std::uint8_t* data, std::size_t length, const char*, std::uint16_t) override
    {
        count(mRtp, data, length);
    }
    void IncomingRTCPPacket(const std::uint8_t* data, std::size_t length, const char*, std::uint16_t) override
    {
        count(mRtcp, data, length);
    }
    std::atomic<int> mRtp{0}, mRtcp{0};

private:
    void count(std::atomic<int>& counter, const std::uint8_t* data, std::size_t length)
    {
        if (std::string_view(reinterpret_cast<const char*>(data), length) == mMark)
            ++counter;
        test::processWakeup().notify();
    }
    std::string_view mMark;
};

/// Sends `text` from a fresh loopback socket to `port`.
void sendTo(std::uint16_t port, std::string_view text)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    EXPECT_EQ(::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(text.size()));
    ::close(fd);
}

/// An I/O context made while the process could open no descriptor: it has no epoll set,
/// so it refuses every socket given to it, as the system does when it is out of resources.
std::unique_ptr<IoThreadContext> contextThatRefusesSockets()
{
    rlimit saved{};
    if (::getrlimit(RLIMIT_NOFILE, &saved) != 0)
        return nullptr;
    const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (lowestFree < 0)
        return nullptr;
    ::close(lowestFree);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    if (::setrlimit(RLIMIT_NOFILE, &tight) != 0)
        return nullptr;
    auto io = std::make_unique<IoThreadContext>(1, IoBackend::Epoll);
    (void)::setrlimit(RLIMIT_NOFILE, &saved);
    return io;
}

// A refused start is reported every time it is asked again, and nothing is delivered.
TEST(UdpTransportStart, aRefusedStartFailsEveryTime)
{
    auto io = contextThatRefusesSockets();
    ASSERT_TRUE(io);
    MarkCounter heard("refused");
    UdpTransport transport(*io, 0);
    ASSERT_EQ(transport.InitializeReceiveSockets(&heard, 0, "127.0.0.1"), 0);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        EXPECT_EQ(transport.StartReceiving(), -1) << "attempt " << attempt;
        EXPECT_EQ(transport.LastError(), static_cast<int>(UdpTransportError::SocketFailed)) << "attempt " << attempt;
    }
    // Not receiving: it may be set up afresh, and that start is refused as well.
    ASSERT_EQ(transport.InitializeReceiveSockets(&heard, 0, "127.0.0.1"), 0);
    EXPECT_EQ(transport.StartReceiving(), -1);
    EXPECT_EQ(transport.StopReceiving(), 0);
}

// A start that succeeds receives on both sockets; asking again changes nothing and each
// datagram still arrives once.
TEST(UdpTransportStart, aStartThatSucceedsReceivesOnBothSockets)
{
    IoThreadContext io(1, IoBackend::Epoll);
    io.start();
    {
        MarkCounter heard("started");
        UdpTransport transport(io, 0);
        ASSERT_EQ(transport.InitializeReceiveSockets(&heard, 0, "127.0.0.1"), 0);
        EXPECT_EQ(transport.StartReceiving(), 0);
        EXPECT_EQ(transport.StartReceiving(), 0);
        sendTo(transport.localRtpPort(), "started");
        sendTo(transport.localRtcpPort(), "started");
        EXPECT_TRUE(test::waitFor([&] { return heard.mRtp.load() >= 1 && heard.mRtcp.load() >= 1; }));
        sendTo(transport.localRtpPort(), "started");
        EXPECT_TRUE(test::waitFor([&] { return heard.mRtp.load() >= 2; }));
        EXPECT_EQ(heard.mRtp.load(), 2);
        EXPECT_EQ(heard.mRtcp.load(), 1);
        EXPECT_EQ(transport.StopReceiving(), 0);
    }
    io.stop();
    io.join();
}

} // namespace
} // namespace Vantrel::media
