#pragma once

// The management RPC server over real TLS gRPC on loopback, with a runner stand-in that
// records what the handlers ask of it (the runner itself is tested with its own peers).
#include "pbx/rpc/GatewayProcessor.hpp"
#include "pbx/rpc/RunnerControl.hpp"

#include "rpc/support/RpcCode.hpp"
#include "rpc/support/TlsCredentials.hpp"
#include "rpc/testing/TestCertificate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace VantPBX::rpctest {

using namespace std::chrono_literals;
using Vantrel::CommonServer::ServerRep;
using Stub = Vantrel::pbxserver::PBXServerRPC::Stub;

inline constexpr const char* kHost = "pbx.rpc.test";

/// Records the calls; allows or refuses every caller as told.
class RecordingRunner final : public RunnerControl {
public:
    bool isAllowedPeer(std::string_view) const override { return allowed; }
    int lifeId() const override { return 4242; }
    bool isRunning() const override { return running; }
    bool isRestarting() const override { return false; }
    void restart() override
    {
        ++restarts;
        running = startSucceeds.load();
    }
    void shutdown(bool all) override
    {
        ++stops;
        lastStopAll = all;
        running = false;
    }
    void reloadTransportsAndDomains() override { ++reloads; }
    bool updateTenant(const std::string& tenant, bool removed) override
    {
        return note((removed ? "forget " : "tenant ") + tenant);
    }
    bool addDomain(const std::string& domain) override { return !domain.empty() && note("add " + domain); }
    bool removeDomain(const std::string& domain) override { return !domain.empty() && note("remove " + domain); }
    bool updateSettings(bool reloadMediaServers) override
    {
        return note(reloadMediaServers ? "settings+relay" : "settings");
    }
    bool isBuiltInRelayEnabled() override { return relayEnabled; }
    TransportChangeResult createTransport(const TransportRequest& r) override
    {
        (void)note("transport " + r.protocol + " " + std::to_string(r.port) + " " + r.tlsDomain);
        return transportResult;
    }
    bool tenantDomain(const std::string& tenant, std::string& domain) override
    {
        if (tenant != "t1" && tenant != "nodomain")
            return false;
        domain = tenant == "t1" ? "t1.test" : "";
        return true;
    }
    bool removeTransport(const std::string& domain, const std::string& protocol, int port) override
    {
        return note("close " + protocol + " " + std::to_string(port) + " " + domain);
    }

    bool addMediaServer(const MediaServerRequest& r) override
    {
        return note("relay+ " + r.name + " " + r.publicV4 + "/" + r.privateV4 + " " + r.publicV6 + "/" + r.privateV6 +
                    " " + std::to_string(r.port) + " " + std::to_string(r.maxSessions));
    }
    bool removeMediaServer(const std::string& name) override { return note("relay- " + name); }
    /// relay3 is stored but was never added (its add was lost, or it failed).
    bool updateMediaServerLimit(const std::string& name, std::int32_t maxSessions) override
    {
        return note("limit " + name + " " + std::to_string(maxSessions)) && name != "relay3";
    }
    bool storedMediaServer(const std::string& name, StoredMediaServer& out) override
    {
        if (name == "BUILT_IN_SERVER")
            out = StoredMediaServer{name, 1, true, "", "", 8896};
        else if (name == "relay2")
            out = StoredMediaServer{name, 2, false, "10.0.0.7", "", 8894};
        else if (name == "relay3")
            out = StoredMediaServer{name, 2, true, "", "fd00::7", 8894};
        else
            return false;
        return true;
    }
    bool listMediaServers(std::uint32_t page, std::uint32_t size, std::uint32_t& pageCount,
                          std::vector<StoredMediaServer>& out) override
    {
        // Three stored relays.
        const std::vector<StoredMediaServer> all{{"BUILT_IN_SERVER", 1, true, "", "", 8896},
                                                 {"relay2", 2, false, "10.0.0.7", "", 8894},
                                                 {"relay3", 2, true, "", "fd00::7", 8894}};
        pageCount = static_cast<std::uint32_t>((all.size() + size - 1) / size);
        out.clear();
        for (std::size_t i = (page - 1) * size; i < all.size() && i < page * size; ++i)
            out.push_back(all[i]);
        return listing;
    }
    bool isMediaServerOnline(const std::string& name) override { return name == "BUILT_IN_SERVER"; }
    std::pair<std::string, std::string> pbxAddresses() override { return {"192.0.2.1", "2001:db8::1"}; }
    bool tenantSummary(const std::string& tenant, TenantSummary& out) override
    {
        if (tenant != "t1")
            return false;
        out = TenantSummary{5, 2, 1, 14, {{3, 1}, {0, 0}, {2, 4}}};
        return true;
    }

