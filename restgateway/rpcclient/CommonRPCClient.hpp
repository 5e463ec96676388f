#pragma once

#include "restgateway/rpcclient/ReachabilityLog.hpp"
#include "restgateway/rpcclient/StateSource.hpp"
#include "rpc/proto/common.pb.h"
#include "rpc/support/ClientFrame.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace Vantrel {

namespace CS = ::Vantrel::CommonServer;

/// What every client is built with.
struct RpcClientSettings {
    /// The only certificate(s) a client trusts ("server.crt" in the gateway's folder).
    std::filesystem::path trustedCertificate = "server.crt";
    /// The name the services' certificate is issued to; checked whatever address is dialled.
    std::string serverName;
    /// Deadline of the asynchronous and fire-and-forget calls.
    std::chrono::milliseconds asyncDeadline{1500};
    /// Time-out of the keep-alive Ping.
    std::chrono::milliseconds pingTimeout{1500};
    /// Where the state pushes and password fills read stored data; may be empty
    /// for clients that need none (then a push counts as failed).
    std::shared_ptr<StateSource> source;
    /// Sent in every PingReq; drawn once by the registry.
    std::int32_t lifeId = 0;
};

/// Completion of an asynchronous call: the gRPC status code (0 = OK) and the
/// caller's reply, filled by the service, or untouched when the call failed.
/// Runs on the client's worker thread, or on the caller's thread when the
/// client was already shut down (then with CANCELLED).
template <class Rep>
using RPCCallback = std::function<void(int statusCode, const std::shared_ptr<Rep>& reply)>;

/// Results of the blocking members: 0 when the call completed with status OK
/// (whatever RetCode the service answered), -1 when it failed.
inline constexpr int kCallOk = 0;
inline constexpr int kCallFailed = -1;

/// Writes RetCode 500 and the internal-error text into any reply that has
/// these fields (found by name: their numbers differ between schemas).
void setInternalServerError(google::protobuf::Message& reply);

/// The base of the gateway's eight service clients: one TLS channel to one
/// service address, the common service-control operations that the registry
/// and the REST handlers call on any client alike, and the keep-alive Ping
/// with the `connected` state and the state push made on gaining the service.
///
/// Call forms of every client (the members are named after the RPC):
///  - `<Rpc>(request, reply, timeoutMs)`: blocking; 0, or -1 with RetCode 500 and
///    the internal-error Description written into the reply.
///  - `Async<Rpc>(request, reply, callback)`: started at once with the 1.5 s
///    deadline; the callback runs later on the worker. With an empty callback
///    the call is blocking with the same deadline and answers as above.
///  - `Send<Rpc>(request)`: fire-and-forget with the 1.5 s deadline; a failure
///    is only logged.
/// Operations a service does not offer answer 0 (blocking) or do nothing.
///
/// Owns the call frame (completion queue and worker thread). Every completion,
/// Ping and push runs on the worker, one at a time. A push that fails (a read
/// of stored data, or the call itself) is made again after the next
/// successful keep-alive Ping.
/// Thread: any thread; `connected` and the push flags are atomics written on
/// the worker. Shutdown() before the last owner lets the client go; it must
/// not be destroyed on its own worker thread.
class CommonRPCClient {
public:
    virtual ~CommonRPCClient();
    CommonRPCClient(const CommonRPCClient&) = delete;
    CommonRPCClient& operator=(const CommonRPCClient&) = delete;

    /// Cancels every call in flight (their callbacks run with CANCELLED), drops
    /// queued work and joins the worker. Later calls fail at once.
    void Shutdown();

    /// True while the last keep-alive Ping reached the service and it said it is started.
    [[nodiscard]] bool connected() const { return mConnected.load(); }
    /// "host:port" this client dials.
    [[nodiscard]] const std::string& address() const { return mAddress; }

