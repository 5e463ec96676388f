// The conference room routes of ConferenceRestServerBase: list (from the PBX,
// else the database), show (from the room's server), create on the
// least-loaded reachable server that has room left and admits as many
// participants as the room does, update (within what its server admits) and
// destroy.

#include "common/crypto/PasswordCipher.hpp"
#include "dataaccess/dao/DAO.hpp"
#include "restgateway/EnumNames.hpp"
#include "restgateway/GatewayUtil.hpp"
#include "restgateway/JsonWriters.hpp"
#include "restgateway/RestReply.hpp"
#include "restgateway/Validators.hpp"
#include "restgateway/rest/ConferenceRestServerBase.hpp"
#include "restgateway/rest/ExtensionRouteSteps.hpp"
#include "restgateway/rpcclient/RPCClient.hpp"
#include "restgateway/rpcclient/RestAnswer.hpp"

#include <boost/algorithm/string/predicate.hpp>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <array>
#include <limits>

namespace Vantrel {
namespace {

using JsonOut = rapidjson::Writer<rapidjson::StringBuffer>;

// Applies to each tenant on top of its own limit, and the lower one wins: a tenant allowed 50
// rooms stops at 20.
constexpr std::uint32_t kSystemRoomLimit = 20;
// chooseServer compares this exactly, letter case included, so only a record with this spelling
// skips the connection check.
constexpr const char* kBuiltInServer = "BUILT_IN_SERVER";
// Rooms of any other mode are listed as AUDIO; onRoomCreate stores 1 for those.
constexpr std::uint16_t kVideoMode = 2;
// A conference server gives a room at most 200 lines, and admits 200 participants
// in all when it is given no limit of its own.
constexpr std::uint32_t kRoomLines = 200;
constexpr std::uint32_t kDefaultServerParticipants = 200;

// The room carries its own copy of the server's address, written by chooseServer, so its client is
// found without reading the server record again.
std::string roomAddress(const ConferenceRoomInfo& room)
{
    return conferenceServerAddress(room.serverIpv4, room.serverIpv6, static_cast<std::uint32_t>(room.serverPort));
}

/// Whether everyone the room lets in fits within what the server admits at a time.
/// A room asking for 0 still takes one line.
bool holdsParticipants(const ConfServerRecord& server, const ConferenceRoomInfo& room)
{
    // A room for 500 counts as 200 and so fits a server that stores 0, whose limit is then 200. A
    // room for 150 does not fit a server that admits 100. A negative value turns huge in the cast
    // and is cut to 200 as well.
    const auto lines = std::clamp(static_cast<std::uint32_t>(room.maxAttendance), 1U, kRoomLines);
    const auto admitted = server.maxParticipants != 0 ? server.maxParticipants : kDefaultServerParticipants;
    return lines <= admitted;
}

// An absent member leaves out untouched and counts as success; only a member that is present but
// unreadable gives false.
bool readOptional16(const SessionPtr& session, const rapidjson::Value& body, const char* name, std::uint16_t& out)
{
    return !hasJsonMember(body, name) || readJsonUint16(session, body, name, out);
}

/// "max_participants" (required on create), "layout", "bitrate", "framerate",
/// "resolution" and "language", each optional member only when present.
bool readRoomSettings(const SessionPtr& session, const rapidjson::Value& body, bool create, ConferenceRoomInfo& room)
{
    // Absent members keep what room already holds: the stored values on update, the initial ones
    // on create. Ranges are not checked here, so both callers run normaliseRoom afterwards.
    if (!readJsonStoredUint(session, body, "max_participants", room.maxAttendance, !create) ||
        !readOptional16(session, body, "layout", room.layout) ||
        !readJsonStoredUint(session, body, "bitrate", room.bitRate, true) ||
        !readOptional16(session, body, "framerate", room.frameRate))
        return false;
    if (hasJsonMember(body, "resolution")) {
        std::string name;
        if (!readJsonString(session, body, "resolution", name))
            return false;
        // Taken as it comes; a result outside 1 to 8 is replaced by 2 in normaliseRoom.
        room.resolution = parseVideoResolution(name);
    }
    return readJsonString(session, body, "language", room.language, true);
}

/// The PINs and the subject, each only when present; both PINs then hold 0 to 16 digits.
bool readRoomTexts(const SessionPtr& session, const rapidjson::Value& body, ConferenceRoomInfo& room)
{
    if (!readJsonString(session, body, "room_pin", room.roomPin, true) ||
        !readJsonString(session, body, "admin_pin", room.adminPin, true) ||
        !readJsonString(session, body, "subject", room.subject, true))
        return false;
    // Tests both PINs even when the body brought neither, so on update the stored ones are checked
    // again. An empty PIN passes.
    if (!isDigits16(room.roomPin) || !isDigits16(room.adminPin)) {
        refuse(session, RestError::ParameterIncorrect);
        return false;
    }
    return true;
}

/// 32 upper-case hexadecimal digits from a fresh identifier; empty when it is malformed.
std::string freshPassword()
{
    std::string id = createUuid();
    // remove moves the kept characters to the front and erase cuts off the rest: 36 characters
    // with 4 dashes leave 32. Any other length yields the empty string, which onRoomCreate answers
    // with status 500.
    id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
    return id.size() == 32 ? id : std::string();
}

// Only status 200 is sent as a normal answer; any other keeps its status and body but goes out as
// an error. The reply is only read during the call, so a raw pointer is enough.
void answerServerRep(const SessionPtr& session, int status, const CommonServer::ServerRep* reply)
{
    const auto answer = answerFromServerRep(status, reply);
    if (answer.httpStatus == 200)
        answerJson(session, answer.body);
    else
        answerError(session, answer.httpStatus, answer.body);
}

/// One element of "rooms".
struct RoomItem {
    // The text members are references, so an item must not outlive its source. replyRoomList
    // builds each one inside the call to writeRoom, where the source room is still alive.
    const std::string& number;
    const std::string& roomPin;
    const std::string& adminPin;
    std::uint32_t mode;
    const std::string& status;
    const std::string& subject;
    const std::string& ipv4;
    const std::string& ipv6;
    std::uint32_t port;
    std::uint32_t maxParticipants;
};

// Used for the PBX's rooms and for the stored ones, so a caller sees the same members whichever
// source answered.
void writeRoom(JsonOut& w, const RoomItem& item)
{
    w.StartObject();
    writeJsonText(w, "room_number", item.number);
    writeJsonText(w, "room_pin", item.roomPin);
    writeJsonText(w, "admin_pin", item.adminPin);
    writeJsonText(w, "mode", item.mode == kVideoMode ? "VIDEO" : "AUDIO");
    writeJsonText(w, "status", item.status);
    writeJsonText(w, "subject", item.subject);
    writeJsonText(w, "server_ip_v4", item.ipv4);
    writeJsonText(w, "server_ip_v6", item.ipv6);
    w.Key("server_port");
    w.Uint(item.port);
    w.Key("maximum_participants");
    w.Uint(item.maxParticipants);
    w.EndObject();
}

} // namespace

// Replaces a bad value with a default instead of moving it to the nearest limit: a bitrate of 4096
// becomes 512, not 2048. Create and update call it before storing, so the database and the
// conference server get the same values.
void normaliseRoom(ConferenceRoomInfo& room)
{
    // The list has gaps, so a range test would not do: 5, 7 and 8 fall back to 0.
    static constexpr std::array<std::uint16_t, 7> kLayouts = {0, 1, 2, 3, 4, 6, 9};
    if (std::find(kLayouts.begin(), kLayouts.end(), room.layout) == kLayouts.end())
        room.layout = 0;
    if (room.bitRate < 128 || room.bitRate > 2048)
        room.bitRate = 512;
    if (room.frameRate < 5 || room.frameRate > 30)
        room.frameRate = 15;
    if (room.resolution < 1 || room.resolution > 8)
        room.resolution = 2;
    // Only the upper end is tested: 3 becomes 1, while 0 stays and is listed as AUDIO.
    if (room.mode > 2)
        room.mode = 1;
    // An accepted language keeps the caller's letter case. An empty one becomes ENGLISH.
    if (!boost::iequals(room.language, "ENGLISH") && !boost::iequals(room.language, "CHINESE"))
        room.language = "ENGLISH";
}

// Only starts the request to the PBX; the answer is sent by replyRoomList, from the continuation.
void ConferenceRestServerBase::onRoomList(const SessionPtr& session)
{
    std::string token;
    Paging paging;
    if (!readListParameters(session, token, paging))
        return;
    Caller caller;
    if (!checkToken(session, *mServices.tokens, token, TokenAdmits::AccountOnly, caller))
        return;
    auto request = std::make_shared<pbxserver::ConferenceServerRoomListReq>();
    request->set_tenantid(caller.name);
    request->set_pagination(paging.pagination);
    request->set_pagesize(paging.pagesize);
    request->set_sort_by(paging.sortBy);
    askPbx(*mServices.rpc, request, std::make_shared<pbxserver::ConferenceServerRoomListRep>(),
           &PBXServerRPCClient::AsyncConferenceServerRoomList,
           RPCCallback<pbxserver::ConferenceServerRoomListRep>(
               [this, session, tenant = caller.name, paging](
                   int status, const std::shared_ptr<pbxserver::ConferenceServerRoomListRep>& reply) {
                   // The session, tenant name and paging are copies, because the handler's locals
                   // are gone when this runs. The captured this is a bare pointer, so the object
                   // must outlive the pending call.
                   replyRoomList(session, tenant, paging, status, reply);
               }));
}

void ConferenceRestServerBase::replyRoomList(const SessionPtr& session, const std::string& tenant,
                                             const Paging& paging, int status,
                                             const std::shared_ptr<pbxserver::ConferenceServerRoomListRep>& reply)
{
    rapidjson::StringBuffer buffer;
    JsonOut w(buffer);
    // Opened once for both outcomes: the PBX page and the stored page each continue this object
    // and close it themselves.
    w.StartObject();
    // The call must have succeeded, brought a reply and carry return code 0. The pointer is tested
    // before it is read, since a failed call may bring none.
    if (status == 0 && reply && reply->retcode() == 0) {
        // The page figures are those of the reply; the caller's own paging is used only for the
        // stored page.
        writeListHead(w, reply->page_count(), reply->pagination(), reply->pagesize(), reply->sort_by(),
                      static_cast<std::size_t>(reply->conferenceserverrooms_size()));
        w.Key("rooms");
        w.StartArray();
        for (const auto& r : reply->conferenceserverrooms())
            writeRoom(w, {r.room_number(), r.room_pin(), r.admin_pin(), r.mode(), r.status(), r.subject(),
                          r.server_ip_v4(), r.server_ip_v6(), r.server_port(), r.maximum_participants()});
        w.EndArray();
        w.EndObject();
        answerJson(session, buffer.GetString());
        return;
    }
    // The PBX could not say which rooms are registered: the stored page, all offline.
    int sort = 0;
    std::uint32_t pages = 0;
    std::vector<ConferenceRoomSummary> rooms;
    if (mServices.dao->listConfRooms(tenant, paging.pagination, paging.pagesize, sort, pages, rooms) !=
        DaoResult::Ok) {
        // The half-written buffer is simply dropped; nothing of it has been sent.
        refuse(session, RestError::DatabaseError);
        return;
    }
    writeListHead(w, pages, paging.pagination, paging.pagesize, paging.sortBy, rooms.size());
    w.Key("rooms");
    w.StartArray();
    const std::string offline = "OFFLINE";
    // The stored numbers are signed. Raising them to 0 before the cast keeps a port of -1 from
    // being listed as 4294967295.
    for (const auto& r : rooms)
        writeRoom(w, {r.number, r.roomPin, r.adminPin, static_cast<std::uint32_t>(r.mode), offline, r.subject,
                      r.serverIpv4, r.serverIpv6, static_cast<std::uint32_t>(std::max(r.serverPort, 0)),
                      static_cast<std::uint32_t>(std::max(r.maxAttendance, 0))});
    w.EndArray();
    w.EndObject();
    answerJson(session, buffer.GetString());
}

void ConferenceRestServerBase::onRoomShow(const SessionPtr& session)
{
    std::string token;
    std::string number;
    Caller caller;
    if (!beginGet(session, token) ||
        !checkToken(session, *mServices.tokens, token, TokenAdmits::AccountOnly, caller) ||
        !readQueryText(session, "room_number", number, false))
        return;
    ConferenceRoomInfo room;
    // The look-up is bound to the caller's tenant, so a room number that exists only under another
    // tenant is not found.
    if (mServices.dao->getConfRoom(caller.name, number, room) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    const auto client = mServices.rpc->getConferenceServerClient(roomAddress(room), room.serverName);
    if (!client) {
        // No client is answered like a failed call, with status -1 and no reply.
        answerServerRep(session, -1, nullptr);
        return;
    }
    auto request = std::make_shared<conferenceserver::ServerRoomRetrieveReq>();
    request->set_tenantid(caller.name);
    request->set_room_number(number);
    (void)client->AsyncServerRoomRetrieve(request, std::make_shared<CommonServer::ServerRep>(),
                                          [session](int status, const std::shared_ptr<CommonServer::ServerRep>& rep) {
                                              // Sent from the continuation; the copied session
                                              // keeps the request answerable after the handler has
                                              // returned.
                                              answerServerRep(session, status, rep.get());
                                          });
}

// Walks all servers and keeps the one with the fewest rooms. With reachable servers holding 4, 2
// and 2 rooms, the first is taken, the second replaces it, and the third is passed over because a
// tie keeps the earlier one. The caller must hold mWrites, or the counts could change before the
// room is stored; the method cannot take the lock itself, as std::mutex is not recursive.
bool ConferenceRestServerBase::chooseServer(const SessionPtr& session, ConferenceRoomInfo& room)
{
    std::vector<ConfServerRecord> servers;
    if (mServices.dao->listAllConfServers(servers) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return false;
    }
    // The built-in server runs beside the gateway and is taken without asking.
    const auto reachable = [this](const ConfServerRecord& server) {
        if (server.name == kBuiltInServer)
            return true;
        const auto client = mServices.rpc->getConferenceServerClient(
            conferenceServerAddress(server.ipv4, server.ipv6, server.port), server.name);
        return client && client->connected();
    };
    const ConfServerRecord* chosen = nullptr;
    // Points into servers, as chosen does, so that vector must not change while either is in use.
    std::vector<const ConfServerRecord*> unfit;
    // Starts above any real count, so the first fitting and reachable server is always accepted.
    std::uint32_t lowest = std::numeric_limits<std::int32_t>::max();
    for (const auto& server : servers) {
        // Every room stored on the server counts: it brings each room it is given
        // online, so each holds one of its places whether or not anyone is in it.
        std::uint32_t count = 0;
        if (mServices.dao->getConfServerRoomCount(server.name, count) != DaoResult::Ok) {
            refuse(session, RestError::DatabaseError);
            return false;
        }
        // Tested before reachability: a full or too small server is set aside, and its connection
        // matters only if no server is chosen.
        if (count >= conferenceRoomLimit(server) || !holdsParticipants(server, room)) {
            unfit.push_back(&server);
            continue;
        }
        // The count is compared first, so the client is looked up only for a server that would
        // improve the choice.
        if (count >= lowest || !reachable(server))
            continue;
        chosen = &server;
        lowest = count;
    }
    // A room on no server could never be dialled: refused, nothing stored. Servers
    // that would take it but for their limits make it a limit, not a missing server.
    if (!chosen) {
        // A connected server that is full gives UsageLimitExceeded. If every unfit server is
        // offline, or there are none, the answer is DatabaseError.
        refuse(session, std::any_of(unfit.begin(), unfit.end(), [&](const auto* s) { return reachable(*s); })
                            ? RestError::UsageLimitExceeded
                            : RestError::DatabaseError);
        return false;
    }
    // Copied because the list of servers ends with this method. The copies are stored with the
    // room and later form the key of its client.
    room.serverName = chosen->name;
    room.serverIpv4 = chosen->ipv4;
    room.serverIpv6 = chosen->ipv6;
    room.serverPort = static_cast<std::int32_t>(chosen->port);
    return true;
}

void ConferenceRestServerBase::onRoomCreate(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    Caller caller;
    if (!beginPost(session, body, token) ||
        !checkToken(session, *mServices.tokens, token, TokenAdmits::AccountOnly, caller))
        return;
    auto& dao = *mServices.dao;
    // Taken before the usage is read and held to the end. Otherwise two creates by a tenant with
    // one place left could both find it free.
    std::lock_guard lock(mWrites);
    TenantInfo tenant;
    PrivateUsage usage;
    if (!readTenantUsage(session, dao, caller.name, tenant, usage))
        return;
    if (usage.confRooms >= tenant.max_conf_rooms || usage.confRooms >= kSystemRoomLimit) {
        refuse(session, RestError::UsageLimitExceeded);
        return;
    }
    ConferenceRoomInfo room;
    if (!readJsonString(session, body, "room_number", room.number))
        return;
    // A room number has to meet the same rule as an account name.
    if (!isValidAccountName(room.number)) {
        refuse(session, RestError::ParameterIncorrect);
        return;
    }
    std::string mode;
    if (!readRoomTexts(session, body, room) || !readJsonString(session, body, "mode", mode))
        return;
    // Any text other than VIDEO, in any letter case, gives an audio room; an unknown mode is not
    // refused.
    room.mode = boost::iequals(mode, "VIDEO") ? kVideoMode : 1;
    // Makes a missing "language" end up empty, so that normaliseRoom sets ENGLISH.
    room.language.clear();
    if (!readRoomSettings(session, body, true, room))
        return;
    normaliseRoom(room);
    // Must follow the reading of the settings, because the choice depends on maxAttendance.
    if (!chooseServer(session, room))
        return;
    const std::string password = freshPassword();
    // The record gets the encrypted form; the plain one stays in this local for the request
    // further down.
    if (password.empty() || encryptPassword(password, room.password) != PasswordCipherResult::Ok) {
        answerError(session, 500, errorBody(RestError::InternalError));
        return;
    }
    if (dao.createConfRoom(caller.name, room) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    // The built-in server is chosen without asking for its client, so there may be none here. The
    // room is stored all the same and the caller gets the plain answer.
    if (const auto client = mServices.rpc->getConferenceServerClient(roomAddress(room), room.serverName)) {
        auto request = std::make_shared<conferenceserver::ServerRoomCreateReq>();
        request->set_tenantid(caller.name);
        request->set_room_number(room.number);
        request->set_room_pin(room.roomPin);
        request->set_admin_pin(room.adminPin);
        request->set_mode(room.mode);
        request->set_max_participants(static_cast<std::uint32_t>(room.maxAttendance));
        request->set_layout(room.layout);
        request->set_bitrare(static_cast<std::uint32_t>(room.bitRate));
        request->set_framerate(room.frameRate);
        request->set_resolution(room.resolution);
        request->set_language(room.language);
        // Sent in plain form, since room.password holds only the encrypted one.
        request->set_room_extension_password(password);
        request->set_room_subject(room.subject);
        client->SendServerRoomCreate(request);
    }
    answerPlain(session);
}

void ConferenceRestServerBase::onRoomUpdate(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    Caller caller;
    std::string number;
    if (!beginPost(session, body, token) ||
        !checkToken(session, *mServices.tokens, token, TokenAdmits::AccountOnly, caller) ||
        !readJsonString(session, body, "room_number", number))
        return;
    // The body is laid over the stored room, so members it leaves out survive. The mode and the
    // server are not read from it and cannot change here.
    ConferenceRoomInfo room;
    if (mServices.dao->getConfRoom(caller.name, number, room) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    // Saved now because readRoomSettings overwrites it. Going from 50 to 80 then checks the
    // server; 50 or 30 does not.
    const auto admittedBefore = room.maxAttendance;
    if (!readRoomTexts(session, body, room) || !readRoomSettings(session, body, false, room))
        return;
    normaliseRoom(room);
    // A room may let in more people only while its server admits them all, as at its
    // create; a lower or unchanged limit needs no look-up.
    if (room.maxAttendance > admittedBefore) {
        ConfServerRecord server;
        if (mServices.dao->getConfServer(room.serverName, server) != DaoResult::Ok) {
            refuse(session, RestError::DatabaseError);
            return;
        }
        if (!holdsParticipants(server, room)) {
            refuse(session, RestError::UsageLimitExceeded);
            return;
        }
    }
    // Recording, muting and locking act on the running room only; none is stored.
    auto request = std::make_shared<conferenceserver::ServerRoomUpdateReq>();
    bool recording = false;
    bool muted = false;
    bool locked = false;
    if (!readJsonBool(session, body, "recording", recording, true) ||
        !readJsonBool(session, body, "muted", muted, true) || !readJsonBool(session, body, "locked", locked, true))
        return;
    request->set_recording(recording);
    // Tells the server whether the member was sent at all, since a plain false could mean either
    // "switch off" or "not mentioned". The same holds for the two flags below.
    request->set_isupdaterecording(hasJsonMember(body, "recording"));
    request->set_muted(muted);
    request->set_isupdatemuted(hasJsonMember(body, "muted"));
    request->set_locked(locked);
    request->set_isupdatelocked(hasJsonMember(body, "locked"));
    std::string password;
    // Comes before the write, so a password that cannot be decrypted leaves the stored room as it
    // was.
    if (decryptPassword(room.password, password) != PasswordCipherResult::Ok) {
        answerError(session, 500, errorBody(RestError::InternalError));
        return;
    }
    if (mServices.dao->updateConfRoom(caller.name, number, room) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    // The address comes from the stored room, so the request goes to the server chosen at its
    // create.
    if (const auto client = mServices.rpc->getConferenceServerClient(roomAddress(room), room.serverName)) {
        request->set_tenantid(caller.name);
        request->set_room_number(number);
        request->set_room_pin(room.roomPin);
        request->set_admin_pin(room.adminPin);
        request->set_max_participants(static_cast<std::uint32_t>(room.maxAttendance));
        request->set_layout(room.layout);
        request->set_bitrare(static_cast<std::uint32_t>(room.bitRate));
        request->set_framerate(room.frameRate);
        request->set_resolution(room.resolution);
        request->set_language(room.language);
        request->set_room_extension_password(password);
        request->set_room_subject(room.subject);
        client->SendServerRoomUpdate(request);
    }
    answerPlain(session);
}

void ConferenceRestServerBase::onRoomDestroy(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    Caller caller;
    std::string number;
    if (!beginPost(session, body, token) ||
        !checkToken(session, *mServices.tokens, token, TokenAdmits::AccountOnly, caller) ||
        !readJsonString(session, body, "room_number", number))
        return;
    // Declared outside the locked block because the server's address is still needed after the row
    // is deleted.
    ConferenceRoomInfo room;
    {
        // Covers only the read and the delete, so a create that counts rooms sees this one either
        // present or gone. The request to the server is sent after the release.
        std::lock_guard lock(mWrites);
        bool removed = false;
        // An unknown room, a failed delete and a delete that removed nothing all get the same
        // answer, and the server is not told.
        if (mServices.dao->getConfRoom(caller.name, number, room) != DaoResult::Ok ||
            mServices.dao->deleteConfRoom(caller.name, number, removed) != DaoResult::Ok || !removed) {
            refuse(session, RestError::DatabaseError);
            return;
        }
    }
    // With no client the request is skipped; the room is already gone from the database and the
    // caller still gets the plain answer.
    if (const auto client = mServices.rpc->getConferenceServerClient(roomAddress(room), room.serverName)) {
        auto request = std::make_shared<conferenceserver::ServerRoomDestroyReq>();
        request->set_tenantid(caller.name);
        request->set_room_number(number);
        client->SendServerRoomDestroy(request);
    }
    answerPlain(session);
}

} // namespace Vantrel
