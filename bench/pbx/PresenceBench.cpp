// Instant messages and busy lamps through VantPBX, with Kamailio 5.6 (from Debian) relaying
// the same MESSAGEs in the same run, each server pinned to the same processors:
//  1. MESSAGE/s between sender and receiver pairs of registered users (SIPp both sides):
//     each pair writes several MESSAGEs on one Call-ID, each after the 200 of the one
//     before; through the PBX the pair's first MESSAGE is routed and the rest take its
//     pager session, through Kamailio's stateful proxy each is relayed to the binding.
//     Printed: MESSAGE/s, server CPU per MESSAGE, MESSAGE to 200 p50/p99, the ratio.
//  2. Busy lamp (the PBX alone: a proxy keeps no dialog state): many SIPp watchers of the
//     dialogs of one extension; calls to it ring 100 ms before the answer. Printed: from
//     the 180 of the watched phone to the "early" NOTIFY at the last of the watchers,
//     p50/p99 over the calls, beside the target.
// Any SIPp failure, a MESSAGE without its 200, or a watcher that missed a state of a call
// ends the run with a non-zero code. Needs the VT_PG_* and VT_REDIS_* variables
// (bench/pbx/run.sh sets them); sizes and processors come from VT_BENCH_* variables
// (bench/pbx/README.md).

#include "bench/common/CpuTime.hpp"
#include "bench/pbx/KamailioServer.hpp"
#include "bench/pbx/LoadRun.hpp"
#include "bench/pbx/PbxWorld.hpp"
#include "bench/pbx/SippLoad.hpp"

#include "common/redis/testing/RedisTestEnv.hpp"
#include "common/util/testing/FileText.hpp"
#include "common/util/testing/FreePort.hpp"
#include "common/util/testing/WaitFor.hpp"
#include "rpc/testing/TestCertificate.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace Vantrel::bench;
namespace fs = std::filesystem;

constexpr double kLampTargetMs = 50;

struct MessageFigures {
    double rate = 0;
    double cpuUsPer = 0;
    double p50 = 0, p99 = 0;   ///< MESSAGE to 200, ms
    long long retransmissions = 0;   ///< by the senders and the receivers
};

struct PresenceLoad : Load {
    long pairs = 0;
    long messagesPerPair = 0;
    long messageWindow = 0;    ///< pairs writing at once
    long pairRate = 0;         ///< pairs starting per second
    long watchers = 0;
    long watcherProcesses = 0;   ///< SIPp processes the watchers are spread over
    long lampCalls = 0;
    long lampCallRate = 0;
    std::string operatorNumber;
    std::string watcherNumber;   ///< the extension every watcher subscribes as
};


/// A scenario of the data folder with its block repeated `count` times, written to the run's folder.
std::string repeatedScenario(const PresenceLoad& load, const std::string& name, long count)
{
    const std::string text = Vantrel::test::readFile(scenario(name));
    const auto open = text.find("<!--BLOCK-->");
    const auto close = text.find("<!--ENDBLOCK-->");
    if (open == std::string::npos || close == std::string::npos)
        fail(name + " has no block to repeat");
    const std::string block = text.substr(open + 12, close - open - 12);
    std::string out = text.substr(0, open);
    for (long i = 0; i < count; ++i)
        out += block;
    out += text.substr(close + 15);
    const auto path = load.folder / name;
    std::ofstream(path) << out;
    return path.string();
}

