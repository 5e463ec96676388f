#pragma once

#include "rpc/proto/mediaserver.grpc.pb.h"
#include "rpc/support/AllowedCallers.hpp"
#include "rpc/support/TlsCredentials.hpp"
#include "rpc/testing/TestCertificate.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace Vantrel::rpc::tests {

inline constexpr const char* kTestHost = "relay.vantrel.test";

/// A folder holding a fresh "server.crt"/"server.key" for kTestHost (or another name).
struct TestIdentity {
    explicit TestIdentity(const std::string& hostName = kTestHost) : folder("rpc-tls")
    {
        std::string error;
        ok = testkit::makeTestCertificate(folder.path(), hostName, error);
        EXPECT_TRUE(ok) << error;
    }
    testkit::TempFolder folder;
    bool ok = false;
};

/// Answers Ping the way a relay does: its life id, and the caller check.
class PingService final : public Vantrel::mediaserver::MediaServerRPC::Service {
public:
    grpc::Status Ping(grpc::ServerContext* context, const Vantrel::CommonServer::PingReq* request,
                      Vantrel::CommonServer::PingRep* reply) override
    {
        {
            std::lock_guard lock(mMutex);
            mLastPeer = context->peer();
            ++mCalls;
            mCalled.notify_all();
        }
        if (request->api_version() != 80) {
            reply->set_retcode(1043005);
            return grpc::Status::OK;
        }
        if (!mCallers.isAllowed(context->peer())) {
            reply->set_retcode(1043004);
            return grpc::Status::OK;
        }
        reply->set_life_id(42);
        reply->set_isstarted(true);
        return grpc::Status::OK;
    }
    std::string lastPeer()
    {
        std::lock_guard lock(mMutex);
        return mLastPeer;
    }
    /// Waits until `count` Pings have arrived; false after 20 s.
    bool waitForCalls(int count)
    {
        std::unique_lock lock(mMutex);
        return mCalled.wait_for(lock, std::chrono::seconds(20), [&] { return mCalls >= count; });
    }

private:
    AllowedCallers mCallers;
    std::mutex mMutex;
    std::condition_variable mCalled;
    std::string mLastPeer; // guarded by mMutex
    int mCalls = 0;        // guarded by mMutex
};

/// Takes each Ping and holds it unanswered until release(), so a test knows
/// that the calls are under way.
class HoldingService final : public Vantrel::mediaserver::MediaServerRPC::Service {
public:
    grpc::Status Ping(grpc::ServerContext*, const Vantrel::CommonServer::PingReq*,
                      Vantrel::CommonServer::PingRep*) override
    {
        std::unique_lock lock(mMutex);
        ++mArrived;
        mChanged.notify_all();
        mChanged.wait(lock, [this] { return mReleased; });
        return grpc::Status::OK;
    }
    bool waitForArrivals(int count)
    {
        std::unique_lock lock(mMutex);
        return mChanged.wait_for(lock, std::chrono::seconds(20), [&] { return mArrived >= count; });
    }
    void release()
    {
        std::lock_guard lock(mMutex);
        mReleased = true;
        mChanged.notify_all();
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    int mArrived = 0;        // guarded by mMutex
    bool mReleased = false;  // guarded by mMutex
};

/// A TLS server on 127.0.0.1 with an ephemeral port.
struct RunningServer {
    std::unique_ptr<grpc::Server> server;
    int port = 0;
    [[nodiscard]] std::string target() const { return "127.0.0.1:" + std::to_string(port); }
};

inline RunningServer startServer(grpc::Service& service, const std::filesystem::path& identity,
                                 std::unique_ptr<grpc::ServerCompletionQueue>* queue = nullptr,
                                 const std::string& address = "127.0.0.1:0")
{
    RunningServer running;
    grpc::ServerBuilder builder;
    EXPECT_EQ(TlsCredentials::addListeningPort(builder, address, identity, &running.port), RpcCode::Ok);
    builder.RegisterService(&service);
    if (queue != nullptr)
        *queue = builder.AddCompletionQueue();
    EXPECT_EQ(TlsCredentials::start(builder, running.port, running.server), RpcCode::Ok);
    return running;
}

/// Takes calls and never answers them: every method of the relay's service
/// is asynchronous and none is ever requested, so each call waits for its
/// deadline (or its cancellation).
class SilentServer {
public:
    explicit SilentServer(const std::filesystem::path& identity) { mRunning = startServer(mService, identity, &mQueue); }
    ~SilentServer()
    {
        mRunning.server->Shutdown(std::chrono::system_clock::now());
        mQueue->Shutdown();
        void* tag = nullptr;
        bool ok = false;
        while (mQueue->Next(&tag, &ok)) {
        }
    }
    [[nodiscard]] std::string target() const { return mRunning.target(); }

private:
    Vantrel::mediaserver::MediaServerRPC::AsyncService mService;
    std::unique_ptr<grpc::ServerCompletionQueue> mQueue;
    RunningServer mRunning;
};

/// Waits, without sleeping, until `count` events were seen or `limit` passed.
class Countdown {
public:
    explicit Countdown(int count) : mLeft(count) {}
    void arrive()
    {
        std::lock_guard lock(mMutex);
        --mLeft;
        mChanged.notify_all();
    }
    [[nodiscard]] bool wait(std::chrono::seconds limit = std::chrono::seconds(20))
    {
        std::unique_lock lock(mMutex);
        return mChanged.wait_for(lock, limit, [this] { return mLeft <= 0; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    int mLeft;
};

} // namespace Vantrel::rpc::tests
