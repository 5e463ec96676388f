// Latency of the PBX's management RPC through TLS, as the gateway sees it: p50/p99 of Ping,
// CallSessionList (a page of 100 among 2,000 live calls), ExtensionList (a page of 100 of
// 10,000 extensions) and SystemSummaryList, and Pings per second through the single
// dispatcher with several clients at once. Ping, the kind that does no work, is the floor
// every other kind is printed beside; the peers measured in the same run are a Redis ECHO
// and a PostgreSQL "SELECT 1" round trip on loopback (no TLS). The runner runs in this process on the call tests'
// world (real relay, PostgreSQL, Redis); every reply is checked and any error fails the
// run. Target: p99 under 20 ms for each kind. Needs the VT_PG_* and VT_REDIS_* variables
// (bench/pbx/run.sh sets them).
#include "tests/pbx/CallWorld.hpp"

#include "pbx/stats/StatsCache.hpp"
#include "rpc/proto/pbxserver.grpc.pb.h"
#include "rpc/support/ReplyCodes.hpp"
#include "rpc/support/TlsCredentials.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

int Vantrel::test::DaoTest::sRedisDatabase = 0;

namespace VantPBX {
namespace {

using namespace std::chrono_literals;
using namespace calltest;
using Clock = std::chrono::steady_clock;
using Stub = Vantrel::pbxserver::PBXServerRPC::Stub;

constexpr int kExtensions = 10000;
constexpr int kSessions = 2000;
constexpr int kSamples = 2000;       // timed calls of each kind
constexpr int kPingClients = 4;
constexpr int kPingsPerClient = 5000;
constexpr double kTargetP99Ms = 20.0;

struct Figures {
    double p50 = 0;
    double p99 = 0;
};

Figures figuresOf(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return Figures{ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]};
}

class RpcBench : public CallWorld {
protected:
    std::unique_ptr<Stub> stub()
    {
        std::shared_ptr<grpc::Channel> channel;
        EXPECT_EQ(Vantrel::rpc::TlsCredentials::clientChannel("127.0.0.1:" + std::to_string(mRunner->rpcPort()),
                                                              (mBin / "server.crt").string(), "pbx.vantrel.test",
                                                              channel),
                  Vantrel::rpc::RpcCode::Ok);
        return Vantrel::pbxserver::PBXServerRPC::NewStub(channel);
    }

    /// kSamples calls of `method`, each timed; `check` judges each reply (false fails the run).
    template <typename Req, typename Rep, typename Check>
    Figures timed(Stub& s, grpc::Status (Stub::*method)(grpc::ClientContext*, const Req&, Rep*), const Req& request,
                  Check check)
    {
        std::vector<double> ms;
        ms.reserve(kSamples);
        for (int i = 0; i < kSamples; ++i) {
            grpc::ClientContext context;
            context.set_deadline(std::chrono::system_clock::now() + 30s);
            Rep reply;
            const auto start = Clock::now();
            const grpc::Status status = (s.*method)(&context, request, &reply);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            if (!status.ok() || !check(reply)) {
                ADD_FAILURE() << "call " << i << ": " << status.error_message() << " " << reply.DebugString();
                return {};
            }
        }
        return figuresOf(std::move(ms));
    }

