// Calls through the PBX's call features beside direct calls, on the same runner in the
// same run: SIPp calling as extension 101 (a source in `acl`) and as a provider (an IP
// trunk at 127.0.0.2, known by its source address, routed by an inbound rule), each to an
// extension answered by SIPp and to a three-member simultaneous ring group (one member
// answers, two ring until cancelled). Per kind and call level: calls/s, set-up latency
// (INVITE to 200 less the 100 ms of ringing) p50/p99, CPU of this process (runner and
// receiver) per call; the trunk calls' ratio to direct calls (target >= 0.8x). Every call
// record is pushed to the tenant's URL, a Boost.Beast receiver here: deliveries/s and the
// call-record thread's queue depth (and the push backlog) at that call rate.
// The run fails on any SIPp failure, an answer that names no relay port, a missing call
// record, or a missing, repeated or garbled push. The runner runs in this process on the
// call tests' world (real relay, PostgreSQL, Redis). Needs the VT_PG_* and VT_REDIS_*
// variables (bench/pbx/run.sh sets them); sizes and processors from VT_BENCH_* variables.
#include "tests/pbx/CallWorld.hpp"

#include "bench/common/CpuTime.hpp"
#include "bench/pbx/FeatureLoad.hpp"
#include "common/crypto/PasswordCipher.hpp"
#include "pbx/cdr/tests/PushReceiver.hpp"

#include <rapidjson/document.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <tuple>

int Vantrel::test::DaoTest::sRedisDatabase = 0;

namespace VantPBX {
namespace {

using namespace std::chrono_literals;
using namespace calltest;
using Vantrel::bench::envNumber;
using Vantrel::bench::envText;
using Vantrel::bench::SippLoad;

constexpr double kRingMs = 100;              // the answering phone rings this long
constexpr unsigned kCalleeAudioPort = 17000; // the port the answering phones offer
constexpr unsigned kCallerAudioPort = 16000;
constexpr double kTargetRatio = 0.8;
constexpr const char* kProviderHost = "127.0.0.2";
constexpr const char* kTrunkName = "carrier";

/// One kind of call the load offers.
struct Kind {
    std::string name;
    bool trunk = false;   ///< from the provider's address, through the inbound rule
    bool group = false;   ///< to ring group 300 (else to extension 102)
};

struct Figures {
    double rate = 0;
    double p50 = 0, p99 = 0;
    double cpuUsPer = 0;
    long long records = 0;
    double pushRate = 0;
    double queueMax = 0, queueMean = 0;
    double backlogMax = 0;
};

/// Deliveries counted by the push sender, with the times of the first and last change,
/// read on a sampler thread.
struct DeliveryClock {
    std::uint64_t start = 0;
    std::uint64_t seen = 0;
    double firstAt = -1;
    double lastAt = -1;
    std::uint64_t firstCount = 0;

    void observe(std::uint64_t delivered)
    {
        if (delivered == seen)
            return;
        const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        if (firstAt < 0) {
            firstAt = now;
            firstCount = delivered;
        }
        lastAt = now;
        seen = delivered;
    }
    [[nodiscard]] double rate() const
    {
        return lastAt > firstAt ? static_cast<double>(seen - firstCount) / (lastAt - firstAt) : 0;
    }
};

class FeatureBench : public CallWorld {
protected:
    void prepareTenant(Vantrel::TenantInfo& tenant) override
    {
        tenant.cdr.cdr_enabled = true;
        tenant.cdr.cdr_url = mReceiver.url("/records");
        tenant.max_concurrent_calls = 1000000;   // far above any load here
    }
    unsigned relayPorts() override { return static_cast<unsigned>(envNumber("VT_BENCH_RELAY_PORTS", 2000)); }
    unsigned relaySessions() override { return relayPorts() / 4; }