MessageFigures messageAll(const PresenceLoad& load, const Server& server)
{
    const long long total = load.pairs * load.messagesPerPair;
    const auto limit = std::chrono::seconds(120 + total / 100);
    const double cpuBefore = server.cpuMs();
    SippLoad receivers(load.folder, server.name + "-receivers", load.sippCpus,
                       {"-sf", repeatedScenario(load, "message_uas.xml", load.messagesPerPair), "-i", "127.0.0.1", "-p",
                        std::to_string(load.uasPort), "-m", std::to_string(load.pairs)},
                       limit);
    waitBound(load.uasPort);
    SippLoad senders(load.folder, server.name + "-senders", load.sippCpus,
                     {server.address, "-sf", repeatedScenario(load, "message_uac.xml", load.messagesPerPair), "-inf",
                      (load.folder / "pairs.csv").string(), "-i", PbxWorld::kCallerSource, "-p",
                      std::to_string(Vantrel::test::freeTcpAndUdpPort()), "-m", std::to_string(load.pairs), "-r",
                      std::to_string(load.pairRate), "-l", std::to_string(load.messageWindow), "-key", "domain",
                      PbxWorld::kDomain},
                     limit);
    const auto sent = senders.finish();
    // A failed sender leaves its receiver waiting: the run ends here rather than at its limit.
    checkOutcome(server.name + " MESSAGE senders", sent, load.pairs, 0);
    const auto taken = receivers.finish();
    const double cpu = server.cpuMs() - cpuBefore;
    checkOutcome(server.name + " MESSAGE receivers", taken, load.pairs, 0);
    std::vector<double> latency;
    double first = 1e300;
    double last = 0;
    std::string unread;   // the first MSG line that did not hold four numbers, for the failure
    for (const auto& line : sent.logLines) {
        const auto n = loggedNumbers(line, "MSG");
        if (n.size() != 4) {
            if (unread.empty() && line.rfind("MSG", 0) == 0)
                unread = line.substr(0, 200);
            continue;
        }
        latency.push_back(msBetween(n[0], n[1], n[2], n[3]));
        first = std::min(first, n[0] + n[1] / 1e6);
        last = std::max(last, n[2] + n[3] / 1e6);
    }
    if (static_cast<long long>(latency.size()) != total || last <= first)
        fail(server.name + " MESSAGE: " + std::to_string(latency.size()) + " answered of " + std::to_string(total) +
             " (SIPp senders: " + std::to_string(sent.successful) + " pairs done, " +
             std::to_string(sent.logLines.size()) + " log lines" +
             (unread.empty() ? std::string() : ", unread: \"" + unread + "\"") + ")\n" + sent.errors);
    MessageFigures f;
    f.rate = static_cast<double>(total) / (last - first);
    f.cpuUsPer = cpu * 1000.0 / static_cast<double>(total);
    f.p50 = percentile(latency, 0.5);
    f.p99 = percentile(latency, 0.99);
    f.retransmissions = sent.retransmissions + taken.retransmissions;
    return f;
}

void printMessages(const char* name, const MessageFigures& f)
{
    std::printf("  %-8s %8.0f MESSAGE/s  CPU %6.1f us per MESSAGE  MESSAGE to 200 p50 %.3f ms p99 %.3f ms  "
                "(SIPp retransmitted %lld)\n",
                name, f.rate, f.cpuUsPer, f.p50, f.p99, f.retransmissions);
    std::fflush(stdout);
}

std::size_t countLines(const std::string& text, const std::string& line)
{
    std::istringstream in(text);
    std::size_t count = 0;
    for (std::string got; std::getline(in, got);)
        count += got == line ? 1 : 0;
    return count;
}

std::string trimmed(std::string text)
{
    const auto begin = text.find_first_not_of(" \t\r");
    const auto end = text.find_last_not_of(" \t\r");
    return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

struct LampSeen {
    double at = 0;   ///< seconds
    std::string callId;
    std::string state;
};

/// The NOTIFYs of one watcher log: "LAMP s u call-id state".
std::vector<LampSeen> lampLines(const std::string& log)
{
    std::vector<LampSeen> out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("LAMP ", 0) != 0)
            continue;
        std::istringstream fields(line.substr(5));
        double s = 0;
        double u = 0;
        LampSeen seen;
        if (fields >> s >> u >> seen.callId >> seen.state) {
            seen.at = s + u / 1e6;
            out.push_back(std::move(seen));
        }
    }
    return out;
}

struct LampFigures {
    double p50 = 0, p99 = 0, worst = 0;   ///< 180 to the last watcher's "early" NOTIFY, ms
    long long notifies = 0;
    long ringsLost = 0;   ///< calls whose 180 never passed the PBX
};

