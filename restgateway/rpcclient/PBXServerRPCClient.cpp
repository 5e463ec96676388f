#include "restgateway/rpcclient/PBXServerRPCClient.hpp"

namespace Vantrel {

PBXServerRPCClient::PBXServerRPCClient(std::string address, RpcClientSettings settings)
    : ServiceClient(std::move(address), std::move(settings))
{
}

PBXServerRPCClient::~PBXServerRPCClient()
{
    Shutdown();
}

int PBXServerRPCClient::ConnectSuccess(std::shared_ptr<pbxserver::ConnectSuccessReq> request,
                                       std::shared_ptr<CS::ServerRep> reply, int timeoutMs,
                                       RPCCallback<CS::ServerRep> callback)
{
    if (!callback)
        return blocking(&Stub::ConnectSuccess, "ConnectSuccess", *request, *reply, timeoutMs);
    return async(&Stub::ConnectSuccess, &Stub::PrepareAsyncConnectSuccess, "ConnectSuccess", std::move(request),
                 std::move(reply), std::move(callback));
}

bool PBXServerRPCClient::pushState()
{
    sendPush(&Stub::PrepareAsyncConnectSuccess, "ConnectSuccess", std::make_shared<pbxserver::ConnectSuccessReq>());
    return true;
}

} // namespace Vantrel