    /// Ring group 300 (simultaneous) of 201..203, the IP trunk and its two inbound rules
    /// (0301... to 102, 0302... to 300), loaded by the running PBX.
    void storeFeatures()
    {
        for (const char* number : {"201", "202", "203"}) {
            Vantrel::ExtensionRecord e;
            e.number = number;
            e.password = "Secret-" + std::string(number);
            ASSERT_EQ(mDao->createExtension(mCallTenant, e), DaoResult::Ok) << number;
        }
        Vantrel::RingGroupRecord group;
        group.number = "300";
        group.name = "bench group";
        group.ringStrategy = 1;   // simultaneous
        group.destAction = 1;
        group.ringTime = 20;
        ASSERT_EQ(mDao->createRingGroup(mCallTenant, group), DaoResult::Ok);
        ASSERT_EQ(mDao->addRingGroupMembers(mCallTenant, "300", {"201", "202", "203"}), DaoResult::Ok);
        ASSERT_TRUE(mRunner->reloadRingGroups());

        Vantrel::ProviderRecord provider;
        provider.id = mCallTenant + "-" + kTrunkName;
        provider.name = kTrunkName;
        provider.hostName = kProviderHost;
        provider.port = Vantrel::test::freeUdpPorts(1).at(0);
        provider.authId = "bench";
        provider.registerExpiry = 120;
        provider.requireRegister = false;
        provider.maxConcurrentCalls = -1;
        ASSERT_EQ(Vantrel::encryptPassword("unused", provider.password), Vantrel::PasswordCipherResult::Ok);
        ASSERT_EQ(mDao->createProvider(mCallTenant, provider), DaoResult::Ok);
        for (const auto& [name, mask, destination] :
             {std::tuple{"toextension", "0301*", "102"}, std::tuple{"togroup", "0302*", "300"}}) {
            Vantrel::InboundRuleRecord rule;
            rule.name = name;
            rule.numberMask = mask;
            rule.providers = provider.id;
            rule.officeHoursAction = 1;
            rule.officeHoursValue = destination;
            rule.outsideHoursAction = 1;
            rule.outsideHoursValue = destination;
            ASSERT_EQ(mDao->createInboundRule(mCallTenant, rule), DaoResult::Ok) << name;
        }
        ASSERT_TRUE(mRunner->reloadAllProviders(mCallTenant));
        ASSERT_TRUE(mRunner->drainCommands(30s));
    }

    void writeCallFile(const std::string& name, const std::string& caller, const std::string& dialled)
    {
        std::ofstream(mFolder.path() / name) << "SEQUENTIAL\n" << caller << ";" << dialled << "\n";
    }

    /// Waits until SIPp has bound the phone's port, so that no INVITE waits for a retransmission.
    static bool bound(std::uint16_t port)
    {
        return Vantrel::test::waitFor([&] { return !Vantrel::test::canBindLoopback(SOCK_DGRAM, port); }, 30s);
    }

    /// Checks the pushes that arrived since `from`: one per new record, each a JSON object
    /// for this tenant, an answered call not pushed before (over the trunk for trunk
    /// calls), naming a call the database holds. Empty when all is well, else why not.
    std::string checkPushes(std::size_t from, long long records, bool trunk)
    {
        const auto requests = mReceiver.requests();
        if (static_cast<long long>(requests.size() - from) != records)
            return std::to_string(requests.size() - from) + " pushes for " + std::to_string(records) + " call records";
        std::string ids;
        for (std::size_t i = from; i < requests.size(); ++i) {
            const std::string& body = requests[i].body;
            rapidjson::Document doc;
            doc.Parse(body.c_str(), body.size());
            auto text = [&](const char* member) -> std::string {
                const auto it = doc.FindMember(member);
                return it != doc.MemberEnd() && it->value.IsString() ? std::string(it->value.GetString()) : "";
            };
            if (doc.HasParseError() || !doc.IsObject())
                return "a garbled push: " + body.substr(0, 300);
            const std::string callId = text("call_id");
            if (callId.empty() || text("tenant_id") != mCallTenant || text("call_status") != "ANSWERED" ||
                (trunk && text("call_trunk_name") != kTrunkName))
                return "a push that does not describe an answered call of this load: " + body.substr(0, 600);
            if (!mPushedCalls.insert(callId).second)
                return "call " + callId + " pushed twice";
            if (callId.find('\'') != std::string::npos)
                return "a call id with a quote: " + callId;
            ids += (ids.empty() ? "'" : ",'") + callId + "'";
        }
        if (!ids.empty()) {
            const auto known = sqlCount("SELECT count(DISTINCT call_id) FROM cdr_detail WHERE tenant_id = '" +
                                        mCallTenant + "' AND call_id IN (" + ids + ")");
            if (known != records)
                return std::to_string(records - known) + " pushed calls have no record in the database";
        }
        return {};
    }

