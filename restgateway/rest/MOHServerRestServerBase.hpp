#pragma once

#include "restgateway/JsonReaders.hpp"
#include "restgateway/RestServerBase.hpp"
#include "restgateway/rest/CallFeatureServices.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Vantrel {

class WebServerLink;
namespace mohserver {
class ServerRetrieveRep;
}

/// The music-on-hold routes: the list of the built-in server with its live
/// status; the registration and removal of further servers by name (system
/// administrator only); a tenant's music settings, shown from the local
/// music-on-hold service (the default object while it cannot answer) and
/// changed in the database first, then told to that service. Music-file paths
/// become links on the configured web server only; a path that could climb
/// folders or leave that server is refused before anything is written.
/// Thread: handlers on any HTTP thread; the show continuation on the client's
/// worker. mServers (name to address of the registered servers) is guarded by
/// mMutex. Answers 1040001, 1043001, 1043002, 2050001 as error objects.
class MOHServerRestServerBase final : public RestServerBase {
public:
    MOHServerRestServerBase();
    explicit MOHServerRestServerBase(CallFeatureServices services,
                                     std::shared_ptr<const WebServerLink> webServer = nullptr);
    ~MOHServerRestServerBase() override;

    void registerRoutes(RestServer& server) override;

    void onList(const SessionPtr& session);
    void onShow(const SessionPtr& session);
    void onCreate(const SessionPtr& session);
    void onUpdate(const SessionPtr& session);
    void onDestroy(const SessionPtr& session);
    /// The show continuation: the settings from the reply, else the default object.
    void onServerRetrieveReply(const SessionPtr& session, const std::string& tenant, int status,
                               const std::shared_ptr<mohserver::ServerRetrieveRep>& reply);

private:
    [[nodiscard]] bool administrator(const SessionPtr& session, const std::string& token);
    [[nodiscard]] std::shared_ptr<const WebServerLink> webServer() const;

    CallFeatureServices mServices;
    std::shared_ptr<const WebServerLink> mWebServer;
    std::mutex mMutex;
    std::map<std::string, std::string> mServers;
};

/// The link and local name of a music file's "path": backslashes become "/",
/// a leading "/" is added, and the path must be one the web server link
/// accepts, hold no "..", "@", CR or LF anywhere and name a file (not end in "/").
/// `localName` is its last component. Nothing when the path is refused.
struct MusicFileLink {
    std::string url;
    std::string localName;
};
[[nodiscard]] std::optional<MusicFileLink> musicFileLink(const WebServerLink& web, const std::string& path);

} // namespace Vantrel
