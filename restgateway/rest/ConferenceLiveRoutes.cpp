// Live control of a running conference room: each route finds the caller's
// room, forwards one request to the room's conference server and relays its
// answer (200 or 400 with its text, 500 when it cannot be reached in time).

#include "dataaccess/dao/DAO.hpp"
#include "restgateway/RestReply.hpp"
#include "restgateway/rest/ConferenceRestServerBase.hpp"
#include "restgateway/rpcclient/RPCClient.hpp"
#include "restgateway/rpcclient/RestAnswer.hpp"

#include <boost/algorithm/string/predicate.hpp>

namespace Vantrel {
namespace {

/// The request of one live-control route, filled with the caller's tenant, the room
/// and the route's own inputs, and the member of the client that sends it.
template <class Req>
using LiveCall = int (ConferenceServerRPCClient::*)(std::shared_ptr<Req>, std::shared_ptr<CommonServer::ServerRep>,
                                                      RPCCallback<CommonServer::ServerRep>);

template <class Req>
void forward(RPCClient& rpc, const SessionPtr& session, const ConferenceRoomInfo& room,
             std::shared_ptr<Req> request, LiveCall<Req> call)
{
    auto answer = [session](int status, const std::shared_ptr<CommonServer::ServerRep>& rep) {
        const auto out = answerFromServerRep(status, rep.get());
        if (out.httpStatus == 200)
            answerJson(session, out.body);
        else
            answerError(session, out.httpStatus, out.body);
    };
    const auto client = rpc.getConferenceServerClient(
        conferenceServerAddress(room.serverIpv4, room.serverIpv6, static_cast<std::uint32_t>(room.serverPort)),
        room.serverName);
    if (!client) {
        answer(-1, nullptr);
        return;
    }
    // The client calls back in every case: with the reply, a failure or the deadline.
    (void)((*client).*call)(std::move(request), std::make_shared<CommonServer::ServerRep>(), std::move(answer));
}

/// A route's own text input, from the query or the body.
bool readInput(const SessionPtr& session, bool get, const rapidjson::Document& body, const char* name,
               std::string& out)
{
    return get ? readQueryText(session, name, out, false) : readJsonString(session, body, name, out);
}

} // namespace

std::uint32_t participantOpCode(const std::string& op)
{
    if (boost::iequals(op, "MUTE/UNMUTE"))
        return 1;
    if (boost::iequals(op, "INVITE"))
        return 2;
    if (boost::iequals(op, "DELETE"))
        return 3;
    return 0;
}

bool ConferenceRestServerBase::beginLive(const SessionPtr& session, bool get, rapidjson::Document& body,
                                         std::string& tenant, ConferenceRoomInfo& room)
{
    std::string token;
    Caller caller;
    std::string number;
    if (!(get ? beginGet(session, token) : beginPost(session, body, token)) ||
        !checkToken(session, *mServices.tokens, token, TokenAdmits::AccountOnly, caller) ||
        !readInput(session, get, body, "room_number", number))
        return false;
    if (mServices.dao->getConfRoom(caller.name, number, room) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return false;
    }
    tenant = caller.name;
    return true;
}

void ConferenceRestServerBase::onParticipantsList(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string tenant;
    ConferenceRoomInfo room;
    if (!beginLive(session, true, body, tenant, room))
        return;
    auto request = std::make_shared<conferenceserver::ServerRoomParticipantsListReq>();
    request->set_tenantid(tenant);
    request->set_room_number(room.number);
    forward(*mServices.rpc, session, room, request, &ConferenceServerRPCClient::AsyncServerRoomParticipantsList);
}

void ConferenceRestServerBase::onParticipantsUpdate(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string tenant;
    ConferenceRoomInfo room;
    std::string op;
    std::string extension;
    if (!beginLive(session, false, body, tenant, room) || !readJsonString(session, body, "op", op) ||
        !readJsonString(session, body, "participant_extension", extension))
        return;
    auto request = std::make_shared<conferenceserver::ServerRoomParticipantsUpateReq>();
    request->set_tenantid(tenant);
    request->set_room_number(room.number);
    request->set_op(participantOpCode(op));
    request->set_participant_extension(extension);
    forward(*mServices.rpc, session, room, request, &ConferenceServerRPCClient::AsyncServerRoomParticipantsUpate);
}

void ConferenceRestServerBase::onMainScreenUpdate(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string tenant;
    ConferenceRoomInfo room;
    std::string extension;
    if (!beginLive(session, false, body, tenant, room) ||
        !readJsonString(session, body, "participant_extension", extension))
        return;
    auto request = std::make_shared<conferenceserver::ServerRoomMainScreenUpateReq>();
    request->set_tenantid(tenant);
    request->set_room_number(room.number);
    request->set_participant_extension(extension);
    forward(*mServices.rpc, session, room, request, &ConferenceServerRPCClient::AsyncServerRoomMainScreenUpate);
}

void ConferenceRestServerBase::onInviteStatusShow(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string tenant;
    ConferenceRoomInfo room;
    std::string extension;
    if (!beginLive(session, true, body, tenant, room) ||
        !readQueryText(session, "participant_extension", extension, false))
        return;
    auto request = std::make_shared<conferenceserver::ServerRoomExtensionInviteStatusReq>();
    request->set_tenantid(tenant);
    request->set_room_number(room.number);
    request->set_participant_extension(extension);
    forward(*mServices.rpc, session, room, request,
            &ConferenceServerRPCClient::AsyncServerRoomExtensionInviteStatus);
}

void ConferenceRestServerBase::onExtensionVolumeShow(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string tenant;
    ConferenceRoomInfo room;
    std::string extension;
    if (!beginLive(session, true, body, tenant, room) ||
        !readQueryText(session, "participant_extension", extension, false))
        return;
    auto request = std::make_shared<conferenceserver::ServerRoomExtensionVolumeReq>();
    request->set_tenantid(tenant);
    request->set_room_number(room.number);
    request->set_participant_extension(extension);
    forward(*mServices.rpc, session, room, request, &ConferenceServerRPCClient::AsyncServerRoomExtensionVolume);
}

} // namespace Vantrel
