// The client base against the PBX's own RPC server over TLS gRPC on loopback: the work
// loop and the completions share one worker, a stop cancels what is in flight and is
// final.
#include "pbx/rpc/GatewayProcessor.hpp"
#include "pbx/rpc/GrpcClient.hpp"
#include "pbx/rpc/RunnerControl.hpp"

#include "common/util/testing/WaitFor.hpp"
#include "rpc/support/TlsCredentials.hpp"
#include "rpc/testing/TestCertificate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace VantPBX {
namespace {

using namespace std::chrono_literals;

// The certificate is made for this name and the client channel is given the same one, because the
// address dialled is the bare loopback IP.
constexpr const char* kHost = "pbx.client.test";

class AlwaysRunning final : public RunnerControl {
public:
    bool isAllowedPeer(std::string_view) const override { return true; }
    // The completion in PingingClient counts a reply as answered only when it carries this 7, so
    // the two numbers must change together.
    int lifeId() const override { return 7; }
    bool isRunning() const override { return true; }
    bool isRestarting() const override { return false; }
    void restart() override {}
    void shutdown(bool) override {}
    void reloadTransportsAndDomains() override {}
};

/// Pings the server once per pass of its loop and counts what comes back, noting
/// whether a completion ever ran beside a pass.
class PingingClient final : public GrpcClient {
public:
    static Vantrel::rpc::ClientFrame::Options options()
    {
        Vantrel::rpc::ClientFrame::Options o;
        o.serverAddress = "pbx";
        o.onFailure = [](const auto&) {};
        return o;
    }

    PingingClient(std::shared_ptr<grpc::Channel> channel, std::chrono::milliseconds period)
        : GrpcClient(options(), period), mStub(Vantrel::pbxserver::PBXServerRPC::NewStub(channel))
    {
    }
    // Stopping has to happen here and not be left to the base destructor: the loop and the
    // completions use mStub and the counters, which are destroyed before the base is.
    ~PingingClient() override { stop(); }

    std::atomic<int> passes{0};
    std::atomic<int> answered{0};
    std::atomic<int> failed{0};
    std::atomic<bool> overlapped{false};

protected:
    void runLoop() override
    {
        // Raised for the whole pass, including the issue of the call. A completion run by a second
        // thread in that time would read true and leave overlapped set for good.
        mInside = true;
        ++passes;
        auto request = std::make_shared<Vantrel::CommonServer::PingReq>();
        request->set_api_version(80);
        (void)frame().callAsync(*mStub, &Vantrel::pbxserver::PBXServerRPC::Stub::PrepareAsyncPing, "Ping", request,
                                [this](const grpc::Status& status, Vantrel::CommonServer::PingRep& reply) {
                                    if (mInside)
                                        overlapped = true;
                                    if (status.ok() && reply.life_id() == 7)
                                        ++answered;
                                    else
                                        ++failed;
                                });
        mInside = false;
    }

private:
    std::unique_ptr<Vantrel::pbxserver::PBXServerRPC::Stub> mStub;
    std::atomic<bool> mInside{false};
};

class PbxGrpcClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order matters: the key and certificate files must exist before the server loads
        // them, and port 0 lets the system pick a free port, so boundPort is asked only after
        // start.
        std::string error;
        ASSERT_TRUE(Vantrel::rpc::testkit::makeTestCertificate(mFolder.path(), kHost, error)) << error;
        mServer = std::make_unique<GatewayProcessor>(mRunner);
        ASSERT_EQ(mServer->start((mFolder.path() / "server.key").string(), (mFolder.path() / "server.crt").string(),
                                 "127.0.0.1:0"),
                  GatewayProcessorResult::Ok);
        ASSERT_EQ(Vantrel::rpc::TlsCredentials::clientChannel("127.0.0.1:" + std::to_string(mServer->boundPort()),
                                                              (mFolder.path() / "server.crt").string(), kHost,
                                                              mChannel),
                  Vantrel::rpc::RpcCode::Ok);
    }

    // Members are destroyed in reverse order: the channel goes first, then the server, then the
    // runner that the server was built with, then the folder holding its key files.
    Vantrel::rpc::testkit::TempFolder mFolder{"pbx-client"};
    AlwaysRunning mRunner;
    std::unique_ptr<GatewayProcessor> mServer;
    std::shared_ptr<grpc::Channel> mChannel;
};

TEST_F(PbxGrpcClient, loopAndCompletionsShareTheWorker)
{
    PingingClient client(mChannel, 1ms);
    ASSERT_EQ(client.start(), GrpcClientResult::Ok);
    EXPECT_EQ(client.start(), GrpcClientResult::AlreadyRunning);
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return client.answered >= 5; }, 30s));
    client.stop();
    EXPECT_FALSE(client.running());
    EXPECT_FALSE(client.overlapped) << "a completion ran beside a pass of the loop";
    // Each pass issues one call. If 7 passes ran and 5 were answered when the stop came, the 2
    // calls cancelled in flight must show up in failed: 5 + 2 = 7.
    EXPECT_EQ(client.answered + client.failed, client.passes) << "every call completes exactly once";
    const int passes = client.passes;
    client.stop();  // a second stop does nothing
    EXPECT_EQ(client.start(), GrpcClientResult::Stopped);
    EXPECT_EQ(client.passes, passes) << "no pass after the stop";
}

TEST_F(PbxGrpcClient, aClientWithoutALoopOnlyRunsCompletions)
{
    // A period of 0 starts the client without the work loop, so runLoop is not entered and no ping
    // goes out.
    PingingClient client(mChannel, 0ms);
    ASSERT_EQ(client.start(), GrpcClientResult::Ok);
    client.stop();
    EXPECT_EQ(client.passes, 0);
}

} // namespace
} // namespace VantPBX
