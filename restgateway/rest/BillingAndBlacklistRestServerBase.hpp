#pragma once

#include "restgateway/JsonReaders.hpp"
#include "restgateway/RestFrame.hpp"
#include "restgateway/RestServerBase.hpp"

#include <string>

namespace Vantrel {

class AccessToken;
class DAO;
class RPCClient;

/// What the billing and blacklist routes work with. Defaults are the
/// process-wide objects; tests give their own.
struct BillingServices {
    DAO* dao = nullptr;
    AccessToken* tokens = nullptr;
    RPCClient* rpc = nullptr;
};

/// A tenant's billing rates and number blacklist. Every route admits any live
/// account token and works in the token's tenant. Single-rate changes are told
/// to the PBX after the database write, fire-and-forget; delete-all and the
/// blacklist tell no one (the PBX reads the blacklist from the database).
/// A removal of what the tenant lacks is refused and lowers no counter.
/// Answers: 200 with a JSON or empty body, or the refusals 1040001, 1043002
/// and 2050001.
/// Thread: handlers run on any HTTP thread; the object holds only its services.
class BillingAndBlacklistRestServerBase final : public RestServerBase {
public:
    BillingAndBlacklistRestServerBase();
    explicit BillingAndBlacklistRestServerBase(BillingServices services);
    ~BillingAndBlacklistRestServerBase() override;

    void registerRoutes(RestServer& server) override;

    void listBilling(const SessionPtr& session);
    void showBilling(const SessionPtr& session);
    void createBilling(const SessionPtr& session);
    void updateBilling(const SessionPtr& session);
    void destroyBilling(const SessionPtr& session);
    void destroyAllBilling(const SessionPtr& session);
    void listNumberBlacklist(const SessionPtr& session);
    void createNumberBlacklist(const SessionPtr& session);
    void destroyNumberBlacklist(const SessionPtr& session);

private:
    /// The POST frame: body, token, caller; false once refused.
    [[nodiscard]] bool beginPostAs(const SessionPtr& session, rapidjson::Document& body, Caller& caller);
    /// The list frame: token, paging, caller; false once refused.
    [[nodiscard]] bool beginListAs(const SessionPtr& session, Paging& paging, Caller& caller);

    BillingServices mServices;
};

} // namespace Vantrel