    virtual int SipInfoUpdate(CS::SipInfoUpdateReq& request, CS::ServerRep& reply, int timeoutMs) = 0;
    virtual void SendSipInfoUpdate(std::shared_ptr<CS::SipInfoUpdateReq> request) = 0;
    /// Blocking Ping with api_version 80 and the gateway's life id; keeps `connected`
    /// and starts the state push on gaining the service.
    int Ping(CS::PingReq& request, CS::PingRep& reply, int timeoutMs);
    /// Queues one Ping on the worker with the configured time-out; a Ping that
    /// is still waiting in the queue is not queued twice.
    void AsyncPing();
    virtual int ServerRestart(CS::ServerRestartReq& request, CS::ServerRep& reply, int timeoutMs) = 0;
    virtual void SendServerRestart(std::shared_ptr<CS::ServerRestartReq> request) = 0;
    virtual int ServerStop(CS::ServerStopReq& request, CS::ServerRep& reply, int timeoutMs) = 0;
    virtual void SendServerStop(std::shared_ptr<CS::ServerStopReq> request) = 0;
    virtual int ServerStart(CS::ServerStartReq& request, CS::ServerRep& reply, int timeoutMs) = 0;
    virtual void SendServerStart(std::shared_ptr<CS::ServerStartReq> request) = 0;
    virtual int ServerStatusShow(CS::ServerStatusShowReq& request, CS::ServerStatusShowRep& reply,
                                 int timeoutMs) = 0;
    virtual void SendServerStatusShow(std::shared_ptr<CS::ServerStatusShowReq> request) = 0;
    /// Asynchronous status with the asynchronous deadline; a service without the call
    /// completes at once with UNIMPLEMENTED and an untouched reply.
    virtual int AsyncServerStatusShow(std::shared_ptr<CS::ServerStatusShowReq> request,
                                      std::shared_ptr<CS::ServerStatusShowRep> reply,
                                      RPCCallback<CS::ServerStatusShowRep> callback) = 0;
    virtual int CreateTenant(CS::CreateTenantReq& request, CS::ServerRep& reply, int timeoutMs) = 0;
    virtual void SendCreateTenant(std::shared_ptr<CS::CreateTenantReq> request) = 0;
    virtual int DestroyTenant(CS::DestroyTenantReq& request, CS::ServerRep& reply, int timeoutMs) = 0;
    virtual void SendDestroyTenant(std::shared_ptr<CS::DestroyTenantReq> request) = 0;

protected:
    CommonRPCClient(std::string address, RpcClientSettings settings);

    /// The blocking Ping on this service's stub.
    virtual grpc::StatusCode callPing(CS::PingReq& request, CS::PingRep& reply,
                                      std::chrono::milliseconds timeout) = 0;
    /// The state push made when the service is gained, on the worker thread.
    /// Returns false when it could not be built (a failed read); a push whose
    /// call fails reports through pushCallFailed(). The default pushes nothing.
    virtual bool pushState() { return true; }
    /// To be called from a push's completion when the call failed.
    void pushCallFailed() { mPushPending.store(true); }

    /// The completion of a push call: marks the push for another try on failure.
    template <class Rep>
    std::function<void(const grpc::Status&, Rep&)> pushCompletion()
    {
        return [this](const grpc::Status& status, Rep&) {
            if (!status.ok())
                pushCallFailed();
        };
    }

    [[nodiscard]] const RpcClientSettings& settings() const { return mSettings; }
    [[nodiscard]] std::shared_ptr<grpc::Channel> channel() const { return mChannel; }
    /// Logs the error line of a failed call: code, ": ", message, "  Request Url :", address.
    void logFailure(int code, std::string_view message) const;

    rpc::ClientFrame mFrame;

private:
    void runPush();

    const std::string mAddress;
    const RpcClientSettings mSettings;
    std::shared_ptr<grpc::Channel> mChannel; // empty when the trusted certificate is unreadable
    std::atomic<bool> mConnected{false};
    ReachabilityLog mReach;
    std::atomic<bool> mPushPending{false};
    static constexpr std::int64_t kNoLifeId = -1LL << 40; // no started service answered yet
    std::atomic<std::int64_t> mServiceLifeId{kNoLifeId};
    std::atomic<bool> mPingQueued{false};
};

namespace detail {
template <class M> struct RpcTypes;
template <class Stub, class Req, class Rep>
struct RpcTypes<grpc::Status (Stub::*)(grpc::ClientContext*, const Req&, Rep*)> {
    using Request = Req;
    using Reply = Rep;
};
} // namespace detail

/// Request and reply types of a stub's blocking method.
template <class M> using RequestOf = typename detail::RpcTypes<M>::Request;
template <class M> using ReplyOf = typename detail::RpcTypes<M>::Reply;

/// The three call forms over the stub of one service, and the common
/// operations for every one the service offers (the others answer 0 or do nothing).
/// Thread: as CommonRPCClient.
template <class Service>
class ServiceClient : public CommonRPCClient {
public:
    using Stub = typename Service::Stub;