    // Trunks: the system tenant has a global trunk that registers and a local one that
    // does not; t1 two of its own; "broken" cannot be read.
    bool reloadProvider(const std::string& tenant, const std::string& id) override { return note("reload " + tenant + " " + id); }
    bool unRegisterProvider(const std::string& tenant, const std::string& id) override
    {
        return note("unregister " + tenant + " " + id);
    }
    bool reloadAllProviders(const std::string& tenant) override { return note("reload-all " + tenant); }
    bool updateTrunkOutboundRules(const std::string& tenant, const std::string& name,
                                  std::map<std::string, std::pair<std::string, std::string>> slots) override
    {
        std::string text = "outbound " + tenant + " " + name;
        for (const auto& [field, value] : slots)
            text += " " + field + "=" + value.first + "/" + value.second;
        return note(text);
    }
    static std::vector<TrunkEntry> trunksOf(const std::string& tenant)
    {
        if (tenant == "admin" || tenant == "ADMIN")
            return {{"g1", "global", "sip.g.test", 5060, "g1user", true, true},
                    {"a2", "local", "10.0.0.9", 5080, "", false, false}};
        if (tenant == "t1")
            return {{"o1", "own1", "sip.o.test", 0, "o1user", true, false},
                    {"o2", "own2", "sip.o.test", 5070, "o2user", true, false}};
        return {};
    }
    bool pageOfTrunks(const std::string& tenant, std::uint32_t page, std::uint32_t size, std::uint32_t& pageCount,
                      std::vector<TrunkEntry>& out) override
    {
        (void)note("trunk page of " + tenant);
        return slice(trunksOf(tenant), page, size, pageCount, out);
    }
    bool allTrunks(const std::string& tenant, std::vector<TrunkEntry>& out) override
    {
        if (tenant == "broken" || (tenant == "admin" && systemTrunksBroken))
            return false;
        out = trunksOf(tenant);
        return true;
    }
    bool isTrunkRegistered(const TrunkEntry& trunk) override { return trunk.id == "o1"; }

    // Ring groups and call queues: t1 has group 600 and queue 700 (ring group 7001).
    bool addRingGroup(bool callQueue, const std::string& tenant, const std::string& number, std::int32_t ringTime,
                      std::int32_t strategy, std::int32_t action, const std::string& actionValue, bool skipBusy,
                      const std::vector<std::string>& members) override
    {
        std::string text = std::string(callQueue ? "queue+ " : "group+ ") + tenant + " " + number + " " +
                           std::to_string(ringTime) + " " + std::to_string(strategy) + " " + std::to_string(action) +
                           " " + actionValue + (skipBusy ? " skip" : " all") + " [";
        for (std::size_t i = 0; i < members.size(); ++i)
            text += (i > 0 ? "," : "") + members[i];
        return note(text + "]");
    }
    bool deleteRingGroup(const std::string& tenant, const std::string& number) override
    {
        return note("group- " + tenant + " " + number);
    }
    bool reloadRingGroups() override { return note("groups reloaded"); }
    bool storedRingGroup(const std::string& tenant, const std::string& number, RingGroupDefinition& out) override
    {
        if (tenant != "t1" || number != "600")
            return false;
        out = RingGroupDefinition{"600", 25, 2, 3, "8000", true, {"101", "102"}};
        return true;
    }
    bool storedCallQueue(const std::string& tenant, const std::string& queue, RingGroupDefinition& out) override
    {
        if (tenant != "t1" || queue != "700")
            return false;
        out = RingGroupDefinition{"7001", 30, 1, 1, "", false, {"103"}};
        return true;
    }

