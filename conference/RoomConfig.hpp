#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Vantrel::conference {

/// Video resolution codes of a room; 2 ("CIF") stands in for any code outside 1..8.
inline constexpr std::int32_t kDefaultResolution = 2;
[[nodiscard]] bool isResolutionCode(std::int64_t code);
/// "QCIF", "CIF", "VGA", "SVGA", "XVGA", "720P", "QVGA", "1080P"; "CIF" for any other code.
[[nodiscard]] const char* resolutionName(std::int32_t code);
/// The layout codes a room may have: 0 (automatic), 1, 2, 3, 4, 6, 9.
[[nodiscard]] bool isLayoutCode(std::int64_t code);
/// "ENGLISH" or "CHINESE" when `text` is one of them in any letter case, else "".
[[nodiscard]] std::string promptLanguage(const std::string& text);

/// The most calls one room holds at once.
inline constexpr std::uint32_t kMaxRoomLines = 200;
/// A room's line count as it is used and stored: 1 to kMaxRoomLines, 0 taken as 1 (the
/// configuration file refuses a room of 0 lines, so one stored with 0 would be lost).
[[nodiscard]] std::uint32_t roomLines(std::uint32_t asked);

/// The next process-wide room id (the first is 100). Room ids are never stored in the
/// configuration file: every room read or made gets a fresh one.
/// Thread: any thread.
[[nodiscard]] std::int32_t nextRoomId();

/// One cell of a video layout, in percent of the picture.
struct LayoutParticipant {
    std::int32_t participantId = 0;
    std::int32_t top = 0;
    std::int32_t left = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t videoAlignment = 0;
    std::string backgroundImage;

    bool operator==(const LayoutParticipant&) const = default;
};

/// How a video room composes its picture.
struct LayoutInfo {
    std::int32_t maxParticipants = 4;
    std::int32_t autochange = 1;
    std::string backgroundImage;
    std::string loginlogoImage;
    std::string welcomeTone;
    std::int32_t voiceActivityDetection = 0;
    std::int32_t newParticipantNotify = 0;
    bool captionEnable = true;
    std::int32_t captionTextSize = 8;
    std::int32_t captionPosition = 0;
    std::vector<LayoutParticipant> cells;

    /// False when two cells have the same participantId.
    [[nodiscard]] bool isValid() const;
    bool operator==(const LayoutInfo&) const = default;
};

/// One conference room as the configuration file holds it, plus the requested states
/// (recording, locked, muted) a room update carries.
struct MCURoom {
    MCURoom();

    std::int32_t id = 0;
    bool online = false;
    bool recording = false;
    bool locked = false;
    bool muted = false;
    std::int32_t participants = 0;
    std::string conferenceRoom;         // the user name of the room's SIP account
    std::string conferenceRoomPassword; // that account's password
    std::string theme;
    std::string roomPin;
    std::string adminPin;
    std::string authName;
    std::string displayName;
    std::string user; // tenant id
    std::string language = "ENGLISH";
    bool autoAnswer = true;
    bool dnd = false;
    std::string audioCodecs;
    std::string videoCodecs;
    std::int32_t resolution = kDefaultResolution; // kept as stored, see getResolution
    std::int32_t confMode = 2;                    // 1 audio, 2 video
    std::uint32_t maxLines = 0;
    std::string stunServer;
    std::uint32_t stunPort = 0;
    std::string outboundServer;
    std::uint32_t outboundPort = 0;
    std::int32_t layout = 4;
    std::string layoutinfofile;
    LayoutInfo layoutInfo;
    std::int32_t bitrate = 512;
    std::int32_t framerate = 15;

    /// The stored resolution when it is a code, else 2.
    [[nodiscard]] std::int32_t getResolution() const;
    /// Cell count, automatic flag and cells of the layout code; the rest stays.
    void setDefaultLayoutInfo();
    /// Reads a layout file into layoutInfo. False (with the default cells of the layout
    /// code, and whatever was read before the fault kept) when it cannot be used.
    bool loadLayoutInfo(const std::string& path);
};

/// The server part of the configuration file.
struct ServerSettings {
    std::string sipServer;
    std::uint32_t sipPort = 0;
    std::string myselfServerv4;
    std::string myselfServerv6;
    std::uint32_t myselfport = 0;
    std::uint32_t max_rooms = 0;
    std::uint32_t max_participants = 0;
    std::string sipTransport;
    std::string pbxConnectStr;
    std::map<std::string, std::string> domains; // tenant id -> SIP domain

    [[nodiscard]] std::string getDomain(const std::string& tenant) const;
};

} // namespace Vantrel::conference