LampFigures busyLamp(const PresenceLoad& load, const Server& pbx)
{
    const auto limit = std::chrono::seconds(300 + load.lampCalls * 2);
    // The watchers are spread over several SIPp processes, as they would be over phones: one
    // SIPp took each NOTIFY at about the PBX's cost of sending it, and the figure was its backlog.
    std::vector<std::unique_ptr<SippLoad>> watchers;
    for (long i = 0; i < load.watcherProcesses; ++i) {
        const long share = load.watchers / load.watcherProcesses + (i < load.watchers % load.watcherProcesses ? 1 : 0);
        watchers.push_back(std::make_unique<SippLoad>(
            load.folder, "lamp-watchers-" + std::to_string(i), load.sippCpus,
            std::vector<std::string>{pbx.address, "-sf", scenario("lamp_watcher.xml"), "-i", PbxWorld::kCallerSource,
                                     "-p", std::to_string(Vantrel::test::freeTcpAndUdpPort()), "-m",
                                     std::to_string(share), "-r", "500", "-l", std::to_string(share), "-s",
                                     load.operatorNumber, "-key", "domain", PbxWorld::kDomain, "-key", "caller",
                                     load.watcherNumber},
            limit));
    }
    const auto watcherLog = [&] {
        std::string text;
        for (const auto& w : watchers) {
            text += w->logText();
            if (!text.empty() && text.back() != '\n')
                text += '\n';   // a line being written is not joined to the next log's first
        }
        return text;
    };
    if (!Vantrel::test::waitFor(
            [&] { return countLines(watcherLog(), "WATCHING") >= static_cast<std::size_t>(load.watchers); },
            std::chrono::seconds(60 + load.watchers / 10))) {
        std::string errors;
        for (const auto& w : watchers)
            errors += w->stop().errors;
        fail("busy lamp: " + std::to_string(countLines(watcherLog(), "WATCHING")) + " of " +
             std::to_string(load.watchers) + " watchers got their first NOTIFY\n" + errors);
    }

    SippLoad phone(load.folder, "lamp-phone", load.sippCpus,
                   {"-sf", scenario("lamp_uas.xml"), "-i", "127.0.0.1", "-p", std::to_string(load.uasPort), "-m",
                    std::to_string(load.lampCalls)},
                   limit);
    waitBound(load.uasPort);
    SippLoad callers(load.folder, "lamp-callers", load.sippCpus,
                     {pbx.address, "-sf", scenario("call_uac.xml"), "-inf", (load.folder / "lamp_calls.csv").string(),
                      "-i", PbxWorld::kCallerSource, "-p", std::to_string(Vantrel::test::freeTcpAndUdpPort()), "-m",
                      std::to_string(load.lampCalls), "-r", std::to_string(load.lampCallRate), "-key", "domain",
                      PbxWorld::kDomain},
                     limit);
    const auto called = callers.finish();
    const auto answered = phone.finish();
    checkOutcome("busy lamp callers", called, load.lampCalls, 0);
    checkOutcome("busy lamp phone", answered, load.lampCalls, 0);

    std::map<std::string, double> rang;   // Call-ID of the watched phone's leg -> its 180
    for (const auto& line : answered.logLines)
        if (line.rfind("RING ", 0) == 0) {
            std::istringstream fields(line.substr(5));
            double s = 0;
            double u = 0;
            std::string callId;
            if (fields >> s >> u && std::getline(fields, callId))
                rang[trimmed(callId)] = s + u / 1e6;
        }
    if (static_cast<long>(rang.size()) != load.lampCalls)
        fail("busy lamp: the phone logged " + std::to_string(rang.size()) + " rings of " +
             std::to_string(load.lampCalls) + " calls");

    // Every watcher sees every call end; then the watchers are stopped.
    const std::size_t wanted = static_cast<std::size_t>(load.watchers * load.lampCalls);
    const auto endings = [&] {
        std::size_t n = 0;
        for (const auto& seen : lampLines(watcherLog()))
            n += seen.state == "terminated" && rang.count(seen.callId) != 0 ? 1 : 0;
        return n;
    };
    (void)Vantrel::test::waitFor([&] { return endings() >= wanted; }, 60s);
    std::string watcherErrors;
    for (const auto& w : watchers)
        watcherErrors += w->stop().errors;
    const auto seen = lampLines(watcherLog());

    // Per call: the latest "early" over the watchers, and every watcher saw each state.
    std::map<std::string, std::vector<double>> early;
    std::map<std::string, std::size_t> ended;
    std::map<std::string, std::map<std::string, std::size_t>> states;   // per call, for the failure message
    for (const auto& lamp : seen) {
        if (rang.count(lamp.callId) == 0)
            continue;
        ++states[lamp.callId][lamp.state];
        if (lamp.state == "early")
            early[lamp.callId].push_back(lamp.at);
        else if (lamp.state == "terminated")
            ++ended[lamp.callId];
    }
    LampFigures f;
    f.notifies = static_cast<long long>(seen.size());
    std::vector<double> latency;
    for (const auto& [callId, at] : rang) {
        const auto& times = early[callId];
        // A 180 is not retransmitted: one lost on its way to the PBX (its socket's buffer
        // full while each call sends the watchers hundreds of NOTIFYs) shows
        // no "early" to anyone. That call has no figure; a state some watchers missed fails.
        if (times.empty() && static_cast<long>(ended[callId]) == load.watchers) {
            ++f.ringsLost;
            continue;
        }
        if (static_cast<long>(times.size()) != load.watchers || static_cast<long>(ended[callId]) != load.watchers) {
            std::string got;
            for (const auto& [state, n] : states[callId])
                got += " " + state + " " + std::to_string(n);
            fail("busy lamp: call " + callId + " was seen early by " + std::to_string(times.size()) +
                 " and ended by " + std::to_string(ended[callId]) + " of " + std::to_string(load.watchers) +
                 " watchers (NOTIFYs by state:" + got + ")\n" + watcherErrors);
        }
        latency.push_back((*std::max_element(times.begin(), times.end()) - at) * 1000.0);
    }
    if (latency.size() * 2 < rang.size())
        fail("busy lamp: only " + std::to_string(latency.size()) + " of " + std::to_string(rang.size()) +
             " calls rang through the PBX");
    f.p50 = percentile(latency, 0.5);
    f.p99 = percentile(latency, 0.99);
    f.worst = *std::max_element(latency.begin(), latency.end());
    return f;
}

