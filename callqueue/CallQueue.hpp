#pragma once

#include "callqueue/CallQueueRoom.hpp"
#include "callqueue/QueueAddress.hpp"
#include "callqueue/QueueSession.hpp"
#include "callqueue/SipLibrary.hpp"
#include "callqueue/WaitingLines.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Vantrel::callqueue {

/// One live call queue: the queue's account at the PBX, the settings it plays by, the
/// callers it answered and keeps waiting (hold music, position announcements, maximum
/// wait), the calls it places to its ring group and the hand-over of the oldest ready
/// caller to the first agent who answers, by an attended REFER on the agent's call.
/// The library's events of its account come in through `handleEvent`.
/// Thread: the manager's job thread creates, changes and destroys it; events come on the
/// manager's event thread; the worker thread runs the once-a-second turn (countdowns,
/// announcements, a changed hold-music file, ring-group calls, hand-overs, registration
/// retries). Everything but the lines is under mMutex, which is taken before the lines'
/// own lock.
class CallQueue {
public:
    /// The most callers a queue holds at once, whatever its settings say.
    static constexpr std::uint32_t kMaxLines = 200;
    /// The wait before a refused or lost registration is sent again.
    static constexpr std::chrono::seconds kRetryDelay{20};

    /// Without `ownWorker` nothing runs the turns but `secondTurn` (for tests that drive them).
    CallQueue(std::int32_t queueId, std::string promptFolder, bool ownWorker = true);
    ~CallQueue();
    CallQueue(const CallQueue&) = delete;
    CallQueue& operator=(const CallQueue&) = delete;

    /// The account the queue registers; only taken while the queue is not online.
    void setAccount(const SipLibrary::Account& account);
    /// Takes the settings. The prompt files it no longer names stay on disk: whether
    /// another queue names them is the manager's to know. Callers already waiting keep
    /// the countdowns they were answered with.
    void updateCallQueueRoom(const CQConfigure::CallQueueRoom& room);
    /// Adds the account and sends its REGISTER: false (nothing kept) when the queue
    /// cannot work (no lines, no ring group, no library) or the library refuses.
    [[nodiscard]] bool online(SipLibrary* library);
    /// Hangs up every call, un-registers and removes the account.
    void offline();
    /// One event of the queue's account.
    void handleEvent(const HostEvent& event);
    /// One turn of the worker, as it runs once a second (for tests that drive it).
    void secondTurn();

    /// user@host of an address text, without scheme and port ("8000" gets the domain);
    /// empty when it is no SIP or SIPS address.
    [[nodiscard]] std::string normalizeUri(const std::string& text) const;

    [[nodiscard]] std::string getExtensionNumber() const;
    [[nodiscard]] std::int32_t getQueueId() const { return mQueueId; }
    [[nodiscard]] std::int32_t accountId() const;
    [[nodiscard]] bool registered() const;
    [[nodiscard]] std::uint32_t maximumLines() const;
    /// The number of callers answered and not yet gone.
    [[nodiscard]] std::size_t callerCount() const;
    /// The ready callers in line order: (address, display name).
    void getWaitList(std::vector<std::pair<std::string, std::string>>& out) const;
    /// What a ready caller hears as its position: "your_at_position.wav", then the number.
    [[nodiscard]] std::deque<std::string> positionAnnouncement(std::int32_t session) const;
    [[nodiscard]] WaitingLines& lines() { return mLines; }

private:
    using Sessions = std::map<std::int32_t, std::unique_ptr<QueueSession>>;

    /// Reads an address text as normalizeUri does ("8000" gets the domain); false, logged,
    /// when it is no SIP or SIPS address.
    [[nodiscard]] bool readAddress(const std::string& text, QueueAddress& out) const;

    std::unique_ptr<QueueSession> takeIdle();
    void putIdle(std::unique_ptr<QueueSession> session);
    void onRegistered(bool success);
    void answer(const HostEvent& event);
    void connected(const HostEvent& event);
    void introFinished(const HostEvent& event);
    void ended(const HostEvent& event);
    void transferFinished(const HostEvent& event);
    void referRejected(const HostEvent& event);
    void playHoldMusic(QueueSession& session);
    void stopMedia(QueueSession& session);
    void dropAllCallers();
    void forgetCaller(std::int32_t id);
    void refreshHoldMusic();
    void perSecondCheck();
    void ringGroupCycle();
    bool callRingGroup();
    void releaseRingGroupLegs();
    void startWorker();
    void stopWorker();
    void work();

    const std::int32_t mQueueId;
    const std::string mPromptFolder;
    const bool mOwnWorker;
    mutable std::recursive_mutex mMutex;
    SipLibrary* mLibrary = nullptr;          // guarded by mMutex
    SipLibrary::Account mAccount;            // guarded by mMutex
    std::int32_t mAccountId = -1;            // guarded by mMutex
    bool mAccountAdded = false;              // guarded by mMutex
    bool mRegistered = false;                // guarded by mMutex
    bool mOnline = false;                    // guarded by mMutex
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
    Sessions mCallers;                       // guarded by mMutex
    Sessions mLegs;                          // guarded by mMutex
    std::deque<std::unique_ptr<QueueSession>> mIdle; // guarded by mMutex
    std::optional<std::chrono::steady_clock::time_point> mRetryAt; // guarded by mMutex
    WaitingLines mLines;

    std::mutex mWorkerMutex;
    std::condition_variable mWorkerWake;
    bool mWorkerStop = false;                // guarded by mWorkerMutex
    std::thread mWorker;                     // started and joined under mMutex's owner's calls only
};

} // namespace Vantrel::callqueue
