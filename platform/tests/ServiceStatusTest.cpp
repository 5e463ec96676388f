#include "platform/ServiceStatus.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

using namespace Vantrel::platform;

struct NotifyCase {
    const char* label;
    ServiceState state;
    std::uint32_t checkPoint;
    std::uint32_t exitCode;
    std::string datagram;
};

std::ostream& operator<<(std::ostream& out, const NotifyCase& c)
{
    return out << c.label;
}

class NotifyProtocol : public testing::TestWithParam<NotifyCase> {};

/// A datagram socket standing in for the service manager's notify socket.
class NotifyReceiver {
public:
    explicit NotifyReceiver(bool abstract)
    {
        mFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const auto name = "vantrel-notify-test-" + std::to_string(getpid());
        socklen_t length;
        if (abstract) {
            std::memcpy(address.sun_path + 1, name.data(), name.size());
            length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
            mPath = "@" + name;
        } else {
            const char* root = std::getenv("VT_TEST_ROOT");
            mPath = std::string(root != nullptr ? root : "/tmp") + "/" + name;
            unlink(mPath.c_str());
            std::memcpy(address.sun_path, mPath.data(), mPath.size());
            length = sizeof address;
        }
        mBound = bind(mFd, reinterpret_cast<sockaddr*>(&address), length) == 0;
    }
    ~NotifyReceiver()
    {
        close(mFd);
        if (mPath[0] != '@') {
            unlink(mPath.c_str());
        }
    }
    [[nodiscard]] bool bound() const { return mBound; }
    [[nodiscard]] const std::string& path() const { return mPath; }
    std::string receive()
    {
        char buffer[1024];
        const auto count = recv(mFd, buffer, sizeof buffer, 0);
        return count > 0 ? std::string(buffer, static_cast<std::size_t>(count)) : std::string();
    }

private:
    int mFd;
    bool mBound = false;
    std::string mPath;
};

TEST_P(NotifyProtocol, sendsOneDatagramPerReport)
{
    for (bool abstract : {false, true}) {
        NotifyReceiver receiver(abstract);
        ASSERT_TRUE(receiver.bound());
        NotifyStatusSink sink(receiver.path());
        ServiceStatus status;
        status.currentState = GetParam().state;
        status.checkPoint = GetParam().checkPoint;
        status.win32ExitCode = GetParam().exitCode;
        ASSERT_TRUE(sink.report("Vantrel MOH Server", status));
        EXPECT_EQ(receiver.receive(), GetParam().datagram);
    }
}

INSTANTIATE_TEST_SUITE_P(
    States, NotifyProtocol,
    testing::Values(
        NotifyCase{"startPending", ServiceState::StartPending, 1, 0,
                   "STATUS=Vantrel MOH Server START_PENDING (check point 1)\n"},
        NotifyCase{"running", ServiceState::Running, 0, 0, "READY=1\nSTATUS=Vantrel MOH Server RUNNING\n"},
        NotifyCase{"stopPending", ServiceState::StopPending, 7, 0,
                   "STOPPING=1\nSTATUS=Vantrel MOH Server STOP_PENDING (check point 7)\n"},
        NotifyCase{"stoppedWithError", ServiceState::Stopped, 0, 1067,
                   "STATUS=Vantrel MOH Server STOPPED\nERRNO=1067\n"}),
    [](const testing::TestParamInfo<NotifyCase>& info) { return std::string(info.param.label); });

TEST(NotifyProtocol, aMissingSocketIsAFailedReport)
{
    NotifyStatusSink sink("/nonexistent/notify.sock");
    EXPECT_FALSE(sink.report("x", ServiceStatus{}));
}

TEST(DefaultStatusSink, followsNotifySocket)
{
    unsetenv("NOTIFY_SOCKET");
    EXPECT_NE(dynamic_cast<NullStatusSink*>(makeDefaultStatusSink().get()), nullptr);
    setenv("NOTIFY_SOCKET", "@vantrel-test", 1);
    EXPECT_NE(dynamic_cast<NotifyStatusSink*>(makeDefaultStatusSink().get()), nullptr);
    unsetenv("NOTIFY_SOCKET");
}

} // namespace
