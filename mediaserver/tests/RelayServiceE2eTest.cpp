#include "RelayHarness.hpp"
#include "VtTestPaths.hpp"

#include "common/util/testing/ChildExit.hpp"
#include "common/util/testing/FileText.hpp"
#include "common/util/testing/FreePort.hpp"
#include "rpc/testing/TestCertificate.hpp"

#include "rpc/proto/mediaserver.grpc.pb.h"

#include <grpcpp/grpcpp.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Vantrel::test {
namespace {

namespace fs = std::filesystem;
using namespace Vantrel::mediaserver;
using namespace Vantrel::CommonServer;

constexpr int kApi = 80;

using Vantrel::test::readFile;

/// The relay program running in a folder of its own with its settings and a fresh
/// test certificate, driven over gRPC with TLS on loopback.
class RelayProcess {
public:
    explicit RelayProcess(bool withCertificate = true) {
        folder = fs::temp_directory_path() / ("vt-relay-e2e-" + std::to_string(::getpid()) + "-" +
                                              std::to_string(std::random_device{}()));
        const fs::path bin = folder / "bin";
        fs::create_directories(bin);
        fs::copy_file(fs::path(VT_BINARY_DIR) / "mediaserver" / "VantMediaServer", bin / "VantMediaServer");
        rpcPort = freeTcpPort();
        // Below the ephemeral range, so no outgoing connection of another test takes a port,
        // and above the first ports of the user-agent library's default media range, which
        // its tests running beside this one bind and let go all the time. Leased, as the
        // relay binds its stock only once it runs.
        relayPorts = leaseUdpPortBlock(4000, 24000, 32000);
        relayLow = relayPorts.first();
        std::ofstream(bin / "vantrel_media_server.ini")
            << "[media_server]\nmax_sessions=2000\nsession_life_time=300\nrpc_port=" << rpcPort
            << "\nport_range_min=" << relayLow << "\nport_range_max=" << relayLow + 3999 << "\n";
        if (std::string error; withCertificate && !rpc::testkit::makeTestCertificate(bin, "localhost", error)) {
            ADD_FAILURE() << "no test certificate: " << error;
        }
        const std::string program = (bin / "VantMediaServer").string();
        const std::string out = (folder / "stdout.txt").string();
        const std::string err = (folder / "stderr.txt").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--console"), nullptr};
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0) {
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        if (withCertificate) {
            grpc::SslCredentialsOptions options;
            options.pem_root_certs = readFile(bin / "server.crt");
            // The relay starts while the test already dials: retry the connection quickly.
            grpc::ChannelArguments arguments;
            arguments.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 50);
            arguments.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 200);
            channel = grpc::CreateCustomChannel("localhost:" + std::to_string(rpcPort), grpc::SslCredentials(options),
                                                arguments);
            stub = MediaServerRPC::NewStub(channel);
        }
    }

    ~RelayProcess() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    /// Waits until the relay answers a Ping.
    bool waitReady() {
        if (!channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(15))) {
            lastError = "no connection";
            return false;
        }
        return waitFor(
            [&] {
                PingRep reply;
                const auto status = ping(kApi, reply);
                lastError = status.error_message();
                return status.ok();
            },
            std::chrono::milliseconds(15000));
    }

    /// Sends a signal and waits for the exit; the exit status, or -1 when it did not end in time.
    int terminate(int signal, std::chrono::milliseconds deadline) {
        ::kill(pid, signal);
        const auto code = waitChildExit(pid, deadline);
        if (code) {
            pid = -1;
        }
        return code.value_or(-1);
    }

    /// Waits for the process to end by itself.
    int waitExit(std::chrono::milliseconds deadline) { return terminate(0, deadline); }

    template <typename Method, typename Req, typename Rep>
    grpc::Status call(Method method, const Req& request, Rep& reply, int timeoutMs = 10000) {
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(timeoutMs));
        context.set_wait_for_ready(true);
        return ((*stub).*method)(&context, request, &reply);
    }

    grpc::Status ping(int api, PingRep& reply) {
        PingReq request;
        request.set_api_version(api);
        return call(&MediaServerRPC::Stub::Ping, request, reply, 1000);
    }

    KeepAliveReply keepAlive(int lifeId, int lifeTime, std::uint32_t maxSessions = 0, int api = kApi) {
        KeepAliveRequest request;
        request.set_api_version(api);
        request.set_life_id(lifeId);
        request.set_session_life_time(lifeTime);
        request.set_max_concurrent_sessions(maxSessions);
        KeepAliveReply reply;
        EXPECT_TRUE(call(&MediaServerRPC::Stub::KeepAlive, request, reply).ok());
        return reply;
    }

    grpc::Status allocate(int lifeId, bool standard, bool page, AllocateReply& reply, int timeoutMs = 10000) {
        AllocateRequest request;
        request.set_life_id(lifeId);
        request.set_standard_relay(standard);
        request.set_page_relay(page);
        return call(&MediaServerRPC::Stub::Allocate, request, reply, timeoutMs);
    }

    std::string stdoutText() const { return readFile(folder / "stdout.txt") + lastError; }

    fs::path folder;
    std::string lastError;
    pid_t pid = -1;
    std::uint16_t rpcPort = 0;
    UdpPortLease relayPorts;
    std::uint16_t relayLow = 0;
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<MediaServerRPC::Stub> stub;
};

