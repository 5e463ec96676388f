#pragma once

#include "restgateway/JsonReaders.hpp"
#include "restgateway/RestFrame.hpp"
#include "restgateway/RestServerBase.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Vantrel {

class AccessToken;
class DAO;
class RPCClient;
struct ProviderRecord;
struct ProviderSummary;

namespace pbxserver {
class ProvidersListRep;
}

/// What the trunk and rule routes work with. Defaults are the process-wide
/// objects; tests give their own.
struct ProviderServices {
    DAO* dao = nullptr;
    AccessToken* tokens = nullptr;
    RPCClient* rpc = nullptr;
};

/// The trunk, trunk header parameter, inbound rule and outbound rule routes.
/// A tenant works on its own trunks and rules and reaches the system tenant's
/// global trunks by show and by naming them in rules; any other trunk it names
/// is refused 2050001, a system trunk it would change 1043001. Trunk changes
/// are told to the PBX after the database write; rules are read by the PBX
/// from the shared database and cache.
/// Inbound rule create and update run their number-mask check and their write
/// under numberMaskLock(), the lock the CSV import of rules takes too, so two
/// requests cannot both store colliding masks.
/// Answers: 200 with a JSON or empty body, or the refusals 1040001, 1043001,
/// 1043002, 1050007 and 2050001.
/// Thread: handlers run on any HTTP thread, the trunk list's continuation on
/// the PBX client's worker; the object holds only the services.
class ProviderAndBoundRestServerBase final : public RestServerBase {
public:
    ProviderAndBoundRestServerBase();
    explicit ProviderAndBoundRestServerBase(ProviderServices services);
    ~ProviderAndBoundRestServerBase() override;

    void registerRoutes(RestServer& server) override;

    void onProvidersList(const SessionPtr& session);
    void replyProvidersList(const SessionPtr& session, const std::string& tenant, const Paging& paging,
                            int status, const std::shared_ptr<pbxserver::ProvidersListRep>& reply);
    void onProvidersShow(const SessionPtr& session);
    void onProvidersCreate(const SessionPtr& session);
    void onProvidersUpdate(const SessionPtr& session);
    void onProvidersDestroy(const SessionPtr& session);
    void onBoundParameters(const SessionPtr& session);

    void onInboundRulesList(const SessionPtr& session);
    void onInboundRulesShow(const SessionPtr& session);
    void onInboundRulesCreate(const SessionPtr& session);
    void onInboundRulesUpdate(const SessionPtr& session);
    void onInboundRulesDestroy(const SessionPtr& session);

    void onOutboundRulesList(const SessionPtr& session);
    void onOutboundRulesShow(const SessionPtr& session);
    void onOutboundRulesCreate(const SessionPtr& session);
    void onOutboundRulesUpdate(const SessionPtr& session);
    void onOutboundRulesDestroy(const SessionPtr& session);

private:
    /// The caller of an account-only route, or a refusal 1043002.
    [[nodiscard]] bool accountCaller(const SessionPtr& session, const std::string& token, Caller& caller);
    /// A trunk the caller may change (update, destroy): its own; 1043001 for a
    /// system trunk (or a global one of its own seen by a tenant), 2050001 else.
    [[nodiscard]] bool changeableProvider(const SessionPtr& session, const Caller& caller, const std::string& id,
                                          ProviderRecord& out);
    /// A trunk the caller's tenant may route over: its own, or a global trunk of
    /// the system tenant. `found` is false when neither exists.
    [[nodiscard]] bool routableProvider(const std::string& tenant, const std::string& id, ProviderRecord& out);
    /// The stored trunks of the list when the PBX cannot give them.
    void answerStoredProviders(const SessionPtr& session, const std::string& tenant, const Paging& paging);
    /// The whole run of a tenant's trunk ids through the data-access object; false on a failed read.
    [[nodiscard]] bool collectProviders(const std::string& tenant, bool globalOnly, std::vector<ProviderSummary>& out);
    /// Checks the rule's providers: each must be routable (else 2050001); when
    /// one takes calls without registering or is global, the mask must be
    /// available (else 1050007). Runs under numberMaskLock().
    [[nodiscard]] bool inboundProvidersAllow(const SessionPtr& session, const std::string& tenant,
                                             const std::vector<std::string>& providers, const std::string& mask,
                                             const std::string& ownName);
    /// The display name of a route's trunk in the outbound list.
    [[nodiscard]] std::string routeDisplayName(const std::string& tenant, const std::string& id);

    ProviderServices mServices;
};

} // namespace Vantrel
