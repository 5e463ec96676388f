#pragma once

#include "receptionist/Records.hpp"

#include <cstdint>
#include <map>
#include <string>

namespace Vantrel::receptionist {

/// Results of reading and writing the configuration file.
inline constexpr std::int32_t kConfigNoFileName = -10001;
inline constexpr std::int32_t kConfigNotOpened = -10002;
inline constexpr std::int32_t kConfigMalformed = -10005;

/// Rooms by tenant id, then by room id.
using RoomStore = std::map<std::string, std::map<std::uint32_t, VantIVR_JSON::IVRRoom>>;

/// The receptionist server's configuration file and what it holds: the SIP settings, the
/// tenants' domains and the rooms by tenant. Read once when the manager is built; the
/// room ids come from the reader's counter (from 100, never reused while it lives), which
/// the manager's create path shares, so a running room and its entry have one id.
/// Thread: no lock of its own; the manager's rooms lock guards it after the first read.
class JSONReader {
public:
    explicit JSONReader(std::string fileName);

    /// True when the file was read, also when bad entries were dropped (the file is then
    /// rewritten at once without them); false with lastError() set otherwise, leaving
    /// the settings and rooms as they were.
    bool read();
    [[nodiscard]] std::int32_t lastError() const { return mLastError; }
    [[nodiscard]] const std::string& fileName() const { return mFileName; }

    [[nodiscard]] bool findRoomId(const std::string& tenant, const std::string& number, std::uint32_t& id) const;
    void storeRoom(const std::string& tenant, const VantIVR_JSON::IVRRoom& room);
    /// Removes the tenant's room of that number and its greeting file under `mediaFolder`,
    /// unless another room still plays that file.
    void removeRoom(const std::string& tenant, const std::string& number);
    /// Deletes the greeting file of that disk name under `mediaFolder` when it is a plain
    /// file name no stored room names. Rooms of a file from before disk names were
    /// stored took their prompt's name, so two rooms may share one file.
    void removeGreetingUnlessInUse(const std::string& diskName) const;

    /// The next room id of the counter.
    std::uint32_t takeRoomId() { return mNextId++; }

    VantIVR_JSON::ServerSettings settings;
    RoomStore rooms;
    std::string serverName;
    /// Where the greetings live ("../data/media/"); tests point it elsewhere.
    std::string mediaFolder = "../data/media/";

private:
    std::string mFileName;
    std::int32_t mLastError = 0;
    std::uint32_t mNextId = 100;
};

/// Writes the whole configuration of `reader` to its file as compact JSON: 0,
/// kConfigNoFileName or kConfigNotOpened (the file is then as it was: the text is built
/// first and replaces the file only once written whole).
class JSONWriter {
public:
    static std::int32_t write(const JSONReader& reader);
};

} // namespace Vantrel::receptionist