    int SipInfoUpdate(CS::SipInfoUpdateReq& request, CS::ServerRep& reply, int timeoutMs) override
    {
        if constexpr (requires { &Stub::SipInfoUpdate; })
            return blocking(&Stub::SipInfoUpdate, "SipInfoUpdate", request, reply, timeoutMs);
        return kCallOk;
    }
    void SendSipInfoUpdate(std::shared_ptr<CS::SipInfoUpdateReq> request) override
    {
        if constexpr (requires { &Stub::PrepareAsyncSipInfoUpdate; })
            send(&Stub::PrepareAsyncSipInfoUpdate, "SipInfoUpdate", std::move(request));
    }

#define VT_COMMON_OPERATION(Rpc, Req, Rep)                                                                              \
    int Rpc(CS::Req& request, CS::Rep& reply, int timeoutMs) override                                                   \
    {                                                                                                                   \
        if constexpr (requires { &Stub::Rpc; })                                                                         \
            return blocking(&Stub::Rpc, #Rpc, request, reply, timeoutMs);                                               \
        return kCallOk;                                                                                                 \
    }                                                                                                                   \
    void Send##Rpc(std::shared_ptr<CS::Req> request) override                                                           \
    {                                                                                                                   \
        if constexpr (requires { &Stub::PrepareAsync##Rpc; })                                                           \
            send(&Stub::PrepareAsync##Rpc, #Rpc, std::move(request));                                                   \
    }
    VT_COMMON_OPERATION(ServerRestart, ServerRestartReq, ServerRep)
    VT_COMMON_OPERATION(ServerStop, ServerStopReq, ServerRep)
    VT_COMMON_OPERATION(ServerStart, ServerStartReq, ServerRep)
    VT_COMMON_OPERATION(ServerStatusShow, ServerStatusShowReq, ServerStatusShowRep)
    VT_COMMON_OPERATION(CreateTenant, CreateTenantReq, ServerRep)
    VT_COMMON_OPERATION(DestroyTenant, DestroyTenantReq, ServerRep)
#undef VT_COMMON_OPERATION

    int AsyncServerStatusShow(std::shared_ptr<CS::ServerStatusShowReq> request,
                              std::shared_ptr<CS::ServerStatusShowRep> reply,
                              RPCCallback<CS::ServerStatusShowRep> callback) override
    {
        if constexpr (requires { &Stub::PrepareAsyncServerStatusShow; })
            return async(&Stub::ServerStatusShow, &Stub::PrepareAsyncServerStatusShow, "ServerStatusShow",
                         std::move(request), std::move(reply), std::move(callback));
        if (callback)
            callback(static_cast<int>(grpc::StatusCode::UNIMPLEMENTED), reply);
        return kCallOk;
    }

protected:
    ServiceClient(std::string address, RpcClientSettings settings)
        : CommonRPCClient(std::move(address), std::move(settings))
    {
        if (auto ch = channel())
            mStub = Service::NewStub(ch);
    }

    grpc::StatusCode callPing(CS::PingReq& request, CS::PingRep& reply, std::chrono::milliseconds timeout) override
    {
        if (!mStub)
            return noChannel("Ping");
        return mFrame.call(*mStub, &Stub::Ping, "Ping", request, reply, timeout);
    }

    /// Blocking form.
    template <class Req, class Rep>
    int blocking(grpc::Status (Stub::*rpc)(grpc::ClientContext*, const Req&, Rep*), std::string_view method,
                 Req& request, Rep& reply, int timeoutMs, rpc::Readiness readiness = rpc::Readiness::FailFast)
    {
        const auto code = mStub ? mFrame.call(*mStub, rpc, method, request, reply,
                                              std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs), readiness)
                                : noChannel(method);
        if (code == grpc::StatusCode::OK)
            return kCallOk;
        setInternalServerError(reply);
        return kCallFailed;
    }

    /// Fire-and-forget form.
    template <class Req, class Reader>
    void send(std::unique_ptr<Reader> (Stub::*prepare)(grpc::ClientContext*, const Req&, grpc::CompletionQueue*),
              std::string_view method, std::shared_ptr<Req> request)
    {
        if (!mStub) {
            noChannel(method);
            return;
        }
        if (mFrame.send(*mStub, prepare, method, std::move(request)) != rpc::RpcCode::Ok)
            logFailure(static_cast<int>(grpc::StatusCode::CANCELLED), "client is shut down");
    }

    /// Asynchronous form; with an empty callback, blocking with the asynchronous deadline.
    template <class Req, class Rep, class Reader>
    int async(grpc::Status (Stub::*rpc)(grpc::ClientContext*, const Req&, Rep*),
              std::unique_ptr<Reader> (Stub::*prepare)(grpc::ClientContext*, const Req&, grpc::CompletionQueue*),
              std::string_view method, std::shared_ptr<Req> request, std::shared_ptr<Rep> reply,
              RPCCallback<Rep> callback, rpc::Readiness readiness = rpc::Readiness::FailFast)
    {
        if (!callback) {
            return blocking(rpc, method, *request, *reply,
                            static_cast<int>(settings().asyncDeadline.count()), readiness);
        }
        if (!mStub) {
            noChannel(method);
            callback(static_cast<int>(grpc::StatusCode::UNAVAILABLE), reply);
            return kCallOk;
        }
        // The frame fills its own reply; it is handed over into the caller's object.
        auto done = [reply, callback](const grpc::Status& status, Rep& filled) {
            if (status.ok())
                reply->Swap(&filled);
            callback(static_cast<int>(status.error_code()), reply);
        };
        if (mFrame.callAsync(*mStub, prepare, method, std::move(request), std::move(done), readiness) !=
            rpc::RpcCode::Ok)
            callback(static_cast<int>(grpc::StatusCode::CANCELLED), reply);
        return kCallOk;
    }

    /// Starts a push call whose failure marks the push for another try.
    template <class Req, class Reader>
    void sendPush(std::unique_ptr<Reader> (Stub::*prepare)(grpc::ClientContext*, const Req&, grpc::CompletionQueue*),
                  std::string_view method, std::shared_ptr<Req> request)
    {
        using Rep = typename rpc::detail::ReplyOf<Reader>::type;
        if (!mStub || mFrame.callAsync(*mStub, prepare, method, std::move(request), pushCompletion<Rep>())
                          != rpc::RpcCode::Ok)
            pushCallFailed();
    }

    /// The state push of the application servers: builds their SyncAllInfo
    /// request from stored state with `build(source, request)` and sends it;
    /// false when there is no source or a read failed (nothing is sent).
    template <class SyncReq, class Build>
    bool pushSyncAllInfo(Build build)
    {
        auto request = std::make_shared<SyncReq>();
        if (!settings().source || build(*settings().source, *request) != StateRead::Ok)
            return false;
        sendPush(&Stub::PrepareAsyncSyncAllInfo, "SyncAllInfo", std::move(request));
        return true;
    }

    std::unique_ptr<Stub> mStub; // empty when no channel could be made

private:
    grpc::StatusCode noChannel(std::string_view method) const
    {
        logFailure(static_cast<int>(grpc::StatusCode::UNAVAILABLE),
                   std::string("no TLS channel (trusted certificate unreadable) for ") + std::string(method));
        return grpc::StatusCode::UNAVAILABLE;
    }
};

/// Members of the service-specific calls, named after the RPC.
#define VT_RPC_SEND(Rpc)                                                                                               \
    void Send##Rpc(std::shared_ptr<::Vantrel::RequestOf<decltype(&Stub::Rpc)>> request)                                 \
    {                                                                                                                   \
        send(&Stub::PrepareAsync##Rpc, #Rpc, std::move(request));                                                       \
    }
#define VT_RPC_ASYNC(Rpc)                                                                                              \
    int Async##Rpc(std::shared_ptr<::Vantrel::RequestOf<decltype(&Stub::Rpc)>> request,                                 \
                   std::shared_ptr<::Vantrel::ReplyOf<decltype(&Stub::Rpc)>> reply,                                     \
                   ::Vantrel::RPCCallback<::Vantrel::ReplyOf<decltype(&Stub::Rpc)>> callback)                           \
    {                                                                                                                   \
        return async(&Stub::Rpc, &Stub::PrepareAsync##Rpc, #Rpc, std::move(request), std::move(reply),                  \
                     std::move(callback));                                                                              \
    }
/// The asynchronous form of a read: a call that starts while the channel is connecting
/// again (its connection was lost) waits for it within the asynchronous deadline instead
/// of failing at once; a read may go out whenever the service is reached.
#define VT_RPC_ASYNC_READ(Rpc)                                                                                         \
    int Async##Rpc(std::shared_ptr<::Vantrel::RequestOf<decltype(&Stub::Rpc)>> request,                                 \
                   std::shared_ptr<::Vantrel::ReplyOf<decltype(&Stub::Rpc)>> reply,                                     \
                   ::Vantrel::RPCCallback<::Vantrel::ReplyOf<decltype(&Stub::Rpc)>> callback)                           \
    {                                                                                                                   \
        return async(&Stub::Rpc, &Stub::PrepareAsync##Rpc, #Rpc, std::move(request), std::move(reply),                  \
                     std::move(callback), ::Vantrel::rpc::Readiness::WaitWithinDeadline);                               \
    }

} // namespace Vantrel
