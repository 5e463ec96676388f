#include "rpc/asyncserver/GrpcServer.hpp"
#include "rpc/proto/mediaserver.grpc.pb.h"
#include "rpc/testing/TestCertificate.hpp"
#include "common/util/testing/WaitFor.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>

#include <unistd.h>

namespace VantPBX {
namespace {

namespace fs = std::filesystem;
using Vantrel::CommonServer::PingRep;
using Vantrel::CommonServer::PingReq;
using namespace Vantrel::mediaserver;
using Service = MediaServerRPC::AsyncService;

/// A processor whose Ping handler can be held, with a gated KeepAlive and an Allocate.
class TestProcessor final : public AsyncProcessor<Service> {
public:
    explicit TestProcessor(std::size_t capacity) : AsyncProcessor(std::chrono::milliseconds(10), capacity) {
        addKind<PingReq, PingRep>(1, "Ping", false, &Service::RequestPing, [this](auto& call) {
            {
                std::unique_lock lock(mMutex);
                mInHandler = true;
                mChanged.notify_all();
                mChanged.wait(lock, [this] { return !mHold; });
                mInHandler = false;
            }
            call.reply.set_life_id(42);
            call.finish();
        });
        addKind<KeepAliveRequest, KeepAliveReply>(2, "KeepAlive", true, &Service::RequestKeepAlive,
                                                  [](auto& call) {
                                                      call.reply.set_status_code(0);
                                                      call.finish();
                                                  });
        addKind<AllocateRequest, AllocateReply>(3, "Allocate", false, &Service::RequestAllocate,
                                                [this](auto& call) {
                                                    if (throwInAllocate == Throw::StdException) {
                                                        throw std::runtime_error("allocation failed");
                                                    }
                                                    if (throwInAllocate == Throw::OtherValue) {
                                                        throw 42;
                                                    }
                                                    call.finish();
                                                });
    }
    ~TestProcessor() override {
        release();
        shutdown();
    }

    void hold() {
        std::lock_guard lock(mMutex);
        mHold = true;
    }
    void release() {
        std::lock_guard lock(mMutex);
        mHold = false;
        mChanged.notify_all();
    }
    bool waitInHandler() {
        std::unique_lock lock(mMutex);
        return mChanged.wait_for(lock, std::chrono::seconds(5), [this] { return mInHandler; });
    }
    std::atomic<bool> ready{true};
    enum class Throw { Nothing, StdException, OtherValue };
    std::atomic<Throw> throwInAllocate{Throw::Nothing};

protected:
    bool isReady() const override { return ready; }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mHold = false;
    bool mInHandler = false;
};

class AsyncProcessorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sFolder = fs::temp_directory_path() / ("vt-frame-" + std::to_string(::getpid()));
        fs::create_directories(sFolder);
        std::string error;
        ASSERT_TRUE(Vantrel::rpc::testkit::makeTestCertificate(sFolder, "localhost", error)) << error;
    }
    static void TearDownTestSuite() { fs::remove_all(sFolder); }
    static std::string key() { return (sFolder / "server.key").string(); }
    static std::string cert() { return (sFolder / "server.crt").string(); }

    std::unique_ptr<MediaServerRPC::Stub> connect(int port) {
        grpc::SslCredentialsOptions options;
        options.pem_root_certs = readWholeFile(cert());
        auto channel = grpc::CreateChannel("localhost:" + std::to_string(port), grpc::SslCredentials(options));
        EXPECT_TRUE(channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(10)));
        return MediaServerRPC::NewStub(channel);
    }

    template <typename Method, typename Req, typename Rep>
    static grpc::Status call(MediaServerRPC::Stub& stub, Method method, Rep& reply) {
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
        context.set_wait_for_ready(true);
        return (stub.*method)(&context, Req(), &reply);
    }

    static grpc::Status ping(MediaServerRPC::Stub& stub) {
        PingRep reply;
        return call<decltype(&MediaServerRPC::Stub::Ping), PingReq>(stub, &MediaServerRPC::Stub::Ping, reply);
    }
    static grpc::Status keepAlive(MediaServerRPC::Stub& stub) {
        KeepAliveReply reply;
        return call<decltype(&MediaServerRPC::Stub::KeepAlive), KeepAliveRequest>(
            stub, &MediaServerRPC::Stub::KeepAlive, reply);
    }
    static grpc::Status allocate(MediaServerRPC::Stub& stub) {
        AllocateReply reply;
        return call<decltype(&MediaServerRPC::Stub::Allocate), AllocateRequest>(
            stub, &MediaServerRPC::Stub::Allocate, reply);
    }

    /// A Ping held inside its handler and a KeepAlive waiting in the queue behind it.
    static std::pair<std::future<grpc::Status>, std::future<grpc::Status>> holdPingAndQueueKeepAlive(
        TestProcessor& processor, MediaServerRPC::Stub& stub) {
        processor.hold();
        auto held = std::async(std::launch::async, [&stub] { return ping(stub); });
        EXPECT_TRUE(processor.waitInHandler());
        auto queued = std::async(std::launch::async, [&stub] { return keepAlive(stub); });
        EXPECT_TRUE(Vantrel::test::waitFor([&] { return processor.queued() >= 1; }));
        return {std::move(held), std::move(queued)};
    }

    static inline fs::path sFolder;
};