TEST(RelayService, servesTheRelayLifecycleOverTlsAndUdp) {
    RelayProcess relay;
    ASSERT_GT(relay.pid, 0);
    ASSERT_TRUE(relay.waitReady()) << relay.stdoutText();
    EXPECT_NE(relay.stdoutText().find("Server listening on [::]:" + std::to_string(relay.rpcPort)),
              std::string::npos);

    PingRep ping;
    ASSERT_TRUE(relay.ping(kApi, ping).ok());
    EXPECT_EQ(ping.retcode(), 0);
    EXPECT_TRUE(ping.isstarted());
    const int firstLife = ping.life_id();
    EXPECT_GE(firstLife, 0);
    EXPECT_LT(firstLife, 10000);

    // Before any KeepAlive only the PBX life id 0 is current.
    AllocateReply refused;
    ASSERT_TRUE(relay.allocate(77, true, false, refused).ok());
    EXPECT_EQ(refused.status_code(), 403);
    EXPECT_EQ(refused.allocations_size(), 0);

    const auto alive = relay.keepAlive(77, 1);
    EXPECT_EQ(alive.status_code(), 0);
    EXPECT_TRUE(alive.is_started());
    EXPECT_EQ(alive.life_id(), firstLife);

    AllocateReply allocated;
    ASSERT_TRUE(relay.allocate(77, true, true, allocated).ok());
    ASSERT_EQ(allocated.status_code(), 0);
    ASSERT_EQ(allocated.allocations_size(), 500);
    int standard = 0;
    std::uint32_t previous = 0;
    for (const auto& entry : allocated.allocations()) {
        EXPECT_GT(entry.allocation_id(), previous);
        previous = entry.allocation_id();
        standard += entry.type() == 1 ? 1 : 0;
        EXPECT_EQ(entry.port1() % 2, 0);
        EXPECT_EQ(entry.port2() % 2, 0);
        EXPECT_GE(entry.port1(), relay.relayLow);
    }
    EXPECT_EQ(standard, 450);
    const auto& call = allocated.allocations(0);
    const auto& other = allocated.allocations(1);
    ASSERT_EQ(call.type(), 1);
    const auto port1 = static_cast<std::uint16_t>(call.port1());
    const auto port2 = static_cast<std::uint16_t>(call.port2());

    // RTP both ways with latching; a spoofed source during the call takes nothing.
    Phone a;
    Phone b;
    Phone spoofer;
    b.sendTag(port2, 1);
    a.sendTag(port1, 2);
    EXPECT_EQ(b.receiveTag(), 2u);
    EXPECT_EQ(b.lastSourcePort(), port2);
    b.sendTag(port2, 3);
    EXPECT_EQ(a.receiveTag(), 3u);
    EXPECT_EQ(a.lastSourcePort(), port1);
    spoofer.sendTag(port1, 4);
    a.sendTag(port1, 5);
    EXPECT_EQ(b.receiveTag(), 5u) << "the spoofed datagram must not reach side 2";
    b.sendTag(port2, 6);
    EXPECT_EQ(a.receiveTag(), 6u) << "side 1 must still be latched to the real phone";
    EXPECT_FALSE(spoofer.hasPending());
    Phone aRtcp;
    Phone bRtcp;
    aRtcp.sendTag(port1 + 1, 7);
    bRtcp.sendTag(port2 + 1, 8);
    EXPECT_EQ(aRtcp.receiveTag(), 8u);

    // A first packet towards the leg that was given port1 of the second allocation.
    Phone leg;
    SendFirstPacketRequest first;
    first.set_life_id(77);
    first.set_allocation_id(other.allocation_id());
    first.set_dest_ip("127.0.0.1");
    first.set_dest_port(leg.port());
    first.set_first_port(true);
    SendFirstPacketReply firstReply;
    ASSERT_TRUE(relay.call(&MediaServerRPC::Stub::SendFirstPacket, first, firstReply).ok());
    EXPECT_EQ(firstReply.status_code(), 0);
    EXPECT_EQ(firstReply.life_id(), firstLife);
    const auto packet = leg.receive();
    ASSERT_TRUE(packet.has_value());
    EXPECT_EQ(packet->size(), 172u);
    EXPECT_EQ(leg.lastSourcePort(), other.port1());

    // A hold offer's 0.0.0.0 names no party: media sent there would reach this host itself.
    RepointPeerRequest hold;
    hold.set_life_id(77);
    hold.set_allocation_id(other.allocation_id());
    hold.set_first_port(true);
    hold.set_dest_ip("0.0.0.0");
    hold.set_dest_port(leg.port());
    RepointPeerReply holdReply;
    ASSERT_TRUE(relay.call(&MediaServerRPC::Stub::RepointPeer, hold, holdReply).ok());
    EXPECT_EQ(holdReply.status_code(), 404);

    // The call falls silent on both of side 1's ports: after the 1 s life time it is dead.
    std::vector<std::uint32_t> dead;
    ASSERT_TRUE(waitFor(
        [&] {
            DeadSessionsRequest request;
            request.set_life_id(77);
            DeadSessionsReply reply;
            if (!relay.call(&MediaServerRPC::Stub::DeadSessions, request, reply).ok() || reply.status_code() != 0) {
                return false;
            }
            dead.insert(dead.end(), reply.allocation_ids().begin(), reply.allocation_ids().end());
            return !dead.empty();
        },
        std::chrono::milliseconds(10000)));
    EXPECT_EQ(dead, std::vector<std::uint32_t>{call.allocation_id()});

    ReleaseRequest release;
    release.set_life_id(77);
    release.add_allocation_ids(other.allocation_id());
    ReleaseReply releaseReply;
    ASSERT_TRUE(relay.call(&MediaServerRPC::Stub::Release, release, releaseReply).ok());
    EXPECT_EQ(releaseReply.status_code(), 0);

    ServerShowRep show;
    ASSERT_TRUE(relay.call(&MediaServerRPC::Stub::ServerShow, ServerShowReq(), show).ok());
    EXPECT_EQ(show.retcode(), 0u);
    EXPECT_EQ(show.max_concurrent_sessions(), 2000u);
    EXPECT_LE(show.cpu_usage(), 100u);
    EXPECT_LE(show.memory_usage(), 100u);

    // ServerStop keeps the RPC server; the media part is gone until ServerStart.
    ServerRep stopped;
    ASSERT_TRUE(relay.call(&MediaServerRPC::Stub::ServerStop, ServerStopReq(), stopped).ok());
    EXPECT_EQ(stopped.retcode(), 0u);
    ASSERT_TRUE(relay.ping(kApi, ping).ok());
    EXPECT_FALSE(ping.isstarted());
    EXPECT_EQ(ping.life_id(), 0);
    AllocateReply whileStopped;
    const auto status = relay.allocate(77, true, false, whileStopped, 2000);
    EXPECT_FALSE(status.ok());
    a.sendTag(port1, 9);
    EXPECT_FALSE(b.receiveTag(200).has_value());

    ServerRep started;
    ASSERT_TRUE(relay.call(&MediaServerRPC::Stub::ServerStart, ServerStartReq(), started).ok());
    EXPECT_EQ(started.retcode(), 0u);
    ASSERT_TRUE(relay.ping(kApi, ping).ok());
    EXPECT_TRUE(ping.isstarted());
    const auto again = relay.keepAlive(77, 300);
    EXPECT_EQ(again.life_id(), ping.life_id());
    AllocateReply fresh;
    ASSERT_TRUE(relay.allocate(77, true, false, fresh).ok()) << "the PBX's life id survives the restart";
    EXPECT_EQ(fresh.status_code(), 0);
    ASSERT_EQ(fresh.allocations_size(), 450);
    EXPECT_EQ(fresh.allocations(0).allocation_id(), 1u) << "a new manager numbers from 1 again";

    EXPECT_EQ(relay.terminate(SIGTERM, std::chrono::milliseconds(5000)), 0);
}