int run()
{
    const auto pg = vt::testing::PgServer::fromEnvironment();
    const auto redis = vt::test::redisEndpoint(4);
    if (!pg || !redis)
        fail("VT_PG_PORT and VT_REDIS_PORT must be set (bench/pbx/run.sh)");
    PresenceLoad load;
    load.pairs = envNumber("VT_BENCH_MESSAGE_PAIRS", 1000);
    load.messagesPerPair = envNumber("VT_BENCH_MESSAGES_PER_PAIR", 10);
    // The PBX answers 503 to new requests once they wait longer than its congestion
    // tolerance (200 ms as stored): pairs start at a pace and a bounded number write at once.
    load.messageWindow = envNumber("VT_BENCH_MESSAGE_WINDOW", 50);
    load.pairRate = envNumber("VT_BENCH_MESSAGE_PAIR_RATE", 200);
    load.watchers = envNumber("VT_BENCH_WATCHERS", 500);
    load.watcherProcesses = envNumber("VT_BENCH_WATCHER_PROCESSES", 4);
    load.lampCalls = envNumber("VT_BENCH_LAMP_CALLS", 40);
    load.lampCallRate = envNumber("VT_BENCH_LAMP_CALL_RATE", 2);
    load.window = envNumber("VT_BENCH_REGISTER_WINDOW", 200);
    load.sippCpus = envText("VT_BENCH_SIPP_CPUS", "4-7");
    const auto serverCpus = envText("VT_BENCH_SERVER_CPUS", "2,3");
    const auto children = envNumber("VT_BENCH_KAMAILIO_CHILDREN", 4);
    const auto relayPorts = static_cast<unsigned>(envNumber("VT_BENCH_RELAY_PORTS", 2000));
    if (load.pairs < 1 || load.messagesPerPair < 1 || load.messageWindow < 1 || load.pairRate < 1 || load.watchers < 1 ||
        load.watcherProcesses < 1 || load.watcherProcesses > load.watchers || load.lampCalls < 1 ||
        load.lampCallRate < 1 || load.window < 1)
        fail("VT_BENCH_MESSAGE_PAIRS, VT_BENCH_MESSAGES_PER_PAIR, VT_BENCH_MESSAGE_WINDOW, VT_BENCH_MESSAGE_PAIR_RATE, "
             "VT_BENCH_WATCHERS, VT_BENCH_LAMP_CALLS, VT_BENCH_LAMP_CALL_RATE and VT_BENCH_REGISTER_WINDOW must be "
             "positive, VT_BENCH_WATCHER_PROCESSES from 1 to VT_BENCH_WATCHERS");

    Vantrel::rpc::testkit::TempFolder temp("pbx-presence");
    load.folder = temp.path();
    // Senders 10000.., receivers after them; the watched extension and its callers after those.
    std::vector<std::pair<std::string, std::string>> users;
    const long count = load.pairs * 2 + 1 + load.lampCalls;
    for (long i = 0; i < count; ++i) {
        const auto number = std::to_string(10000 + i);
        users.emplace_back(number, "pw-" + number + "-bench");
    }
    load.users = count;
    load.operatorNumber = users[static_cast<std::size_t>(load.pairs * 2)].first;
    load.watcherNumber = users.front().first;
    writeUsersFile(load, users);
    {
        std::ofstream pairs(load.folder / "pairs.csv");
        pairs << "SEQUENTIAL\n";
        for (long i = 0; i < load.pairs; ++i)
            pairs << users[static_cast<std::size_t>(i)].first << ";"
                  << users[static_cast<std::size_t>(load.pairs + i)].first << "\n";
        std::ofstream calls(load.folder / "lamp_calls.csv");
        calls << "SEQUENTIAL\n";
        for (long i = 0; i < load.lampCalls; ++i)
            calls << users[static_cast<std::size_t>(load.pairs * 2 + 1 + i)].first << ";" << load.operatorNumber
                  << "\n";
    }
    load.uasPort = Vantrel::test::freeTcpAndUdpPort();

    PbxWorld world(*pg, *redis, load.folder);
    if (const auto error = world.store(users); !error.empty())
        fail(error);
    if (const auto error = world.start(serverCpus, relayPorts); !error.empty())
        fail(error);
    KamailioServer kamailio(load.folder, serverCpus, static_cast<int>(children), users);
    if (!kamailio.ready())
        fail("kamailio did not start (apt-get install kamailio):\n" + kamailio.log().substr(0, 4000));
    const pid_t pbxPid = world.pbxPid();
    const pid_t relayPid = world.relayPid();
    const pid_t kamailioPid = kamailio.mainPid();
    Server pbx{"VantPBX", "127.0.0.1:" + std::to_string(world.sipPort()), [pbxPid] { return processCpuMs(pbxPid); },
               [relayPid] { return processCpuMs(relayPid); }, true};
    Server kam{"Kamailio", "127.0.0.1:" + std::to_string(kamailio.port()),
               [kamailioPid] { return processTreeCpuMs(kamailioPid); }, {}, false};
    std::printf("servers on processors %s (Kamailio with %ld workers), SIPp on %s\n", serverCpus.c_str(), children,
                load.sippCpus.c_str());

    // Both servers learn every user's binding (the receivers' phones) first.
    (void)registerAll(load, pbx, 0);
    // The Redis mirror is written behind the answers: it gets a few seconds to catch up.
    if (!Vantrel::test::waitFor([&] { return reginfoKeys(*redis) >= load.users; }, 10s))
        fail("VantPBX: " + std::to_string(reginfoKeys(*redis)) + " bindings in Redis 10 s after " +
             std::to_string(load.users) + " REGISTERs\n" + world.consoles());
    // As in the call-core load: the PBX's reads for the phones that have just bound end
    // before the MESSAGEs are timed (they take a tenth of its time at most, and ran through
    // the whole MESSAGE load before).
    (void)world.waitRoutingRead(users, 300s);
    (void)registerAll(load, kam, 0);

    std::printf("\nMESSAGE between %ld pairs, %ld each on one Call-ID, %ld pairs a second starting, at most %ld "
                "writing at once:\n",
                load.pairs, load.messagesPerPair, load.pairRate, load.messageWindow);
    const auto pbxMessages = messageAll(load, pbx);
    printMessages("VantPBX", pbxMessages);
    const auto kamMessages = messageAll(load, kam);
    printMessages("Kamailio", kamMessages);
    std::printf("  ratio VantPBX / Kamailio: MESSAGE/s %.2fx, CPU per MESSAGE %.2fx (target MESSAGE/s >= 1.0x)\n",
                ratio(pbxMessages.rate, kamMessages.rate), ratio(pbxMessages.cpuUsPer, kamMessages.cpuUsPer));

    std::printf("\nBusy lamp: %ld watchers of %s in %ld SIPp processes, %ld calls to it at %ld calls/s (180, 100 ms, "
                "200, 1 s, BYE):\n",
                load.watchers, load.operatorNumber.c_str(), load.watcherProcesses, load.lampCalls, load.lampCallRate);
    const auto lamp = busyLamp(load, pbx);
    std::printf("  VantPBX  180 to the last watcher's early NOTIFY p50 %.3f ms p99 %.3f ms worst %.3f ms "
                "(target p99 < %.0f ms); %lld NOTIFYs taken; %ld of %ld 180s lost before the PBX\n",
                lamp.p50, lamp.p99, lamp.worst, kLampTargetMs, lamp.notifies, lamp.ringsLost, load.lampCalls);
    return 0;
}

} // namespace

int main()
{
    return Vantrel::bench::runBenchmark("pbx_presence_bench", run);
}
