#pragma once

#include "restgateway/rpcclient/CommonRPCClient.hpp"
#include "rpc/proto/mediaserver.grpc.pb.h"

namespace Vantrel {

/// Client of one media relay: keep-alive, its live load (ServerShow) and the
/// service-control calls. Tenants and SIP settings mean nothing to a relay, and
/// nothing is pushed when it is gained.
/// Thread: as CommonRPCClient.
class MediaServerRPCClient final : public ServiceClient<mediaserver::MediaServerRPC> {
public:
    MediaServerRPCClient(std::string address, RpcClientSettings settings)
        : ServiceClient(std::move(address), std::move(settings))
    {
    }
    ~MediaServerRPCClient() override { Shutdown(); }

    VT_RPC_ASYNC(ServerShow)
};

} // namespace Vantrel
