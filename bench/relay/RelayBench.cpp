// Load run of the relay's data path: N relay allocations in this process, and a
// generator of our own (sendmmsg/recvmmsg on loopback) playing both phones of every
// session with 172-byte RTP packets at 50 packets/s per direction. Prints relayed
// packets/s, loss, added latency p50/p99 and the I/O threads' CPU per 10,000 packets.
// Usage: relay_bench [seconds per level] [sessions...]   (default: 3 s; 100 1000 2000)

#include "mediaserver/Allocation.hpp"
#include "mediaserver/AllocationManager.hpp"
#include "mediaserver/DataPool.hpp"
#include "mediaserver/IoThreadContext.hpp"
#include "mediaserver/MediaServerConfig.hpp"
#include "mediaserver/PortsManager.hpp"
#include "mediaserver/UdpChannel.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPacketBytes = 172;
constexpr int kBatch = 64;
constexpr int kPacketsPerSecond = 50;
constexpr std::uint64_t kMaxPacketsPerLevel = 2'000'000;

std::uint64_t nowNs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

/// CPU time (user + system) of the given threads of this process, in milliseconds.
double threadsCpuMs(const std::vector<std::uint32_t>& tids) {
    const double tick = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    double total = 0;
    for (const auto tid : tids) {
        std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        unsigned long utime = 0;
        unsigned long stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) {
                utime = std::stoul(field);
            } else if (i == 15) {
                stime = std::stoul(field);
            }
        }
        total += static_cast<double>(utime + stime) * tick;
    }
    return total;
}

int openPhone() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    int size = 8 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    return fd;
}

struct Payload {
    std::uint32_t session;
    std::uint32_t direction;
    std::uint64_t sentNs;
    std::uint32_t measured;  ///< 0 for the latching rounds, which are not counted
};

