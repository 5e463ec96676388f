// Load run of the PBX's call core beside Kamailio 5.6 (from Debian) in the same run, with
// the same SIPp scenarios and options against both, each server pinned to the same
// processors:
//  1. digest REGISTER of every user (challenge, REGISTER with credentials, 200; the PBX
//     reads the stored credentials from Redis, Kamailio from an htable, its bindings in
//     usrloc in memory): rate, server CPU per REGISTER, round-trip p50/p99;
//  2. calls from SIPp (127.0.0.2, in the PBX's `acl`) to SIPp answering as the
//     registered users (INVITE with SDP, 180, 100 ms, 200, ACK, 1 s, BYE): through the PBX
//     with an allocation of the real relay per call and a call record each, and through
//     Kamailio's stateful proxy, offered level by level at rising rates: rate, CPU per call
//     (PBX and relay apart), set-up latency (INVITE to 200 less the 100 ms of ringing)
//     p50/p99, and the highest rate each carried.
// Every run is checked: SIPp's failed counts (at most 0.1 %; past the first call level a
// higher share marks the server's capacity), the PBX's bindings in Redis, its answers
// naming a relay port, its call records. Any other failure ends with a non-zero code.
// Needs the VT_PG_* and VT_REDIS_* variables (bench/pbx/run.sh sets them); sizes, rates and
// processors come from VT_BENCH_* variables (bench/pbx/README.md).

#include "bench/common/CpuTime.hpp"
#include "bench/common/ProcessMemory.hpp"
#include "bench/pbx/KamailioServer.hpp"
#include "bench/pbx/LoadRun.hpp"
#include "bench/pbx/PbxWorld.hpp"
#include "bench/pbx/SippLoad.hpp"

#include "common/redis/testing/RedisTestEnv.hpp"
#include "common/util/testing/FreePort.hpp"
#include "common/util/testing/WaitFor.hpp"
#include "rpc/testing/TestCertificate.hpp"
#include "VtTestPaths.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace Vantrel::bench;
namespace fs = std::filesystem;

constexpr double kRingMs = 100;          // the called phones ring this long before the 200
constexpr int kCallerAudioPort = 16000;  // the port the callers offer
constexpr int kCalleeAudioPort = 17000;  // the port the called phones offer
constexpr double kMaxFailureShare = 0.001;

struct CallFigures {
    double rate = 0;
    double cpuUsPer = 0;
    double relayCpuUsPer = 0;
    double p50 = 0, p99 = 0;  ///< INVITE to 200 less the ringing, ms
    long long calls = 0;
};

/// What the call levels add to a load.
struct CallLoad : Load {
    long calls = 0;
    std::vector<long> callRates;   ///< offered calls/s, level by level, rising
    std::pair<unsigned, unsigned> relayRange;
};

