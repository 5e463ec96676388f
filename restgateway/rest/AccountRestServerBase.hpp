#pragma once

#include "restgateway/JsonReaders.hpp"
#include "restgateway/RestServerBase.hpp"
#include "restgateway/SignInGuard.hpp"
#include "restgateway/WorkerPool.hpp"

#include <functional>
#include <memory>
#include <set>
#include <string>

namespace Vantrel {

class AccessToken;
class DAO;
class RPCClient;
struct TenantInfo;

/// What the account routes work with. Defaults are the process-wide objects;
/// tests give their own.
struct AccountServices {
    DAO* dao = nullptr;
    AccessToken* tokens = nullptr;
    RPCClient* rpc = nullptr;
    /// Addresses of this host (requests from them may name the client's address).
    std::set<std::string> hostAddresses;
};

/// The sign-in, access-token, tenant account and tenant voicemail routes.
/// Sign-in passwords of tenants and of the system administrator are stored as
/// PasswordHash forms; an older MD5 form still signs in once and is replaced.
/// Brute force is held off by a SignInGuard keyed by the client address.
/// Disabling or destroying a tenant ends all its tokens at once, those of its
/// extensions included; sign-out also ends extension tokens.
/// A sign-in costs one PBKDF2 run whether or not the name exists, and runs on a
/// small pool of its own so that hashing never holds an HTTP thread.
/// Thread: handlers run on any HTTP thread, sign-in checks on the pool; the
/// object holds the guard (locks itself), the pool and read-only services.
class AccountRestServerBase final : public RestServerBase {
public:
    AccountRestServerBase();
    explicit AccountRestServerBase(AccountServices services);
    ~AccountRestServerBase() override;

    void registerRoutes(RestServer& server) override;
    void stop() override;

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
    /// The sign-in after the guard admitted it, on the pool.
    void checkSignIn(const SessionPtr& session, const std::string& client, const std::string& name,
                     const std::string& password);
    void signInAccount(const SessionPtr& session, const std::string& client, TenantInfo& tenant,
                       const std::string& name, const std::string& password);
    void signInExtension(const SessionPtr& session, const std::string& client, const std::string& name,
                         const std::string& password);

    AccountServices mServices;
    std::unique_ptr<SignInGuard> mGuard;
    /// Last: its jobs use the members above, so it stops first.
    std::unique_ptr<WorkerPool> mSignInPool;
};

} // namespace Vantrel
