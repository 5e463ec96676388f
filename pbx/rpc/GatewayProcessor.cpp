#include "pbx/rpc/GatewayProcessor.hpp"

#include "pbx/rpc/RpcKinds.hpp"
#include "pbx/rpc/RunnerControl.hpp"
#include "rpc/support/ReplyCodes.hpp"

#include <strings.h>

namespace VantPBX {
namespace {

namespace replycode = Vantrel::rpc::replycode;
using Vantrel::CommonServer::ServerRep;

constexpr int kPing = 102;
constexpr int kServerStart = 133;
constexpr int kServerRestart = 134;
constexpr int kServerStop = 135;
constexpr int kConnectSuccess = 143;
constexpr int kInBoundParameterUpdate = 137;
constexpr const char* kPermissionDenied = "Permission Denied";

void refuse(ServerRep& reply, std::uint32_t code)
{
    reply.set_retcode(code);
    reply.set_description(kPermissionDenied);
    reply.set_sessionkey("");
}

template <typename Rep>
void answerOk(Rep& reply)
{
    reply.set_retcode(replycode::kOk);
    reply.set_description("");
    reply.set_sessionkey("");
}

} // namespace

GatewayProcessor::GatewayProcessor(RunnerControl& runner)
    : AsyncProcessor(std::chrono::milliseconds(100)),
      mRunner(runner),
      mStartSeconds(static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
              .count()))
{
    using namespace Vantrel;
    using Service = pbxserver::PBXServerRPC::AsyncService;
    addKind<CommonServer::PingReq, CommonServer::PingRep>(kPing, "PingRequest", false, &Service::RequestPing,
                                                          [this](auto& call) { onPing(call); });
    addKind<CommonServer::ServerStartReq, ServerRep>(kServerStart, "ServerStart", false, &Service::RequestServerStart,
                                                     [this](auto& call) { onServerStart(call); });
    addKind<CommonServer::ServerRestartReq, ServerRep>(kServerRestart, "ServerRestart", false,
                                                       &Service::RequestServerRestart,
                                                       [this](auto& call) { onServerStart(call); });
    addKind<CommonServer::ServerStopReq, ServerRep>(kServerStop, "ServerStop", false, &Service::RequestServerStop,
                                                    [this](auto& call) { onServerStop(call); });
    addKind<pbxserver::ConnectSuccessReq, ServerRep>(kConnectSuccess, "ConnectionSuccess", true,
                                                     &Service::RequestConnectSuccess,
                                                     [this](auto& call) { onConnectSuccess(call); });
    // The rest run only while the PBX runs, each after the caller check.
#define VT_ADD_KIND(KIND_, RPC_, REQ_, REP_, NAME_)                                                                         \
    addKind<REQ_, REP_>(KIND_, NAME_, true, &Service::Request##RPC_, [this](auto& call) {                                 \
        if (!mRunner.isAllowedPeer(call.context.peer())) {                                                             \
            call.reply.set_retcode(replycode::kPbxCallerRefused);                                                      \
            call.reply.set_description(kPermissionDenied);                                                             \
            call.finish();                                                                                             \
        } else {                                                                                                       \
            onKind(call);                                                                                              \
        }                                                                                                              \
    });
    VT_PBX_RPC_KINDS(VT_ADD_KIND)
#undef VT_ADD_KIND
}

GatewayProcessor::~GatewayProcessor()
{
    shutdown();
    mCpu.stop();
}

template <typename Req, typename Rep>
void GatewayProcessor::onKind(Call<Req, Rep>& call)
{
    // Inbound rewrite rules are read with the trunk: nothing to change in the running PBX.
    if (call.kind() == kInBoundParameterUpdate) {
        answerOk(call.reply);
        call.finish();
        return;
    }
    // A kind without a handler says so, rather than leave the gateway waiting for its deadline.
    call.finishWithError(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "not served yet"));
}

GatewayProcessorResult GatewayProcessor::start(const std::string& keyPath, const std::string& certPath,
                                               const std::string& address)
{
    mCpu.start();
    // One completion thread only hands calls to the dispatcher.
    return GrpcServer::start(keyPath, certPath, address, 1) ? GatewayProcessorResult::Ok
                                                            : GatewayProcessorResult::StartFailed;
}

bool GatewayProcessor::isReady() const { return mRunner.isRunning() && !mRunner.isRestarting(); }

void GatewayProcessor::onPing(Call<Vantrel::CommonServer::PingReq, Vantrel::CommonServer::PingRep>& call)
{
    auto& reply = call.reply;
    if (call.request.api_version() != replycode::kApiVersion) {
        reply.set_retcode(static_cast<std::int32_t>(replycode::kPbxWrongApiVersion));
    } else if (!mRunner.isAllowedPeer(call.context.peer())) {
        reply.set_retcode(static_cast<std::int32_t>(replycode::kPbxCallerRefused));
    } else {
        mGatewayLifeId = call.request.life_id();
        reply.set_life_id(mRunner.lifeId());
        reply.set_sessionkey("");
        reply.set_isstarted(mRunner.isRunning() && !mRunner.isRestarting());
        reply.set_retcode(static_cast<std::int32_t>(replycode::kOk));
    }
    call.finish();
}

template <typename Req>
bool GatewayProcessor::admitControl(Call<Req, ServerRep>& call)
{
    if (!mRunner.isAllowedPeer(call.context.peer())) {
        refuse(call.reply, replycode::kPbxCallerRefused);
        return false;
    }
    if (strcasecmp(call.request.tenantid().c_str(), "admin") != 0) {
        refuse(call.reply, replycode::kPbxNotSystemTenant);
        return false;
    }
    return true;
}

template <typename Req>
void GatewayProcessor::onServerStart(Call<Req, ServerRep>& call)
{
    if (admitControl(call)) {
        mRunner.restart();
        if (mRunner.isRunning()) {
            answerOk(call.reply);
        } else {
            // A start that did not come up is no success, whatever restart() was asked.
            call.reply.set_retcode(replycode::kPbxServiceUnavailable);
            call.reply.set_description("Service Unavailable");
            call.reply.set_sessionkey("");
        }
    }
    call.finish();
}

void GatewayProcessor::onServerStop(Call<Vantrel::CommonServer::ServerStopReq, ServerRep>& call)
{
    if (admitControl(call)) {
        mRunner.shutdown(false);
        answerOk(call.reply);
    }
    call.finish();
}

void GatewayProcessor::onConnectSuccess(Call<Vantrel::pbxserver::ConnectSuccessReq, ServerRep>& call)
{
    if (!mRunner.isAllowedPeer(call.context.peer())) {
        refuse(call.reply, replycode::kPbxCallerRefused);
    } else {
        mRunner.reloadTransportsAndDomains();
        answerOk(call.reply);
    }
    call.finish();
}

} // namespace VantPBX
