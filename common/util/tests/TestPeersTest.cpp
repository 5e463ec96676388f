#include "common/util/testing/ChildProcess.hpp"
#include "common/util/testing/FreePort.hpp"
#include "common/util/testing/TempDir.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

namespace Vantrel::test {
namespace {

using namespace std::chrono_literals;

TEST(FreeUdpPorts, areDistinctAndBindableAndABoundOneIsSeenAsTaken)
{
    const auto ports = freeUdpPorts(16);
    ASSERT_EQ(ports.size(), 16u);
    EXPECT_EQ(std::set<std::uint16_t>(ports.begin(), ports.end()).size(), 16u);
    EXPECT_TRUE(canBindLoopback(SOCK_DGRAM, ports[0]) || canBindLoopback(SOCK_DGRAM, ports[1]))
        << "both taken by other tests at once is not credible";

    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
    EXPECT_FALSE(canBindLoopback(SOCK_DGRAM, ntohs(address.sin_port)));
    ::close(fd);
    EXPECT_TRUE(freeUdpPorts(0).empty());
}

// A leased block is passed by by every other lease and probe until the lease ends.
TEST(UdpPortLease, holdsItsBlockFromOtherLeasesAndProbesUntilReleased)
{
    UdpPortLease held = leaseUdpPortBlock(2, 10000, 20000);
    const std::uint16_t first = held.first();
    ASSERT_NE(first, 0);
    EXPECT_EQ(first % 2, 0);
    // The only block these ranges allow starts at `first`.
    EXPECT_EQ(leaseUdpPortBlock(2, first, first + 3u).first(), 0);
    EXPECT_EQ(freeUdpPortBlock(2, first, first + 3u), 0);

    UdpPortLease moved = std::move(held);
    EXPECT_EQ(held.first(), 0);
    EXPECT_EQ(leaseUdpPortBlock(2, first, first + 3u).first(), 0) << "the moved lease still holds it";

    moved = UdpPortLease();
    EXPECT_EQ(freeUdpPortBlock(2, first, first + 3u), first);
    EXPECT_EQ(leaseUdpPortBlock(2, first, first + 3u).first(), first);
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ChildProcessRun, exitCodeAndBothOutputsInTheFile)
{
    TempDir dir("child");
    ChildProcess child({"sh", "-c", "echo out; echo err >&2; read line; exit 3"}, dir.file("out.log"));
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.wait(20s), 3) << "standard input is /dev/null, so read ends at once";
    EXPECT_EQ(readAll(dir.file("out.log")), "out\nerr\n");
    EXPECT_EQ(child.wait(0ms), std::nullopt) << "reaped once";
}

TEST(ChildProcessRun, terminateEndsItBySignal)
{
    TempDir dir("child");
    ChildProcess child({"sh", "-c", "exec tail -f /dev/null"}, dir.file("out.log"));
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.wait(0ms), std::nullopt);
    child.terminate();
    EXPECT_EQ(child.wait(20s), 128 + SIGTERM);
}

TEST(ChildProcessRun, aMissingProgramDoesNotStart)
{
    TempDir dir("child");
    ChildProcess child({"no-such-program-anywhere"}, dir.file("out.log"));
    EXPECT_FALSE(child.started());
    EXPECT_EQ(child.wait(0ms), std::nullopt);
    ChildProcess none({}, dir.file("none.log"));
    EXPECT_FALSE(none.started());
}

} // namespace
} // namespace Vantrel::test