/// Sends one packet to each destination port in batches; returns how many left.
std::uint64_t sendRound(int fd, const std::vector<std::uint16_t>& ports, std::uint32_t direction,
                        std::uint32_t measured) {
    std::uint64_t sent = 0;
    std::vector<std::array<std::uint8_t, kPacketBytes>> packets(kBatch);
    std::vector<sockaddr_in> to(kBatch);
    std::vector<iovec> iov(kBatch);
    std::vector<mmsghdr> messages(kBatch);
    for (std::size_t start = 0; start < ports.size(); start += kBatch) {
        const std::size_t count = std::min<std::size_t>(kBatch, ports.size() - start);
        for (std::size_t i = 0; i < count; ++i) {
            auto& packet = packets[i];
            packet.fill(0xFF);
            packet[0] = 0x80;
            const Payload payload{static_cast<std::uint32_t>(start + i), direction, nowNs(), measured};
            std::memcpy(packet.data() + 12, &payload, sizeof payload);
            to[i] = sockaddr_in{};
            to[i].sin_family = AF_INET;
            to[i].sin_port = htons(ports[start + i]);
            to[i].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            iov[i] = iovec{packet.data(), packet.size()};
            messages[i] = mmsghdr{};
            messages[i].msg_hdr.msg_name = &to[i];
            messages[i].msg_hdr.msg_namelen = sizeof to[i];
            messages[i].msg_hdr.msg_iov = &iov[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int n = ::sendmmsg(fd, messages.data(), static_cast<unsigned>(count), 0);
        sent += n > 0 ? static_cast<std::uint64_t>(n) : 0;
    }
    return sent;
}

/// Receives until told to stop, keeping each packet's one-way time through the relay.
void receiveLoop(int fd, std::atomic<bool>& stop, std::atomic<std::uint64_t>& received,
                 std::vector<std::uint32_t>& latenciesUs) {
    std::vector<std::array<std::uint8_t, 2048>> buffers(kBatch);
    std::vector<iovec> iov(kBatch);
    std::vector<mmsghdr> messages(kBatch);
    while (!stop) {
        for (int i = 0; i < kBatch; ++i) {
            iov[i] = iovec{buffers[i].data(), buffers[i].size()};
            messages[i] = mmsghdr{};
            messages[i].msg_hdr.msg_iov = &iov[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        timespec timeout{0, 50'000'000};
        const int n = ::recvmmsg(fd, messages.data(), kBatch, MSG_WAITFORONE, &timeout);
        if (n <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        const auto now = nowNs();
        for (int i = 0; i < n; ++i) {
            if (messages[i].msg_len < 12 + sizeof(Payload)) {
                continue;
            }
            Payload payload{};
            std::memcpy(&payload, buffers[i].data() + 12, sizeof payload);
            if (payload.measured == 0) {
                continue;
            }
            latenciesUs.push_back(static_cast<std::uint32_t>((now - payload.sentNs) / 1000));
            ++received;
        }
    }
}

void runLevel(int sessions, double seconds) {
    Vantrel::MediaServerConfig config;
    config.standardRelayBatch = sessions;
    Vantrel::IoThreadContext io;
    io.start();
    Vantrel::DataPool::instance().init(io.threadIds(), 5000);
    auto ports = std::make_unique<Vantrel::PortsManager>(io.ioServices(), config);
    auto manager = std::make_unique<Vantrel::AllocationManager>(config, *ports);
    std::map<std::uint32_t, Vantrel::AllocationInfo> handedOut;
    (void)manager->getAllocations(handedOut, Vantrel::RelayType::StandardRelay);
    std::vector<std::uint16_t> port1;
    std::vector<std::uint16_t> port2;
    std::vector<std::shared_ptr<Vantrel::Allocation>> allocations;
    for (const auto& [id, info] : handedOut) {
        port1.push_back(info.port1);
        port2.push_back(info.port2);
        allocations.push_back(manager->findAllocation(id));
    }

    const int phoneA = openPhone();
    const int phoneB = openPhone();
    // Latch both sides of every session before measuring.
    const auto latchEnd = Clock::now() + std::chrono::seconds(10);
    bool latched = false;
    while (!latched && Clock::now() < latchEnd) {
        sendRound(phoneA, port1, 0, 0);
        sendRound(phoneB, port2, 1, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        latched = std::all_of(allocations.begin(), allocations.end(), [](const auto& a) {
            return a->rtpChannel1()->peer().port() != 0 && a->rtpChannel2()->peer().port() != 0;
        });
    }
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> receivedA{0};
    std::atomic<std::uint64_t> receivedB{0};
    std::vector<std::uint32_t> latencyA;
    std::vector<std::uint32_t> latencyB;
    std::thread receiverA([&] { receiveLoop(phoneA, stop, receivedA, latencyA); });
    std::thread receiverB([&] { receiveLoop(phoneB, stop, receivedB, latencyB); });

    const double cpuBefore = threadsCpuMs(io.threadIds());
    const auto start = Clock::now();
    const auto interval = std::chrono::microseconds(1'000'000 / kPacketsPerSecond);
    auto next = start;
    std::uint64_t sent = 0;
    while (Clock::now() - start < std::chrono::duration<double>(seconds) && sent < kMaxPacketsPerLevel) {
        sent += sendRound(phoneA, port1, 0, 1);
        sent += sendRound(phoneB, port2, 1, 1);
        next += interval;
        std::this_thread::sleep_until(next);
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // packets still in flight
    stop = true;
    receiverA.join();
    receiverB.join();
    const double cpuMs = threadsCpuMs(io.threadIds()) - cpuBefore;

    std::vector<std::uint32_t> latency(latencyA);
    latency.insert(latency.end(), latencyB.begin(), latencyB.end());
    std::sort(latency.begin(), latency.end());
    const auto percentile = [&](double p) {
        return latency.empty() ? 0u : latency[std::min(latency.size() - 1, static_cast<std::size_t>(p * latency.size()))];
    };
    const std::uint64_t received = receivedA + receivedB;
    std::printf("%6d sessions%s: sent %8llu, relayed %8llu (%9.0f packets/s), loss %6.3f %%, "
                "latency p50 %5u us p99 %6u us, relay CPU %6.1f ms per 10,000 packets (%u I/O threads)\n",
                sessions, latched ? "" : " (not all latched)", static_cast<unsigned long long>(sent),
                static_cast<unsigned long long>(received), static_cast<double>(received) / elapsed,
                sent == 0 ? 0.0 : 100.0 * (1.0 - static_cast<double>(received) / static_cast<double>(sent)),
                percentile(0.5), percentile(0.99), received == 0 ? 0.0 : cpuMs * 10000.0 / static_cast<double>(received),
                io.threadCount());
    std::fflush(stdout);

    ::close(phoneA);
    ::close(phoneB);
    io.stop();
    io.join();
    allocations.clear();
    manager.reset();
    ports.reset();
    Vantrel::DataPool::instance().clear();
}

} // namespace

int main(int argc, char** argv) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &limit);
    }
    const double seconds = argc > 1 ? std::max(0.5, std::min(30.0, std::atof(argv[1]))) : 3.0;
    std::vector<int> levels;
    for (int i = 2; i < argc; ++i) {
        levels.push_back(std::max(1, std::min(4000, std::atoi(argv[i]))));
    }
    if (levels.empty()) {
        levels = {100, 1000, 2000};
    }
    std::printf("relay bench: 172-byte RTP, %d packets/s per direction per session, %.1f s per level, loopback\n",
                kPacketsPerSecond, seconds);
    for (const int sessions : levels) {
        runLevel(sessions, seconds);
    }
    return 0;
}
