#pragma once

#include "restgateway/JsonReaders.hpp"
#include "restgateway/RestFrame.hpp"
#include "restgateway/RestServerBase.hpp"
#include "restgateway/rest/CallFeatureServices.hpp"

#include <memory>
#include <mutex>
#include <string>

namespace Vantrel {

struct ConferenceRoomInfo;
struct ConfServerRecord;
namespace pbxserver {
class ConferenceServerRoomListRep;
}

/// The conference routes: the register of conference servers (system
/// administrator only), a tenant's conference rooms placed on the least-loaded
/// reachable server below its room limit that admits the room's participants,
/// and live control of a running room forwarded to the room's server. Every
/// change is stored first, then told to the conference server fire-and-forget;
/// show, the room list and live control relay the services' answers (the room
/// list falls back to the database).
/// Thread: handlers on any HTTP thread, continuations on the RPC clients'
/// workers. mWrites makes the checks and the write of server create and
/// destroy, and the limit check and counted write of room create and destroy,
/// one step each. Owns nothing but the lock.
/// Answers 1040001, 1043001, 1043002, 1050001, 1050004 and 2050001 as error
/// objects, and the conference server's own text where it refuses.
class ConferenceRestServerBase final : public RestServerBase {
public:
    ConferenceRestServerBase();
    explicit ConferenceRestServerBase(CallFeatureServices services);
    ~ConferenceRestServerBase() override;

    void registerRoutes(RestServer& server) override;

    // Conference servers.
    void onServerList(const SessionPtr& session);
    void onServerCreate(const SessionPtr& session);
    void onServerShow(const SessionPtr& session);
    void onServerUpdate(const SessionPtr& session);
    void onServerDestroy(const SessionPtr& session);
    // Rooms.
    void onRoomList(const SessionPtr& session);
    void onRoomShow(const SessionPtr& session);
    void onRoomCreate(const SessionPtr& session);
    void onRoomUpdate(const SessionPtr& session);
    void onRoomDestroy(const SessionPtr& session);
    /// The room list continuation: the PBX's page when it answered with RetCode 0,
    /// else the stored page with every room OFFLINE.
    void replyRoomList(const SessionPtr& session, const std::string& tenant, const Paging& paging, int status,
                       const std::shared_ptr<pbxserver::ConferenceServerRoomListRep>& reply);
    // Live control of a running room.
    void onParticipantsList(const SessionPtr& session);
    void onParticipantsUpdate(const SessionPtr& session);
    void onMainScreenUpdate(const SessionPtr& session);
    void onInviteStatusShow(const SessionPtr& session);
    void onExtensionVolumeShow(const SessionPtr& session);

private:
    /// The token of the system administrator (1043002, 1043001 otherwise).
    [[nodiscard]] bool administrator(const SessionPtr& session, const std::string& token, std::string& name);
    /// The conference server that takes a new room; false with the refusal sent.
    [[nodiscard]] bool chooseServer(const SessionPtr& session, ConferenceRoomInfo& room);
    /// Token (account only), "room_number" and the stored room of the caller's tenant,
    /// read from the query (`get`) or the body; false with the refusal sent.
    [[nodiscard]] bool beginLive(const SessionPtr& session, bool get, rapidjson::Document& body, std::string& tenant,
                                 ConferenceRoomInfo& room);

    CallFeatureServices mServices;
    std::mutex mWrites;
};

/// "ipv4:port" when ipv4 is set, else "[ipv6]:port": the key of a server's client.
[[nodiscard]] std::string conferenceServerAddress(const std::string& ipv4, const std::string& ipv6,
                                                  std::uint32_t port);
/// The most rooms the server takes: its stored limit, or 20 when it stores none (0,
/// as the built-in server's record does), the default of a conference server.
[[nodiscard]] std::uint32_t conferenceRoomLimit(const ConfServerRecord& server);
/// The stored room settings brought into the ranges the conference server takes.
void normaliseRoom(ConferenceRoomInfo& room);
/// The participant action code of an "op" text (without case): 1 mute or unmute,
/// 2 invite, 3 drop, 0 anything else.
[[nodiscard]] std::uint32_t participantOpCode(const std::string& op);

} // namespace Vantrel
