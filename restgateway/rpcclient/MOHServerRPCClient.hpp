#pragma once

#include "restgateway/rpcclient/CommonRPCClient.hpp"
#include "rpc/proto/mohserver.grpc.pb.h"

namespace Vantrel {

/// Client of one music-on-hold server. SIP settings updates carry the system
/// tenant's music-on-hold account password, tenant creations the new tenant's
/// (both decrypted from the stored form; the caller's value stays when the
/// tenant cannot be read). On gaining the server it pushes the domains, the PBX
/// address and one SIP transport, then the system tenant's SIP settings with its
/// password (that tenant is not made by a creation, so nothing else brings the
/// server its password); a failed read sends nothing and the push is tried again
/// after the next good Ping.
/// Thread: as CommonRPCClient; the password fills read stored data on the calling thread.
class MOHServerRPCClient final : public ServiceClient<mohserver::MOHServerRPC> {
public:
    MOHServerRPCClient(std::string address, RpcClientSettings settings)
        : ServiceClient(std::move(address), std::move(settings))
    {
    }
    ~MOHServerRPCClient() override { Shutdown(); }

    int SipInfoUpdate(CS::SipInfoUpdateReq& request, CS::ServerRep& reply, int timeoutMs) override;
    void SendSipInfoUpdate(std::shared_ptr<CS::SipInfoUpdateReq> request) override;
    int CreateTenant(CS::CreateTenantReq& request, CS::ServerRep& reply, int timeoutMs) override;
    void SendCreateTenant(std::shared_ptr<CS::CreateTenantReq> request) override;

    VT_RPC_ASYNC(ServerRetrieve)
    VT_RPC_SEND(ServerUpdate)

    [[nodiscard]] static StateRead buildSyncAllInfo(StateSource& source, mohserver::SyncAllInfoReq& out);
    /// The system tenant's SIP settings as a built push names them (without the
    /// password, which the send fills); null when the push gives it no domain.
    [[nodiscard]] static std::shared_ptr<CS::SipInfoUpdateReq> systemSipInfo(const mohserver::SyncAllInfoReq& push);

protected:
    bool pushState() override;

private:
    /// Filled: out holds the decrypted music-on-hold password of `tenant`.
    /// NotRead: the tenant cannot be read; the call goes with what the caller set.
    /// Failed: the stored password cannot be decrypted; the call is not made.
    enum class PasswordFill { Filled, NotRead, Failed };
    [[nodiscard]] PasswordFill mohPassword(const std::string& tenant, std::string& out) const;
    /// Sets the password through `set` when filled; false when the call must not go.
    template <class Set>
    [[nodiscard]] bool fillPassword(const std::string& tenant, Set set) const
    {
        std::string password;
        const PasswordFill fill = mohPassword(tenant, password);
        if (fill == PasswordFill::Filled)
            set(password);
        return fill != PasswordFill::Failed;
    }
};

} // namespace Vantrel
