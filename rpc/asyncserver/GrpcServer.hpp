#pragma once

#include "common/util/BoundedFifo.hpp"
#include "rpc/asyncserver/ServerCall.hpp"

#include <grpcpp/grpcpp.h>
#include <grpcpp/resource_quota.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace VantPBX {

/// Reads a whole file; empty when it is missing or unreadable.
inline std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return in ? std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) : std::string();
}

/// Asynchronous gRPC server over TLS on one address: completion threads that only hand
/// each completed call to `post`, and nothing else. Subclasses arm requests in `run` and
/// handle calls. Thread: start and stop on the owner's thread; `post` on a completion
/// thread.
template <typename AsyncService>
class GrpcServer {
public:
    GrpcServer() : mQuota("vantrel_grpc_server") {}
    virtual ~GrpcServer() { GrpcServer::stopServer(std::chrono::milliseconds(0)); }
    GrpcServer(const GrpcServer&) = delete;
    GrpcServer& operator=(const GrpcServer&) = delete;

    /// Builds and starts the server with the key and certificate files (TLS; insecure
    /// only when both names are empty), calls `run`, then starts the completion threads.
    [[nodiscard]] bool start(const std::string& keyPath, const std::string& certPath, const std::string& address,
                             unsigned completionThreads) {
        if (address.empty() || completionThreads == 0 || !mStopped) {
            return false;
        }
        try {
            std::shared_ptr<grpc::ServerCredentials> credentials;
            if (!keyPath.empty() || !certPath.empty()) {
                const std::string key = readWholeFile(keyPath);
                const std::string cert = readWholeFile(certPath);
                if (key.empty() || cert.empty()) {
                    return false;
                }
                grpc::SslServerCredentialsOptions options(GRPC_SSL_DONT_REQUEST_CLIENT_CERTIFICATE);
                options.force_client_auth = false;
                options.pem_root_certs = "";
                options.pem_key_cert_pairs.push_back({key, cert});
                credentials = grpc::SslServerCredentials(options);
            } else {
                credentials = grpc::InsecureServerCredentials();
            }
            grpc::ServerBuilder builder;
            // gRPC would share the port with another server through SO_REUSEPORT; a port
            // already in use must fail the start instead.
            builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
            builder.AddListeningPort(address, credentials, &mBoundPort);
            builder.RegisterService(&mService);
            builder.SetResourceQuota(mQuota);
            mCompletionQueue = builder.AddCompletionQueue();
            mServer = builder.BuildAndStart();
            if (!mServer || mBoundPort == 0) {
                mServer.reset();
                mCompletionQueue.reset();
                return false;
            }
            std::cout << "Server listening on " << address << std::endl;
            mStopped = false;
            {
                std::lock_guard lock(mArmMutex);
                mArmingAllowed = true;
            }
            run();
            for (unsigned i = 0; i < completionThreads; ++i) {
                mCompletionThreads.emplace_back([this] { handleRpcs(); });
            }
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    /// The port the server listens on (useful when it was asked for port 0).
    [[nodiscard]] int boundPort() const { return mBoundPort; }
    [[nodiscard]] bool isStopped() const { return mStopped; }

protected:
    virtual void run() = 0;
    /// Takes a completed call; `ok` false means the request never matched a call
    /// (server shutting down) or its reply could not be sent.
    virtual void post(ServerCallMethod* call, bool ok) = 0;

    /// Runs `request` to arm one call unless the server is shutting down; false when
    /// refused (the caller still owns the call object).
    bool armIfAllowed(const std::function<void()>& request) {
        std::lock_guard lock(mArmMutex);
        if (!mArmingAllowed) {
            return false;
        }
        request();
        return true;
    }

    /// Stops accepting new calls, waits for the calls in progress up to `deadline`
    /// (gRPC cancels those left after it), then ends the completion threads.
    void stopServer(std::chrono::milliseconds deadline) {
        if (mStopped) {
            return;
        }
        {
            std::lock_guard lock(mArmMutex);
            mArmingAllowed = false;
        }
        mServer->Shutdown(std::chrono::system_clock::now() + deadline);
        mCompletionQueue->Shutdown();
        mStopped = true;
        for (auto& thread : mCompletionThreads) {
            if (thread.joinable()) {
                thread.join();
            }
        }
        mCompletionThreads.clear();
        mServer.reset();
        mCompletionQueue.reset();
    }

    AsyncService mService;
    std::unique_ptr<grpc::ServerCompletionQueue> mCompletionQueue;
    std::unique_ptr<grpc::Server> mServer;

private:
    void handleRpcs() {
        for (;;) {
            void* tag = nullptr;
            bool ok = false;
            const auto deadline = std::chrono::system_clock::now() + std::chrono::milliseconds(500);
            const auto status = mCompletionQueue->AsyncNext(&tag, &ok, deadline);
            if (status == grpc::CompletionQueue::SHUTDOWN) {
                return;
            }
            if (status == grpc::CompletionQueue::GOT_EVENT && tag != nullptr) {
                post(static_cast<ServerCallMethod*>(tag), ok);
            }
        }
    }

    std::atomic<bool> mStopped{true};
    std::vector<std::thread> mCompletionThreads;
    grpc::ResourceQuota mQuota;
    int mBoundPort = 0;
    std::mutex mArmMutex;
    bool mArmingAllowed = false;  ///< guarded by mArmMutex
};

/// A processor on the server frame: calls go through a bounded FIFO to one dispatcher
/// thread that runs the handlers one at a time in arrival order and re-arms each kind
/// once its call has been taken. Kinds marked gated run only while `isReady()`; a gated
/// call taken while not ready is answered UNAVAILABLE. A call that finds the FIFO full
/// is answered RESOURCE_EXHAUSTED and its kind stays armed. Stopping answers every call
/// still queued UNAVAILABLE before the server shuts down, within a deadline.
/// Thread: `post` on the completion thread; handlers on the dispatcher thread.
template <typename AsyncService>
class AsyncProcessor : public GrpcServer<AsyncService> {
    using Base = GrpcServer<AsyncService>;

public:
    static constexpr std::size_t kQueueCapacity = 5000;

    explicit AsyncProcessor(std::chrono::milliseconds dispatchWait, std::size_t capacity = kQueueCapacity)
        : mFifo(capacity), mDispatchWait(dispatchWait) {}

    ~AsyncProcessor() override { shutdown(); }

    /// Stops the dispatcher, answers what it left, then stops the server.
    void shutdown(std::chrono::milliseconds deadline = std::chrono::milliseconds(2000)) {
        if (!mProcessorStopped.exchange(true)) {
            if (mDispatcher.joinable()) {
                mDispatcher.join();
            }
        }
        for (ServerCallMethod* call : mFifo.closeAndTakeAll()) {
            release(call);
        }
        Base::stopServer(deadline);
        // Anything that reached the FIFO after it was closed was handled by `post`.
        for (ServerCallMethod* call : mFifo.closeAndTakeAll()) {
            delete call;
        }
    }

    [[nodiscard]] std::size_t queued() const { return mFifo.size(); }
    /// True from the start of `shutdown` (and before `start`).
    [[nodiscard]] bool stopping() const { return mProcessorStopped; }

protected:
    /// Whether gated kinds may run now.
    [[nodiscard]] virtual bool isReady() const { return true; }

    /// Registers one RPC: `request` is the async service's Request<Method> member.
    template <typename Req, typename Rep, typename RequestFn, typename Handler>
    void addKind(int kind, std::string name, bool gated, RequestFn request, Handler handler) {
        Kind entry;
        entry.gated = gated;
        entry.arm = [this, kind, name, request] {
            auto call = std::make_unique<ServerCallData<Req, Rep>>(kind, name);
            call->state() = ServerCallMethod::kArmed;
            auto* raw = call.get();
            if (this->armIfAllowed([&] {
                    (this->mService.*request)(&raw->context, &raw->request, &raw->responder,
                                              this->mCompletionQueue.get(), this->mCompletionQueue.get(), raw);
                })) {
                (void)call.release();  // gRPC holds the tag now
            }
        };
        entry.handle = [handler](ServerCallMethod& call) { handler(static_cast<ServerCallData<Req, Rep>&>(call)); };
        mKinds.emplace(kind, std::move(entry));
    }

    void run() override {
        mFifo.reopen();
        mProcessorStopped = false;
        mDispatcher = std::thread([this] { dispatch(); });
        for (auto& [kind, entry] : mKinds) {
            entry.arm();
        }
    }

    void post(ServerCallMethod* call, bool ok) override {
        if (!ok) {
            // An armed request that never matched (shutdown), or a reply that could not go.
            delete call;
            return;
        }
        if (!mProcessorStopped && mFifo.add(call)) {
            return;
        }
        if (call->state() != ServerCallMethod::kArmed) {
            delete call;
            return;
        }
        if (mProcessorStopped) {
            call->finishWithError(grpc::Status(grpc::StatusCode::UNAVAILABLE, "server stopping"));
            return;
        }
        const int kind = call->kind();
        call->finishWithError(grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, "server busy"));
        rearm(kind);
    }

private:
    struct Kind {
        bool gated = false;
        std::function<void()> arm;
        std::function<void(ServerCallMethod&)> handle;
    };

    void rearm(int kind) {
        if (const auto it = mKinds.find(kind); it != mKinds.end()) {
            it->second.arm();
        }
    }

    /// Ends a call taken from the FIFO without running its handler.
    void release(ServerCallMethod* call) {
        if (call->state() == ServerCallMethod::kArmed) {
            call->finishWithError(grpc::Status(grpc::StatusCode::UNAVAILABLE, "server stopping"));
        } else {
            delete call;
        }
    }

    void dispatch() {
        while (!mProcessorStopped) {
            ServerCallMethod* call = mFifo.getNext(mDispatchWait);
            if (call == nullptr) {
                continue;
            }
            const auto it = mKinds.find(call->kind());
            if (it == mKinds.end()) {
                delete call;
                continue;
            }
            if (call->state() == ServerCallMethod::kFinished) {
                delete call;
                continue;
            }
            if (!it->second.gated || isReady()) {
                const std::string name = call->name();
                tLastFinishedCall = nullptr;
                try {
                    it->second.handle(*call);
                } catch (const std::exception& e) {
                    std::cerr << "RPC handler " << name << " failed: " << e.what() << std::endl;
                } catch (...) {
                    // Anything else leaving the dispatcher thread would end the process.
                    std::cerr << "RPC handler " << name << " failed" << std::endl;
                }
                // A finished call may already be gone; one the handler left unfinished is still ours.
                if (tLastFinishedCall != call) {
                    call->finishWithError(grpc::Status(grpc::StatusCode::INTERNAL, "handler failed"));
                }
            } else {
                call->finishWithError(grpc::Status(grpc::StatusCode::UNAVAILABLE, "service stopped"));
            }
            it->second.arm();
        }
    }

    std::map<int, Kind> mKinds;  ///< filled before start, read-only afterwards
    Vantrel::BoundedFifo<ServerCallMethod> mFifo;
    const std::chrono::milliseconds mDispatchWait;
    std::atomic<bool> mProcessorStopped{true};
    std::thread mDispatcher;
};

} // namespace VantPBX
