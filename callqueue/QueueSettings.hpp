#pragma once

#include "callqueue/CallQueueRoom.hpp"

#include <cstdint>
#include <map>
#include <string>

namespace Vantrel::callqueue {

/// Results of reading and writing the configuration file.
inline constexpr std::int32_t kConfigOk = 0;
inline constexpr std::int32_t kConfigNoFileName = -10001;
inline constexpr std::int32_t kConfigCannotOpen = -10002;
inline constexpr std::int32_t kConfigRejected = -10005;

/// The call queue server's whole configuration: the SIP service the queue accounts
/// register with, the management listen address, each tenant's SIP domain and every
/// queue of every tenant (tenant id, then queue id, in ascending order).
/// Thread: guarded by the call queue manager's registry lock.
struct CallQueuesSettings {
    using TenantQueues = std::map<std::int32_t, CQConfigure::CallQueueRoom>;

    std::string sipServer;
    std::int32_t sipPort = 0;
    std::string sipTransport;
    std::string stunServer;
    std::int32_t stunPort = 0;
    std::string pbxConnectStr;
    std::map<std::string, std::string> domains;
    std::map<std::string, TenantQueues> queues;

    /// Number of queues over all tenants.
    [[nodiscard]] std::size_t queueCount() const;
};

/// The next queue id of the process (100 first), raised by one per call.
/// Thread: called under the call queue manager's registry lock.
[[nodiscard]] std::int32_t takeQueueId();

/// The configuration file "VantCallQueuesServerConfig.json" with its content in memory,
/// and the registry operations the management handlers use on it.
/// Thread: no lock of its own; every use holds the call queue manager's registry lock.
class JSONReader {
public:
    /// `promptFolder` holds the queues' prompt files (ends with "/").
    explicit JSONReader(std::string fileName, std::string promptFolder = "../data/callqueue/");

    /// Reads the file. False leaves kConfigNoFileName, kConfigCannotOpen or
    /// kConfigRejected in errorCode() and the settings untouched. Bad queue entries are
    /// dropped (one log line each) and the file is then written again without them.
    [[nodiscard]] bool load();
    [[nodiscard]] std::int32_t errorCode() const { return mError; }

    [[nodiscard]] const std::string& fileName() const { return mFileName; }
    [[nodiscard]] const std::string& promptFolder() const { return mPromptFolder; }
    [[nodiscard]] CallQueuesSettings& settings() { return mSettings; }
    [[nodiscard]] const CallQueuesSettings& settings() const { return mSettings; }

    /// Stores a copy under the tenant and the record's id (replacing one with that id).
    void putQueue(const std::string& tenant, const CQConfigure::CallQueueRoom& room);
    /// Removes the tenant's first queue (in id order) with that number; its files stay.
    void removeQueueByNumber(const std::string& tenant, const std::string& number);
    /// Removes the queue with those of its intro and hold-music files no other queue names.
    void removeQueueById(const std::string& tenant, std::int32_t id);
    /// Removes the prompt file `diskName` unless the name is empty or a queue of any
    /// tenant still names it as its hold music or intro prompt. A name that is not a
    /// plain file name of the prompt folder (with a slash or backslash, "." or "..")
    /// removes nothing. False, logged, when a file that should go stays: such a name,
    /// or a removal the system refused.
    bool removeUnnamedPromptFile(const std::string& diskName);
    [[nodiscard]] bool findQueueId(const std::string& tenant, const std::string& number, std::int32_t& id) const;
    [[nodiscard]] bool hasQueueNumber(const std::string& tenant, const std::string& number) const;

private:
    std::string mFileName;
    std::string mPromptFolder;
    std::int32_t mError = kConfigOk;
    CallQueuesSettings mSettings;
};

/// Writes the whole configuration file from the reader's settings in one compact line.
/// The text goes to a new file beside it, readable by the owner only, which then
/// replaces the old one: a failed write leaves the old file whole.
/// Thread: as JSONReader.
class JSONWriter {
public:
    /// kConfigOk, kConfigNoFileName, or kConfigCannotOpen when the file cannot be
    /// written or put in place.
    static std::int32_t write(const JSONReader& reader);
    /// The file's text for these settings.
    [[nodiscard]] static std::string text(const CallQueuesSettings& settings);
};

} // namespace Vantrel::callqueue
