#pragma once

#include "restgateway/rpcclient/CommonRPCClient.hpp"
#include "rpc/proto/callqueueserver.grpc.pb.h"

namespace Vantrel {

/// Client of the call queue service. On gaining it, pushes the whole state
/// (SyncAllInfo): every tenant's domain, the PBX address, one SIP transport and
/// every call queue of every tenant with its agents; a queue whose agents
/// cannot be read is left out, any other failed read sends nothing and the
/// push is tried again after the next good Ping.
/// Thread: as CommonRPCClient.
class CallQueueServerRPCClient final : public ServiceClient<callqueueserver::CallQueueServerRPC> {
public:
    CallQueueServerRPCClient(std::string address, RpcClientSettings settings)
        : ServiceClient(std::move(address), std::move(settings))
    {
    }
    ~CallQueueServerRPCClient() override { Shutdown(); }

    VT_RPC_SEND(ServerCreate)
    VT_RPC_ASYNC_READ(ServerRetrieve)
    VT_RPC_SEND(ServerUpdate)
    VT_RPC_SEND(ServerDestroy)
    VT_RPC_ASYNC_READ(ServerWaitList)

    /// Builds the push request from stored state; ReadFailed when a read failed.
    [[nodiscard]] static StateRead buildSyncAllInfo(StateSource& source, callqueueserver::SyncAllInfoReq& out);

protected:
    bool pushState() override;
};

} // namespace Vantrel