/// Calls at `rate`; nothing when more than 0.1 % failed and `mayOverload` (the level is past
/// the server's capacity); any other fault ends the run.
std::optional<CallFigures> callAll(const CallLoad& load, const Server& server, long calls, long rate,
                                   bool mayOverload)
{
    const std::string tag = std::to_string(rate) + "cps";
    const double cpuBefore = server.cpuMs();
    const double relayBefore = server.relayCpuMs ? server.relayCpuMs() : 0;
    const auto limit = std::chrono::seconds(60 + calls / std::max(1L, rate) * 2);
    SippLoad callees(load.folder, server.name + "-" + tag + "-uas", load.sippCpus,
                     {"-sf", scenario("call_uas.xml"), "-i", "127.0.0.1", "-p", std::to_string(load.uasPort), "-m",
                      std::to_string(calls)},
                     limit);
    waitBound(load.uasPort);
    SippLoad callers(load.folder, server.name + "-" + tag + "-uac", load.sippCpus,
                     {server.address, "-sf", scenario("call_uac.xml"), "-inf", (load.folder / "calls.csv").string(),
                      "-i", Vantrel::bench::PbxWorld::kCallerSource, "-p",
                      std::to_string(Vantrel::test::freeTcpAndUdpPort()), "-m", std::to_string(calls), "-r",
                      std::to_string(rate), "-l", std::to_string(std::max(100L, rate * 10)), "-key", "domain",
                      Vantrel::bench::PbxWorld::kDomain},
                     limit);
    const auto out = callers.finish();
    if (mayOverload && out.exitCode == 1 && out.successful + out.failed == calls &&
        Vantrel::bench::failureShare(out.failed, calls) > kMaxFailureShare) {
        // The called phones wait for calls that never come: they are stopped with the level.
        std::printf("  %-8s over capacity at %ld calls/s: %lld of %ld calls failed\n", server.name.c_str(), rate,
                    out.failed, calls);
        return std::nullopt;
    }
    const auto answered = callees.finish();
    const double cpu = server.cpuMs() - cpuBefore;
    const double relayCpu = server.relayCpuMs ? server.relayCpuMs() - relayBefore : 0;
    checkOutcome(server.name + " calls (" + tag + ", callers)", out, calls, kMaxFailureShare);
    checkOutcome(server.name + " calls (" + tag + ", called phones)", answered, calls, kMaxFailureShare);
    // Through the PBX every offer and every answer names a port of the relay; a proxy passes
    // the other party's own. A call whose offer or answer bypassed the relay (it had no
    // allocation to give) is a call done wrong and counts as a failed one.
    const auto rightPort = [&](unsigned port, unsigned partysOwn) {
        return server.relays ? port >= load.relayRange.first && port <= load.relayRange.second : port == partysOwn;
    };
    long long offers = 0;
    long long bypassed = 0;
    std::string firstBypass;
    for (const auto& line : answered.logLines) {
        const auto n = loggedNumbers(line, "OFFER");
        if (n.empty())
            continue;
        ++offers;
        if (!rightPort(static_cast<unsigned>(n[0]), kCallerAudioPort) && bypassed++ == 0)
            firstBypass = line;
    }
    if (offers < answered.successful)
        fail(server.name + " calls: " + std::to_string(offers) + " offers logged for " +
             std::to_string(answered.successful) + " answered calls");
    std::vector<double> setup;
    double first = 1e300;
    double last = 0;
    for (const auto& line : out.logLines) {
        const auto n = loggedNumbers(line, "CALL");
        if (n.size() < 5)
            continue;
        if (!rightPort(static_cast<unsigned>(n[4]), kCalleeAudioPort) && bypassed++ == 0)
            firstBypass = line;
        setup.push_back(msBetween(n[0], n[1], n[2], n[3]) - kRingMs);
        first = std::min(first, n[0] + n[1] / 1e6);
        last = std::max(last, n[2] + n[3] / 1e6);
    }
    if (static_cast<long long>(setup.size()) != out.successful)
        fail(server.name + " calls: " + std::to_string(setup.size()) + " timed of " + std::to_string(out.successful) +
             " successful");
    if (Vantrel::bench::failureShare(bypassed, calls) > kMaxFailureShare) {
        if (!mayOverload)
            fail(server.name + " calls: " + std::to_string(bypassed) + " offers or answers named a wrong audio port" +
                 ", the first: " + firstBypass);
        std::printf("  %-8s over capacity at %ld calls/s: %lld offers or answers of %ld calls bypassed the relay\n",
                    server.name.c_str(), rate, bypassed, calls);
        return std::nullopt;
    }
    if (bypassed > 0)
        std::printf("  %-8s %lld offers or answers of %ld calls bypassed the relay (the first: %s)\n",
                    server.name.c_str(), bypassed, calls, firstBypass.c_str());
    CallFigures f;
    f.calls = out.successful;
    f.rate = last > first ? static_cast<double>(out.successful) / (last - first) : 0;
    f.cpuUsPer = cpu * 1000.0 / static_cast<double>(calls);
    f.relayCpuUsPer = relayCpu * 1000.0 / static_cast<double>(calls);
    f.p50 = percentile(setup, 0.5);
    f.p99 = percentile(setup, 0.99);
    return f;
}

