#pragma once

#include "restgateway/rpcclient/CommonRPCClient.hpp"
#include "rpc/proto/virtualreceptionistserver.grpc.pb.h"

namespace Vantrel {

/// Client of the virtual receptionist service. On gaining it, pushes the whole
/// state (SyncAllInfo): every tenant's domain, the PBX address, one SIP
/// transport and every receptionist with its plain password. A failed read
/// sends nothing; the push is tried again after the next good Ping.
/// Thread: as CommonRPCClient.
class VirtualReceptionistServerRPCClient final
    : public ServiceClient<virtualreceptionistserver::VirtualReceptionistServerRPC> {
public:
    VirtualReceptionistServerRPCClient(std::string address, RpcClientSettings settings)
        : ServiceClient(std::move(address), std::move(settings))
    {
    }
    ~VirtualReceptionistServerRPCClient() override { Shutdown(); }

    VT_RPC_SEND(ServerCreate)
    VT_RPC_ASYNC(ServerRetrieve)
    VT_RPC_SEND(ServerUpdate)
    VT_RPC_SEND(ServerDestroy)
    VT_RPC_ASYNC(ServerURLActionCreate)
    VT_RPC_ASYNC(ServerURLActionRetrieve)
    VT_RPC_ASYNC(ServerURLActionUpdate)
    VT_RPC_ASYNC(ServerURLActionList)
    VT_RPC_ASYNC(ServerURLActionDestroy)

    [[nodiscard]] static StateRead buildSyncAllInfo(StateSource& source,
                                                    virtualreceptionistserver::SyncAllInfoReq& out);

protected:
    bool pushState() override;
};

} // namespace Vantrel
