#include "rpc/support/ClientFrame.hpp"
#include "rpc/testing/LoopbackServers.hpp"
#include "common/util/testing/WaitFor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace Vantrel::rpc;
using namespace Vantrel::rpc::tests;
using Vantrel::CommonServer::PingRep;
using Vantrel::CommonServer::PingReq;
using Vantrel::CommonServer::ServerRep;
using Vantrel::CommonServer::ServerStopReq;
using Vantrel::mediaserver::MediaServerRPC;

/// Collects the failures a frame reports.
struct FailureLog {
    void add(const CallFailure& failure)
    {
        std::lock_guard lock(mutex);
        codes.push_back(failure.code);
        methods.emplace_back(failure.method);
        messages.emplace_back(failure.message);
        servers.emplace_back(failure.server);
        arrived.arrive();
    }
    std::mutex mutex;
    std::vector<grpc::StatusCode> codes;
    std::vector<std::string> methods;
    std::vector<std::string> messages;
    std::vector<std::string> servers;
    Countdown arrived{1};
};

class RpcClientFrame : public ::testing::Test {
protected:
    std::unique_ptr<ClientFrame> makeFrame(const std::string& target, std::chrono::milliseconds deadline)
    {
        ClientFrame::Options options;
        options.serverAddress = target;
        options.asyncDeadline = deadline;
        options.onFailure = [this](const CallFailure& f) { mFailures.add(f); };
        return std::make_unique<ClientFrame>(options);
    }
    std::unique_ptr<MediaServerRPC::Stub> makeStub(const std::string& target)
    {
        std::shared_ptr<grpc::Channel> channel;
        EXPECT_EQ(TlsCredentials::clientChannel(target, mIdentity.folder.path() / kServerCertificateFile, kTestHost,
                                                channel),
                  RpcCode::Ok);
        return MediaServerRPC::NewStub(channel);
    }
    /// A blocking Ping through the frame; the status code it ends with.
    static grpc::StatusCode blockingPing(ClientFrame& frame, MediaServerRPC::Stub& stub,
                                         std::chrono::milliseconds timeout)
    {
        PingReq request;
        request.set_api_version(80);
        PingRep reply;
        return frame.call(stub, &MediaServerRPC::Stub::Ping, "Ping", request, reply, timeout);
    }
    static std::shared_ptr<PingReq> pingRequest()
    {
        auto request = std::make_shared<PingReq>();
        request->set_api_version(80);
        request->set_sessionkey("left over");
        return request;
    }

    TestIdentity mIdentity;
    FailureLog mFailures;
};

TEST_F(RpcClientFrame, allThreeFormsReachAnAnsweringServer)
{
    PingService service;
    auto running = startServer(service, mIdentity.folder.path());
    auto stub = makeStub(running.target());
    auto frame = makeFrame(running.target(), ClientFrame::kAsyncDeadline);

    PingReq request;
    request.set_api_version(80);
    request.set_sessionkey("stale");
    PingRep reply;
    EXPECT_EQ(frame->call(*stub, &MediaServerRPC::Stub::Ping, "Ping", request, reply, std::chrono::seconds(10)),
              grpc::StatusCode::OK);
    EXPECT_EQ(reply.life_id(), 42);
    EXPECT_EQ(request.sessionkey(), "") << "the frame stamps its own (empty) session key";

    Countdown done(1);
    std::atomic<bool> onWorker{false};
    grpc::StatusCode code = grpc::StatusCode::UNKNOWN;
    int lifeId = 0;
    ASSERT_EQ(frame->callAsync(*stub, &MediaServerRPC::Stub::PrepareAsyncPing, "Ping", pingRequest(),
                               [&](const grpc::Status& status, PingRep& rep) {
                                   code = status.error_code();
                                   lifeId = rep.life_id();
                                   onWorker = frame->onWorkerThread();
                                   done.arrive();
                               }),
              RpcCode::Ok);
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(code, grpc::StatusCode::OK);
    EXPECT_EQ(lifeId, 42);
    EXPECT_TRUE(onWorker);

    EXPECT_EQ(frame->send(*stub, &MediaServerRPC::Stub::PrepareAsyncPing, "Ping", pingRequest()), RpcCode::Ok);
    EXPECT_TRUE(service.waitForCalls(3));
    {
        std::lock_guard lock(mFailures.mutex);
        EXPECT_TRUE(mFailures.codes.empty());
    }
    frame.reset();
    running.server->Shutdown();
}