/// Refreshes of every user, the two servers taking turns, each pair's ratio printed and then
/// their median. The first rounds lie a minute or more apart (the PBX's routing reads run
/// between them), and this machine's speed drifts over minutes: turns of a second or so
/// see the same speed. The server that goes first alternates, so that a steady drift
/// favours neither.
void refreshInTurns(const Load& load, const Server& pbx, const Server& kam, long turns)
{
    if (turns < 1)
        return;
    std::printf("\nRefreshing REGISTERs of every user, the servers taking %ld turns each:\n", turns);
    std::vector<double> rates;
    std::vector<double> cpus;
    for (long turn = 0; turn < turns; ++turn) {
        RegisterFigures ours;
        RegisterFigures theirs;
        if (turn % 2 == 0) {
            ours = registerAll(load, pbx, kMaxFailureShare);
            theirs = registerAll(load, kam, kMaxFailureShare);
        } else {
            theirs = registerAll(load, kam, kMaxFailureShare);
            ours = registerAll(load, pbx, kMaxFailureShare);
        }
        printRegister("VantPBX", ours);
        printRegister("Kamailio", theirs);
        rates.push_back(ratio(ours.rate, theirs.rate));
        cpus.push_back(ratio(ours.cpuUsPer, theirs.cpuUsPer));
        std::printf("  turn %ld: rate %.2fx, CPU per REGISTER %.2fx\n", turn + 1, rates.back(), cpus.back());
    }
    std::printf("  median of the turns, VantPBX / Kamailio: rate %.2fx, CPU per REGISTER %.2fx (target rate >= "
                "1.0x)\n",
                median(rates), median(cpus));
}

void writeInjectionFiles(const CallLoad& load, const std::vector<std::pair<std::string, std::string>>& users)
{
    writeUsersFile(load, users);
    // Caller and callee half the users apart: no phone is in two calls at once.
    std::ofstream callsFile(load.folder / "calls.csv");
    callsFile << "SEQUENTIAL\n";
    const auto count = users.size();
    for (std::size_t i = 0; i < count; ++i)
        callsFile << users[i].first << ";" << users[(i + count / 2) % count].first << "\n";
}

void printCalls(const char* name, const CallFigures& f, bool relay)
{
    std::printf("  %-8s %8.1f calls/s  CPU %7.1f us per call", name, f.rate, f.cpuUsPer);
    if (relay)
        std::printf(" (relay %.1f us more)", f.relayCpuUsPer);
    std::printf("  set-up p50 %.3f ms p99 %.3f ms  capacity %.0f calls/s per core", f.p50, f.p99,
                f.cpuUsPer > 0 ? 1e6 / f.cpuUsPer : 0);
    if (relay)
        std::printf(" (with the relay %.0f)", f.cpuUsPer + f.relayCpuUsPer > 0 ? 1e6 / (f.cpuUsPer + f.relayCpuUsPer) : 0);
    std::printf("\n");
    std::fflush(stdout);
}