TEST_F(AsyncProcessorTest, startRefusesBadArguments) {
    TestProcessor processor(8);
    EXPECT_FALSE(processor.start(key(), cert(), "", 1));
    EXPECT_FALSE(processor.start(key(), cert(), "127.0.0.1:0", 0));
    EXPECT_FALSE(processor.start(key(), (sFolder / "missing.crt").string(), "127.0.0.1:0", 1));
    ASSERT_TRUE(processor.start(key(), cert(), "127.0.0.1:0", 1));
    TestProcessor second(8);
    EXPECT_FALSE(second.start(key(), cert(), "127.0.0.1:" + std::to_string(processor.boundPort()), 1))
        << "a port in use cannot be served twice";
}

TEST_F(AsyncProcessorTest, fullQueueRefusesNewCallsAndKeepsServing) {
    TestProcessor processor(1);
    ASSERT_TRUE(processor.start(key(), cert(), "127.0.0.1:0", 1));
    auto stub = connect(processor.boundPort());
    auto [held, queued] = holdPingAndQueueKeepAlive(processor, *stub);
    ASSERT_EQ(processor.queued(), 1u);
    // The queue is full: each Allocate is refused at once, and Allocate stays served.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(allocate(*stub).error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
    }
    processor.release();
    EXPECT_TRUE(held.get().ok());
    EXPECT_TRUE(queued.get().ok());
    // Finished calls pass through the one-place queue too: Allocate is served once it drains.
    bool served = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!served && std::chrono::steady_clock::now() < end) {
        served = allocate(*stub).ok();
    }
    EXPECT_TRUE(served);
}

TEST_F(AsyncProcessorTest, gatedKindIsRefusedWhileNotReady) {
    TestProcessor processor(8);
    ASSERT_TRUE(processor.start(key(), cert(), "127.0.0.1:0", 1));
    auto stub = connect(processor.boundPort());
    processor.ready = false;
    EXPECT_EQ(keepAlive(*stub).error_code(), grpc::StatusCode::UNAVAILABLE);
    EXPECT_TRUE(ping(*stub).ok()) << "kinds that are not gated are always served";
    processor.ready = true;
    EXPECT_TRUE(keepAlive(*stub).ok());
}

TEST_F(AsyncProcessorTest, handlerThatThrowsIsAnsweredInternalAndServingGoesOn) {
    TestProcessor processor(8);
    ASSERT_TRUE(processor.start(key(), cert(), "127.0.0.1:0", 1));
    auto stub = connect(processor.boundPort());
    for (const auto kind : {TestProcessor::Throw::StdException, TestProcessor::Throw::OtherValue}) {
        processor.throwInAllocate = kind;
        EXPECT_EQ(allocate(*stub).error_code(), grpc::StatusCode::INTERNAL);
        EXPECT_TRUE(ping(*stub).ok()) << "the dispatcher outlives a failed handler";
    }
    processor.throwInAllocate = TestProcessor::Throw::Nothing;
    EXPECT_TRUE(allocate(*stub).ok());
}

TEST_F(AsyncProcessorTest, stopAnswersQueuedCallsAndFinishes) {
    TestProcessor processor(8);
    ASSERT_TRUE(processor.start(key(), cert(), "127.0.0.1:0", 1));
    auto stub = connect(processor.boundPort());
    auto [held, queued] = holdPingAndQueueKeepAlive(processor, *stub);
    ASSERT_EQ(processor.queued(), 1u);
    auto stopping = std::async(std::launch::async, [&] { processor.shutdown(std::chrono::milliseconds(2000)); });
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return processor.stopping(); }));
    processor.release();
    EXPECT_EQ(stopping.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "stop must finish";
    EXPECT_TRUE(held.get().ok()) << "the call being handled completes";
    EXPECT_EQ(queued.get().error_code(), grpc::StatusCode::UNAVAILABLE) << "a queued call is answered, not dropped";
    EXPECT_TRUE(processor.isStopped());
}

} // namespace
} // namespace VantPBX