TEST(RelayService, aPeerOnOneOfTheRelaysOwnPortsIsRefused) {
    RelayProcess relay;
    ASSERT_GT(relay.pid, 0);
    ASSERT_TRUE(relay.waitReady()) << relay.stdoutText();
    ASSERT_EQ(relay.keepAlive(77, 300).status_code(), 0);
    AllocateReply allocated;
    ASSERT_TRUE(relay.allocate(77, true, false, allocated).ok());
    ASSERT_EQ(allocated.status_code(), 0);
    ASSERT_GE(allocated.allocations_size(), 2);
    const auto& call = allocated.allocations(0);
    const auto& other = allocated.allocations(1);

    auto repoint = [&](const std::string& ip, std::uint32_t port) {
        RepointPeerRequest request;
        request.set_life_id(77);
        request.set_allocation_id(call.allocation_id());
        request.set_first_port(true);
        request.set_dest_ip(ip);
        request.set_dest_port(static_cast<std::int32_t>(port));
        RepointPeerReply reply;
        EXPECT_TRUE(relay.call(&MediaServerRPC::Stub::RepointPeer, request, reply).ok());
        return reply.status_code();
    };
    auto firstPacket = [&](const std::string& ip, std::uint32_t port) {
        SendFirstPacketRequest request;
        request.set_life_id(77);
        request.set_allocation_id(call.allocation_id());
        request.set_first_port(false);
        request.set_dest_ip(ip);
        request.set_dest_port(static_cast<std::int32_t>(port));
        SendFirstPacketReply reply;
        EXPECT_TRUE(relay.call(&MediaServerRPC::Stub::SendFirstPacket, request, reply).ok());
        return reply.status_code();
    };

    // Pointed at each other's ports, two allocations would pass every datagram back and
    // forth for ever.
    const std::vector<std::pair<std::string, std::uint32_t>> own{
        {"127.0.0.1", other.port1()}, {"::1", other.port2()}, {"::ffff:127.0.0.1", other.port1() + 1},
        {"127.0.0.1", call.port2()}};
    for (const auto& [ip, port] : own) {
        SCOPED_TRACE(ip + " port " + std::to_string(port));
        EXPECT_EQ(repoint(ip, port), 404);
        EXPECT_EQ(firstPacket(ip, port), 404);
    }

    // A phone on the same host, outside the relay's range, is served as before.
    Phone leg;
    EXPECT_EQ(firstPacket("127.0.0.1", leg.port()), 0);
    const auto packet = leg.receive();
    ASSERT_TRUE(packet.has_value());
    EXPECT_EQ(packet->size(), 172u);
    EXPECT_EQ(leg.lastSourcePort(), call.port2());
    EXPECT_EQ(repoint("127.0.0.1", leg.port()), 0);

    EXPECT_EQ(relay.terminate(SIGTERM, std::chrono::milliseconds(5000)), 0);
}

