#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Vantrel::CQConfigure {

/// One call queue's settings as the configuration file and management hold them.
/// `id` is the server's own key of the queue within its tenant; it is never stored
/// in the file and is given afresh at every start.
/// Thread: a value; copied between threads, never shared.
struct CallQueueRoom {
    std::int32_t id = 0;
    std::string extensionNumber;
    std::string extensionPassword;
    std::string name;
    std::int32_t ringStrategy = 1;
    std::int32_t ringTimeout = 10;
    std::vector<std::string> members;
    std::string user;
    std::string ringGroupID;
    std::int32_t maxCallers = 0;
    std::string onholdMusic;
    std::string onholdMusicdiskname;
    std::int32_t maxWaitTime = 10;
    std::int32_t noAnswerAction = 1;
    std::string noAnswerActionValue;
    bool enableIntroPrompt = false;
    bool playFullIntro = false;
    bool enable_skip_busy_member = true;
    std::string introPromptFile;
    std::string introPromptFilediskname;
    bool enableAnnouncePosition = false;
    std::int32_t announcePositionInterval = 0;

    /// Appends `member` unless it is empty or already in the list.
    void addMember(const std::string& member);
    /// Replaces the list by `members` as given (duplicates kept, empty texts left out).
    void setMembers(const std::vector<std::string>& members);

    bool operator==(const CallQueueRoom&) const = default;
};

} // namespace Vantrel::CQConfigure