    // Directories of t1: 101 registered with a user agent, 102 registered without one, 103 not.
    bool pageOfDirectory(DirectoryKind kind, const std::string& tenant, std::uint32_t page, std::uint32_t size,
                         std::uint32_t& pageCount, std::vector<DirectoryEntry>& out) override
    {
        if (tenant != "t1" && tenant != "nodomain")
            return false;
        if (!listing)
            return false;
        switch (kind) {
        case DirectoryKind::Extensions:
            return slice(std::vector<DirectoryEntry>{{"101", "", "Ann", "A", "ann@t1.test", 0},
                                                     {"102", "", "Bob", "B", "bob@t1.test", 0},
                                                     {"103", "", "Cy", "C", "", 0}},
                         page, size, pageCount, out);
        case DirectoryKind::CallQueues:
            return slice(std::vector<DirectoryEntry>{{"700", "sales", "", "", "", 3}, {"701", "support", "", "", "", 1}},
                         page, size, pageCount, out);
        case DirectoryKind::Receptionists:
            return slice(std::vector<DirectoryEntry>{{"900", "main", "", "", "", 0}, {"901", "night", "", "", "", 0}},
                         page, size, pageCount, out);
        case DirectoryKind::SystemNumbers:
            (void)note("system page " + std::to_string(page));
            return slice(systemNumbers(), page, size, pageCount, out);
        case DirectoryKind::ConferenceRooms: return false;
        }
        return false;
    }
    static std::vector<DirectoryEntry> systemNumbers()
    {
        return {{"600", "", "", "", "", 2}, {"8000", "", "", "", "", 3}, {"700", "", "", "", "", 4},
                {"800", "", "", "", "", 5}, {"900", "", "", "", "", 6}, {"8001", "", "", "", "", 7}};
    }
    bool pageOfConferenceRooms(const std::string& tenant, std::uint32_t page, std::uint32_t size,
                               std::uint32_t& pageCount, std::vector<ConferenceRoomEntry>& out) override
    {
        if (tenant != "t1" || !listing)
            return false;
        return slice(std::vector<ConferenceRoomEntry>{{"800", "10.0.0.5", "", "1234", "4321", 2, 5090, 40, "weekly"},
                                                      {"801", "10.0.0.5", "fd00::5", "", "", 1, 5090, 8, ""}},
                     page, size, pageCount, out);
    }
    bool systemNumberCount(const std::string& tenant, std::uint32_t& count) override
    {
        if (tenant != "t1" && tenant != "nodomain")
            return false;
        count = static_cast<std::uint32_t>(systemNumbers().size());
        return true;
    }
    /// t1 has 101; its 666 cannot be read.
    bool storedExtension(const std::string& tenant, const std::string& number, DirectoryEntry& out) override
    {
        if (tenant == "t1" && number == "666")
            return false;
        if (tenant == "t1" && number == "101")
            out = DirectoryEntry{"101", "", "Ann", "A", "ann@t1.test", 0};
        return true;
    }
    bool isNumberRegistered(const std::string& number, const std::string& domain) override
    {
        return domain == "t1.test" && (number == "101" || number == "102" || number == "8000");
    }
    std::string numberState(const std::string& number, const std::string& domain) override
    {
        if (domain != "t1.test")
            return {};
        if (number == "101")
            return "Linphone/5";
        if (number == "102" || number == "700" || number == "800" || number == "900")
            return "Unknown";
        return {};
    }

    // Calls of t1.test: ids 1, 2 and one beyond 32 bits.
    void listCallSessions(const std::string& domain, std::int32_t first, std::int32_t last,
                          std::vector<CallSessionEntry>& out, std::int32_t& total) override
    {
        const std::vector<CallSessionEntry> all{{1, "sip:101@t1.test", "sip:102@t1.test", 1700000000, 1700000005, 60},
                                                {2, "sip:103@t1.test", "sip:0049301234@t1.test", 1700000100, 0, 0},
                                                {(1ull << 32) + 3, "sip:104@t1.test", "sip:105@t1.test", 1700000200,
                                                 1700000201, 9}};
        total = domain == "t1.test" ? static_cast<std::int32_t>(all.size()) : 0;
        for (std::int32_t i = first; i <= last && i <= total; ++i)
            out.push_back(all[static_cast<std::size_t>(i - 1)]);
    }
    CallEndResult endCallSession(const std::string& domain, std::uint32_t sessionId) override
    {
        if (domain != "t1.test" || (sessionId != 1 && sessionId != 2 && sessionId != 3))
            return CallEndResult::NotFound;
        return note("end " + domain + " " + std::to_string(sessionId)) ? CallEndResult::Ok : CallEndResult::Refused;
    }
    CallCreateResult createCall(const std::string& source, const std::vector<std::string>& targets) override
    {
        std::string text = "call " + source + " ->";
        for (const auto& target : targets)
            text += " " + target;
        if (!note(text))
            return CallCreateResult::Refused;
        return createResult;
    }
    bool changeBilling(BillingChange change, const std::string& tenant, const std::string& prefix) override
    {
        return note("billing " + std::to_string(static_cast<int>(change)) + " " + tenant + " " + prefix);
    }

