// The management RPC server over real TLS gRPC on loopback, with a runner stand-in that
// records what the handlers ask of it (the runner itself is tested with its own peers).
#include "pbx/rpc/GatewayProcessor.hpp"
#include "pbx/rpc/RunnerControl.hpp"

#include "rpc/support/RpcCode.hpp"
#include "rpc/support/TlsCredentials.hpp"
#include "rpc/testing/TestCertificate.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace VantPBX {
namespace {

using namespace std::chrono_literals;
using Vantrel::CommonServer::ServerRep;

constexpr const char* kHost = "pbx.rpc.test";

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

TEST_F(PbxGatewayProcessor, pingAnswersVersionCallerAndState)
{
    using Stub = Vantrel::pbxserver::PBXServerRPC::Stub;
    Vantrel::CommonServer::PingReq request;
    request.set_api_version(80);
    request.set_life_id(77);
    Vantrel::CommonServer::PingRep reply;
    ASSERT_TRUE(call(&Stub::Ping, request, reply).ok());
    EXPECT_EQ(reply.retcode(), 0);
    EXPECT_EQ(reply.life_id(), 4242);
    EXPECT_TRUE(reply.isstarted());
    EXPECT_EQ(reply.api_version(), 0);
    EXPECT_EQ(mProcessor->gatewayLifeId(), 77);

    request.set_api_version(79);
    reply.Clear();
    ASSERT_TRUE(call(&Stub::Ping, request, reply).ok());
    EXPECT_EQ(reply.retcode(), 1043004);
    EXPECT_EQ(reply.life_id(), 0);

    mRunner.allowed = false;
    request.set_api_version(80);
    request.set_life_id(78);
    reply.Clear();
    ASSERT_TRUE(call(&Stub::Ping, request, reply).ok());
    EXPECT_EQ(reply.retcode(), 1043006);
    EXPECT_EQ(reply.life_id(), 0);
    EXPECT_FALSE(reply.isstarted());
    EXPECT_EQ(mProcessor->gatewayLifeId(), 77) << "a refused caller changes nothing";
}

struct ControlCase {
    const char* rpc;
    const char* tenant;
    bool allowed;
    std::uint32_t code;
    const char* description;
    int restarts;
    int stops;
};
std::ostream& operator<<(std::ostream& os, const ControlCase& c)
{
    return os << c.rpc << " for '" << c.tenant << "'" << (c.allowed ? "" : " from a refused caller");
}

class PbxServiceControl : public PbxGatewayProcessor, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(PbxServiceControl, onlyTheSystemTenantFromAnAllowedCaller)
{
    const auto& c = GetParam();
    mRunner.allowed = c.allowed;
    const ServerRep reply = control(c.rpc, c.tenant);
    EXPECT_EQ(reply.retcode(), c.code);
    EXPECT_EQ(reply.description(), c.description);
    EXPECT_EQ(reply.sessionkey(), "");
    EXPECT_EQ(mRunner.restarts.load(), c.restarts);
    EXPECT_EQ(mRunner.stops.load(), c.stops);
    if (c.stops > 0) {
        EXPECT_FALSE(mRunner.lastStopAll.load()) << "ServerStop keeps the RPC server";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PbxServiceControl,
    ::testing::Values(ControlCase{"ServerStop", "Admin", true, 0, "", 0, 1},
                      ControlCase{"ServerStop", "tenant1", true, 403, "Permission Denied", 0, 0},
                      ControlCase{"ServerStop", "", true, 403, "Permission Denied", 0, 0},
                      ControlCase{"ServerStop", "admin", false, 1043006, "Permission Denied", 0, 0},
                      ControlCase{"ServerStart", "ADMIN", true, 0, "", 1, 0},
                      ControlCase{"ServerRestart", "admin", true, 0, "", 1, 0},
                      ControlCase{"ServerRestart", "tenant1", true, 403, "Permission Denied", 0, 0},
                      ControlCase{"ServerRestart", "admin", false, 1043006, "Permission Denied", 0, 0}));

TEST_F(PbxGatewayProcessor, aStartThatDoesNotComeUpIsNoSuccess)
{
    mRunner.running = false;
    mRunner.startSucceeds = false;
    const ServerRep reply = control("ServerStart", "admin");
    EXPECT_EQ(reply.retcode(), 1050002u);
    EXPECT_EQ(reply.description(), "Service Unavailable");
    EXPECT_EQ(mRunner.restarts.load(), 1);
}

TEST_F(PbxGatewayProcessor, otherKindsByState)
{
    using Stub = Vantrel::pbxserver::PBXServerRPC::Stub;
    ServerRep reply;
    // Running: not written yet, answered at once.
    EXPECT_EQ(call(&Stub::CreateTenant, Vantrel::CommonServer::CreateTenantReq(), reply).error_code(),
              grpc::StatusCode::UNIMPLEMENTED);
    Vantrel::CommonServer::ServerStatusShowRep show;
    EXPECT_EQ(call(&Stub::ServerStatusShow, Vantrel::CommonServer::ServerStatusShowReq(), show).error_code(),
              grpc::StatusCode::UNIMPLEMENTED);
    ASSERT_TRUE(call(&Stub::RingGroupsImport, Vantrel::pbxserver::RingGroupsImportReq(), reply).ok());
    EXPECT_EQ(reply.retcode(), 0u);
    ASSERT_TRUE(call(&Stub::InBoundParameterUpdate, Vantrel::pbxserver::InBoundParameterUpdateReq(), reply).ok());
    EXPECT_EQ(reply.retcode(), 0u);
    ASSERT_TRUE(call(&Stub::ConnectSuccess, Vantrel::pbxserver::ConnectSuccessReq(), reply).ok());
    EXPECT_EQ(reply.retcode(), 0u);
    EXPECT_EQ(mRunner.reloads.load(), 1);
    // A refused caller: nothing done.
    mRunner.allowed = false;
    ASSERT_TRUE(call(&Stub::ConnectSuccess, Vantrel::pbxserver::ConnectSuccessReq(), reply).ok());
    EXPECT_EQ(reply.retcode(), 1043006u);
    EXPECT_EQ(reply.description(), "Permission Denied");
    EXPECT_EQ(mRunner.reloads.load(), 1);
    // Stopped: everything but service control is refused at once, the kind stays armed.
    mRunner.allowed = true;
    mRunner.running = false;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(call(&Stub::CreateTenant, Vantrel::CommonServer::CreateTenantReq(), reply).error_code(),
                  grpc::StatusCode::UNAVAILABLE);
        EXPECT_EQ(call(&Stub::ConnectSuccess, Vantrel::pbxserver::ConnectSuccessReq(), reply).error_code(),
                  grpc::StatusCode::UNAVAILABLE);
    }
    EXPECT_EQ(mRunner.reloads.load(), 1);
    Vantrel::CommonServer::PingReq ping;
    ping.set_api_version(80);
    Vantrel::CommonServer::PingRep pong;
    ASSERT_TRUE(call(&Stub::Ping, ping, pong).ok());
    EXPECT_FALSE(pong.isstarted());
}

} // namespace
} // namespace VantPBX
