#pragma once

#include "platform/CpuSampler.hpp"
#include "rpc/asyncserver/GrpcServer.hpp"
#include "rpc/proto/pbxserver.grpc.pb.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace VantPBX {

class RunnerControl;

/// Results of starting the management RPC server.
enum class [[nodiscard]] GatewayProcessorResult : int { Ok = 0, StartFailed = 1 };

/// The PBX's management RPC server (the gateway is its only client): every RPC of the
/// PBX schema armed as one kind, handled one at a time on the dispatcher thread of
/// `AsyncProcessor`. Ping, ServerStart, ServerRestart and ServerStop run in every state of
/// the runner; the other kinds only while it runs and is not restarting (else gRPC
/// UNAVAILABLE at once). ServerStatusShow answers UNIMPLEMENTED; InBoundParameterUpdate
/// answers 0 and changes nothing.
/// Codes in the replies: `Vantrel::rpc::replycode` (0, 403, 503, 1040001, 1043004, 1043005,
/// 1043006, 1050002); a change the PBX did not take (down, full queue) is 1050002.
/// Thread: start/stop on the runner's thread; handlers on the dispatcher thread.
/// Owns: the gRPC server and its threads; not the runner.
class GatewayProcessor final : public AsyncProcessor<Vantrel::pbxserver::PBXServerRPC::AsyncService> {
public:
    explicit GatewayProcessor(RunnerControl& runner);
    ~GatewayProcessor() override;

    /// Listens on `address` ("[::]:8898", "127.0.0.1:0") with "server.key"/"server.crt".
    GatewayProcessorResult start(const std::string& keyPath, const std::string& certPath, const std::string& address);
    /// Stops the dispatcher and the server (calls still queued get UNAVAILABLE).
    void stop() { shutdown(); }

    /// The life id of the last Ping accepted from the gateway.
    [[nodiscard]] std::int32_t gatewayLifeId() const { return mGatewayLifeId; }

protected:
    [[nodiscard]] bool isReady() const override;

private:
    template <typename Req, typename Rep>
    using Call = ServerCallData<Req, Rep>;

    void onPing(Call<Vantrel::CommonServer::PingReq, Vantrel::CommonServer::PingRep>& call);
    void onConnectSuccess(Call<Vantrel::pbxserver::ConnectSuccessReq, Vantrel::CommonServer::ServerRep>& call);
    template <typename Req>
    void onServerStart(Call<Req, Vantrel::CommonServer::ServerRep>& call);
    void onServerStop(Call<Vantrel::CommonServer::ServerStopReq, Vantrel::CommonServer::ServerRep>& call);
    /// The caller check and the system-tenant check of service control; false (reply
    /// filled) when refused.
    template <typename Req>
    [[nodiscard]] bool admitControl(Call<Req, Vantrel::CommonServer::ServerRep>& call);

    // The kinds served while the PBX runs, called once the caller is admitted; the
    // template answers the kinds not served yet.
    template <typename Req, typename Rep>
    void onKind(Call<Req, Rep>& call);
    void onKind(Call<Vantrel::CommonServer::CreateTenantReq, Vantrel::CommonServer::ServerRep>& call);
    void onKind(Call<Vantrel::pbxserver::UpdateTenantReq, Vantrel::CommonServer::ServerRep>& call);
    void onKind(Call<Vantrel::CommonServer::DestroyTenantReq, Vantrel::CommonServer::ServerRep>& call);
    void onKind(Call<Vantrel::pbxserver::DomainUpdateReq, Vantrel::CommonServer::ServerRep>& call);
    void onKind(Call<Vantrel::pbxserver::SettingUpdateReq, Vantrel::CommonServer::ServerRep>& call);
    void onKind(Call<Vantrel::pbxserver::SettingPbxModeIpUpdateReq, Vantrel::CommonServer::ServerRep>& call);
    void onKind(Call<Vantrel::pbxserver::TransportsCreateReq, Vantrel::CommonServer::ServerRep>& call);
    void onKind(Call<Vantrel::pbxserver::TransportsDestroyReq, Vantrel::CommonServer::ServerRep>& call);
    void onKind(Call<Vantrel::pbxserver::MediaServerCreateReq, Vantrel::CommonServer::ServerRep>& call);
    void onKind(Call<Vantrel::pbxserver::MediaServerDestroyReq, Vantrel::CommonServer::ServerRep>& call);
    void onKind(Call<Vantrel::pbxserver::MediaServerUpdateReq, Vantrel::CommonServer::ServerRep>& call);
    void onKind(Call<Vantrel::pbxserver::MediaServerListReq, Vantrel::pbxserver::MediaServerListRep>& call);
    void onKind(Call<Vantrel::pbxserver::SystemSummaryListReq, Vantrel::pbxserver::SystemSummaryListRep>& call);
    template <typename Req>
    void onSettingChange(Call<Req, Vantrel::CommonServer::ServerRep>& call);

