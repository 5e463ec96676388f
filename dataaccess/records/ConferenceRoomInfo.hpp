#pragma once

#include <cstdint>
#include <string>

namespace Vantrel {

/// A conference room (table `conf_room`) with the address of its conference server.
struct ConferenceRoomInfo {
    std::string number;
    std::string password;
    std::string serverName;
    std::string serverIpv4;
    std::string serverIpv6;
    std::int32_t serverPort = 0;
    std::string roomPin;
    std::string adminPin;
    std::uint16_t mode = 1;
    std::int32_t maxAttendance = 0;
    std::uint16_t layout = 4;
    std::int32_t bitRate = 500;
    std::uint16_t frameRate = 15;
    std::uint16_t resolution = 2;
    bool recording = false;
    std::string language = "en";
    std::string subject;
};

struct ConferenceRoomSummary {
    std::string number;
    std::string serverName;
    std::string serverIpv4;
    std::string serverIpv6;
    std::string roomPin;
    std::string adminPin;
    std::int32_t mode = 1;
    std::int32_t serverPort = 0;
    std::int32_t maxAttendance = 0;
    std::string subject;
};

} // namespace Vantrel
