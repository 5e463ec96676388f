#pragma once

#include "callqueue/CallQueueRoom.hpp"

#include <string>
#include <vector>

namespace Vantrel::callqueue {

/// A prompt file to fetch for a queue: from `url` to `path`.
struct Download {
    std::string url;
    std::string path;
    bool operator==(const Download&) const = default;
};

/// The queue object management sends in `data` and reads back from retrieve, for the
/// three calls that read it (create, update, full synchronisation).
/// Thread: stateless functions; any thread.
class QueueJson {
public:
    /// A create's object as a new record for `tenant`: false (nothing filled) when it does
    /// not parse or breaks a create rule. Prompt files get new disk names; `downloads`
    /// receives the hold music (from `holdUrl`) and, with the intro on, the intro prompt
    /// (from `promptUrl`) under `promptFolder`.
    [[nodiscard]] static bool readCreate(const std::string& data, const std::string& tenant,
                                         const std::string& holdUrl, const std::string& promptUrl,
                                         const std::string& promptFolder, CQConfigure::CallQueueRoom& room,
                                         std::vector<Download>& downloads);

    /// The queue number of an update's object; false when it does not parse or lacks
    /// queue_number as non-empty text (an access_token in it is ignored).
    [[nodiscard]] static bool readUpdateNumber(const std::string& data, std::string& number);
    /// Applies the keys of an update's object present with their types to `room`.
    /// New prompt files (only with a URL) get new disk names and a download each.
    static void applyUpdate(const std::string& data, const std::string& holdUrl, const std::string& promptUrl,
                            const std::string& promptFolder, CQConfigure::CallQueueRoom& room,
                            std::vector<Download>& downloads);

    /// The queue number of a synchronised entry; false when it does not parse or breaks
    /// a synchronisation rule.
    [[nodiscard]] static bool checkSync(const std::string& data, std::string& number);
    /// Brings `room` in line with a checked synchronised entry of `tenant`; true when
    /// anything differed. Never touches the disk names but to clear a dropped intro.
    [[nodiscard]] static bool applySync(const std::string& data, const std::string& tenant,
                                        CQConfigure::CallQueueRoom& room);

    /// The retrieve object of a record (no password, no ring group).
    [[nodiscard]] static std::string write(const CQConfigure::CallQueueRoom& room);
};

} // namespace Vantrel::callqueue