struct RefusalCase {
    const char* name;
    int pingApi;
    int keepAliveApi;
    int allocateLife;
    int expectedPing;
    int expectedKeepAlive;
    int expectedAllocate;
};

TEST(RelayService, refusesWrongVersionsAndStaleLifeIds) {
    RelayProcess relay;
    ASSERT_TRUE(relay.waitReady()) << relay.stdoutText();
    const RefusalCase cases[] = {
        {"wrongApiVersion", 79, 79, 0, 1043005, 1043005, 0},
        {"staleLifeIdAfterKeepAlive", 80, 80, 5, 0, 0, 403},
        {"currentLifeId", 80, 80, 12, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PingRep ping;
        ASSERT_TRUE(relay.ping(c.pingApi, ping).ok());
        EXPECT_EQ(ping.retcode(), c.expectedPing);
        const auto alive = relay.keepAlive(12, 300, 0, c.keepAliveApi);
        EXPECT_EQ(alive.status_code(), c.expectedKeepAlive);
        EXPECT_EQ(alive.is_started(), c.expectedKeepAlive == 0);
        AllocateReply reply;
        ASSERT_TRUE(relay.allocate(c.allocateLife, false, false, reply).ok());
        EXPECT_EQ(reply.status_code(), c.expectedAllocate);
        EXPECT_EQ(reply.allocations_size(), 0);
    }

    // Without TLS no call completes.
    auto plain = MediaServerRPC::NewStub(
        grpc::CreateChannel("localhost:" + std::to_string(relay.rpcPort), grpc::InsecureChannelCredentials()));
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(1000));
    PingReq request;
    request.set_api_version(kApi);
    PingRep reply;
    EXPECT_FALSE(plain->Ping(&context, request, &reply).ok());

    EXPECT_EQ(relay.terminate(SIGINT, std::chrono::milliseconds(5000)), 0);
}

