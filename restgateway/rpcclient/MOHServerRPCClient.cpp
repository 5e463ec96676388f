#include "restgateway/rpcclient/MOHServerRPCClient.hpp"

#include "common/crypto/PasswordCipher.hpp"
#include "restgateway/rpcclient/StatePush.hpp"

namespace Vantrel {

namespace {
constexpr const char* kSystemTenant = "admin";
}

bool MOHServerRPCClient::mohPassword(const std::string& tenant, std::string& out) const
{
    TenantAccountPasswords passwords;
    if (!settings().source || settings().source->getTenantPasswords(tenant, passwords) != StateRead::Ok)
        return false;
    out = decryptPassword(passwords.mohPassword);
    return true;
}

int MOHServerRPCClient::SipInfoUpdate(CS::SipInfoUpdateReq& request, CS::ServerRep& reply, int timeoutMs)
{
    if (std::string password; mohPassword(kSystemTenant, password))
        request.set_adminpassword(password);
    return ServiceClient::SipInfoUpdate(request, reply, timeoutMs);
}

void MOHServerRPCClient::SendSipInfoUpdate(std::shared_ptr<CS::SipInfoUpdateReq> request)
{
    if (std::string password; mohPassword(kSystemTenant, password))
        request->set_adminpassword(password);
    ServiceClient::SendSipInfoUpdate(std::move(request));
}

int MOHServerRPCClient::CreateTenant(CS::CreateTenantReq& request, CS::ServerRep& reply, int timeoutMs)
{
    if (std::string password; mohPassword(request.tenantid(), password))
        request.set_password(password);
    return ServiceClient::CreateTenant(request, reply, timeoutMs);
}

void MOHServerRPCClient::SendCreateTenant(std::shared_ptr<CS::CreateTenantReq> request)
{
    if (std::string password; mohPassword(request->tenantid(), password))
        request->set_password(password);
    ServiceClient::SendCreateTenant(std::move(request));
}

StateRead MOHServerRPCClient::buildSyncAllInfo(StateSource& source, mohserver::SyncAllInfoReq& out)
{
    statepush::CommonState state;
    if (statepush::beginPush(source, out, false, state) != StateRead::Ok)
        return StateRead::ReadFailed;
    // Each tenant is read through, which loads it into the cache for the server's own reads.
    for (const auto& tenant : state.tenants) {
        TenantAccountPasswords ignored;
        if (source.getTenantPasswords(tenant.name, ignored) != StateRead::Ok)
            return StateRead::ReadFailed;
    }
    return StateRead::Ok;
}

bool MOHServerRPCClient::pushState()
{
    return pushSyncAllInfo<mohserver::SyncAllInfoReq>(&buildSyncAllInfo);
}

} // namespace Vantrel
