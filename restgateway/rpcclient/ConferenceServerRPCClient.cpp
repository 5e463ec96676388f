#include "restgateway/rpcclient/ConferenceServerRPCClient.hpp"

#include "common/crypto/PasswordCipher.hpp"
#include "common/log/Logger.hpp"
#include "restgateway/rpcclient/StatePush.hpp"

namespace Vantrel {

StateRead ConferenceServerRPCClient::buildSyncAllInfo(StateSource& source, const std::string& address,
                                                      conferenceserver::SyncAllInfoReq& out)
{
    statepush::CommonState state;
    if (statepush::beginPush(source, out, true, state) != StateRead::Ok)
        return StateRead::ReadFailed;
    for (const auto& tenant : state.tenants) {
        std::vector<ConferenceRoomSummary> rooms;
        if (source.listConfRooms(tenant.name, rooms) != StateRead::Ok)
            return StateRead::ReadFailed;
        VT_LOG_WARN << "TenantSet :" << tenant.name << "--- conferenceroomsummaryset size :" << rooms.size();
        for (const auto& summary : rooms) {
            if (!statepush::roomOnServer(summary, address))
                continue;
            ConferenceRoomInfo room;
            std::string password;
            if (source.getConfRoom(tenant.name, summary.number, room) != StateRead::Ok ||
                decryptPassword(room.password, password) != PasswordCipherResult::Ok)
                return StateRead::ReadFailed;
            auto* info = out.add_roominfos();
            info->set_tenantid(tenant.name);
            info->set_room_number(room.number);
            info->set_room_pin(room.roomPin);
            info->set_admin_pin(room.adminPin);
            info->set_mode(room.mode);
            info->set_max_participants(static_cast<std::uint32_t>(room.maxAttendance));
            info->set_layout(room.layout);
            info->set_bitrare(static_cast<std::uint32_t>(room.bitRate));
            info->set_framerate(room.frameRate);
            info->set_resolution(room.resolution);
            info->set_language(room.language);
            info->set_room_extension_password(password);
            info->set_room_subject(room.subject);
        }
    }
    return StateRead::Ok;
}

bool ConferenceServerRPCClient::pushState()
{
    return pushSyncAllInfo<conferenceserver::SyncAllInfoReq>(
        [this](StateSource& source, conferenceserver::SyncAllInfoReq& request) {
            return buildSyncAllInfo(source, address(), request);
        });
}

} // namespace Vantrel
