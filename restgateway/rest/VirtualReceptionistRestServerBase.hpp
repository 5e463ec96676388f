#pragma once

#include "restgateway/JsonReaders.hpp"
#include "restgateway/RestFrame.hpp"
#include "restgateway/RestServerBase.hpp"
#include "restgateway/rest/CallFeatureServices.hpp"

#include <memory>
#include <mutex>
#include <string>

namespace Vantrel {

class WebServerLink;
struct IvrRecord;
namespace pbxserver {
class VirtualReceptionistListRep;
}
namespace virtualreceptionistserver {
class ServerURLActionListRep;
}

/// The virtual receptionist routes of a tenant: list (account or extension
/// token; from the PBX with each receptionist's registration, else from the
/// database as OFFLINE), show (from the receptionist service), create, update
/// and destroy, and the receptionists' URL actions, which live only in the
/// service and are relayed to it. The gateway stores a receptionist's number,
/// name and encrypted SIP password; its definition travels unread, as the
/// receptionist text, which never carries the caller's token. Prompt links are
/// built on the configured web server and checked before anything is written.
/// Thread: handlers on any HTTP thread, continuations on the RPC clients'
/// workers; create and destroy hold mWrites so that the limit check and the
/// counted write are one step. Owns nothing but the lock.
/// Answers 1040001, 1043001, 1043002, 1050001, 1050004, 2050001 and 6044002 as
/// error objects, and the service's own text where it refuses.
class VirtualReceptionistRestServerBase final : public RestServerBase {
public:
    VirtualReceptionistRestServerBase();
    explicit VirtualReceptionistRestServerBase(CallFeatureServices services,
                                               std::shared_ptr<const WebServerLink> webServer = nullptr);
    ~VirtualReceptionistRestServerBase() override;

    void registerRoutes(RestServer& server) override;

    void onList(const SessionPtr& session);
    void onCreate(const SessionPtr& session);
    void onUpdate(const SessionPtr& session);
    void onShow(const SessionPtr& session);
    void onDestroy(const SessionPtr& session);
    void onUrlActionList(const SessionPtr& session);
    void onUrlActionCreate(const SessionPtr& session);
    void onUrlActionUpdate(const SessionPtr& session);
    void onUrlActionShow(const SessionPtr& session);
    void onUrlActionDestroy(const SessionPtr& session);
    /// The fixed answer a URL action's target gives, to try an action out.
    void onUrlActionTest(const SessionPtr& session);

    /// The list continuation: the PBX's page when it answered with RetCode 0, else
    /// the page from the database.
    void onVirtualReceptionistListReply(const SessionPtr& session, const std::string& tenant, const Paging& paging,
                                        int status,
                                        const std::shared_ptr<pbxserver::VirtualReceptionistListRep>& reply);
    void onUrlActionListReply(const SessionPtr& session, int status,
                              const std::shared_ptr<virtualreceptionistserver::ServerURLActionListRep>& reply);

private:
    [[nodiscard]] std::shared_ptr<const WebServerLink> webServer() const;
    /// Token (account only), "virtual_receptionist_number" and the stored
    /// receptionist of a URL-action route; false with the refusal sent.
    [[nodiscard]] bool beginUrlAction(const SessionPtr& session, bool get, rapidjson::Document& body,
                                      std::string& tenant, IvrRecord& receptionist);
    /// Create and update of a URL action: the body without the token as `data`.
    void sendUrlAction(const SessionPtr& session, bool create);

    CallFeatureServices mServices;
    std::shared_ptr<const WebServerLink> mWebServer;
    std::mutex mWrites;
};

/// The receptionist text the service reads: the body's members in their order
/// but the caller's token and any member of the gateway's name, then
/// "virtual_receptionist_password" with `password`.
[[nodiscard]] std::string receptionistText(const rapidjson::Value& body, const std::string& password);

} // namespace Vantrel
