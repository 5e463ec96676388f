#pragma once

#include "callqueue/CallQueueRoom.hpp"
#include "callqueue/SipLibrary.hpp"
#include "callqueue/WaitingLines.hpp"

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Vantrel::callqueue {

/// One live call queue: the queue's account at the PBX, the settings it plays by, its
/// answered callers and the waiting lines it hands callers over from. Calls are fed to
/// it as events (answered, ready, gone) by the call side; registration results likewise.
/// Thread: the manager's job thread creates, changes and destroys it; events and the
/// management reads come from other threads; everything but the lines under mMutex.
class CallQueue {
public:
    /// The most callers a queue holds at once, whatever its settings say.
    static constexpr std::uint32_t kMaxLines = 200;

    /// A caller the queue answered.
    struct Caller {
        std::string address;      // user@host
        std::string displayName;
    };

    CallQueue(std::int32_t queueId, std::string promptFolder);
    ~CallQueue();
    CallQueue(const CallQueue&) = delete;
    CallQueue& operator=(const CallQueue&) = delete;

    /// The account the queue registers; only taken while the queue is not online.
    void setAccount(const SipLibrary::Account& account);
    /// Takes the settings; a prompt file the new settings no longer name is deleted.
    void updateCallQueueRoom(const CQConfigure::CallQueueRoom& room);
    /// Adds the account and sends its REGISTER: false (nothing kept) when the queue
    /// cannot work (no lines, no ring group, no library) or the library refuses.
    [[nodiscard]] bool online(SipLibrary* library);
    /// Removes the account and forgets every caller.
    void offline();
    /// A registration result of the queue's account.
    void onRegistration(bool success);

    /// A new caller: false (to be refused busy) unless registered with a free line.
    [[nodiscard]] bool addCaller(std::int32_t session, Caller caller);
    /// The caller heard what it must before a hand-over: it joins the ready line.
    void callerReady(std::int32_t session);
    /// The caller hung up, was handed over or waited too long.
    void removeCaller(std::int32_t session);
    /// What a ready caller hears as its position: "your_at_position.wav", then the number.
    [[nodiscard]] std::deque<std::string> positionAnnouncement(std::int32_t session) const;

    [[nodiscard]] std::string getExtensionNumber() const;
    [[nodiscard]] std::int32_t getQueueId() const { return mQueueId; }
    [[nodiscard]] std::int32_t accountId() const;
    [[nodiscard]] bool registered() const;
    [[nodiscard]] std::uint32_t maximumLines() const;
    /// The ready callers in line order: (address, display name).
    void getWaitList(std::vector<std::pair<std::string, std::string>>& out) const;
    [[nodiscard]] WaitingLines& lines() { return mLines; }

private:
    void replaceFile(std::string& current, const std::string& next, const CQConfigure::CallQueueRoom& room);

    const std::int32_t mQueueId;
    const std::string mPromptFolder;
    mutable std::recursive_mutex mMutex;
    SipLibrary* mLibrary = nullptr;          // guarded by mMutex
    SipLibrary::Account mAccount;            // guarded by mMutex
    std::int32_t mAccountId = -1;            // guarded by mMutex
    bool mAccountAdded = false;              // guarded by mMutex
    bool mRegistered = false;                // guarded by mMutex
    std::uint32_t mMaxLines = 0;             // guarded by mMutex
    std::int32_t mRingStrategy = 1;          // guarded by mMutex
    std::string mRingGroup;                  // guarded by mMutex
    bool mIntroEnabled = false;              // guarded by mMutex
    bool mPlayFullIntro = false;             // guarded by mMutex
    std::string mIntroFile;                  // guarded by mMutex
    std::string mIntroDiskFile;              // guarded by mMutex
    std::string mHoldMusic;                  // guarded by mMutex
    std::string mHoldDiskFile;               // guarded by mMutex
    std::uint32_t mMaxWaitSeconds = 1800;    // guarded by mMutex
    bool mAnnouncePosition = false;          // guarded by mMutex
    std::uint32_t mAnnounceSeconds = 0;      // guarded by mMutex
    std::map<std::int32_t, Caller> mCallers; // guarded by mMutex
    WaitingLines mLines;
};

} // namespace Vantrel::callqueue