struct SilentCase {
    const char* name;
    bool fireAndForget;
};

std::ostream& operator<<(std::ostream& os, const SilentCase& c) { return os << c.name; }

class SilentPeer : public RpcClientFrame, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(SilentPeer, callEndsAtItsDeadlineAndIsReported)
{
    SilentServer silent(mIdentity.folder.path());
    auto stub = makeStub(silent.target());
    auto frame = makeFrame(silent.target(), std::chrono::milliseconds(300));

    Countdown done(1);
    grpc::StatusCode code = grpc::StatusCode::OK;
    auto request = std::make_shared<ServerStopReq>();
    if (GetParam().fireAndForget) {
        ASSERT_EQ(frame->send(*stub, &MediaServerRPC::Stub::PrepareAsyncServerStop, "ServerStop", request),
                  RpcCode::Ok);
    } else {
        ASSERT_EQ(frame->callAsync(*stub, &MediaServerRPC::Stub::PrepareAsyncServerStop, "ServerStop", request,
                                   [&](const grpc::Status& status, ServerRep&) {
                                       code = status.error_code();
                                       done.arrive();
                                   }),
                  RpcCode::Ok);
        ASSERT_TRUE(done.wait());
        EXPECT_EQ(code, grpc::StatusCode::DEADLINE_EXCEEDED);
    }
    ASSERT_TRUE(mFailures.arrived.wait());
    std::lock_guard lock(mFailures.mutex);
    ASSERT_EQ(mFailures.codes.size(), 1u);
    EXPECT_EQ(mFailures.codes[0], grpc::StatusCode::DEADLINE_EXCEEDED);
    EXPECT_EQ(mFailures.methods[0], "ServerStop");
    EXPECT_EQ(mFailures.messages[0], "Deadline Exceeded");
    EXPECT_EQ(mFailures.servers[0], silent.target());
}