int run()
{
    const auto pg = vt::testing::PgServer::fromEnvironment();
    const auto redis = vt::test::redisEndpoint(4);
    if (!pg || !redis)
        fail("VT_PG_PORT and VT_REDIS_PORT must be set (bench/pbx/run.sh)");
    CallLoad load;
    load.users = envNumber("VT_BENCH_USERS", 10000);
    load.window = envNumber("VT_BENCH_REGISTER_WINDOW", 200);
    load.registerRounds = envNumber("VT_BENCH_REGISTER_ROUNDS", 1);
    load.calls = envNumber("VT_BENCH_CALLS", 1000);
    {
        std::istringstream rates(envText("VT_BENCH_CALL_RATES", "50 100"));
        long rate = 0;
        while (rates >> rate)
            load.callRates.push_back(rate);
        std::sort(load.callRates.begin(), load.callRates.end());
    }
    load.sippCpus = envText("VT_BENCH_SIPP_CPUS", "4-7");
    const auto serverCpus = envText("VT_BENCH_SERVER_CPUS", "2,3");
    const auto children = envNumber("VT_BENCH_KAMAILIO_CHILDREN", 4);
    const auto relayPorts = static_cast<unsigned>(envNumber("VT_BENCH_RELAY_PORTS", 2000));
    if (load.users < 2 || load.window < 1 || load.calls < 1 || load.callRates.empty() || load.callRates.front() < 1)
        fail("VT_BENCH_USERS (at least 2), VT_BENCH_REGISTER_WINDOW, VT_BENCH_CALLS and VT_BENCH_CALL_RATES must be "
             "positive");

    Vantrel::rpc::testkit::TempFolder temp("pbx-callcore");
    load.folder = temp.path();
    std::vector<std::pair<std::string, std::string>> users;
    for (long i = 0; i < load.users; ++i) {
        const auto number = std::to_string(10000 + i);
        users.emplace_back(number, "pw-" + number + "-bench");
    }
    writeInjectionFiles(load, users);
    load.uasPort = Vantrel::test::freeTcpAndUdpPort();

    Vantrel::bench::PbxWorld world(*pg, *redis, load.folder);
    const auto storing = std::chrono::steady_clock::now();
    if (const auto error = world.store(users); !error.empty())
        fail(error);
    std::printf("stored %ld users in %.1f s\n", load.users,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - storing).count());
    if (const auto error = world.start(serverCpus, relayPorts); !error.empty())
        fail(error);
    load.relayRange = world.relayRange();
    Vantrel::bench::KamailioServer kamailio(load.folder, serverCpus, static_cast<int>(children), users);
    if (!kamailio.ready())
        fail("kamailio did not start (apt-get install kamailio):\n" + kamailio.log().substr(0, 4000));

    const pid_t pbxPid = world.pbxPid();
    const pid_t relayPid = world.relayPid();
    const pid_t kamailioPid = kamailio.mainPid();
    Server pbx{"VantPBX", "127.0.0.1:" + std::to_string(world.sipPort()),
               [pbxPid] { return Vantrel::bench::processCpuMs(pbxPid); },
               [relayPid] { return Vantrel::bench::processCpuMs(relayPid); }, true};
    Server kam{"Kamailio", "127.0.0.1:" + std::to_string(kamailio.port()),
               [kamailioPid] { return Vantrel::bench::processTreeCpuMs(kamailioPid); }, {}, false};
    std::printf("servers on processors %s (Kamailio with %ld workers), SIPp on %s; %ld users, %ld in flight\n",
                serverCpus.c_str(), children, load.sippCpus.c_str(), load.users, load.window);

    // Registrations: the PBX first, then Kamailio, on the same injection file. Each
    // figure is printed once measured, so that a later failure still leaves it.
    std::printf("\nDigest REGISTER of %ld users (challenge, REGISTER with credentials, 200):\n", load.users);
    const auto pbxRegister = registerAll(load, pbx, kMaxFailureShare);
    printRegister("VantPBX", pbxRegister);
    // The Redis mirror is written behind the answers: it gets a few seconds to catch up.
    if (!Vantrel::test::waitFor([&] { return reginfoKeys(*redis) >= load.users; }, 10s))
        fail("VantPBX: " + std::to_string(reginfoKeys(*redis)) + " bindings in Redis 10 s after " +
             std::to_string(load.users) + " REGISTERs\n" + world.consoles());
    // Calls are measured once the PBX has read every bound phone's routing records, as in an
    // exchange whose phones registered a while before they call (its reads take a tenth of
    // its time at most, so 10,000 phones take three to four minutes on one processor);
    // Kamailio's REGISTERs run after it, on the same processors. A sample of the users
    // stands for all of them.
    (void)world.waitRoutingRead(users, 300s);
    const auto kamRegister = registerAll(load, kam, kMaxFailureShare);
    printRegister("Kamailio", kamRegister);
    std::printf("  ratio VantPBX / Kamailio: rate %.2fx, CPU per REGISTER %.2fx (target rate >= 1.0x)\n",
                ratio(pbxRegister.rate, kamRegister.rate), ratio(pbxRegister.cpuUsPer, kamRegister.cpuUsPer));
    refreshInTurns(load, pbx, kam, envNumber("VT_BENCH_REGISTER_TURNS", 3));

    // One call each first: the PBX's relay must be online and stocked before the clock runs.
    const long long recordsBefore = world.callRecords();
    bool warm = false;
    for (int attempt = 0; attempt < 30 && !warm; ++attempt) {
        SippLoad callees(load.folder, "warm-uas", load.sippCpus,
                         {"-sf", scenario("call_uas.xml"), "-i", "127.0.0.1", "-p", std::to_string(load.uasPort),
                          "-m", "1"},
                         30s);
        waitBound(load.uasPort);
        SippLoad callers(load.folder, "warm-uac", load.sippCpus,
                         {pbx.address, "-sf", scenario("call_uac.xml"), "-inf", (load.folder / "calls.csv").string(),
                          "-i", Vantrel::bench::PbxWorld::kCallerSource, "-p",
                          std::to_string(Vantrel::test::freeTcpAndUdpPort()), "-m", "1", "-key", "domain",
                          Vantrel::bench::PbxWorld::kDomain},
                         30s);
        const auto out = callers.finish();
        (void)callees.finish();
        const auto n = out.logLines.empty() ? std::vector<double>() : loggedNumbers(out.logLines.back(), "CALL");
        warm = out.successful == 1 && n.size() >= 5 && n[4] >= load.relayRange.first && n[4] <= load.relayRange.second;
        if (!warm)
            std::this_thread::sleep_for(1s);
    }
    if (!warm)
        fail("no call through VantPBX got a relay port within 30 tries\n" + world.consoles());
    if (!Vantrel::test::waitFor([&] { return world.callRecords() > recordsBefore; }, 30s))
        fail("the warm-up call left no record");

    // Calls level by level, the PBX then Kamailio at each rate; a server that fails more
    // than 0.1 % of a level above the first has reached its capacity and climbs no further.
    std::printf("\nCalls, %ld per level (INVITE with SDP, 180, 100 ms, 200, ACK, 1 s, BYE):\n", load.calls);
    std::optional<CallFigures> pbxBest;
    std::optional<CallFigures> kamBest;
    bool pbxClimbing = true;
    bool kamClimbing = true;
    for (std::size_t level = 0; level < load.callRates.size(); ++level) {
        const long rate = load.callRates[level];
        const bool mayOverload = level > 0;
        if (pbxClimbing) {
            const long long recordsBeforeLoad = world.callRecords();
            const auto figures = callAll(load, pbx, load.calls, rate, mayOverload);
            if (figures) {
                // Every call leaves its record: wait for the writer to catch up.
                const long long expectedRecords = recordsBeforeLoad + load.calls;
                if (!Vantrel::test::waitFor([&] { return world.callRecords() >= expectedRecords; }, 60s))
                    fail("VantPBX wrote " + std::to_string(world.callRecords() - recordsBeforeLoad) +
                         " call records for " + std::to_string(load.calls) + " calls");
                printCalls("VantPBX", *figures, true);
                std::printf("  VantPBX  wrote %lld call records for %lld answered calls\n",
                            world.callRecords() - recordsBeforeLoad, figures->calls);
                pbxBest = figures;
            }
            pbxClimbing = figures.has_value();
        }
        if (kamClimbing) {
            const auto figures = callAll(load, kam, load.calls, rate, mayOverload);
            if (figures) {
                printCalls("Kamailio", *figures, false);
                kamBest = figures;
            }
            kamClimbing = figures.has_value();
        }
    }
    const char* notReached = " (its capacity is above the levels run)";
    std::printf("  highest rate with at most 0.1 %% failures: VantPBX %.1f calls/s%s, Kamailio %.1f calls/s%s\n",
                pbxBest->rate, pbxClimbing ? notReached : "", kamBest->rate, kamClimbing ? notReached : "");
    std::printf("  ratio VantPBX / Kamailio: calls/s %.2fx, capacity per core %.2fx (PBX and relay %.2fx) "
                "(target calls/s >= 1.0x)\n",
                ratio(pbxBest->rate, kamBest->rate), ratio(kamBest->cpuUsPer, pbxBest->cpuUsPer),
                ratio(kamBest->cpuUsPer, pbxBest->cpuUsPer + pbxBest->relayCpuUsPer));
    // What the calls leave held (transactions and dialog sets linger some seconds after
    // a call) shows in the peak.
    std::printf("  VantPBX peak resident memory over the run: %.0f MB\n", Vantrel::bench::peakResidentMb(pbxPid));
    return 0;
}

} // namespace

int main()
{
    return Vantrel::bench::runBenchmark("pbx_callcore_bench", run);
}
