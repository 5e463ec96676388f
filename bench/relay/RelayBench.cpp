// Load run of the relay's data path: N relay allocations in this process, and a
// generator of our own (sendmmsg/recvmmsg on loopback) playing both phones of every
// session with 172-byte RTP packets at 50 packets/s per direction. Prints relayed
// packets/s, loss, added latency p50/p99 and the I/O threads' CPU per 10,000 packets.
// Each session sends at its own phase inside the 20 ms packet interval (200 phases, 100 us
// apart), as independent phones would: a generator that sends many sessions in one burst
// measures the burst's own queueing, not the relay. Each packet carries the time taken
// just before the system call that sends it.
// Usage: relay_bench [--direct | --ng HOST:PORT --pid PID] [seconds per level] [sessions...]
//   (default: 3 s; 100 1000 2000). With --ng the sessions are made on an outside relay
//   through its ng control protocol (bench/ng, one offer and answer per session)
//   and the CPU figure is that of process PID. VT_RELAY_IO_THREADS sets our relay's I/O
//   thread count (default: one per hardware thread). --direct runs the load with no relay
//   (phone to phone), the generator's own floor for the latency figures.
//   VT_RELAY_IO_BACKEND ("auto", "epoll", "io_uring"; default auto) picks our relay's I/O
//   back end; the figures name the one it used.
//   VT_RELAY_CPUS (a list such as "2,3" or "2-5") pins our relay's I/O threads to those
//   processors, so that with the whole run under `taskset` on other processors the relay
//   and the generator do not share a core.

#include "bench/common/CpuTime.hpp"
#include "media/testing/NgClient.hpp"
#include "mediaserver/Allocation.hpp"
#include "mediaserver/AllocationManager.hpp"
#include "mediaserver/DataPool.hpp"
#include "mediaserver/IoThreadContext.hpp"
#include "mediaserver/MediaServerConfig.hpp"
#include "mediaserver/PortsManager.hpp"
#include "mediaserver/UdpChannel.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Vantrel::bench::processCpuMs;
using Vantrel::bench::threadsCpuMs;
using Clock = std::chrono::steady_clock;
constexpr int kPacketBytes = 172;
constexpr int kBatch = 64;
constexpr int kPacketsPerSecond = 50;
constexpr int kSlotUs = 100;  ///< phase step inside the packet interval
constexpr std::uint64_t kMaxPacketsPerLevel = 2'000'000;

std::uint64_t nowNs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

/// The processors of a list such as "2,3" or "2-5"; empty when unset or unreadable.
std::vector<int> cpuList(const char* text) {
    std::vector<int> cpus;
    if (text == nullptr) {
        return cpus;
    }
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        const auto dash = item.find('-');
        const int first = std::atoi(item.c_str());
        const int last = dash == std::string::npos ? first : std::atoi(item.c_str() + dash + 1);
        for (int cpu = first; cpu <= last && cpu >= 0 && cpu < CPU_SETSIZE; ++cpu) {
            cpus.push_back(cpu);
        }
    }
    return cpus;
}

/// Pins the given threads of this process to the processors of VT_RELAY_CPUS, if set.
void pinRelayThreads(const std::vector<std::uint32_t>& tids) {
    const auto cpus = cpuList(std::getenv("VT_RELAY_CPUS"));
    if (cpus.empty()) {
        return;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : cpus) {
        CPU_SET(cpu, &set);
    }
    for (const auto tid : tids) {
        if (::sched_setaffinity(static_cast<pid_t>(tid), sizeof set, &set) != 0) {
            std::fprintf(stderr, "relay_bench: cannot pin thread %u\n", tid);
        }
    }
}

int openPhone() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    // A phone socket takes the whole relayed stream of one side (up to 100,000 packets/s):
    // room for about a second of it, so a receiver that is descheduled for a while does not
    // count as relay loss. Past the system's limit only with the privilege to force it.
    int size = 64 << 20;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    size = 8 << 20;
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