    /// A plain slice of a stored list, past the end empty.
    template <typename T>
    static bool slice(const std::vector<T>& all, std::uint32_t page, std::uint32_t size, std::uint32_t& pageCount,
                      std::vector<T>& out)
    {
        pageCount = static_cast<std::uint32_t>((all.size() + size - 1) / size);
        for (std::size_t i = static_cast<std::size_t>(page - 1) * size; i < all.size() && i < std::size_t(page) * size; ++i)
            out.push_back(all[i]);
        return true;
    }

    /// What was posted, in order; each post succeeds unless `posting` is off.
    bool note(const std::string& what)
    {
        std::lock_guard lock(mutex);
        if (posting)
            posted.push_back(what);
        return posting;
    }
    std::vector<std::string> takePosted()
    {
        std::lock_guard lock(mutex);
        return std::exchange(posted, {});
    }

    std::mutex mutex;
    std::vector<std::string> posted;
    std::atomic<bool> posting{true};
    std::atomic<bool> relayEnabled{true};
    std::atomic<bool> listing{true};
    std::atomic<TransportChangeResult> transportResult{TransportChangeResult::Ok};

    std::atomic<bool> systemTrunksBroken{false};
    std::atomic<CallCreateResult> createResult{CallCreateResult::Ok};

    std::atomic<bool> allowed{true};
    std::atomic<bool> running{true};
    std::atomic<bool> startSucceeds{true};
    std::atomic<int> restarts{0};
    std::atomic<int> stops{0};
    std::atomic<int> reloads{0};
    std::atomic<bool> lastStopAll{true};
};


class PbxGatewayProcessor : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(Vantrel::rpc::testkit::makeTestCertificate(mFolder.path(), kHost, error)) << error;
        mProcessor = std::make_unique<GatewayProcessor>(mRunner);
        ASSERT_EQ(mProcessor->start((mFolder.path() / "server.key").string(), (mFolder.path() / "server.crt").string(),
                                    "127.0.0.1:0"),
                  GatewayProcessorResult::Ok);
        std::shared_ptr<grpc::Channel> channel;
        ASSERT_EQ(Vantrel::rpc::TlsCredentials::clientChannel("127.0.0.1:" + std::to_string(mProcessor->boundPort()),
                                                              (mFolder.path() / "server.crt").string(), kHost, channel),
                  Vantrel::rpc::RpcCode::Ok);
        mStub = Vantrel::pbxserver::PBXServerRPC::NewStub(channel);
    }
    void TearDown() override { mProcessor.reset(); }

    template <typename Req, typename Rep, typename Method>
    grpc::Status call(Method method, const Req& request, Rep& reply)
    {
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + 30s);
        return ((*mStub).*method)(&context, request, &reply);
    }
    ServerRep control(const char* rpc, const std::string& tenant)
    {
        using Stub = Vantrel::pbxserver::PBXServerRPC::Stub;
        ServerRep reply;
        grpc::Status status;
        if (std::string(rpc) == "ServerStop") {
            Vantrel::CommonServer::ServerStopReq request;
            request.set_tenantid(tenant);
            status = call(&Stub::ServerStop, request, reply);
        } else if (std::string(rpc) == "ServerStart") {
            Vantrel::CommonServer::ServerStartReq request;
            request.set_tenantid(tenant);
            status = call(&Stub::ServerStart, request, reply);
        } else {
            Vantrel::CommonServer::ServerRestartReq request;
            request.set_tenantid(tenant);
            status = call(&Stub::ServerRestart, request, reply);
        }
        EXPECT_TRUE(status.ok()) << status.error_message();
        return reply;
    }

    Vantrel::rpc::testkit::TempFolder mFolder{"pbx-rpc"};
    RecordingRunner mRunner;
    std::unique_ptr<GatewayProcessor> mProcessor;
    std::unique_ptr<Vantrel::pbxserver::PBXServerRPC::Stub> mStub;
};


} // namespace VantPBX::rpctest