    /// `calls` calls of `kind` offered at `rate`; nothing (and a failure) when any went wrong.
    std::optional<Figures> load(const Kind& kind, long calls, long rate, const std::string& sippCpus)
    {
        const std::string tag = kind.name + "-" + std::to_string(rate);
        const auto limit = std::chrono::seconds(60 + calls / std::max(1L, rate) * 2);
        const long long recordsBefore = rows("true");
        const std::size_t pushesBefore = mReceiver.requests().size();
        const double cpuBefore = Vantrel::bench::processCpuMs(::getpid());

        // The answering phone (102, or member 201) and the ringing members 202 and 203.
        std::vector<std::unique_ptr<SippLoad>> phones;
        auto phone = [&](const std::string& scenario, std::uint16_t port, const std::string& name) {
            phones.push_back(std::make_unique<SippLoad>(
                mFolder.path(), tag + "-" + name, sippCpus,
                std::vector<std::string>{"-sf", scenario, "-i", "127.0.0.1", "-p", std::to_string(port), "-m",
                                         std::to_string(calls)},
                limit));
            return bound(port);
        };
        bool ready = true;
        if (kind.group) {
            ready = phone(Vantrel::bench::scenario("call_uas.xml"), mMemberPorts[0], "201") &&
                    phone(dataFile("member_ring_uas.xml"), mMemberPorts[1], "202") &&
                    phone(dataFile("member_ring_uas.xml"), mMemberPorts[2], "203");
        } else {
            ready = phone(Vantrel::bench::scenario("call_uas.xml"), mCalleePort, "102");
        }
        if (!ready) {
            ADD_FAILURE() << tag << ": the answering phones did not bind their ports";
            return std::nullopt;
        }

        DeliveryClock deliveries;
        deliveries.start = deliveries.seen = mRunner->pushesDelivered();
        Vantrel::bench::Sampler queue([this] { return static_cast<double>(mRunner->recordQueueDepth()); }, 5ms);
        Vantrel::bench::Sampler backlog(
            [this, &deliveries] {
                deliveries.observe(mRunner->pushesDelivered());
                return static_cast<double>(mRunner->pushBacklog());
            },
            5ms);
        const std::string callFile = kind.trunk ? (kind.group ? "trunk-group.csv" : "trunk-extension.csv")
                                                : (kind.group ? "direct-group.csv" : "direct-extension.csv");
        SippLoad callers(mFolder.path(), tag + "-callers", sippCpus,
                         {"127.0.0.1:" + std::to_string(mSipPort), "-sf", Vantrel::bench::scenario("call_uac.xml"), "-inf",
                          (mFolder.path() / callFile).string(), "-i", kind.trunk ? kProviderHost : "127.0.0.1", "-p",
                          std::to_string(Vantrel::test::freeTcpAndUdpPort()), "-m", std::to_string(calls), "-r",
                          std::to_string(rate), "-l", std::to_string(std::max(100L, rate * 10)), "-key", "domain",
                          kind.trunk ? "127.0.0.1:" + std::to_string(mSipPort) : mDomain},
                         limit);
        const auto out = callers.finish();
        std::string problems = Vantrel::bench::sippProblem(tag + " callers", out, calls);
        for (std::size_t i = 0; i < phones.size(); ++i)
            problems += Vantrel::bench::sippProblem(tag + " phone " + std::to_string(i), phones[i]->finish(), calls);
        // Before the waits below, whose polling would count as the PBX's.
        const double cpu = Vantrel::bench::processCpuMs(::getpid()) - cpuBefore;
        const auto times = Vantrel::bench::callTimes(out, kRingMs);
        if (problems.empty() && static_cast<long>(times.setupMs.size()) != calls)
            problems = tag + ": " + std::to_string(times.setupMs.size()) + " answers timed of " + std::to_string(calls);
        for (const unsigned port : times.audioPorts)
            if (problems.empty() && (port == kCalleeAudioPort || port == kCallerAudioPort))
                problems = tag + ": an answer named the phone's own audio port " + std::to_string(port) +
                           ", not the relay's";
        if (!problems.empty()) {
            ADD_FAILURE() << problems;
            return std::nullopt;
        }
        // Every call leaves its record, and every record is pushed.
        if (!Vantrel::test::waitFor([&] { return rows("true") >= recordsBefore + calls; }, 60s)) {
            ADD_FAILURE() << tag << ": " << rows("true") - recordsBefore << " call records for " << calls << " calls";
            return std::nullopt;
        }
        const long long records = rows("true") - recordsBefore;
        if (!Vantrel::test::waitFor(
                [&] { return static_cast<long long>(mReceiver.requests().size() - pushesBefore) >= records; }, 60s)) {
            ADD_FAILURE() << tag << ": " << mReceiver.requests().size() - pushesBefore << " pushes for " << records
                          << " call records";
            return std::nullopt;
        }
        queue.stop();
        backlog.stop();
        if (const auto why = checkPushes(pushesBefore, records, kind.trunk); !why.empty()) {
            ADD_FAILURE() << tag << ": " << why;
            return std::nullopt;
        }
        Figures f;
        f.rate = times.rate();
        f.p50 = Vantrel::bench::percentile(times.setupMs, 0.5);
        f.p99 = Vantrel::bench::percentile(times.setupMs, 0.99);
        f.cpuUsPer = cpu * 1000.0 / static_cast<double>(calls);
        f.records = records;
        f.pushRate = deliveries.rate();
        f.queueMax = queue.highest();
        f.queueMean = queue.mean();
        f.backlogMax = backlog.highest();
        return f;
    }

