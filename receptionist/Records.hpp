#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

/// The virtual receptionist server's configuration records. Plain values: copying a room
/// copies its keys, time-out and URL actions; nothing is shared between copies.
/// Thread: no lock of their own; the manager's rooms lock guards the stored ones.
namespace Vantrel::receptionist::VantIVR_JSON {

/// Action codes shared by the keys, the time-out and the management documents.
enum ActionCode : std::int32_t {
    kNoThing = 0,
    kEndCall = 1,
    kConnectToExtension = 2,
    kConnectToRingGroup = 3,
    kConnectToCallQueue = 4,
    kConnectToReceptionist = 5,
    kRepeat = 6,
};
inline constexpr std::int32_t kHighestAction = 6;

struct KeyAction {
    std::int32_t actionType = kNoThing;
    std::string value; // the number to connect to
    bool operator==(const KeyAction&) const = default;
};

struct TimeoutAction {
    std::int32_t actionType = kRepeat;
    std::string value;
    std::int32_t seconds = 30;
    bool operator==(const TimeoutAction&) const = default;
    /// The no-input clock of a call: `seconds` in milliseconds, held to what the clock's
    /// int carries, so a very long time-out stays long instead of wrapping negative.
    [[nodiscard]] std::int32_t milliseconds() const;
};

/// One URL action of a room. A "DTMF" action matches the caller's keyed input against
/// `dtmfList`; any other type matches the caller's number against `callerList`.
struct URLAction {
    std::string actionType;
    std::string name; // unique within the room; key of the update
    std::string id;   // unique within the room; key of get and remove
    std::string username;
    std::string password; // never logged
    std::string callerList;
    std::string dtmfList;
    bool enable = false;
    std::string method; // "post" in any case: POST, else GET
    std::string requestUrl;
    std::int32_t connectTimeout = 2;
    std::int32_t requestTimeout = 2;
    std::multimap<std::string, std::string> requestHeads;
    bool operator==(const URLAction&) const = default;

    /// The items this action matches on: `dtmfList` for "DTMF", else `callerList`,
    /// split at every comma, empty items kept; an empty list has no items.
    [[nodiscard]] std::vector<std::string> matchItems() const;
};

/// A time limit of a URL action as stored: 1 to 10 seconds, anything else 2.
[[nodiscard]] std::int32_t clampTimeLimit(std::int64_t seconds);

/// One virtual receptionist.
class IVRRoom {
public:
    IVRRoom();

    std::uint32_t id = 0;
    bool loop = false;
    std::int32_t playCount = 3;
    std::map<std::string, KeyAction> keys; // "key0" .. "key9"
    TimeoutAction timeout;

    [[nodiscard]] std::string getExtensionNumber() const { return mExtensionNumber; }
    [[nodiscard]] std::string getExtensionPassword() const { return mExtensionPassword; }
    void setExtension(const std::string& number, const std::string& password);
    [[nodiscard]] std::string getDomain() const { return mDomain; }
    void setDomain(const std::string& value) { mDomain = value; }
    [[nodiscard]] std::string getName() const { return mName; }
    void setName(const std::string& value) { mName = value; }
    [[nodiscard]] std::string getPrompt() const { return mPrompt; }
    void setPrompt(const std::string& value) { mPrompt = value; }
    [[nodiscard]] std::string getPromptDiskName() const { return mPromptDiskName; }
    void setPromptDiskName(const std::string& value) { mPromptDiskName = value; }
    [[nodiscard]] std::string getTenantId() const { return mTenantId; }
    void setTenantId(const std::string& value) { mTenantId = value; }
    [[nodiscard]] std::string getLanguage() const { return mLanguage; }
    void setLanguage(const std::string& value) { mLanguage = value; }
    [[nodiscard]] std::string getNotExit() const { return mNotExit; }
    void setNotExit(const std::string& value) { mNotExit = value; }
    [[nodiscard]] std::string getNotExitValue() const { return mNotExitValue; }
    void setNotExitValue(const std::string& value) { mNotExitValue = value; }

    void setKeyAction(const std::string& key, const KeyAction& action) { keys[key] = action; }
    /// Resets the ten keys to {0, ""}.
    void resetKeys();

    /// Appends a copy when no stored action competes with it for the same input (and its
    /// id and name are new); false otherwise.
    bool addURLAction(const URLAction& action);
    /// The stored action with the same name takes every field but name and id, after the
    /// same competition test against the others; false when refused or not found.
    bool updateURLAction(const URLAction& action);
    /// The first action with that id, or a default one.
    [[nodiscard]] URLAction getURLAction(const std::string& id) const;
    void removeURLAction(const std::string& id);
    [[nodiscard]] const std::vector<URLAction>& urlActions() const { return mUrlActions; }
    void clearURLActions() { mUrlActions.clear(); }

private:
    [[nodiscard]] bool conflicts(const URLAction& action, bool adding) const;

    std::string mExtensionNumber;
    std::string mExtensionPassword;
    std::string mDomain;
    std::string mName;
    std::string mPrompt;
    std::string mPromptDiskName;
    std::string mTenantId;
    std::string mNotExit;
    std::string mNotExitValue;
    std::string mLanguage = "ENGLISH";
    std::vector<URLAction> mUrlActions;
};

/// The SIP settings shared by all rooms, and the tenants' SIP domains.
struct ServerSettings {
    std::string sipServer;
    std::int32_t sipPort = 0;
    std::string sipTransport;
    std::string stunServer;
    std::int32_t stunPort = 0;
    std::string pbxConnectStr;
    std::map<std::string, std::string> domains; // tenant id -> SIP domain

    [[nodiscard]] std::string getSipServer() const { return sipServer; }
    [[nodiscard]] std::string getSipTransport() const { return sipTransport; }
    [[nodiscard]] std::string getStunServer() const { return stunServer; }
    [[nodiscard]] std::string getPbxConnectStr() const { return pbxConnectStr; }
    void setDomain(const std::string& tenant, const std::string& domain) { domains[tenant] = domain; }
    [[nodiscard]] std::string getDomain(const std::string& tenant) const;
};

} // namespace Vantrel::receptionist::VantIVR_JSON