INSTANTIATE_TEST_SUITE_P(RpcForms, SilentPeer,
                         ::testing::Values(SilentCase{"asynchronous", false}, SilentCase{"fireAndForget", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RpcClientFrame, blockingCallToASilentPeerEndsAtItsTimeOut)
{
    SilentServer silent(mIdentity.folder.path());
    auto stub = makeStub(silent.target());
    auto frame = makeFrame(silent.target(), ClientFrame::kAsyncDeadline);
    EXPECT_EQ(blockingPing(*frame, *stub, std::chrono::milliseconds(200)), grpc::StatusCode::DEADLINE_EXCEEDED);
}

TEST_F(RpcClientFrame, shutdownWithCallsInFlightCancelsThemAndRefusesNewOnes)
{
    SilentServer silent(mIdentity.folder.path());
    auto stub = makeStub(silent.target());
    auto frame = makeFrame(silent.target(), std::chrono::minutes(10));

    constexpr int kCalls = 20;
    Countdown finished(kCalls);
    std::mutex mutex;
    std::vector<grpc::StatusCode> codes;
    for (int i = 0; i < kCalls; ++i) {
        ASSERT_EQ(frame->callAsync(*stub, &MediaServerRPC::Stub::PrepareAsyncPing, "Ping", pingRequest(),
                                   [&](const grpc::Status& status, PingRep&) {
                                       std::lock_guard lock(mutex);
                                       codes.push_back(status.error_code());
                                       finished.arrive();
                                   }),
                  RpcCode::Ok);
    }
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(frame->send(*stub, &MediaServerRPC::Stub::PrepareAsyncPing, "Ping", pingRequest()), RpcCode::Ok);

    frame->shutdown(); // returns only once the queue is drained and the worker joined
    ASSERT_TRUE(finished.wait(std::chrono::seconds(0)));
    for (auto code : codes)
        EXPECT_EQ(code, grpc::StatusCode::CANCELLED);

    EXPECT_EQ(frame->send(*stub, &MediaServerRPC::Stub::PrepareAsyncPing, "Ping", pingRequest()),
              RpcCode::ClientClosed);
    EXPECT_EQ(frame->post([] {}), RpcCode::ClientClosed);
    EXPECT_EQ(blockingPing(*frame, *stub, std::chrono::seconds(1)), grpc::StatusCode::CANCELLED);
}

TEST_F(RpcClientFrame, blockingCallInFlightIsCancelledByShutdown)
{
    SilentServer silent(mIdentity.folder.path());
    auto stub = makeStub(silent.target());
    auto frame = makeFrame(silent.target(), ClientFrame::kAsyncDeadline);
    Countdown started(1);
    Countdown done(1);
    grpc::StatusCode code = grpc::StatusCode::OK;
    // The blocking call runs on the worker, as the keep-alive Ping does.
    ASSERT_EQ(frame->post([&] {
        started.arrive();
        code = blockingPing(*frame, *stub, std::chrono::minutes(10));
        done.arrive();
    }),
              RpcCode::Ok);
    ASSERT_TRUE(started.wait());
    // The call may not have registered yet when shutdown runs; then it is refused
    // at once. Either way it ends as CANCELLED long before its ten minutes.
    frame->shutdown();
    ASSERT_TRUE(done.wait(std::chrono::seconds(0)));
    EXPECT_EQ(code, grpc::StatusCode::CANCELLED);
}

TEST_F(RpcClientFrame, destroyingTheFrameWaitsForBlockingCallsOfOtherThreads)
{
    HoldingService holding;
    auto running = startServer(holding, mIdentity.folder.path());
    auto stub = makeStub(running.target());
    auto frame = makeFrame(running.target(), ClientFrame::kAsyncDeadline);
    ClientFrame* shared = frame.get();
    constexpr int kThreads = 4;
    std::vector<grpc::StatusCode> codes(kThreads, grpc::StatusCode::OK);
    std::vector<std::thread> callers;
    for (int i = 0; i < kThreads; ++i)
        callers.emplace_back([&, i] { codes[i] = blockingPing(*shared, *stub, std::chrono::minutes(10)); });
    const bool underWay = holding.waitForArrivals(kThreads);
    frame.reset(); // cancels the calls and returns only when none touches the frame any more
    holding.release();
    for (auto& caller : callers)
        caller.join();
    running.server->Shutdown();
    ASSERT_TRUE(underWay);
    for (auto code : codes)
        EXPECT_EQ(code, grpc::StatusCode::CANCELLED);
}

TEST_F(RpcClientFrame, postedWorkRunsOnTheWorkerInOrder)
{
    auto frame = makeFrame("127.0.0.1:1", ClientFrame::kAsyncDeadline);
    Countdown done(3);
    std::vector<int> order;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(frame->post([&, i] {
            EXPECT_TRUE(frame->onWorkerThread());
            order.push_back(i);
            done.arrive();
        }),
                  RpcCode::Ok);
    }
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST_F(RpcClientFrame, theTickRunsOnTheWorkerBetweenPostsAndEndsWithShutdown)
{
    ClientFrame::Options options;
    options.serverAddress = "127.0.0.1:1";
    std::atomic<int> ticks{0};
    std::atomic<bool> offWorker{false};
    std::atomic<bool> inTick{false};
    std::atomic<bool> overlapped{false};
    std::atomic<ClientFrame*> self{nullptr};   // the worker may tick before it is set
    options.tickPeriod = std::chrono::milliseconds(2);
    options.onTick = [&] {
        inTick = true;
        if (ClientFrame* frame = self.load(); frame != nullptr && !frame->onWorkerThread())
            offWorker = true;
        ++ticks;
        inTick = false;
    };
    auto frame = std::make_unique<ClientFrame>(options);
    self = frame.get();
    // Posted work goes on between ticks, never beside one.
    Countdown done(50);
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(frame->post([&] {
            if (inTick)
                overlapped = true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            done.arrive();
        }),
                  RpcCode::Ok);
    }
    ASSERT_TRUE(done.wait());
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return ticks >= 20; }, std::chrono::seconds(10)))
        << "the tick stopped coming after " << ticks;
    frame->shutdown();
    const int after = ticks;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ticks, after) << "a tick ran after the shutdown";
    EXPECT_FALSE(offWorker) << "a tick ran off the worker thread";
    EXPECT_FALSE(overlapped) << "posted work ran beside a tick";
}

TEST(RpcSessionKey, stampedOnlyIntoTextField100)
{
    PingReq ping;
    ping.set_sessionkey("old");
    stampSessionKey(ping, "");
    EXPECT_EQ(ping.sessionkey(), "");
    stampSessionKey(ping, "k");
    EXPECT_EQ(ping.sessionkey(), "k");

    Vantrel::mediaserver::KeepAliveRequest keepAlive; // its session key is field 2, not 100
    keepAlive.set_session_key("kept");
    stampSessionKey(keepAlive, "");
    EXPECT_EQ(keepAlive.session_key(), "kept");
}

} // namespace
