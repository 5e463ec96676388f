#pragma once

#include "restgateway/JsonReaders.hpp"
#include "restgateway/RestServerBase.hpp"
#include "restgateway/WorkerPool.hpp"

#include <memory>
#include <string>

namespace Vantrel {

class AccessToken;
class DAO;
class RPCClient;
struct Caller;
struct CallerTenant;
struct ExtensionRecord;
struct TenantInfo;

/// What the extension routes work with. Defaults are the process-wide objects.
struct ExtensionServices {
    DAO* dao = nullptr;
    AccessToken* tokens = nullptr;
    RPCClient* rpc = nullptr;
};

/// The extension routes of a tenant: create, show, update and destroy of one
/// extension, with the welcome mail to a new extension's owner; the extension
/// list and search with the PBX's registration state (from the database,
/// "OFFLINE", when the PBX cannot answer within its deadline); the phones list. Every route
/// works on the caller's tenant only; show and update also admit an extension
/// token for its own extension. Destroying an extension, disabling it or giving
/// it a new web access password ends its extension tokens.
/// Thread: handlers run on any HTTP thread; welcome mails run one at a time on
/// the class's own worker, whose queue is bounded (a full queue drops the mail
/// and logs it). Create holds extensionLimitLock() so that the limit check and
/// the write that raises the counter are one step, also against CSV imports.
/// The object owns the worker; the services are read-only.
class ExtensionRestServerBase final : public RestServerBase {
public:
    ExtensionRestServerBase();
    explicit ExtensionRestServerBase(ExtensionServices services);
    ~ExtensionRestServerBase() override;

    void registerRoutes(RestServer& server) override;
    void stop() override;

    void createExtension(const SessionPtr& session);
    void showExtension(const SessionPtr& session);
    void updateExtension(const SessionPtr& session);
    void destroyExtension(const SessionPtr& session);
    void listExtensions(const SessionPtr& session);
    void searchExtension(const SessionPtr& session);
    void listPhones(const SessionPtr& session);
    void listSystemExtensions(const SessionPtr& session);
    void listGroups(const SessionPtr& session);
    void showGroup(const SessionPtr& session);
    void createGroup(const SessionPtr& session);
    void updateGroup(const SessionPtr& session);
    void destroyGroup(const SessionPtr& session);
    void listGreetings(const SessionPtr& session);
    void createGreeting(const SessionPtr& session);
    void updateGreeting(const SessionPtr& session);
    void destroyGreeting(const SessionPtr& session);

    /// Sends the welcome mail of a created extension (the worker's job).
    void sendWelcomeMail(const TenantInfo& tenant, const ExtensionRecord& extension);

private:
    /// Show and update: an account token, or an extension token for `number`
    /// itself in any letter case (1043001 for another number). For an extension
    /// token `number` becomes the token's own stored number: numbers that differ
    /// only in case are different extensions.
    [[nodiscard]] bool admitOwnExtension(const SessionPtr& session, const std::string& token, std::string& number,
                                         CallerTenant& tenant);

    ExtensionServices mServices;
    /// Last: its jobs use the members above, so it stops first.
    std::unique_ptr<WorkerPool> mMailWorker;
};

} // namespace Vantrel
