#pragma once

#include "restgateway/JsonReaders.hpp"
#include "restgateway/RestServerBase.hpp"
#include "restgateway/SignInGuard.hpp"

#include <functional>
#include <memory>
#include <set>
#include <string>

namespace Vantrel {

class AccessToken;
class DAO;
class RPCClient;
struct TenantInfo;
struct TenantVoicemailSettings;

/// What the account routes work with. Defaults are the process-wide objects;
/// tests give their own.
struct AccountServices {
    DAO* dao = nullptr;
    AccessToken* tokens = nullptr;
    RPCClient* rpc = nullptr;
    /// Drops every cached key of a tenant; 0 on success.
    std::function<int(const std::string&)> purgeTenantCache;
    /// Removes a tenant from the database; 0 on success.
    std::function<int(const std::string&)> destroyTenant;
    /// Writes a tenant's whole voicemail part in one transaction (the number
    /// directory follows a changed number) and drops its cached record; 0 on success.
    std::function<int(const std::string&, const TenantVoicemailSettings&)> updateVoicemail;
    /// Addresses of this host (requests from them may name the client's address).
    std::set<std::string> hostAddresses;
};

/// The tenant removal that the process-wide account routes use; set by the
/// gateway's start-up before the REST classes are built.
void setTenantRemoval(std::function<int(const std::string&)> purgeTenantCache,
                      std::function<int(const std::string&)> destroyTenant);
/// The voicemail writer of the process-wide account routes; set with the removal.
void setTenantVoicemailWriter(std::function<int(const std::string&, const TenantVoicemailSettings&)> writer);

/// The sign-in, access-token, tenant account and tenant voicemail routes.
/// Sign-in passwords of tenants and of the system administrator are stored as
/// PasswordHash forms; an older MD5 form still signs in once and is replaced.
/// Brute force is held off by a SignInGuard keyed by the client address.
/// Disabling or destroying a tenant ends its account tokens at once; sign-out
/// also ends extension tokens.
/// Thread: handlers run on any HTTP thread; the object holds only the guard
/// (locks itself) and read-only services.
class AccountRestServerBase final : public RestServerBase {
public:
    AccountRestServerBase();
    explicit AccountRestServerBase(AccountServices services);
    ~AccountRestServerBase() override;

    void registerRoutes(RestServer& server) override;

    void signIn(const SessionPtr& session);
    void verifyAccessToken(const SessionPtr& session);
    void signOut(const SessionPtr& session);
    void refreshAccessToken(const SessionPtr& session);
    void showTenant(const SessionPtr& session);
    void updateTenant(const SessionPtr& session);
    void listTenants(const SessionPtr& session);
    void createTenant(const SessionPtr& session);
    void destroyTenant(const SessionPtr& session);
    void switchTenant(const SessionPtr& session);
    void showVoicemail(const SessionPtr& session);
    void updateVoicemail(const SessionPtr& session);

    /// The IPv4 and IPv6 address texts of this host's interfaces.
    [[nodiscard]] static std::set<std::string> collectHostAddresses();

private:
    /// Asks the voicemail server for the tenant's used space when its client is
    /// connected, then reads the tenant and answers through `answer` (2050001
    /// when the tenant cannot be read).
    void withVoicemailUsage(const SessionPtr& session, const std::string& name,
                            std::function<void(const SessionPtr&, const TenantInfo&, std::uint64_t)> answer);
    [[nodiscard]] bool restoring(const std::string& tenant);
    void signInAccount(const SessionPtr& session, const std::string& client, TenantInfo& tenant,
                       const std::string& name, const std::string& password);
    void signInExtension(const SessionPtr& session, const std::string& client, const std::string& name,
                         const std::string& password);

    AccountServices mServices;
    std::unique_ptr<SignInGuard> mGuard;
};

} // namespace Vantrel