    // Trunks (TrunkHandlers.cpp).
    void onKind(Call<Vantrel::pbxserver::ProvidersCreateReq, Vantrel::CommonServer::ServerRep>& call);
    void onKind(Call<Vantrel::pbxserver::ProvidersUpdateReq, Vantrel::CommonServer::ServerRep>& call);
    void onKind(Call<Vantrel::pbxserver::ProvidersDestroyReq, Vantrel::CommonServer::ServerRep>& call);
    void onKind(Call<Vantrel::pbxserver::ProvidersImportReq, Vantrel::CommonServer::ServerRep>& call);
    void onKind(Call<Vantrel::pbxserver::ProvidersListReq, Vantrel::pbxserver::ProvidersListRep>& call);
    void onKind(Call<Vantrel::pbxserver::OutBoundParameterUpdateReq, Vantrel::CommonServer::ServerRep>& call);

    // Ring groups and call queues (GroupHandlers.cpp).
    void onKind(Call<Vantrel::pbxserver::RingGroupsCreateReq, Vantrel::CommonServer::ServerRep>& call);
    void onKind(Call<Vantrel::pbxserver::RingGroupsUpdateReq, Vantrel::CommonServer::ServerRep>& call);
    void onKind(Call<Vantrel::pbxserver::RingGroupsDestroyReq, Vantrel::CommonServer::ServerRep>& call);
    void onKind(Call<Vantrel::pbxserver::RingGroupsImportReq, Vantrel::CommonServer::ServerRep>& call);
    void onKind(Call<Vantrel::pbxserver::CallQueueCreateReq, Vantrel::CommonServer::ServerRep>& call);
    void onKind(Call<Vantrel::pbxserver::CallQueueUpdateReq, Vantrel::CommonServer::ServerRep>& call);
    void onKind(Call<Vantrel::pbxserver::CallQueueDestroyReq, Vantrel::CommonServer::ServerRep>& call);
    void onKind(Call<Vantrel::pbxserver::CallQueueListReq, Vantrel::pbxserver::CallQueueListRep>& call);
    template <typename Req>
    void onGroupCreate(Call<Req, Vantrel::CommonServer::ServerRep>& call, bool callQueue);
    template <typename Req>
    void onGroupDestroy(Call<Req, Vantrel::CommonServer::ServerRep>& call);

    // Directories (DirectoryHandlers.cpp).
    void onKind(Call<Vantrel::pbxserver::ExtensionListReq, Vantrel::pbxserver::ExtensionListRep>& call);
    void onKind(Call<Vantrel::pbxserver::ExtensionSearchReq, Vantrel::pbxserver::ExtensionSearchRep>& call);
    void onKind(Call<Vantrel::pbxserver::SystemExtensionListReq, Vantrel::pbxserver::SystemExtensionListRep>& call);
    void onKind(
        Call<Vantrel::pbxserver::ConferenceServerRoomListReq, Vantrel::pbxserver::ConferenceServerRoomListRep>& call);
    void onKind(
        Call<Vantrel::pbxserver::VirtualReceptionistListReq, Vantrel::pbxserver::VirtualReceptionistListRep>& call);

    // Billing (BillingHandlers.cpp).
    void onKind(Call<Vantrel::pbxserver::BillingCreateReq, Vantrel::CommonServer::ServerRep>& call);
    void onKind(Call<Vantrel::pbxserver::BillingDestroyReq, Vantrel::CommonServer::ServerRep>& call);
    void onKind(Call<Vantrel::pbxserver::BillingUpdateReq, Vantrel::CommonServer::ServerRep>& call);
    void onKind(Call<Vantrel::pbxserver::BillingImportReq, Vantrel::CommonServer::ServerRep>& call);

    // Calls in progress (CallSessionHandlers.cpp).
    void onKind(Call<Vantrel::pbxserver::CallSessionListReq, Vantrel::pbxserver::CallSessionListRep>& call);
    void onKind(Call<Vantrel::pbxserver::CallSessionDestroyReq, Vantrel::CommonServer::ServerRep>& call);
    void onKind(Call<Vantrel::pbxserver::CallSessionCreateReq, Vantrel::CommonServer::ServerRep>& call);

    RunnerControl& mRunner;
    std::atomic<std::int32_t> mGatewayLifeId{0};
    /// The up time counts from here, across restarts of the PBX inside the process.
    const std::uint64_t mStartSeconds;
    /// Measured in the background, so that a summary never holds the dispatcher.
    Vantrel::platform::CpuSampler mCpu;
};

} // namespace VantPBX
