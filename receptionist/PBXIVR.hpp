#pragma once

#include "receptionist/Records.hpp"
#include "receptionist/SipLibrary.hpp"

#include <cstdint>
#include <mutex>
#include <string>

namespace Vantrel::receptionist {

/// One running virtual receptionist: its own copy of the room record and its SIP account
/// at the PBX. Online when the library took its account (local ports 8922 to 8927 are
/// tried in turn) and started its registration; the destructor takes it offline.
/// Thread: created, changed and destroyed under the manager's rooms lock; mMutex guards
/// the record for readers such as the management documents.
class PBXIVR {
public:
    PBXIVR(std::uint32_t id, VantIVR_JSON::IVRRoom room, std::string mediaFolder);
    ~PBXIVR();
    PBXIVR(const PBXIVR&) = delete;
    PBXIVR& operator=(const PBXIVR&) = delete;

    /// Adds and registers the account; false when the library refuses it on every port.
    bool online(SipLibrary& library, const std::string& sipServer, std::int32_t sipPort,
                const std::string& transport);
    /// Takes a new record (same id); the greeting file of the old disk name is deleted
    /// when the disk name changes.
    void update(const VantIVR_JSON::IVRRoom& room);
    /// The twice-a-second tick of the call flow.
    void onTimerTick();

    [[nodiscard]] std::uint32_t id() const { return mId; }
    [[nodiscard]] VantIVR_JSON::IVRRoom room() const;
    [[nodiscard]] std::string extensionNumber() const;

private:
    const std::uint32_t mId;
    const std::string mMediaFolder;
    mutable std::mutex mMutex;
    VantIVR_JSON::IVRRoom mRoom; // guarded by mMutex
    SipLibrary* mLibrary = nullptr;
    std::int32_t mAccountId = -1;
};

} // namespace Vantrel::receptionist
