#pragma once

#include "restgateway/JsonReaders.hpp"
#include "restgateway/RestFrame.hpp"
#include "restgateway/RestServerBase.hpp"
#include "restgateway/rest/CallFeatureServices.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Vantrel {

class WebServerLink;
namespace pbxserver {
class CallQueueListRep;
}
namespace callqueueserver {
class ServerWaitListRep;
}

/// The call-queue routes of a tenant: list (account or extension token; from
/// the PBX with each queue's live state, else from the database as OFFLINE),
/// show and waiting list (from the call queue service), create, update and
/// destroy. Every change is stored first, then told to the PBX and after it to
/// the call queue service, fire-and-forget. A queue gets a hidden ring group
/// whose number and name, and the queue's SIP password, come from fresh random
/// identifiers; the password is stored encrypted and reaches the service only
/// inside the queue text, which never carries the caller's token.
/// Thread: handlers on any HTTP thread, the list and waiting-list
/// continuations on the RPC clients' workers; create and destroy hold mWrites so
/// that the limit check and the counted write are one step.
/// Owns nothing but the lock. Answers 1040001, 1043001, 1043002, 1050001,
/// 1050004 and 2050001 as error objects.
class CallQueuesRestServerBase final : public RestServerBase {
public:
    CallQueuesRestServerBase();
    explicit CallQueuesRestServerBase(CallFeatureServices services,
                                      std::shared_ptr<const WebServerLink> webServer = nullptr);
    ~CallQueuesRestServerBase() override;

    void registerRoutes(RestServer& server) override;

    void onList(const SessionPtr& session);
    void onWaitList(const SessionPtr& session);
    void onShow(const SessionPtr& session);
    void onCreate(const SessionPtr& session);
    void onUpdate(const SessionPtr& session);
    void onDestroy(const SessionPtr& session);

    /// The list continuation: the PBX's page when it answered with RetCode 0, else
    /// the page from the database.
    void onCallQueueListReply(const SessionPtr& session, const std::string& tenant, const Paging& paging, int status,
                              const std::shared_ptr<pbxserver::CallQueueListRep>& reply);
    void onWaitListReply(const SessionPtr& session, int status,
                         const std::shared_ptr<callqueueserver::ServerWaitListRep>& reply);

private:
    [[nodiscard]] std::shared_ptr<const WebServerLink> webServer() const;

    CallFeatureServices mServices;
    std::shared_ptr<const WebServerLink> mWebServer;
    std::mutex mWrites;
};

/// The link on the configured web server of a file path a caller gave: backslashes
/// become "/" and a leading "/" is added. An empty path gives an empty link (no
/// file); a path the web server link refuses, or one holding "..", gives nothing.
[[nodiscard]] std::optional<std::string> webFileLink(const WebServerLink& web, const std::string& path);

} // namespace Vantrel