TEST(RelayService, keepAliveSetsTheLimitsAndANewPbxDropsIdleAllocations) {
    RelayProcess relay;
    ASSERT_TRUE(relay.waitReady()) << relay.stdoutText();
    auto show = [&] {
        ServerShowRep reply;
        EXPECT_TRUE(relay.call(&MediaServerRPC::Stub::ServerShow, ServerShowReq(), reply).ok());
        return reply;
    };
    EXPECT_EQ(relay.keepAlive(1, 300, 0).status_code(), 0);
    EXPECT_EQ(show().max_concurrent_sessions(), 2000u) << "a limit of 0 leaves the limit as it was";

    AllocateReply none;
    ASSERT_TRUE(relay.allocate(1, false, false, none).ok());
    EXPECT_EQ(none.status_code(), 0);
    EXPECT_EQ(none.allocations_size(), 0);

    AllocateReply batch;
    ASSERT_TRUE(relay.allocate(1, true, false, batch).ok());
    ASSERT_EQ(batch.allocations_size(), 450);
    EXPECT_EQ(relay.keepAlive(1, 300, 10).status_code(), 0);
    EXPECT_EQ(show().max_concurrent_sessions(), 10u);
    AllocateReply overLimit;
    ASSERT_TRUE(relay.allocate(1, true, true, overLimit).ok());
    EXPECT_EQ(overLimit.status_code(), 0);
    EXPECT_EQ(overLimit.allocations_size(), 0) << "450 in use is over the limit of 10";

    // One call carries media; a new PBX life id drops every allocation that never did.
    Phone phone;
    phone.sendTag(static_cast<std::uint16_t>(batch.allocations(3).port1()), 1);
    ASSERT_TRUE(waitFor([&] { return show().active_call_sessions() == 1; }));
    EXPECT_EQ(relay.keepAlive(2, 300, 10).status_code(), 0);
    AllocateReply stale;
    ASSERT_TRUE(relay.allocate(1, true, false, stale).ok());
    EXPECT_EQ(stale.status_code(), 403);
    AllocateReply refill;
    ASSERT_TRUE(relay.allocate(2, true, false, refill).ok());
    EXPECT_EQ(refill.allocations_size(), 450) << "only the active allocation was kept in use";
    EXPECT_EQ(show().active_call_sessions(), 1u);

    ReleaseRequest empty;
    empty.set_life_id(2);
    ReleaseReply released;
    ASSERT_TRUE(relay.call(&MediaServerRPC::Stub::Release, empty, released).ok());
    EXPECT_EQ(released.status_code(), 0);
    EXPECT_EQ(relay.terminate(SIGTERM, std::chrono::milliseconds(5000)), 0);
}

