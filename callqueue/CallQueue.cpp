#include "callqueue/CallQueue.hpp"

#include "callqueue/QueueText.hpp"
#include "common/log/Logger.hpp"

#include <algorithm>
#include <filesystem>

namespace Vantrel::callqueue {

#define CQ_LOG(level) VT_LOG_##level << "<CallQueues " << mQueueId << "> :"

CallQueue::CallQueue(std::int32_t queueId, std::string promptFolder)
    : mQueueId(queueId), mPromptFolder(std::move(promptFolder))
{
}

CallQueue::~CallQueue()
{
    offline();
}

void CallQueue::setAccount(const SipLibrary::Account& account)
{
    std::lock_guard lock(mMutex);
    if (!mAccountAdded) {
        mAccount = account;
    }
}

void CallQueue::replaceFile(std::string& current, const std::string& next, const CQConfigure::CallQueueRoom& room)
{
    if (!current.empty() && current != room.onholdMusicdiskname && current != room.introPromptFilediskname) {
        std::error_code error;
        std::filesystem::remove(mPromptFolder + current, error);
    }
    current = next;
}

void CallQueue::updateCallQueueRoom(const CQConfigure::CallQueueRoom& room)
{
    std::lock_guard lock(mMutex);
    mRingStrategy = room.ringStrategy;
    mHoldMusic = room.onholdMusic;
    replaceFile(mHoldDiskFile, room.onholdMusicdiskname, room);
    mRingGroup = room.ringGroupID;
    mIntroEnabled = room.enableIntroPrompt;
    mIntroFile = room.introPromptFile;
    replaceFile(mIntroDiskFile, room.introPromptFilediskname, room);
    if (mIntroEnabled) {
        mPlayFullIntro = room.playFullIntro;
        CQ_LOG(WARN) << (room.playFullIntro ? "MUST play full intro prompt before refer call"
                                            : "Don't need to play full intro prompt before refer call");
    } else {
        CQ_LOG(WARN) << "MUST enable intro prompt before invoke enablePlayFullIntroPromptFile";
    }
    mMaxWaitSeconds = static_cast<std::uint32_t>(room.maxWaitTime);
    mAnnouncePosition = room.enableAnnouncePosition;
    mAnnounceSeconds = static_cast<std::uint32_t>(room.announcePositionInterval);
    mMaxLines = std::min(static_cast<std::uint32_t>(room.maxCallers), kMaxLines);
}

bool CallQueue::online(SipLibrary* library)
{
    std::lock_guard lock(mMutex);
    if (mRegistered) {
        CQ_LOG(WARN) << "Call Queue already online, do nothing!";
        return true;
    }
    if (mAccountAdded) {
        CQ_LOG(WARN) << "Call Queue online has been started!";
        return true;
    }
    if (mMaxLines == 0) {
        CQ_LOG(ERROR) << "Call Queue maximum lines cannot be less than 0!";
        return false;
    }
    if (mRingGroup.empty()) {
        CQ_LOG(ERROR) << "Ring Group cannot be empty";
        return false;
    }
    if (library == nullptr) {
        CQ_LOG(ERROR) << "SIPLib cannot be empty";
        return false;
    }
    const std::int32_t id = library->addAccount(mAccount);
    if (id < 0) {
        CQ_LOG(ERROR) << "Set User failed: " << id;
        mAccountId = id;
        return false;
    }
    CQ_LOG(INFO) << "Set User :" << mAccount.user;
    if (library->registerAccount(id) != 0) {
        CQ_LOG(ERROR) << "Failed to register!";
        library->removeAccount(id);
        return false;
    }
    CQ_LOG(INFO) << "Trying to register!";
    mLibrary = library;
    mAccountId = id;
    mAccountAdded = true;
    return true;
}

void CallQueue::offline()
{
    std::lock_guard lock(mMutex);
    if (mAccountAdded && mLibrary != nullptr) {
        mLibrary->removeAccount(mAccountId);
    }
    mAccountAdded = false;
    mRegistered = false;
    mLibrary = nullptr;
    mCallers.clear();
    mLines.clear();
}

void CallQueue::onRegistration(bool success)
{
    std::lock_guard lock(mMutex);
    if (!mAccountAdded) {
        return;
    }
    mRegistered = success;
    if (success) {
        CQ_LOG(WARN) << "Register succeed!!!\n";
        CQ_LOG(WARN) << "Online succeed!!!\n";
    } else {
        CQ_LOG(ERROR) << "Register failed!";
    }
}

bool CallQueue::addCaller(std::int32_t session, Caller caller)
{
    std::lock_guard lock(mMutex);
    if (!mRegistered || mCallers.size() >= mMaxLines || mCallers.count(session) != 0) {
        return false;
    }
    mCallers.emplace(session, std::move(caller));
    return true;
}

void CallQueue::callerReady(std::int32_t session)
{
    std::lock_guard lock(mMutex);
    if (mCallers.count(session) != 0 && mLines.positionOf(session) == 0) {
        mLines.appendReady(session);
    }
}

void CallQueue::removeCaller(std::int32_t session)
{
    std::lock_guard lock(mMutex);
    mLines.removeReady(session);
    mCallers.erase(session);
}

std::deque<std::string> CallQueue::positionAnnouncement(std::int32_t session) const
{
    std::deque<std::string> playlist;
    const auto position = mLines.positionOf(session);
    if (position == 0) {
        return playlist;
    }
    playlist.push_back(mPromptFolder + "your_at_position.wav");
    appendNumberPrompts(playlist, position, mPromptFolder);
    return playlist;
}

std::string CallQueue::getExtensionNumber() const
{
    std::lock_guard lock(mMutex);
    return mAccount.user;
}

std::int32_t CallQueue::accountId() const
{
    std::lock_guard lock(mMutex);
    return mAccountId;
}

bool CallQueue::registered() const
{
    std::lock_guard lock(mMutex);
    return mRegistered;
}

std::uint32_t CallQueue::maximumLines() const
{
    std::lock_guard lock(mMutex);
    return mMaxLines;
}

void CallQueue::getWaitList(std::vector<std::pair<std::string, std::string>>& out) const
{
    std::lock_guard lock(mMutex);
    for (const auto id : mLines.readyLine()) {
        const auto it = mCallers.find(id);
        if (it != mCallers.end()) {
            out.emplace_back(it->second.address, it->second.displayName);
        }
    }
}

#undef CQ_LOG

} // namespace Vantrel::callqueue
