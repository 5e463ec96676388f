/*
 * Binds the conference URLs to handler methods and implements the ones that manage the register of
 * conference servers. A handler reads the token and parameters, checks for the system
 * administrator, works on the stored record, and then uses the client that the RPC registry keeps
 * under the server's address. The first step that fails has answered the session, so the handler
 * just returns. Create and destroy hold mWrites across their checks and writes, because the
 * database and the client registry must change together. Show hands its answer to an RPC
 * continuation, while the other handlers answer before they return.
 */
#include "restgateway/rest/ConferenceRestServerBase.hpp"

#include "dataaccess/dao/DAO.hpp"
#include "restgateway/JsonWriters.hpp"
#include "restgateway/RestReply.hpp"
#include "restgateway/RestServer.hpp"
#include "restgateway/Validators.hpp"
#include "restgateway/rpcclient/RPCClient.hpp"
#include "restgateway/rpcclient/RestAnswer.hpp"

#include <boost/algorithm/string/predicate.hpp>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <functional>
#include <tuple>

namespace Vantrel {
namespace {

using namespace std::placeholders;
using JsonOut = rapidjson::Writer<rapidjson::StringBuffer>;

// Stored for each server registered through onServerCreate; onServerList reports every other value
// as DEFAULT.
constexpr std::uint16_t kExternalType = 2;
// Serves both as the ceiling in boundLimits and as the fallback in conferenceRoomLimit, so
// changing it moves both.
constexpr std::uint32_t kMaxRooms = 20;
constexpr std::uint32_t kMaxParticipants = 600;
constexpr std::uint32_t kLastPort = 65535;

// Neither the system tenant's name nor the built-in server's may name another
// server, in any letter case: the registry and the PBX treat them so.
bool reservedName(const std::string& name)
{
    return boost::iequals(name, "admin") || boost::iequals(name, "built_in_server");
}

// Lowers silently instead of refusing: 50 rooms become 20 and 5 stay 5. A 0 passes unchanged and
// is read later as "no limit of its own".
void boundLimits(ConfServerRecord& server)
{
    server.maxRooms = std::min(server.maxRooms, kMaxRooms);
    server.maxParticipants = std::min(server.maxParticipants, kMaxParticipants);
}

// Callers that find no client pass status -1 and a null reply, so a missing client and a failed
// call take the same path through answerFromServerRep.
void answerServerRep(const SessionPtr& session, int status, const CommonServer::ServerRep* reply)
{
    const auto answer = answerFromServerRep(status, reply);
    if (answer.httpStatus == 200)
        answerJson(session, answer.body);
    else
        answerError(session, answer.httpStatus, answer.body);
}

} // namespace

// The brackets keep the colons of an IPv6 address apart from the one before the port. When both
// addresses are set, ipv4 alone forms the key. Every add, look-up and removal of a client must
// build its key here, or it will miss the entry.
std::string conferenceServerAddress(const std::string& ipv4, const std::string& ipv6, std::uint32_t port)
{
    return (!ipv4.empty() ? ipv4 : "[" + ipv6 + "]") + ":" + std::to_string(port);
}

std::uint32_t conferenceRoomLimit(const ConfServerRecord& server)
{
    // A stored 7 gives 7 and a stored 0 gives 20, so 0 does not close a server to rooms and
    // callers can compare a room count with the result directly.
    return server.maxRooms != 0 ? server.maxRooms : kMaxRooms;
}

ConferenceRestServerBase::ConferenceRestServerBase() : ConferenceRestServerBase(CallFeatureServices{}) {}

// The handlers dereference tokens, dao and rpc without a check, so the resolved set must hold all
// three. The default constructor delegates here with an empty set and therefore takes the same
// step.
ConferenceRestServerBase::ConferenceRestServerBase(CallFeatureServices services) : mServices(services.resolved()) {}

ConferenceRestServerBase::~ConferenceRestServerBase() = default;

void ConferenceRestServerBase::registerRoutes(RestServer& server)
{
    using Handler = void (ConferenceRestServerBase::*)(const SessionPtr&);
    using C = ConferenceRestServerBase;
    // Built once, on the first call. It holds member pointers without an object; the loop below
    // ties them to this instance.
    static const std::tuple<const char*, const char*, Handler> kRoutes[] = {
        {"/api/conference_server/list", "GET", &C::onServerList},
        {"/api/conference_server/create", "POST", &C::onServerCreate},
        {"/api/conference_server/show", "GET", &C::onServerShow},
        {"/api/conference_server/update", "POST", &C::onServerUpdate},
        {"/api/conference_server/destroy", "POST", &C::onServerDestroy},
        {"/api/conference_room/list", "GET", &C::onRoomList},
        {"/api/conference_room/show", "GET", &C::onRoomShow},
        {"/api/conference_room/create", "POST", &C::onRoomCreate},
        {"/api/conference_room/update", "POST", &C::onRoomUpdate},
        {"/api/conference_room/destroy", "POST", &C::onRoomDestroy},
        {"/api/conference_room/participants/list", "GET", &C::onParticipantsList},
        {"/api/conference_room/participants/update", "POST", &C::onParticipantsUpdate},
        {"/api/conference_room/main_screen/update", "POST", &C::onMainScreenUpdate},
        {"/api/conference_room/invite_status/show", "GET", &C::onInviteStatusShow},
        {"/api/conference_room/extension_volume/show", "GET", &C::onExtensionVolumeShow},
    };
    // std::bind keeps a bare this pointer, so this object must outlive the routes held by the
    // server.
    for (const auto& [path, method, handler] : kRoutes)
        server.addRoute(path, method, std::bind(handler, this, _1));
}

// Sets name only on success. Handlers pass it on as the tenant id of their requests to the
// conference server.
bool ConferenceRestServerBase::administrator(const SessionPtr& session, const std::string& token, std::string& name)
{
    Caller caller;
    if (!checkAdministratorToken(session, *mServices.tokens, token, caller))
        return false;
    name = caller.name;
    return true;
}

void ConferenceRestServerBase::onServerList(const SessionPtr& session)
{
    std::string token;
    Paging paging;
    std::string admin;
    // Short-circuiting stops at the first failed step, so no later step can send a second answer
    // on the same session.
    if (!beginGet(session, token) || !readPaging(session, paging, true) || !administrator(session, token, admin))
        return;
    if (paging.sortBy.empty())
        paging.sortBy = "DEFAULT";
    int sort = 0;
    std::uint32_t pages = 0;
    std::vector<ConfServerRecord> servers;
    if (mServices.dao->listConfServers(paging.pagination, paging.pagesize, sort, pages, servers) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    // Past the last page the list is empty rather than the last page again.
    if (paging.pagination > pages)
        servers.clear();
    rapidjson::StringBuffer buffer;
    JsonOut w(buffer);
    w.StartObject();
    // The size is taken after the clearing above: page 4 of 3 is reported with 0 entries while the
    // head still repeats page 4.
    writeListHead(w, pages, paging.pagination, paging.pagesize, paging.sortBy, servers.size());
    w.Key("servers");
    w.StartArray();
    for (const auto& s : servers) {
        // Looked up per server, so the status below is the state of the connection now and not a
        // stored value. A server without a client counts as OFFLINE.
        const auto client =
            mServices.rpc->getConferenceServerClient(conferenceServerAddress(s.ipv4, s.ipv6, s.port), s.name);
        w.StartObject();
        writeJsonText(w, "name", s.name);
        writeJsonText(w, "type", s.type == kExternalType ? "EXTERNAL" : "DEFAULT");
        writeJsonText(w, "ipv4", s.ipv4);
        writeJsonText(w, "ipv6", s.ipv6);
        w.Key("port");
        w.Uint(s.port);
        w.Key("max_rooms");
        w.Uint(s.maxRooms);
        w.Key("max_participants");
        w.Uint(s.maxParticipants);
        writeJsonText(w, "status", client && client->connected() ? "ONLINE" : "OFFLINE");
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    answerJson(session, buffer.GetString());
}

void ConferenceRestServerBase::onServerCreate(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    std::string admin;
    if (!beginPost(session, body, token) || !administrator(session, token, admin))
        return;
    ConfServerRecord server;
    // Set here and not read from the body, so a caller cannot choose the type.
    server.type = kExternalType;
    if (!readJsonString(session, body, "name", server.name))
        return;
    if (!isValidName(server.name) || reservedName(server.name)) {
        refuse(session, RestError::ParameterIncorrect);
        return;
    }
    if (!readJsonString(session, body, "ipv4", server.ipv4, true) ||
        !readJsonString(session, body, "ipv6", server.ipv6, true) || !readJsonUint(session, body, "port", server.port))
        return;
    // Either address may be left out but not both. Port 0 and port 65536 are refused; 1 and 65535
    // are the outermost accepted values.
    if ((server.ipv4.empty() && server.ipv6.empty()) || server.port < 1 || server.port > kLastPort ||
        !isValidIpAddress(server.ipv4, true) || !isValidIpAddress(server.ipv6, true)) {
        refuse(session, RestError::ParameterIncorrect);
        return;
    }
    if (!readJsonUint(session, body, "max_rooms", server.maxRooms) ||
        !readJsonUint(session, body, "max_participants", server.maxParticipants))
        return;
    // Done before the insert, so the stored limits and those sent to the server are the same
    // numbers.
    boundLimits(server);
    const std::string address = conferenceServerAddress(server.ipv4, server.ipv6, server.port);
    {
        // Without the lock, two requests for one address could both pass the comparison before
        // either is stored.
        std::lock_guard lock(mWrites);
        std::vector<ConfServerRecord> stored;
        if (mServices.dao->listAllConfServers(stored) != DaoResult::Ok) {
            refuse(session, RestError::DatabaseError);
            return;
        }
        // The port plays no part: the same ipv4 on another port is still a duplicate. Empty fields
        // are skipped, or two servers with only an ipv6 would match through their empty ipv4.
        const bool sameAddress = std::any_of(stored.begin(), stored.end(), [&](const ConfServerRecord& s) {
            return (!s.ipv4.empty() && s.ipv4 == server.ipv4) || (!s.ipv6.empty() && s.ipv6 == server.ipv6);
        });
        // An address the registry already serves belongs to another service.
        if (sameAddress || mServices.rpc->getClients().contains(address)) {
            refuse(session, RestError::ParameterIncorrect);
            return;
        }
        // Stored first: a refused insert must leave no client behind.
        if (mServices.dao->createConfServer(server) != DaoResult::Ok) {
            refuse(session, RestError::DatabaseError);
            return;
        }
        (void)mServices.rpc->addConferenceServerClient(address);
    }
    // The lock is released by now, so a destroy may already have removed the client. The request
    // is then skipped and the caller still gets the plain answer, which confirms the stored record
    // and not the server's consent.
    if (const auto client = mServices.rpc->getConferenceServerClient(address, server.name)) {
        auto request = std::make_shared<conferenceserver::ServerCreateReq>();
        request->set_tenantid(admin);
        request->set_name(server.name);
        request->set_ip_v4(server.ipv4);
        request->set_ip_v6(server.ipv6);
        request->set_port(server.port);
        request->set_maxrooms(server.maxRooms);
        request->set_max_participants(server.maxParticipants);
        client->SendServerCreate(request);
    }
    answerPlain(session);
}

void ConferenceRestServerBase::onServerShow(const SessionPtr& session)
{
    std::string token;
    std::string admin;
    std::string name;
    if (!beginGet(session, token) || !administrator(session, token, admin) ||
        !readQueryText(session, "name", name, false))
        return;
    ConfServerRecord server;
    // The record only supplies the address; what the caller sees comes from the conference server
    // itself.
    if (mServices.dao->getConfServer(name, server) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    const auto client =
        mServices.rpc->getConferenceServerClient(conferenceServerAddress(server.ipv4, server.ipv6, server.port), name);
    if (!client) {
        answerServerRep(session, -1, nullptr);
        return;
    }
    auto request = std::make_shared<conferenceserver::ServerRetrieveReq>();
    request->set_tenantid(admin);
    request->set_name(name);
    (void)client->AsyncServerRetrieve(request, std::make_shared<CommonServer::ServerRep>(),
                                      [session](int status, const std::shared_ptr<CommonServer::ServerRep>& rep) {
                                          // Runs after the handler has returned, which is why the
                                          // session is captured by value. It does not capture
                                          // this, so it needs nothing from the handler object.
                                          answerServerRep(session, status, rep.get());
                                      });
}

void ConferenceRestServerBase::onServerUpdate(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    std::string admin;
    std::string name;
    if (!beginPost(session, body, token) || !administrator(session, token, admin) ||
        !readJsonString(session, body, "name", name))
        return;
    // Loaded before the limits are read, so a member missing from the body keeps its stored value.
    // Only the two limits are taken from the body; the address and port stay as they were.
    ConfServerRecord server;
    if (mServices.dao->getConfServer(name, server) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    if (!readJsonUint(session, body, "max_rooms", server.maxRooms, true) ||
        !readJsonUint(session, body, "max_participants", server.maxParticipants, true))
        return;
    // Covers kept values as well as new ones, so a stored limit above the ceiling is lowered by
    // the next update.
    boundLimits(server);
    if (mServices.dao->updateConfServer(name, server) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    if (const auto client = mServices.rpc->getConferenceServerClient(
            conferenceServerAddress(server.ipv4, server.ipv6, server.port), name)) {
        auto request = std::make_shared<conferenceserver::ServerUpdateReq>();
        request->set_tenantid(admin);
        request->set_name(name);
        request->set_maxrooms(server.maxRooms);
        request->set_max_participants(server.maxParticipants);
        client->SendServerUpdate(request);
    }
    answerPlain(session);
}

void ConferenceRestServerBase::onServerDestroy(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    std::string admin;
    std::string name;
    if (!beginPost(session, body, token) || !administrator(session, token, admin) ||
        !readJsonString(session, body, "name", name))
        return;
    // Refused before any look-up, so the built-in server's record cannot be deleted by this route.
    if (reservedName(name)) {
        refuse(session, RestError::ParameterIncorrect);
        return;
    }
    // Held until the method returns, so a create for the same address cannot come between the
    // deletion of the record and the removal of its client.
    std::lock_guard lock(mWrites);
    ConfServerRecord server;
    bool removed = false;
    // The record is read first because its address is needed once the row is gone. A delete that
    // ran but removed nothing counts as a failure too.
    if (mServices.dao->getConfServer(name, server) != DaoResult::Ok ||
        mServices.dao->deleteConfServerChecked(name, removed) != DaoResult::Ok || !removed) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    // The server is not told: its rooms stay stored and keep its address.
    mServices.rpc->removeClient(conferenceServerAddress(server.ipv4, server.ipv6, server.port));
    answerPlain(session);
}

} // namespace Vantrel
