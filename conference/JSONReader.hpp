#pragma once

#include "conference/RoomConfig.hpp"

#include <cstdint>
#include <map>
#include <string>

namespace Vantrel::conference {

/// Codes of a configuration file that cannot be taken.
inline constexpr std::int32_t kConfigNoFileName = -10001;
inline constexpr std::int32_t kConfigNotOpened = -10002;
inline constexpr std::int32_t kConfigBadMembers = -10005;
inline constexpr std::int32_t kConfigNoBuffer = -10006;

using TenantRooms = std::map<std::int32_t, MCURoom>; // room id -> room

/// The server's memory of "VantConferenceServerConfig.json": its settings and every
/// tenant's rooms. Read once when the core is built; the RPC handlers and the room tasks
/// change it and rewrite the whole file with JSONWriter::write. A bad single entry (a
/// domain, a tenant's room list, a room, a room's layout file) is dropped or repaired with
/// a warning and the file is rewritten without it; a file without its required members is
/// not taken at all.
/// Thread: the core's rooms lock guards every use after the core's construction.
class JSONReader {
public:
    /// Parses `fileName` into this holder; false (and lastError) when the file is not
    /// taken, in which case the holder is as it was.
    bool read(const std::string& fileName);

    [[nodiscard]] std::int32_t lastError() const { return mLastError; }
    [[nodiscard]] const std::string& fileName() const { return mFileName; }
    void setFileName(std::string fileName) { mFileName = std::move(fileName); }
    /// The server's name, written as "server_name": "conference_server" until a
    /// non-empty one is read from the file or given over RPC (which may empty it).
    [[nodiscard]] const std::string& serverName() const { return mServerName; }
    void setServerName(std::string name) { mServerName = std::move(name); }

    ServerSettings settings;
    std::map<std::string, TenantRooms> rooms; // tenant id -> its rooms

    /// The id of the tenant's first room (in id order) with this room number.
    bool findRoomId(const std::string& tenant, const std::string& roomNumber, std::int32_t& id) const;
    /// Stores a copy under room.id, making the tenant's map when missing.
    void storeRoom(const std::string& tenant, const MCURoom& room);
    void removeRoom(const std::string& tenant, const std::string& roomNumber);
    /// True when the tenant has a room with another id and this number.
    [[nodiscard]] bool isRoomNumberTaken(const std::string& tenant, std::int32_t id,
                                         const std::string& roomNumber) const;
    /// Where layout files live ("../data/mcu/res/"); tests point it elsewhere.
    std::string resourceFolder = "../data/mcu/res/";

private:
    bool readRooms(const void* confRooms);

    std::string mFileName;
    std::string mServerName = "conference_server";
    std::int32_t mLastError = 0;
};

/// Writes the whole holder, compact, to its file name: 0, kConfigNoFileName or
/// kConfigNotOpened (both logged).
struct JSONWriter {
    static std::int32_t write(const JSONReader& holder);
};

} // namespace Vantrel::conference
