#pragma once

#include "restgateway/rpcclient/CommonRPCClient.hpp"
#include "rpc/proto/conferenceserver.grpc.pb.h"

namespace Vantrel {

/// Client of one conference server. On gaining it, pushes the whole state
/// (SyncAllInfo): every tenant's domain, the PBX addresses, one SIP transport
/// and every room stored for this server's address, with the room's plain
/// extension password. A failed read sends nothing; the push is tried again
/// after the next good Ping.
/// Thread: as CommonRPCClient.
class ConferenceServerRPCClient final : public ServiceClient<conferenceserver::ConferenceServerRPC> {
public:
    ConferenceServerRPCClient(std::string address, RpcClientSettings settings)
        : ServiceClient(std::move(address), std::move(settings))
    {
    }
    ~ConferenceServerRPCClient() override { Shutdown(); }

    VT_RPC_SEND(ServerCreate)
    VT_RPC_ASYNC(ServerRetrieve)
    VT_RPC_SEND(ServerUpdate)
    VT_RPC_SEND(ServerRoomCreate)
    VT_RPC_ASYNC(ServerRoomRetrieve)
    VT_RPC_SEND(ServerRoomUpdate)
    VT_RPC_SEND(ServerRoomDestroy)
    VT_RPC_ASYNC(ServerRoomParticipantsList)
    VT_RPC_ASYNC(ServerRoomParticipantsUpate)
    VT_RPC_ASYNC(ServerRoomMainScreenUpate)
    VT_RPC_ASYNC(ServerRoomExtensionInviteStatus)
    VT_RPC_ASYNC(ServerRoomExtensionVolume)

    /// Builds the push request for the server at `address`; ReadFailed when a read failed.
    [[nodiscard]] static StateRead buildSyncAllInfo(StateSource& source, const std::string& address,
                                                    conferenceserver::SyncAllInfoReq& out);

protected:
    bool pushState() override;
};

} // namespace Vantrel
