#include "restgateway/rpcclient/MOHServerRPCClient.hpp"

#include "common/crypto/PasswordCipher.hpp"
#include "restgateway/rpcclient/StatePush.hpp"

namespace Vantrel {

namespace {
constexpr const char* kSystemTenant = "admin";
}

MOHServerRPCClient::PasswordFill MOHServerRPCClient::mohPassword(const std::string& tenant, std::string& out) const
{
    TenantAccountPasswords passwords;
    if (!settings().source || settings().source->getTenantPasswords(tenant, passwords) != StateRead::Ok)
        return PasswordFill::NotRead;
    if (decryptPassword(passwords.mohPassword, out) != PasswordCipherResult::Ok) {
        logFailure(kCallFailed, "music-on-hold password of tenant " + tenant + " cannot be decrypted; call not made");
        return PasswordFill::Failed;
    }
    return PasswordFill::Filled;
}

int MOHServerRPCClient::SipInfoUpdate(CS::SipInfoUpdateReq& request, CS::ServerRep& reply, int timeoutMs)
{
    if (!fillPassword(kSystemTenant, [&](const std::string& p) { request.set_adminpassword(p); })) {
        setInternalServerError(reply);
        return kCallFailed;
    }
    return ServiceClient::SipInfoUpdate(request, reply, timeoutMs);
}

void MOHServerRPCClient::SendSipInfoUpdate(std::shared_ptr<CS::SipInfoUpdateReq> request)
{
    // The request is shared with the other services' clients, whose workers may be
    // sending it now: the password goes on a copy, and no other service sees it.
    auto own = std::make_shared<CS::SipInfoUpdateReq>(*request);
    if (fillPassword(kSystemTenant, [&](const std::string& p) { own->set_adminpassword(p); }))
        ServiceClient::SendSipInfoUpdate(std::move(own));
}

int MOHServerRPCClient::CreateTenant(CS::CreateTenantReq& request, CS::ServerRep& reply, int timeoutMs)
{
    if (!fillPassword(request.tenantid(), [&](const std::string& p) { request.set_password(p); })) {
        setInternalServerError(reply);
        return kCallFailed;
    }
    return ServiceClient::CreateTenant(request, reply, timeoutMs);
}

void MOHServerRPCClient::SendCreateTenant(std::shared_ptr<CS::CreateTenantReq> request)
{
    // The request may be shared with the other services' clients: the password goes on a copy.
    auto own = std::make_shared<CS::CreateTenantReq>(*request);
    if (fillPassword(own->tenantid(), [&](const std::string& p) { own->set_password(p); }))
        ServiceClient::SendCreateTenant(std::move(own));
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

std::shared_ptr<CS::SipInfoUpdateReq> MOHServerRPCClient::systemSipInfo(const mohserver::SyncAllInfoReq& push)
{
    for (const auto& item : push.domaininfos()) {
        if (item.tenantid() != kSystemTenant || item.domain().empty())
            continue;
        auto request = std::make_shared<CS::SipInfoUpdateReq>();
        request->set_tenantid(kSystemTenant);
        request->set_domain(item.domain());
        request->set_pbxip(push.pbxipinfo().pbxip());
        request->set_pbxipv6(push.pbxipinfo().pbxipv6());
        request->set_protocol(push.transportsinfo().protocol());
        request->set_port(push.transportsinfo().port());
        return request;
    }
    return nullptr;
}

bool MOHServerRPCClient::pushState()
{
    std::shared_ptr<CS::SipInfoUpdateReq> system;
    const bool pushed =
        pushSyncAllInfo<mohserver::SyncAllInfoReq>([&](StateSource& source, mohserver::SyncAllInfoReq& out) {
            const StateRead read = buildSyncAllInfo(source, out);
            if (read == StateRead::Ok)
                system = systemSipInfo(out);
            return read;
        });
    // The settings repeat the push's own; only the password is new to the server.
    if (pushed && system)
        SendSipInfoUpdate(std::move(system));
    return pushed;
}

} // namespace Vantrel
