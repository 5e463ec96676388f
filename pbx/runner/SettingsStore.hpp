#pragma once

#include "common/records/PbxSettings.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace Vantrel {
class DAO;
}

namespace VantPBX {

/// Results of loading table `setting`, with the data-access codes.
enum class [[nodiscard]] SettingsLoadResult : int { Ok = 0, MissingKey = 100, ReadFailed = 101 };

/// What a load found: the result and the numeric keys whose text was no number (each
/// keeps its value from before and is named in one warning).
struct SettingsLoad {
    SettingsLoadResult result = SettingsLoadResult::ReadFailed;
    std::vector<std::string> notNumbers;
};

/// The PBX's system settings, published as an immutable snapshot. Readers on any thread take
/// the current snapshot and keep it as long as they use it; a load builds a fresh record and
/// swaps the pointer atomically, so no reader ever sees a record half written.
/// Loads run on the starting thread or the dialog-layer thread (one at a time).
class SettingsStore {
public:
    SettingsStore();

    /// The current snapshot; never null.
    [[nodiscard]] std::shared_ptr<const Vantrel::PbxSettings> current() const
    {
        return mCurrent.load(std::memory_order_acquire);
    }

    /// At start: reads into a fresh record and publishes it whatever the result, so the
    /// keys not read keep their initial values.
    SettingsLoad loadAtStart(Vantrel::DAO& dao);
    /// On reload: publishes the fresh record only when every key was read.
    SettingsLoad reload(Vantrel::DAO& dao);
    /// Replaces the snapshot.
    void publish(Vantrel::PbxSettings settings);

private:
    SettingsLoad readFresh(Vantrel::DAO& dao, Vantrel::PbxSettings& fresh) const;

    std::atomic<std::shared_ptr<const Vantrel::PbxSettings>> mCurrent;
};

} // namespace VantPBX
