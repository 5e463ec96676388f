#include "callqueue/CallQueue.hpp"

#include "callqueue/QueueText.hpp"
#include "common/log/Logger.hpp"
#include "sipua/events/SipEventType.hpp"

#include <algorithm>
#include <limits>

namespace Vantrel::callqueue {

#define CQ_LOG(level) VT_LOG_##level << "<CallQueues " << mQueueId << "> :"

namespace {

constexpr int kBusy = 486;

/// Seconds as milliseconds, held at the largest signed 32-bit value (24 days): a longer
/// time is as good as no limit, where no countdown at all would end at the first turn.
std::int32_t toMs(std::uint32_t seconds)
{
    const std::uint64_t ms = std::uint64_t{seconds} * 1000;
    return static_cast<std::int32_t>(
        std::min<std::uint64_t>(ms, static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())));
}

} // namespace

CallQueue::CallQueue(std::int32_t queueId, std::string promptFolder, bool ownWorker)
    : mQueueId(queueId), mPromptFolder(std::move(promptFolder)), mOwnWorker(ownWorker)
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

void CallQueue::updateCallQueueRoom(const CQConfigure::CallQueueRoom& room)
{
    std::lock_guard lock(mMutex);
    mRingStrategy = room.ringStrategy;
    mHoldMusic = room.onholdMusic;
    // The files the queue lets go of are the manager's to remove: another queue may name them.
    mHoldDiskFile = room.onholdMusicdiskname;
    mRingGroup = room.ringGroupID;
    mIntroEnabled = room.enableIntroPrompt;
    mIntroFile = room.introPromptFile;
    mIntroDiskFile = room.introPromptFilediskname;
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
    if (mOnline) {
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
    mAccountId = id;
    if (id < 0) {
        CQ_LOG(ERROR) << "Failed to ADD queue user account: errorCode=" << id;
        return false;
    }
    while (mIdle.size() < mMaxLines + 1) {
        mIdle.push_back(std::make_unique<QueueSession>());
    }
    if (library->registerAccount(id) != 0) {
        CQ_LOG(ERROR) << "Failed to register!";
        library->removeAccount(id);
        return false;
    }
    CQ_LOG(INFO) << "Trying to register!";
    mLibrary = library;
    mAccountAdded = true;
    startWorker();
    return true;
}

void CallQueue::offline()
{
    stopWorker();
    std::lock_guard lock(mMutex);
    if (mLibrary != nullptr) {
        for (auto* calls : {&mCallers, &mLegs}) {
            for (auto& [id, session] : *calls) {
                stopMedia(*session);
                if (const auto result = mLibrary->hangUp(id); result != 0) {
                    CQ_LOG(WARN) << "Hangup failure. Session ID<" << id << "> Vantrel_hangUp return:" << result;
                }
            }
        }
        if (mRegistered) {
            const auto result = mLibrary->unregisterAccount(mAccountId);
            if (result == 0) {
                CQ_LOG(INFO) << "Succeed to un-register";
            } else {
                CQ_LOG(WARN) << "Failed to un-register: Vantrel_unRegisterServer return:" << result;
            }
        }
        if (mAccountAdded) {
            mLibrary->removeAccount(mAccountId);
        }
    }
    mCallers.clear();
    mLegs.clear();
    mIdle.clear();
    mAccountAdded = false;
    mRegistered = false;
    mOnline = false;
    mRetryAt.reset();
    mLibrary = nullptr;
    mLines.clear();
}

std::unique_ptr<QueueSession> CallQueue::takeIdle()
{
    if (mIdle.empty()) {
        return std::make_unique<QueueSession>();
    }
    auto session = std::move(mIdle.front());
    mIdle.pop_front();
    return session;
}

void CallQueue::putIdle(std::unique_ptr<QueueSession> session)
{
    session->reset();
    mIdle.push_back(std::move(session));
}

void CallQueue::handleEvent(const HostEvent& event)
{
    std::lock_guard lock(mMutex);
    if (!mAccountAdded) {
        return;
    }
    switch (event.type) {
    case SIP_REGISTER_SUCCESS:
        onRegistered(true);
        break;
    case SIP_REGISTER_FAILURE:
        CQ_LOG(WARN) << "REGISTER refused: " << event.statusCode << " " << event.statusText;
        onRegistered(false);
        break;
    case SIP_INVITE_INCOMING:
        CQ_LOG(WARN) << "Invite incoming";
        answer(event);
        break;
    case SIP_INVITE_RINGING:
        CQ_LOG(WARN) << "Invite ringing";
        mLines.removeAnswered(event.sessionId);
        break;
    case SIP_INVITE_CONNECTED:
        CQ_LOG(WARN) << "Invite connected";
        connected(event);
        break;
    case SIP_INVITE_FAILURE:
        CQ_LOG(WARN) << "Invite failure";
        ended(event);
        break;
    case SIP_INVITE_CLOSED:
        CQ_LOG(WARN) << "Invite closed: session id " << event.sessionId;
        ended(event);
        break;
    case SIP_REFER_ACCEPTED:
        CQ_LOG(WARN) << "sip refer accepted";
        break;
    case SIP_REFER_REJECTED:
        CQ_LOG(WARN) << "sip refer rejected";
        referRejected(event);
        break;
    case SIP_TRANSFER_TRYING:
        CQ_LOG(WARN) << "sip TRANSFER trying";
        break;
    case SIP_TRANSFER_RINGING:
        CQ_LOG(WARN) << "sip TRANSFER ringing";
        break;
    case SIP_ACTV_TRANSFER_SUCCESS:
        CQ_LOG(WARN) << "sip TRANSFER success";
        transferFinished(event);
        break;
    case SIP_ACTV_TRANSFER_FAILURE:
        CQ_LOG(WARN) << "sip TRANSFER failure";
        transferFinished(event);
        break;
    case SIP_PLAY_AUDIO_FILE_FINISHED:
        CQ_LOG(WARN) << "sip SIP_PLAY_AUDIO_FILE_FINISHED: intro prompt file play finished";
        introFinished(event);
        break;
    default:
        break;
    }
}

void CallQueue::onRegistered(bool success)
{
    if (success) {
        CQ_LOG(WARN) << "Register succeed!!!\n";
        CQ_LOG(WARN) << "Online succeed!!!\n";
        mRegistered = true;
        mOnline = true;
        mRetryAt.reset();
        return;
    }
    CQ_LOG(WARN) << "Register failed!!!\n";
    CQ_LOG(WARN) << "Online failed!!!\n";
    // Callers already answered stay connected and on hold; the turns stand still but for
    // the look at the hold music until the account is registered again, and new callers
    // are refused meanwhile.
    mRegistered = false;
    mOnline = false;
    mRetryAt = std::chrono::steady_clock::now() + kRetryDelay;
}

void CallQueue::answer(const HostEvent& event)
{
    const std::int32_t id = event.sessionId;
    if (!mRegistered || !mOnline) {
        CQ_LOG(WARN) << "Offline starting, reject all incoming call";
        (void)mLibrary->rejectCall(id, kBusy);
        return;
    }
    if (mCallers.size() >= mMaxLines) {
        CQ_LOG(WARN) << "Hasn't idle session line now.";
        (void)mLibrary->rejectCall(id, kBusy);
        return;
    }
    auto session = takeIdle();
    if (const auto result = mLibrary->answerCall(id); result != 0) {
        putIdle(std::move(session));
        CQ_LOG(WARN) << "Failed to answer call from " << event.caller << ", Vantrel_answerCall return: " << result;
        (void)mLibrary->rejectCall(id, kBusy);
        return;
    }
    auto& s = *session;
    s.id = id;
    s.leg = false;
    if (QueueAddress from; readAddress(event.caller, from)) {
        s.address = from.userAtHost();
        s.targetUser = from.referTarget();
    }
    s.displayName = event.callerDisplayName;
    s.callee = normalizeUri(event.callee);
    s.calleeDisplayName = event.calleeDisplayName;
    s.waitLeftMs = toMs(mMaxWaitSeconds);
    if (mAnnouncePosition) {
        s.announces = true;
        s.announceLeftMs = toMs(mAnnounceSeconds);
        s.announcePeriodMs = s.announceLeftMs;
    }
    s.assertedIdentity = mLibrary->headerValue(event.signaling, "P-Asserted-Identity");
    s.remotePartyId = mLibrary->headerValue(event.signaling, "Remote-Party-ID");
    if (s.assertedIdentity.empty() && s.remotePartyId.empty()) {
        const auto from = mLibrary->headerValue(event.signaling, "From");
        s.assertedIdentity = from;
        s.remotePartyId = from;
    }
    mCallers[id] = std::move(session);
    CQ_LOG(WARN) << "Succeed to answer call from " << event.caller;
}

void CallQueue::connected(const HostEvent& event)
{
    const std::int32_t id = event.sessionId;
    if (const auto leg = mLegs.find(id); leg != mLegs.end()) {
        mLines.appendAnswered(id);
        mLines.callSettled();
        leg->second->connected = true;
    } else if (const auto caller = mCallers.find(id); caller != mCallers.end()) {
        auto& session = *caller->second;
        bool introPlays = false;
        if (mIntroEnabled && !mIntroFile.empty()) {
            // No end of play is reported for a prompt that never started (its download
            // failed, or it has no file yet): the caller would wait in silence, out of line.
            const auto result = mLibrary->playFile(id, mPromptFolder + mIntroDiskFile);
            introPlays = result == 0;
            if (!introPlays) {
                CQ_LOG(WARN) << "Intro prompt '" << mIntroDiskFile << "' cannot be played (" << result
                             << "): hold music at once";
            }
        } else if (mIntroEnabled) {
            CQ_LOG(WARN) << "Intro prompt file is empty!!!";
        }
        if (introPlays) {
            if (!mPlayFullIntro) {
                mLines.appendReady(id);
            }
        } else {
            playHoldMusic(session);
            mLines.appendReady(id);
        }
        session.connected = true;
    } else {
        return;
    }
    CQ_LOG(WARN) << "Succeed to connect caller from " << event.caller << ", session id: " << id;
    CQ_LOG(WARN) << "Succeed to connect callee from " << event.callee << ", session id: " << id;
}

void CallQueue::introFinished(const HostEvent& event)
{
    const std::int32_t id = event.sessionId;
    (void)mLibrary->stopFile(id);
    const auto caller = mCallers.find(id);
    if (caller == mCallers.end()) {
        return;
    }
    // Whether it joined the line at its connection is read from the line, not from the
    // setting: an update while the intro played would leave the caller out for good, or
    // put one already being handed over in line a second time.
    auto& session = *caller->second;
    if (session.handedTo == 0 && mLines.positionOf(id) == 0) {
        mLines.appendReady(id);
    }
    playHoldMusic(session);
}

void CallQueue::playHoldMusic(QueueSession& session)
{
    if (!session.mediaStarted) {
        const auto result = mLibrary->sendAudioFrom(session.id, &session);
        if (result == 0) {
            VT_LOG_WARN << "<SESSION_LOG> :Enable local audio stream call back for session<" << session.id << ">";
        } else {
            VT_LOG_WARN << "<SESSION_LOG> :Failed to enable local  audio stream call back for session<" << session.id
                        << "> Vantrel_enableAudioStreamCallback return:" << result;
        }
        session.mediaStarted = true;
    }
    if (mHoldMusic.empty()) {
        CQ_LOG(WARN) << "Onhold music file is empty!!!";
        return;
    }
    session.sound.playLooping(mPromptFolder + mHoldDiskFile);
}

void CallQueue::stopMedia(QueueSession& session)
{
    if (!session.mediaStarted) {
        return;
    }
    // Taking the callback away waits for a frame being filled, so the session may then
    // be reused or deleted.
    const auto result = mLibrary->sendAudioFrom(session.id, nullptr);
    if (result == 0) {
        VT_LOG_WARN << "<SESSION_LOG> :Stop local audio stream call back for session<" << session.id << ">";
    } else {
        VT_LOG_WARN << "<SESSION_LOG> :Failed to stop local  audio stream call back for session<" << session.id
                    << "> Vantrel_enableAudioStreamCallback return:" << result;
    }
    session.mediaStarted = false;
}

void CallQueue::ended(const HostEvent& event)
{
    const std::int32_t id = event.sessionId;
    CQ_LOG(WARN) << "CallFailure caller from " << event.caller << ", session id: " << id << "  StatusCode "
                 << event.statusCode << "  StatusText" << event.statusText;
    CQ_LOG(WARN) << "CallFailure callee from " << event.callee << ", session id: " << id << "  StatusCode "
                 << event.statusCode << "  StatusText" << event.statusText;
    if (mCallers.count(id) != 0) {
        forgetCaller(id);
        return;
    }
    const auto leg = mLegs.find(id);
    if (leg == mLegs.end()) {
        return;
    }
    // A leg an agent answered was counted out of the calls in progress then; it ends
    // after its hand-over (or the agent's hang-up), which says nothing of the waits.
    const bool answered = leg->second->connected;
    mLines.removeAnswered(id);
    stopMedia(*leg->second);
    putIdle(std::move(leg->second));
    mLegs.erase(leg);
    if (answered) {
        return;
    }
    mLines.callSettled();
    if (mLegs.empty()) {
        // Nobody of the ring group took the call (its own no-answer handling is the
        // PBX's): the waits end here.
        dropAllCallers();
    }
}

void CallQueue::forgetCaller(std::int32_t id)
{
    const auto caller = mCallers.find(id);
    if (caller == mCallers.end()) {
        return;
    }
    mLines.removeReady(id);
    stopMedia(*caller->second);
    // The caller's call is replaced by the agent's once the hand-over is done, and it is
    // then over for the queue: so is the agent's call to the queue, whether or not a
    // transfer report came.
    if (const auto leg = mLegs.find(caller->second->handedTo); leg != mLegs.end()) {
        (void)mLibrary->hangUp(leg->first);
        stopMedia(*leg->second);
        putIdle(std::move(leg->second));
        mLegs.erase(leg);
    }
    putIdle(std::move(caller->second));
    mCallers.erase(caller);
}

void CallQueue::dropAllCallers()
{
    for (auto& [id, session] : mCallers) {
        stopMedia(*session);
        (void)mLibrary->hangUp(id);
        putIdle(std::move(session));
    }
    mCallers.clear();
    mLines.clear();
}

void CallQueue::transferFinished(const HostEvent& event)
{
    const std::int32_t id = event.sessionId;
    if (mCallers.count(id) != 0) {
        (void)mLibrary->hangUp(id);
        forgetCaller(id);
    } else if (const auto leg = mLegs.find(id); leg != mLegs.end()) {
        (void)mLibrary->hangUp(id);
        const bool answered = leg->second->connected;
        stopMedia(*leg->second);
        putIdle(std::move(leg->second));
        mLegs.erase(leg);
        if (!answered) {
            mLines.callSettled();
        }
    }
}

void CallQueue::referRejected(const HostEvent& event)
{
    // No transfer report follows a refused REFER: ended as a failed transfer, or the
    // agent's call would stay up, silent, until its caller's wait ended.
    const auto leg = mLegs.find(event.sessionId);
    if (leg != mLegs.end() && leg->second->handedTo != 0) {
        transferFinished(event);
    }
}

void CallQueue::secondTurn()
{
    std::lock_guard lock(mMutex);
    // Callers answered before a registration was lost stay on hold and hear the music,
    // so their file is kept fresh whatever the registration; it plays only to callers.
    refreshHoldMusic();
    if (!mOnline || mLibrary == nullptr) {
        return;
    }
    perSecondCheck();
    ringGroupCycle();
}

void CallQueue::refreshHoldMusic()
{
    // Hold music uploaded after a caller was put on hold, or replaced, reaches the
    // callers within a turn; each file is looked at once a turn, never per frame.
    HoldFileCheck check;
    for (auto& [id, session] : mCallers) {
        session->sound.refreshHold(check);
    }
}

void CallQueue::perSecondCheck()
{
    std::vector<std::int32_t> expired;
    for (auto& [id, session] : mCallers) {
        if (!session->connected) {
            continue;
        }
        session->waitLeftMs = std::max(0, session->waitLeftMs - 1000);
        if (session->waitLeftMs < 1) {
            expired.push_back(id);
            continue;
        }
        // A caller answered while announcements were off has no interval of its own:
        // turned on later, they would tell it its position anew at every turn.
        if (!mAnnouncePosition || !session->announces || !session->mediaStarted) {
            continue;
        }
        session->announceLeftMs = std::max(0, session->announceLeftMs - 1000);
        if (session->announceLeftMs >= 1) {
            continue;
        }
        session->announceLeftMs = session->announcePeriodMs;
        const auto position = mLines.positionOf(id);
        if (position == 0) {
            CQ_LOG(ERROR) << "Error : position number is zero";
            continue;
        }
        session->sound.announcePosition(position, mPromptFolder);
    }
    for (const auto id : expired) {
        (void)mLibrary->hangUp(id);
        forgetCaller(id);
    }
}

void CallQueue::ringGroupCycle()
{
    const auto ready = mLines.readyCount();
    if (ready > 0) {
        if (mRingStrategy == 1) {
            if (mLines.callsInProgress() < 1 && mLines.answeredCount() < 1) {
                (void)callRingGroup();
            }
        } else {
            while (mLines.answeredCount() + static_cast<std::size_t>(mLines.callsInProgress()) < mLines.readyCount()) {
                if (!callRingGroup()) {
                    break;
                }
            }
        }
    } else if (mLines.callsInProgress() > 0 || mLines.answeredCount() > 0) {
        releaseRingGroupLegs();
    }
    std::int32_t caller = 0;
    std::int32_t leg = 0;
    while (mLines.takePair(caller, leg)) {
        const auto c = mCallers.find(caller);
        const auto g = mLegs.find(leg);
        if (c == mCallers.end() || g == mLegs.end()) {
            continue;
        }
        const auto& target = c->second->targetUser;
        const auto result = mLibrary->attendedRefer(leg, caller, target);
        if (result == 0) {
            c->second->handedTo = leg;
            g->second->handedTo = caller;
            continue;
        }
        CQ_LOG(ERROR) << "Vantrel_attendedRefer return " << result << ", session id " << caller
                      << ", replace session id " << leg << ", refer to uri  " << target;
        for (auto* calls : {&mCallers, &mLegs}) {
            const auto id = calls == &mCallers ? caller : leg;
            auto& session = (*calls)[id];
            stopMedia(*session);
            (void)mLibrary->hangUp(id);
            putIdle(std::move(session));
            calls->erase(id);
        }
    }
}

bool CallQueue::callRingGroup()
{
    QueueAddress group;
    if (!readAddress(mRingGroup, group)) {
        CQ_LOG(ERROR) << "Ring Group ID is empty!";
        return false;
    }
    const auto address = group.dialTarget();
    auto session = takeIdle();
    const auto result = mLibrary->call(mAccountId, address);
    CQ_LOG(INFO) << "Vantrel_call " << address << ", return " << result;
    if (result <= 0) {
        CQ_LOG(ERROR) << "Vantrel_call failed, return " << result;
        putIdle(std::move(session));
        return false;
    }
    session->id = result;
    session->leg = true;
    session->address = group.userAtHost();
    session->targetUser = group.referTarget();
    mLegs[result] = std::move(session);
    CQ_LOG(WARN) << "Calling on RG session id: " << result;
    mLines.callPlaced();
    return true;
}

void CallQueue::releaseRingGroupLegs()
{
    // A leg carrying a hand-over is no longer waiting for a caller: hung up now, the
    // agent's phone could not finish the transfer, and its caller, out of the ready line,
    // would stay on hold until its maximum wait. It ends with its caller's call.
    for (auto it = mLegs.begin(); it != mLegs.end();) {
        if (it->second->handedTo != 0) {
            ++it;
            continue;
        }
        (void)mLibrary->hangUp(it->first);
        stopMedia(*it->second);
        putIdle(std::move(it->second));
        it = mLegs.erase(it);
    }
    mLines.clear();
}

std::string CallQueue::normalizeUri(const std::string& text) const
{
    QueueAddress address;
    return readAddress(text, address) ? address.userAtHost() : std::string{};
}

bool CallQueue::readAddress(const std::string& text, QueueAddress& out) const
{
    if (text.empty()) {
        return false;
    }
    std::string full = text;
    if (text.find(':') == std::string::npos && text.find('@') == std::string::npos) {
        std::lock_guard lock(mMutex);
        full += "@" + (mAccount.domain.empty() ? mAccount.server : mAccount.domain);
    }
    if (!parseQueueAddress(full, out)) {
        CQ_LOG(ERROR) << "ERRIR URI: " << text;
        return false;
    }
    return true;
}

void CallQueue::startWorker()
{
    if (!mOwnWorker || mWorker.joinable()) {
        return;
    }
    {
        std::lock_guard lock(mWorkerMutex);
        mWorkerStop = false;
    }
    mWorker = std::thread([this] { work(); });
}

void CallQueue::stopWorker()
{
    {
        std::lock_guard lock(mWorkerMutex);
        mWorkerStop = true;
    }
    mWorkerWake.notify_all();
    if (mWorker.joinable()) {
        mWorker.join();
    }
}

void CallQueue::work()
{
    // A fixed schedule: a late turn is followed at once by the next, so the countdowns
    // keep to the clock.
    auto next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        {
            std::unique_lock lock(mWorkerMutex);
            if (mWorkerWake.wait_until(lock, next, [this] { return mWorkerStop; })) {
                return;
            }
        }
        next += std::chrono::seconds(1);
        SipLibrary* library = nullptr;
        std::int32_t account = -1;
        {
            std::lock_guard lock(mMutex);
            if (mRetryAt && std::chrono::steady_clock::now() >= *mRetryAt) {
                mRetryAt.reset();
                library = mLibrary;
                account = mAccountId;
            }
        }
        // The retry goes out without the queue's lock; its result comes as an event.
        if (library != nullptr) {
            CQ_LOG(INFO) << "Trying to register again";
            (void)library->registerAccount(account);
        }
        secondTurn();
    }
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

std::size_t CallQueue::callerCount() const
{
    std::lock_guard lock(mMutex);
    return mCallers.size();
}

void CallQueue::getWaitList(std::vector<std::pair<std::string, std::string>>& out) const
{
    std::lock_guard lock(mMutex);
    for (const auto id : mLines.readyLine()) {
        const auto it = mCallers.find(id);
        if (it != mCallers.end()) {
            out.emplace_back(it->second->address, it->second->displayName);
        }
    }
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

#undef CQ_LOG

} // namespace Vantrel::callqueue