/// Sends one packet to each of the given sessions in batches; returns how many left.
std::uint64_t sendRound(int fd, const std::vector<std::uint16_t>& ports, const std::vector<std::uint32_t>& sessions,
                        std::uint32_t direction, std::uint32_t measured) {
    std::uint64_t sent = 0;
    std::array<std::array<std::uint8_t, kPacketBytes>, kBatch> packets{};
    std::array<sockaddr_in, kBatch> to{};
    std::array<iovec, kBatch> iov{};
    std::array<mmsghdr, kBatch> messages{};
    for (std::size_t start = 0; start < sessions.size(); start += kBatch) {
        const std::size_t count = std::min<std::size_t>(kBatch, sessions.size() - start);
        const std::uint64_t stamp = nowNs();
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t session = sessions[start + i];
            auto& packet = packets[i];
            packet.fill(0xFF);
            packet[0] = 0x80;
            const Payload payload{session, direction, stamp, measured};
            std::memcpy(packet.data() + 12, &payload, sizeof payload);
            to[i] = sockaddr_in{};
            to[i].sin_family = AF_INET;
            to[i].sin_port = htons(ports[session]);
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
/// A packet counts only when it arrives the way its session's path goes: sent in the
/// other direction (`direction`) and coming from the port this phone sends that session
/// to (`sessionPorts`). Anything else is counted as misrouted, not received, so that a
/// relay that crosses sessions or turns packets back shows as loss.
void receiveLoop(int fd, std::atomic<bool>& stop, std::atomic<std::uint64_t>& received,
                 std::atomic<std::uint64_t>& misrouted, std::vector<std::uint32_t>& latenciesUs,
                 std::uint32_t direction, const std::vector<std::uint16_t>& sessionPorts) {
    std::vector<std::array<std::uint8_t, 2048>> buffers(kBatch);
    std::vector<sockaddr_in> from(kBatch);
    std::vector<iovec> iov(kBatch);
    std::vector<mmsghdr> messages(kBatch);
    while (!stop) {
        for (int i = 0; i < kBatch; ++i) {
            iov[i] = iovec{buffers[i].data(), buffers[i].size()};
            messages[i] = mmsghdr{};
            messages[i].msg_hdr.msg_name = &from[i];
            messages[i].msg_hdr.msg_namelen = sizeof from[i];
            messages[i].msg_hdr.msg_iov = &iov[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        // Wait in poll, not in a sleep: a sleep between reads adds its length to the latency.
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 50) <= 0) {
            continue;
        }
        const int n = ::recvmmsg(fd, messages.data(), kBatch, MSG_DONTWAIT, nullptr);
        if (n <= 0) {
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
            if (payload.direction != direction || payload.session >= sessionPorts.size() ||
                ntohs(from[i].sin_port) != sessionPorts[payload.session]) {
                ++misrouted;
                continue;
            }
            latenciesUs.push_back(static_cast<std::uint32_t>((now - payload.sentNs) / 1000));
            ++received;
        }
    }
}

std::uint16_t boundPort(int fd) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    return ntohs(local.sin_port);
}

/// A relay whose sessions the load run drives: either ours in this process or an outside
/// one reached over the ng control protocol.
class RelayUnderTest {
public:
    virtual ~RelayUnderTest() = default;
    /// Opens the sessions; fills the relay port each phone sends to, per session.
    virtual bool open(int sessions, std::uint16_t phoneAPort, std::uint16_t phoneBPort, std::vector<std::uint16_t>& toA,
                      std::vector<std::uint16_t>& toB) = 0;
    /// True once every session has latched both phones (or when that cannot be seen).
    virtual bool latched() const = 0;
    virtual double cpuMs() const = 0;
    virtual std::string describe() const = 0;
    virtual void close() = 0;
};

class OwnRelay final : public RelayUnderTest {
public:
    bool open(int sessions, std::uint16_t, std::uint16_t, std::vector<std::uint16_t>& toA,
              std::vector<std::uint16_t>& toB) override {
        mConfig.standardRelayBatch = sessions;
        mConfig.maxSessions = std::max(mConfig.maxSessions, 2 * sessions);
        const char* threadsText = std::getenv("VT_RELAY_IO_THREADS");
        Vantrel::IoBackend backend = Vantrel::IoBackend::Automatic;
        if (const char* backendText = std::getenv("VT_RELAY_IO_BACKEND")) {
            if (!Vantrel::parseIoBackend(backendText, backend)) {
                std::fprintf(stderr, "relay_bench: unknown VT_RELAY_IO_BACKEND %s: auto\n", backendText);
            }
        }
        mIo = std::make_unique<Vantrel::IoThreadContext>(
            threadsText != nullptr ? static_cast<unsigned>(std::atoi(threadsText)) : 0u, backend);
        mIo->start();
        pinRelayThreads(mIo->threadIds());
        Vantrel::DataPool::instance().init(mIo->threadIds(), 5000);
        mPorts = std::make_unique<Vantrel::PortsManager>(mIo.get(), mConfig);
        mManager = std::make_unique<Vantrel::AllocationManager>(mConfig, *mPorts);
        std::map<std::uint32_t, Vantrel::AllocationInfo> handedOut;
        (void)mManager->getAllocations(handedOut, Vantrel::RelayType::StandardRelay);
        for (const auto& [id, info] : handedOut) {
            toA.push_back(info.port1);
            toB.push_back(info.port2);
            mAllocations.push_back(mManager->findAllocation(id));
        }
        if (static_cast<int>(toA.size()) != sessions) {
            std::fprintf(stderr, "relay gave %zu of %d sessions\n", toA.size(), sessions);
        }
        return !toA.empty();
    }
    bool latched() const override {
        return std::all_of(mAllocations.begin(), mAllocations.end(), [](const auto& a) {
            return a && a->rtpChannel1()->peer().port() != 0 && a->rtpChannel2()->peer().port() != 0;
        });
    }
    double cpuMs() const override { return threadsCpuMs(mIo->threadIds()); }
    std::string describe() const override {
        return std::to_string(mIo->threadCount()) + " I/O threads, " + std::string(Vantrel::toString(mIo->backend()));
    }
    void close() override {
        mIo->stop();
        mIo->join();
        mAllocations.clear();
        mManager.reset();
        mIo.reset();  // its last sockets give their pairs back to the pool
        mPorts.reset();
        Vantrel::DataPool::instance().clear();
    }

private:
    Vantrel::MediaServerConfig mConfig;
    std::unique_ptr<Vantrel::IoThreadContext> mIo;
    std::unique_ptr<Vantrel::PortsManager> mPorts;
    std::unique_ptr<Vantrel::AllocationManager> mManager;
    std::vector<std::shared_ptr<Vantrel::Allocation>> mAllocations;
};

/// No relay: each phone sends straight to the other, which shows the generator's own
/// share of the latency figures.
class DirectPath final : public RelayUnderTest {
public:
    bool open(int sessions, std::uint16_t phoneAPort, std::uint16_t phoneBPort, std::vector<std::uint16_t>& toA,
              std::vector<std::uint16_t>& toB) override {
        toA.assign(static_cast<std::size_t>(sessions), phoneBPort);
        toB.assign(static_cast<std::size_t>(sessions), phoneAPort);
        return true;
    }
    bool latched() const override { return true; }
    double cpuMs() const override { return 0; }
    std::string describe() const override { return "no relay: the generator alone"; }
    void close() override {}
};

/// An outside relay driven over its ng control protocol.
class NgRelay final : public RelayUnderTest {
public:
    NgRelay(Vantrel::media::testing::NgClient& ng, int pid) : mNg(ng), mPid(pid) {}

    bool open(int sessions, std::uint16_t phoneAPort, std::uint16_t phoneBPort, std::vector<std::uint16_t>& toA,
              std::vector<std::uint16_t>& toB) override {
        ++mRound;
        for (int i = 0; i < sessions; ++i) {
            const std::string callId = "bench-" + std::to_string(::getpid()) + "-" + std::to_string(mRound) + "-" +
                                       std::to_string(i);
            // The offer carries phone A's address; the relay's port in the reply is where B sends.
            const auto offer = mNg.offer(callId, sdp(phoneAPort));
            const auto answer = mNg.answer(callId, sdp(phoneBPort));
            const std::uint16_t forB = Vantrel::media::testing::NgClient::audioPort(offer);
            const std::uint16_t forA = Vantrel::media::testing::NgClient::audioPort(answer);
            if (forA == 0 || forB == 0) {
                std::fprintf(stderr, "ng: session %d refused: %s\n", i, mNg.lastError().c_str());
                return false;
            }
            toA.push_back(forA);
            toB.push_back(forB);
            mCalls.push_back(callId);
        }
        return true;
    }
    bool latched() const override { return true; }
    double cpuMs() const override { return processCpuMs(mPid); }
    std::string describe() const override { return "process " + std::to_string(mPid); }
    void close() override {
        for (const auto& callId : mCalls) {
            mNg.remove(callId);
        }
        mCalls.clear();
    }

private:
    static std::string sdp(std::uint16_t port) {
        return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
               std::to_string(port) + " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=sendrecv\r\n";
    }

    Vantrel::media::testing::NgClient& mNg;
    int mPid;
    int mRound = 0;
    std::vector<std::string> mCalls;
};

/// Runs one load level and prints its line; false when the relay could not open the sessions.
bool runLevel(RelayUnderTest& relay, int sessions, double seconds) {
    const int phoneA = openPhone();
    const int phoneB = openPhone();
    std::vector<std::uint16_t> toRelayFromA;
    std::vector<std::uint16_t> toRelayFromB;
    if (!relay.open(sessions, boundPort(phoneA), boundPort(phoneB), toRelayFromA, toRelayFromB)) {
        std::printf("%6d sessions: could not open the sessions\n", sessions);
        relay.close();
        ::close(phoneA);
        ::close(phoneB);
        return false;
    }
    const int opened = static_cast<int>(toRelayFromA.size());
    // Each session sends in its own slot of the packet interval.
    constexpr int kSlots = 1'000'000 / kPacketsPerSecond / kSlotUs;
    std::array<std::vector<std::uint32_t>, kSlots> slots;
    std::vector<std::uint32_t> everyone;
    for (int i = 0; i < opened; ++i) {
        slots[static_cast<std::size_t>(i % kSlots)].push_back(static_cast<std::uint32_t>(i));
        everyone.push_back(static_cast<std::uint32_t>(i));
    }

    // Latch both sides of every session before measuring (and warm the outside relay up).
    const auto latchEnd = Clock::now() + std::chrono::seconds(10);
    const auto warmEnd = Clock::now() + std::chrono::milliseconds(300);
    bool latched = false;
    while ((!latched || Clock::now() < warmEnd) && Clock::now() < latchEnd) {
        sendRound(phoneA, toRelayFromA, everyone, 0, 0);
        sendRound(phoneB, toRelayFromB, everyone, 1, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        latched = relay.latched();
    }
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> receivedA{0};
    std::atomic<std::uint64_t> receivedB{0};
    std::atomic<std::uint64_t> misrouted{0};
    std::vector<std::uint32_t> latencyA;
    std::vector<std::uint32_t> latencyB;
    latencyA.reserve(kMaxPacketsPerLevel);
    latencyB.reserve(kMaxPacketsPerLevel);
    // A hears what B sent (direction 1) from the port A sends that session to, and back.
    std::thread receiverA([&] { receiveLoop(phoneA, stop, receivedA, misrouted, latencyA, 1, toRelayFromA); });
    std::thread receiverB([&] { receiveLoop(phoneB, stop, receivedB, misrouted, latencyB, 0, toRelayFromB); });

    const double cpuBefore = relay.cpuMs();
    const auto start = Clock::now();
    // One sender per phone: on loopback a send also pays the relay socket's receive.
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const auto sendLoop = [&](int fd, const std::vector<std::uint16_t>& ports, std::uint32_t direction,
                              std::uint64_t& sentHere) {
        // The default timer slack (50 us) would shift every 100 us phase by up to half a step.
        (void)::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        std::int64_t tick = 0;
        while (Clock::now() < end && sentHere < kMaxPacketsPerLevel / 2) {
            // Every slot that is due goes now, so a late wake-up delays packets but keeps the rate.
            const auto due =
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count() / kSlotUs;
            for (; tick <= due; ++tick) {
                sentHere += sendRound(fd, ports, slots[static_cast<std::size_t>(tick % kSlots)], direction, 1);
            }
            std::this_thread::sleep_until(start + std::chrono::microseconds(tick * kSlotUs));
        }
    };
    std::uint64_t sentA = 0;
    std::uint64_t sentB = 0;
    std::thread senderB([&] { sendLoop(phoneB, toRelayFromB, 1, sentB); });
    sendLoop(phoneA, toRelayFromA, 0, sentA);
    senderB.join();
    const std::uint64_t sent = sentA + sentB;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // Packets still in flight: wait until all have come back, or give up after 1 s.
    const auto drainEnd = Clock::now() + std::chrono::seconds(1);
    while (receivedA + receivedB < sent && Clock::now() < drainEnd) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double cpuMs = relay.cpuMs() - cpuBefore;
    stop = true;
    receiverA.join();
    receiverB.join();

    std::vector<std::uint32_t> latency(latencyA);
    latency.insert(latency.end(), latencyB.begin(), latencyB.end());
    std::sort(latency.begin(), latency.end());
    const auto percentile = [&](double p) {
        return latency.empty() ? 0u
                               : latency[std::min(latency.size() - 1, static_cast<std::size_t>(p * static_cast<double>(latency.size())))];
    };
    const std::uint64_t received = receivedA + receivedB;
    const double cpuPer10k = received == 0 ? 0.0 : cpuMs * 10000.0 / static_cast<double>(received);
    std::printf("%6d sessions%s: sent %8llu, relayed %8llu (%9.0f packets/s), loss %6.3f %% (misrouted %llu), "
                "latency p50 %5u us p99 %6u us p99.9 %6u us, relay CPU %6.1f ms per 10,000 packets, %7.0f packets/s per core (%s)\n",
                opened, latched ? "" : " (not all latched)", static_cast<unsigned long long>(sent),
                static_cast<unsigned long long>(received), static_cast<double>(received) / elapsed,
                sent == 0 ? 0.0 : 100.0 * (1.0 - static_cast<double>(received) / static_cast<double>(sent)),
                static_cast<unsigned long long>(misrouted.load()),
                percentile(0.5), percentile(0.99), percentile(0.999), cpuPer10k, cpuPer10k <= 0 ? 0.0 : 10000.0 * 1000.0 / cpuPer10k,
                relay.describe().c_str());
    std::fflush(stdout);

    ::close(phoneA);
    ::close(phoneB);
    relay.close();
    return true;
}

} // namespace

int main(int argc, char** argv) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &limit);
    }
    std::string ngAddress;
    int pid = 0;
    bool direct = false;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--ng" && i + 1 < argc) {
            ngAddress = argv[++i];
        } else if (arg == "--direct") {
            direct = true;
        } else if (arg == "--pid" && i + 1 < argc) {
            pid = std::atoi(argv[++i]);
        } else {
            rest.push_back(arg);
        }
    }
    const double seconds = !rest.empty() ? std::max(0.5, std::min(30.0, std::atof(rest[0].c_str()))) : 3.0;
    std::vector<int> levels;
    for (std::size_t i = 1; i < rest.size(); ++i) {
        levels.push_back(std::max(1, std::min(4000, std::atoi(rest[i].c_str()))));
    }
    if (levels.empty()) {
        levels = {100, 1000, 2000};
    }
    std::unique_ptr<Vantrel::media::testing::NgClient> ng;
    std::unique_ptr<RelayUnderTest> relay;
    if (direct) {
        relay = std::make_unique<DirectPath>();
    } else if (!ngAddress.empty()) {
        const auto colon = ngAddress.rfind(':');
        if (colon == std::string::npos || pid <= 0) {
            std::fprintf(stderr, "usage: relay_bench [--direct | --ng HOST:PORT --pid PID] [seconds] [sessions...]\n");
            return 2;
        }
        ng = std::make_unique<Vantrel::media::testing::NgClient>(
            ngAddress.substr(0, colon), static_cast<std::uint16_t>(std::atoi(ngAddress.c_str() + colon + 1)));
        if (!ng->open()) {
            std::fprintf(stderr, "relay_bench: %s: %s\n", ngAddress.c_str(), ng->lastError().c_str());
            return 2;
        }
        if (!ng->waitReady(std::chrono::seconds(5))) {
            std::fprintf(stderr, "relay_bench: no answer to ping at %s\n", ngAddress.c_str());
            return 1;
        }
        relay = std::make_unique<NgRelay>(*ng, pid);
    }
    std::printf("relay bench (%s): 172-byte RTP, %d packets/s per direction per session, %.1f s per level, loopback\n",
                direct ? "no relay" : ngAddress.empty() ? "ours, in process" : ("ng relay at " + ngAddress).c_str(),
                kPacketsPerSecond,
                seconds);
    // A level that could not run fails the bench: its figures would be missing.
    bool ok = true;
    for (const int sessions : levels) {
        if (relay) {
            ok = runLevel(*relay, sessions, seconds) && ok;
        } else {
            OwnRelay own;
            ok = runLevel(own, sessions, seconds) && ok;
        }
    }
    return ok ? 0 : 1;
}
