#pragma once

#include "restgateway/JsonReaders.hpp"
#include "restgateway/RestServerBase.hpp"

#include <memory>
#include <mutex>
#include <string>

namespace Vantrel {

class AccessToken;
class DAO;
class RPCClient;

namespace pbxserver {
class MediaServerListRep;
}
namespace mediaserver {
class ServerShowRep;
}

/// What the media relay routes work with. Defaults are the process-wide
/// objects; tests give their own.
struct MediaServerServices {
    DAO* dao = nullptr;
    AccessToken* tokens = nullptr;
    RPCClient* rpc = nullptr;
};

/// The system administrator's routes over the RTP media relays: list (from the
/// PBX, else from the database as "OFFLINE"), create, update, show (the relay's
/// own live load) and destroy. A relay's gRPC client is registered after its
/// row is stored and removed with it; create and destroy run under one lock so
/// that the checks of one see the writes of the other.
/// Answers: 400 with 1040001, 1043001, 1043002 or 2050001; 500 1050001 when a
/// relay does not answer its show; 200 otherwise.
/// Thread: handlers on any HTTP thread; continuations on RPC client workers.
class MediaServerRestServerBase final : public RestServerBase {
public:
    MediaServerRestServerBase();
    explicit MediaServerRestServerBase(MediaServerServices services);
    ~MediaServerRestServerBase() override;

    void registerRoutes(RestServer& server) override;

    void listServers(const SessionPtr& session);
    void createServer(const SessionPtr& session);
    void updateServer(const SessionPtr& session);
    void showServer(const SessionPtr& session);
    void destroyServer(const SessionPtr& session);

private:
    /// An account token of the system administrator, or the refusal; the owner's name in `owner`.
    [[nodiscard]] bool administrator(const SessionPtr& session, const std::string& token, std::string& owner);
    void onServerListReply(const SessionPtr& session, std::uint32_t page, std::uint32_t size,
                           const std::string& sort, int status,
                           const std::shared_ptr<pbxserver::MediaServerListRep>& reply);

    MediaServerServices mServices;
    std::mutex mChangeMutex;
};

} // namespace Vantrel
