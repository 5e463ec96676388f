#include "restgateway/rpcclient/CommonRPCClient.hpp"

#include "common/log/Logger.hpp"
#include "rpc/support/ReplyCodes.hpp"
#include "rpc/support/TlsCredentials.hpp"

#include <google/protobuf/descriptor.h>

namespace Vantrel {

namespace {

constexpr std::uint32_t kInternalErrorRetCode = 500;

rpc::ClientFrame::Options frameOptions(const std::string& address, const RpcClientSettings& settings)
{
    rpc::ClientFrame::Options options;
    options.serverAddress = address;
    options.asyncDeadline = settings.asyncDeadline;
    // Every request leaves with an empty session key.
    options.sessionKey.clear();
    options.onFailure = [](const rpc::CallFailure& failure) {
        // The keep-alive logs reachability itself, on changes only.
        if (failure.method == "Ping")
            return;
        VT_LOG_ERROR << static_cast<int>(failure.code) << ": " << failure.message << "  Request Url :"
                     << failure.server;
    };
    return options;
}

} // namespace

void setInternalServerError(google::protobuf::Message& reply)
{
    const auto* descriptor = reply.GetDescriptor();
    const auto* reflection = reply.GetReflection();
    if (const auto* code = descriptor->FindFieldByName("RetCode"); code != nullptr && !code->is_repeated()) {
        if (code->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_UINT32)
            reflection->SetUInt32(&reply, code, kInternalErrorRetCode);
        else if (code->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_INT32)
            reflection->SetInt32(&reply, code, static_cast<std::int32_t>(kInternalErrorRetCode));
    }
    if (const auto* text = descriptor->FindFieldByName("Description");
        text != nullptr && !text->is_repeated() && text->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_STRING)
        reflection->SetString(&reply, text, std::string(rpc::replycode::kTransportFailureText));
}

CommonRPCClient::CommonRPCClient(std::string address, RpcClientSettings settings)
    : mFrame(frameOptions(address, settings)), mAddress(std::move(address)), mSettings(std::move(settings))
{
    const auto code =
        rpc::TlsCredentials::clientChannel(mAddress, mSettings.trustedCertificate, mSettings.serverName, mChannel);
    if (code != rpc::RpcCode::Ok) {
        // No plain-text or system-trust fallback: every call of this client fails.
        VT_LOG_ERROR << "RPC client for " << mAddress << " has no channel: " << rpc::toString(code);
        mChannel.reset();
    }
}

CommonRPCClient::~CommonRPCClient()
{
    mFrame.shutdown();
}

void CommonRPCClient::Shutdown()
{
    mFrame.shutdown();
}

void CommonRPCClient::logFailure(int code, std::string_view message) const
{
    VT_LOG_ERROR << code << ": " << message << "  Request Url :" << mAddress;
}

int CommonRPCClient::Ping(CS::PingReq& request, CS::PingRep& reply, int timeoutMs)
{
    request.set_api_version(rpc::replycode::kApiVersion);
    request.set_life_id(mSettings.lifeId);
    const auto code = callPing(request, reply, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs));
    if (code == grpc::StatusCode::OK && reply.isstarted()) {
        mReach.record(true, mAddress, {});
        const bool wasConnected = mConnected.exchange(true);
        const bool pushPending = mPushPending.exchange(false);
        // A service started anew between two keep-alives never looked down, yet
        // holds none of the state: its new life id tells.
        const auto lastLife = mServiceLifeId.exchange(reply.life_id());
        const bool restarted = lastLife != kNoLifeId && lastLife != reply.life_id();
        if (!wasConnected || pushPending || restarted) {
            if (mFrame.post([this] { runPush(); }) != rpc::RpcCode::Ok)
                mPushPending.store(true);
        }
        return kCallOk;
    }
    mConnected.store(false);
    mReach.record(false, mAddress,
                  code == grpc::StatusCode::OK ? std::string("answers, but is not started (or refused the caller)")
                                               : "gRPC status " + std::to_string(static_cast<int>(code)));
    return kCallFailed;
}

void CommonRPCClient::AsyncPing()
{
    if (mPingQueued.exchange(true))
        return;
    const auto code = mFrame.post([this] {
        mPingQueued.store(false);
        CS::PingReq request;
        CS::PingRep reply;
        (void)Ping(request, reply, static_cast<int>(mSettings.pingTimeout.count()));
    });
    if (code != rpc::RpcCode::Ok)
        mPingQueued.store(false);
}

void CommonRPCClient::runPush()
{
    if (!pushState())
        mPushPending.store(true);
}

} // namespace Vantrel