// The relay serves only its own host's addresses and the configured PBX. A caller from
// 127.0.0.2, which no interface of the host carries (socat, a real TCP forwarder, connects
// from there), reaches the relay over TLS and gets the refusal in every reply; nothing is
// handed out to it.
TEST(RelayService, aCallerFromAnotherAddressIsRefusedEndToEnd) {
    RelayProcess relay;
    ASSERT_TRUE(relay.waitReady()) << relay.stdoutText();
    const std::uint16_t forwardPort = freeTcpPort();
    const std::string listen = "TCP4-LISTEN:" + std::to_string(forwardPort) + ",bind=127.0.0.1,reuseaddr,fork";
    const std::string connect = "TCP4:127.0.0.1:" + std::to_string(relay.rpcPort) + ",bind=127.0.0.2";
    char* argv[] = {const_cast<char*>("socat"), const_cast<char*>(listen.c_str()),
                    const_cast<char*>(connect.c_str()), nullptr};
    pid_t forwarder = -1;
    ASSERT_EQ(posix_spawnp(&forwarder, "socat", nullptr, nullptr, argv, environ), 0) << "socat (package socat)";
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            ::kill(pid, SIGTERM);
            if (!waitChildExit(pid, std::chrono::seconds(20))) {
                ::kill(pid, SIGKILL);
                (void)waitChildExit(pid, std::chrono::seconds(20));
            }
        }
    } reaper{forwarder};

    grpc::SslCredentialsOptions options;
    options.pem_root_certs = readFile(relay.folder / "bin" / "server.crt");
    grpc::ChannelArguments arguments;
    arguments.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 50);
    arguments.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 200);
    arguments.SetSslTargetNameOverride("localhost"); // the name on the test certificate
    relay.channel = grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(forwardPort),
                                              grpc::SslCredentials(options), arguments);
    relay.stub = MediaServerRPC::NewStub(relay.channel);
    ASSERT_TRUE(relay.channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(15)))
        << "no TLS connection through the forwarder";

    constexpr std::uint32_t kPeerNotAllowed = 1043004;
    PingRep ping;
    ASSERT_TRUE(relay.ping(kApi, ping).ok());
    EXPECT_EQ(static_cast<std::uint32_t>(ping.retcode()), kPeerNotAllowed);
    EXPECT_EQ(ping.life_id(), 0) << "a refused caller learns nothing";

    AllocateReply allocate;
    ASSERT_TRUE(relay.allocate(0, true, true, allocate).ok());
    EXPECT_EQ(static_cast<std::uint32_t>(allocate.status_code()), kPeerNotAllowed);
    EXPECT_EQ(allocate.allocations_size(), 0);

    ServerShowRep show;
    ASSERT_TRUE(relay.call(&MediaServerRPC::Stub::ServerShow, ServerShowReq(), show).ok());
    EXPECT_EQ(show.retcode(), kPeerNotAllowed);
    EXPECT_EQ(show.max_concurrent_sessions(), 0u);
}

TEST(RelayService, aRestartThatCannotReadItsSettingsReportsTheRelayStopped) {
    RelayProcess relay;
    ASSERT_TRUE(relay.waitReady()) << relay.stdoutText();
    ASSERT_EQ(relay.keepAlive(77, 300).status_code(), 0);
    AllocateReply before;
    ASSERT_TRUE(relay.allocate(77, true, false, before).ok());
    ASSERT_EQ(before.allocations_size(), 450);

    // The restart takes the running media part down, then fails to read its settings.
    const fs::path settings = relay.folder / "bin" / "vantrel_media_server.ini";
    const std::string text = readFile(settings);
    fs::remove(settings);
    ServerRep restarted;
    ASSERT_TRUE(relay.call(&MediaServerRPC::Stub::ServerRestart, ServerRestartReq(), restarted).ok());
    PingRep ping;
    ASSERT_TRUE(relay.ping(kApi, ping).ok());
    EXPECT_FALSE(ping.isstarted());
    EXPECT_EQ(ping.life_id(), 0) << "no instance runs: the PBX must not take a new id for a live relay";
    const auto alive = relay.keepAlive(77, 300);
    EXPECT_FALSE(alive.is_started());
    EXPECT_EQ(alive.life_id(), 0);
    AllocateReply whileStopped;
    EXPECT_FALSE(relay.allocate(77, true, false, whileStopped, 2000).ok());

    std::ofstream(settings) << text;
    ServerRep started;
    ASSERT_TRUE(relay.call(&MediaServerRPC::Stub::ServerStart, ServerStartReq(), started).ok());
    ASSERT_TRUE(relay.ping(kApi, ping).ok());
    EXPECT_TRUE(ping.isstarted());
    EXPECT_EQ(relay.keepAlive(77, 300).life_id(), ping.life_id());
    AllocateReply after;
    ASSERT_TRUE(relay.allocate(77, true, false, after).ok());
    EXPECT_EQ(after.allocations_size(), 450);

    EXPECT_EQ(relay.terminate(SIGTERM, std::chrono::milliseconds(5000)), 0);
}

TEST(RelayService, missingCertificateFailsTheStart) {
    RelayProcess relay(false);
    ASSERT_GT(relay.pid, 0);
    EXPECT_EQ(relay.waitExit(std::chrono::milliseconds(15000)), 1);
    EXPECT_NE(relay.stdoutText().find("Failed to run server."), std::string::npos);
}

} // namespace
} // namespace Vantrel::test
