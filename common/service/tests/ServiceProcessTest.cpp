#include "common/service/ServiceProgram.hpp"

#include "common/util/testing/TempDir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace {

using Vantrel::ServiceApplication;
using Vantrel::ServiceProgramInfo;

/// Writes its start and stop into a file, so the parent sees them after the child ends.
class MarkerApplication final : public ServiceApplication {
public:
    MarkerApplication(std::string path, bool startSucceeds) : mPath(std::move(path)), mStartSucceeds(startSucceeds) {}
    bool start() override
    {
        std::ofstream(mPath, std::ios::app) << "start\n";
        return mStartSucceeds;
    }
    void stop() override { std::ofstream(mPath, std::ios::app) << "stop\n"; }

private:
    std::string mPath;
    bool mStartSucceeds;
};

/// A service program in a child process, with a notify socket standing in for the
/// service manager's.
class ServiceProcess : public testing::Test {
protected:
    void SetUp() override
    {
        mSocketPath = mFolder.path() + "/notify";
        mSocket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(mSocketPath.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, mSocketPath.data(), mSocketPath.size());
        ASSERT_EQ(bind(mSocket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    void TearDown() override
    {
        close(mSocket);
        if (mOutput >= 0) {
            close(mOutput);
        }
    }

    pid_t startChild(const char* mode, bool startSucceeds)
    {
        const auto markers = mFolder.path() + "/markers";
        const auto socketPath = mSocketPath;
        int output[2];
        if (pipe2(output, O_CLOEXEC) != 0) {
            return -1;
        }
        const pid_t child = fork();
        if (child == 0) {
            dup2(output[1], STDOUT_FILENO);
            setenv("NOTIFY_SOCKET", socketPath.c_str(), 1);
            ServiceProgramInfo info;
            info.serviceName = "Vantrel Test Server";
            info.build = [markers, startSucceeds] {
                return std::make_unique<MarkerApplication>(markers, startSucceeds);
            };
            std::string program = "program";
            std::string argument = mode;
            char* argv[] = {program.data(), argument.data(), nullptr};
            const int code = Vantrel::runServiceProgram(2, argv, info);
            std::fflush(stdout);
            _exit(code);
        }
        close(output[1]);
        mOutput = output[0];
        return child;
    }

    /// Standard output of the child up to and including the next line feed.
    std::string nextLine()
    {
        std::string line;
        char c = 0;
        pollfd watch{mOutput, POLLIN, 0};
        while (poll(&watch, 1, 10000) == 1 && read(mOutput, &c, 1) == 1) {
            line += c;
            if (c == '\n') {
                break;
            }
        }
        return line;
    }

    /// The next datagram, or empty after ten seconds without one.
    std::string nextReport()
    {
        pollfd watch{mSocket, POLLIN, 0};
        if (poll(&watch, 1, 10000) != 1) {
            return {};
        }
        char buffer[512];
        const auto count = recv(mSocket, buffer, sizeof buffer, 0);
        return count > 0 ? std::string(buffer, static_cast<std::size_t>(count)) : std::string();
    }

    std::string markers()
    {
        std::ifstream in(mFolder.path() + "/markers");
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static int exitCodeOf(pid_t child)
    {
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    Vantrel::test::TempDir mFolder{"service"};
    std::string mSocketPath;
    int mSocket = -1;
    int mOutput = -1;
};

TEST_F(ServiceProcess, reportsReadyAndStopsCleanlyOnSigterm)
{
    const pid_t child = startChild("--service", true);
    EXPECT_NE(nextReport().find("START_PENDING"), std::string::npos);
    const auto ready = nextReport();
    EXPECT_EQ(ready.rfind("READY=1\n", 0), 0u) << ready;
    ASSERT_EQ(kill(child, SIGTERM), 0);
    EXPECT_EQ(nextReport().rfind("STOPPING=1\n", 0), 0u);
    EXPECT_EQ(nextReport(), "STATUS=Vantrel Test Server STOPPED\n");
    EXPECT_EQ(exitCodeOf(child), 0);
    EXPECT_EQ(markers(), "start\nstop\n");
}

TEST_F(ServiceProcess, aMainObjectThatCannotStartEndsTheProcessWithAFailure)
{
    const pid_t child = startChild("--service", false);
    EXPECT_NE(nextReport().find("START_PENDING"), std::string::npos);
    // The start itself is reported; the worker then finds it cannot run.
    EXPECT_EQ(nextReport().rfind("READY=1\n", 0), 0u);
    EXPECT_EQ(nextReport(), "STATUS=Vantrel Test Server STOPPED\nERRNO=1064\n");
    EXPECT_EQ(exitCodeOf(child), 1);
    EXPECT_EQ(markers(), "start\nstop\n");
}

TEST_F(ServiceProcess, consoleModeRunsUntilSigint)
{
    const pid_t child = startChild("--console", true);
    // Console mode reports nothing to a service manager; it tells the terminal.
    EXPECT_EQ(nextLine(), "Vantrel Test Server is running; press a key or Ctrl+C to stop.\n");
    ASSERT_EQ(markers(), "start\n");
    ASSERT_EQ(kill(child, SIGINT), 0);
    EXPECT_EQ(exitCodeOf(child), 0);
    EXPECT_EQ(markers(), "start\nstop\n");
}

} // namespace