    static Vantrel::CommonServer::PingReq pingRequest()
    {
        Vantrel::CommonServer::PingReq ping;
        ping.set_api_version(static_cast<std::int32_t>(Vantrel::rpc::replycode::kApiVersion));
        ping.set_life_id(7);
        return ping;
    }
};

TEST_F(RpcBench, managementRpcThroughTls)
{
    // 10,000 extensions besides the world's four, stored as the gateway stores them.
    for (int i = 0; i < kExtensions; ++i) {
        Vantrel::ExtensionRecord e;
        e.number = std::to_string(20000 + i);
        e.password = "Bench-Secret-" + e.number;
        ASSERT_EQ(mDao->createExtension(mCallTenant, e), DaoResult::Ok) << e.number;
    }
    // 2,000 calls in progress in the live state the list reads, as the call control
    // records them.
    auto* stats = mRunner->statsCache();
    ASSERT_NE(stats, nullptr);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    for (int i = 0; i < kSessions; ++i) {
        const std::string callee = "sip:" + std::to_string(20000 + i) + "@" + mDomain;
        stats->addCallSession("sip:" + std::to_string(30000 + i) + "@" + mDomain, callee,
                              static_cast<std::uint64_t>(1000 + i), now);
        sip::Uri calleeUri;
        ASSERT_TRUE(sip::Uri::parse(callee, calleeUri));
        stats->updateCallDirection(mDomain, static_cast<std::uint64_t>(1000 + i), calleeUri);
        if (i % 2 == 0)
            stats->setCallAnswered(static_cast<std::uint64_t>(1000 + i), now);
    }

    auto s = stub();
    const auto ok = [](const auto& reply) { return reply.retcode() == 0; };
    const Figures ping = timed(*s, &Stub::Ping, pingRequest(), [](const Vantrel::CommonServer::PingRep& r) {
        return r.retcode() == 0 && r.isstarted();
    });
    ASSERT_FALSE(HasFailure());

    Vantrel::pbxserver::CallSessionListReq sessions;
    sessions.set_tenantid(mCallTenant);
    sessions.set_pagination(7);
    sessions.set_pagesize(100);
    const Figures sessionList =
        timed(*s, &Stub::CallSessionList, sessions, [&](const Vantrel::pbxserver::CallSessionListRep& r) {
            return ok(r) && r.callsessions_size() == 100 && r.page_count() == kSessions / 100;
        });
    ASSERT_FALSE(HasFailure());

    Vantrel::pbxserver::ExtensionListReq extensions;
    extensions.set_tenantid(mCallTenant);
    extensions.set_pagination(51);
    extensions.set_pagesize(100);
    const Figures extensionList =
        timed(*s, &Stub::ExtensionList, extensions, [&](const Vantrel::pbxserver::ExtensionListRep& r) {
            return ok(r) && r.extensions_size() == 100 && r.page_count() == (kExtensions + 4 + 99) / 100;
        });
    ASSERT_FALSE(HasFailure());

    Vantrel::pbxserver::SystemSummaryListReq summary;
    summary.set_tenantid(mCallTenant);
    const Figures summaryList =
        timed(*s, &Stub::SystemSummaryList, summary, [&](const Vantrel::pbxserver::SystemSummaryListRep& r) {
            return ok(r) && r.call_sessions() == static_cast<std::uint32_t>(kSessions) &&
                   r.extensions_count() >= static_cast<std::uint32_t>(kExtensions);
        });
    ASSERT_FALSE(HasFailure());

    // Pings per second: several clients, each on its own connection, all through the one
    // dispatcher.
    std::atomic<int> errors{0};
    std::vector<std::unique_ptr<Stub>> stubs;
    for (int c = 0; c < kPingClients; ++c)
        stubs.push_back(stub());
    const auto start = Clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < kPingClients; ++c) {
        clients.emplace_back([&, c] {
            const auto request = pingRequest();
            for (int i = 0; i < kPingsPerClient; ++i) {
                grpc::ClientContext context;
                context.set_deadline(std::chrono::system_clock::now() + 30s);
                Vantrel::CommonServer::PingRep reply;
                if (!stubs[c]->Ping(&context, request, &reply).ok() || reply.retcode() != 0)
                    ++errors;
            }
        });
    }
    for (auto& t : clients)
        t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ASSERT_EQ(errors.load(), 0);
    const double pingsPerSecond = kPingClients * kPingsPerClient / seconds;

    // The peers: a bare round trip to each store the handlers read.
    const auto peer = [&](const auto& roundTrip) {
        std::vector<double> ms;
        for (int i = 0; i < kSamples; ++i) {
            const auto begin = Clock::now();
            const bool good = roundTrip();
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
            if (!good) {
                ADD_FAILURE() << "peer round trip " << i << " failed";
                return Figures{};
            }
        }
        return figuresOf(std::move(ms));
    };
    const Figures redisEcho = peer([&] { return redis(rediscpp::Command("ECHO").arg("pong")).str() == "pong"; });
    const Figures pgSelect = peer([&] { return sql("SELECT 1") == "1"; });
    ASSERT_FALSE(HasFailure());

    std::printf("management RPC through TLS, %d calls of each kind (ms; Ping is the floor):\n", kSamples);
    std::printf("  %-44s p50 %7.3f  p99 %7.3f\n", "Ping", ping.p50, ping.p99);
    std::printf("  %-44s p50 %7.3f  p99 %7.3f\n", "peer: Redis ECHO (TCP)", redisEcho.p50, redisEcho.p99);
    std::printf("  %-44s p50 %7.3f  p99 %7.3f\n", "peer: PostgreSQL SELECT 1", pgSelect.p50, pgSelect.p99);
    const std::pair<const char*, Figures> rows[] = {
        {"CallSessionList (100 of 2,000 live calls)", sessionList},
        {"ExtensionList (100 of 10,004 extensions)", extensionList},
        {"SystemSummaryList", summaryList},
    };
    for (const auto& [name, f] : rows)
        std::printf("  %-44s p50 %7.3f  p99 %7.3f  (p99 %.1fx Ping)\n", name, f.p50, f.p99, f.p99 / ping.p99);
    std::printf("  Pings/s through the dispatcher, %d clients: %.0f\n", kPingClients, pingsPerSecond);
    std::printf("  target p99 under %.0f ms: %s\n", kTargetP99Ms,
                std::max({ping.p99, sessionList.p99, extensionList.p99, summaryList.p99}) < kTargetP99Ms ? "met"
                                                                                                         : "MISSED");
}

} // namespace
} // namespace VantPBX