    test::PushReceiver mReceiver;
    std::set<std::string> mPushedCalls;
    std::uint16_t mCalleePort = 0;
    std::vector<std::uint16_t> mMemberPorts;
};

void printFigures(const Kind& kind, const Figures& f)
{
    std::printf("  %-22s %7.1f calls/s  set-up p50 %7.3f ms p99 %7.3f ms  CPU %6.1f us per call\n"
                "  %-22s pushes %7.1f/s (%lld records)  call-record queue max %.0f mean %.2f  push backlog max %.0f\n",
                kind.name.c_str(), f.rate, f.p50, f.p99, f.cpuUsPer, "", f.pushRate, f.records, f.queueMax,
                f.queueMean, f.backlogMax);
    std::fflush(stdout);
}

double ratio(double ours, double theirs)
{
    return theirs > 0 ? ours / theirs : 0;
}

TEST_F(FeatureBench, trunkAndRingGroupCallsBesideDirectCalls)
{
    const long calls = envNumber("VT_BENCH_CALLS", 1000);
    std::vector<long> rates;
    {
        std::istringstream in(envText("VT_BENCH_CALL_RATES", "50 100"));
        for (long rate = 0; in >> rate;)
            rates.push_back(rate);
        std::sort(rates.begin(), rates.end());
    }
    ASSERT_TRUE(calls > 0 && !rates.empty() && rates.front() > 0)
        << "VT_BENCH_CALLS and VT_BENCH_CALL_RATES must be positive";
    const auto sippCpus = envText("VT_BENCH_SIPP_CPUS", "4-7");
    const auto serverCpus = envText("VT_BENCH_SERVER_CPUS", "2,3");
    // The runner's threads (and those it starts later) on the servers' processors.
    const std::string pin = "taskset -a -p -c " + serverCpus + " " + std::to_string(::getpid()) + " > /dev/null";
    ASSERT_EQ(std::system(pin.c_str()), 0) << "taskset cannot pin this process to " << serverCpus;

    storeFeatures();
    ASSERT_FALSE(HasFatalFailure());
    mCalleePort = Vantrel::test::freeTcpAndUdpPort();
    bind("102", mCalleePort);
    for (const char* member : {"201", "202", "203"}) {
        mMemberPorts.push_back(Vantrel::test::freeTcpAndUdpPort());
        bind(member, mMemberPorts.back());
    }
    writeCallFile("direct-extension.csv", "101", "102");
    writeCallFile("direct-group.csv", "101", "300");
    writeCallFile("trunk-extension.csv", "0301999", "0301234");
    writeCallFile("trunk-group.csv", "0301999", "0302234");

    const std::vector<Kind> kinds{{"direct to 102", false, false},
                                  {"trunk to 102", true, false},
                                  {"direct to group 300", false, true},
                                  {"trunk to group 300", true, true}};
    // One call of each kind first: the relay's stock and the runner's caches warm.
    for (const auto& kind : kinds)
        ASSERT_TRUE(load(kind, 1, 1, sippCpus)) << kind.name << " warm-up";

    std::printf("\nCalls, %ld per kind and level (INVITE with SDP, 180, 100 ms, 200, ACK, 1 s, BYE); the PBX on "
                "processors %s, SIPp on %s:\n",
                calls, serverCpus.c_str(), sippCpus.c_str());
    bool met = true;
    for (const long rate : rates) {
        std::printf("offered %ld calls/s:\n", rate);
        std::map<std::string, Figures> level;
        for (const auto& kind : kinds) {
            const auto figures = load(kind, calls, rate, sippCpus);
            ASSERT_TRUE(figures) << kind.name << " at " << rate << " calls/s";
            printFigures(kind, *figures);
            level[kind.name] = *figures;
        }
        const auto& direct = level["direct to 102"];
        for (const char* name : {"trunk to 102", "trunk to group 300"}) {
            const auto& f = level[name];
            const double rateRatio = ratio(f.rate, direct.rate);
            met = met && rateRatio >= kTargetRatio;
            std::printf("  ratio %s / direct to 102: calls/s %.2fx, capacity per core %.2fx (target calls/s >= "
                        "%.1fx)\n",
                        name, rateRatio, ratio(direct.cpuUsPer, f.cpuUsPer), kTargetRatio);
        }
        std::printf("  ratio trunk / direct to group 300: calls/s %.2fx, capacity per core %.2fx\n",
                    ratio(level["trunk to group 300"].rate, level["direct to group 300"].rate),
                    ratio(level["direct to group 300"].cpuUsPer, level["trunk to group 300"].cpuUsPer));
        std::fflush(stdout);
    }
    std::printf("target trunk calls >= %.1fx of direct calls: %s\n", kTargetRatio, met ? "met" : "NOT met");
}

} // namespace
} // namespace VantPBX
