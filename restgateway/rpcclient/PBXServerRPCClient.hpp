#pragma once

#include "restgateway/rpcclient/CommonRPCClient.hpp"
#include "rpc/proto/pbxserver.grpc.pb.h"

namespace Vantrel {

/// Client of the PBX's management service. On gaining the PBX it sends
/// ConnectSuccess, on which the PBX reloads its transports, domains, trunks and
/// ring groups; a ConnectSuccess that fails is sent again after the next good Ping.
/// REST handlers call the list and search members only while connected().
/// Thread: as CommonRPCClient.
class PBXServerRPCClient final : public ServiceClient<pbxserver::PBXServerRPC> {
public:
    PBXServerRPCClient(std::string address, RpcClientSettings settings);
    ~PBXServerRPCClient() override;

    int ConnectSuccess(std::shared_ptr<pbxserver::ConnectSuccessReq> request, std::shared_ptr<CS::ServerRep> reply,
                       int timeoutMs, RPCCallback<CS::ServerRep> callback);
    VT_RPC_SEND(ConnectSuccess)
    VT_RPC_SEND(UpdateTenant)
    VT_RPC_SEND(DomainUpdate)
    VT_RPC_SEND(TransportsCreate)
    VT_RPC_SEND(TransportsDestroy)
    VT_RPC_SEND(ProvidersCreate)
    VT_RPC_SEND(ProvidersUpdate)
    VT_RPC_SEND(ProvidersDestroy)
    VT_RPC_SEND(ProvidersImport)
    VT_RPC_ASYNC(ProvidersList)
    VT_RPC_SEND(CallQueueCreate)
    VT_RPC_SEND(CallQueueUpdate)
    VT_RPC_SEND(CallQueueDestroy)
    VT_RPC_SEND(RingGroupsCreate)
    VT_RPC_SEND(RingGroupsUpdate)
    VT_RPC_SEND(RingGroupsDestroy)
    VT_RPC_ASYNC(CallSessionCreate)
    VT_RPC_SEND(CallSessionDestroy)
    VT_RPC_ASYNC(CallSessionList)
    VT_RPC_SEND(SettingUpdate)
    VT_RPC_SEND(SettingPbxModeIpUpdate)
    VT_RPC_ASYNC(ConferenceServerRoomList)
    VT_RPC_SEND(MediaServerCreate)
    VT_RPC_SEND(MediaServerUpdate)
    VT_RPC_ASYNC(MediaServerList)
    VT_RPC_SEND(MediaServerDestroy)
    VT_RPC_ASYNC(SystemSummaryList)
    VT_RPC_ASYNC(ExtensionList)
    VT_RPC_ASYNC(ExtensionSearch)
    VT_RPC_ASYNC(SystemExtensionList)
    VT_RPC_ASYNC(CallQueueList)
    VT_RPC_ASYNC(VirtualReceptionistList)
    VT_RPC_SEND(OutBoundParameterUpdate)
    VT_RPC_SEND(InBoundParameterUpdate)
    VT_RPC_SEND(BillingCreate)
    VT_RPC_SEND(BillingDestroy)
    VT_RPC_SEND(BillingUpdate)
    VT_RPC_SEND(BillingImport)

protected:
    bool pushState() override;
};

} // namespace Vantrel
