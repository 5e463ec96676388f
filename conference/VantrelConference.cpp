/*
 * Runs one conference room: its SIP account, its calls and its sound mix. online adds the account
 * and creates RoomCalls, which decides about calls and reaches the library and the mix through
 * this object as its RoomCallActions. onSipEvent feeds it: a successful registration creates the
 * AudioConference, a failed one destroys it and sets a retry time, and the invite and key events
 * go to RoomCalls. The per-call AudioChannels in mChannels are shared by bare pointer with the mix
 * and the library, so both must let go before a channel is erased. Most entry points take mMutex
 * and call each other while holding it, so that mutex has to allow the same thread to lock it
 * again.
 */
#include "conference/VantrelConference.hpp"

#include "common/log/Logger.hpp"
#include "sipua/events/SipEventType.hpp"

#include <algorithm>
#include <cctype>
#include <ctime>

namespace Vantrel::conference {

const char* inviteStatusText(std::int32_t status)
{
    static const char* const kTexts[] = {"INVITE_FAILED", "RINNING", "ANSWED", "CONNECTED", "PASSWORD_FAILED",
                                         "INCONFERENCE"};
    // The range test keeps the index inside the six texts; -1 or 6 gives "NOT_FOUND". A new text
    // needs the upper bound raised too.
    return status >= 0 && status <= 5 ? kTexts[status] : "NOT_FOUND";
}

// Splits the library's list at '#', lowers each name and restores the one mixed-case name.
// "PCMU#SPEEX-WB" becomes "pcmu#Speex-WB"; an empty list stays empty.
std::string codecTableNames(const std::string& libraryNames)
{
    // The channel's table spells every name in lower case but wide speex, "Speex-WB",
    // which the library names so too: lowered, such a caller would be mixed at 8000 Hz
    // and hear nothing of the room, whose mix would not match his 16 kHz frames.
    std::string names = libraryNames;
    std::transform(names.begin(), names.end(), names.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string out;
    std::size_t start = 0;
    while (start <= names.size()) {
        // The last name has no '#' after it: find gives npos, min cuts that to the length, and
        // start then passes the end and stops the loop.
        const auto end = std::min(names.find('#', start), names.size());
        const auto name = names.substr(start, end - start);
        out += (start == 0 ? "" : "#") + (name == "speex-wb" ? std::string("Speex-WB") : name);
        start = end + 1;
    }
    return out;
}

VantrelConference::~VantrelConference()
{
    // Runs while the members and this class's overrides still exist, as hanging up the calls may
    // call back into them. After an earlier offline it finds nothing left to do.
    offline();
}

// Only stores the values and takes no lock. online copies them into the account, so a change made
// later does not reach an account already added.
void VantrelConference::setUserAccount(const std::string& user, const std::string& password, const std::string& server,
                                       std::uint32_t port)
{
    mUser = user;
    mPassword = password;
    mServer = server;
    mPort = port;
}

void VantrelConference::setMaxLines(std::uint32_t lines)
{
    std::lock_guard lock(mMutex);
    if (lines == mMaxLines) {
        return;
    }
    // A room always takes at least one call, and never more than the server's lines.
    mMaxLines = roomLines(lines);
    if (lines != 0) {
        VT_LOG_INFO << "<Conference id " << mId << "> :Succeed to set the maximum number of session lines to "
                    << mMaxLines;
    }
}

// Only the domain is used here; the user and password come from setUserAccount.
void VantrelConference::setUserInfo(const std::string&, const std::string&, const std::string& domain)
{
    mDomain = domain;
}

bool VantrelConference::online(SipLibrary& library)
{
    // Held across addAccount, so a registration event arriving on another thread waits in
    // onSipEvent until the account id and mCalls are set.
    std::lock_guard lock(mMutex);
    SipLibrary::Account account;
    account.user = mUser;
    account.password = mPassword;
    account.domain = mDomain;
    account.server = mServer;
    account.port = mPort;
    account.tcp = mTcp;
    const auto id = library.addAccount(account);
    // The room is left as it was on refusal: no library, account id or RoomCalls is stored.
    if (id <= 0) {
        VT_LOG_ERROR << "<Conference id " << mId << "> :account " << mUser << " refused by the SIP library (" << id
                     << ")";
        return false;
    }
    // The library is borrowed, not owned, and must live until offline clears this pointer.
    mLibrary = &library;
    mAccountId = id;
    mCalls = std::make_unique<RoomCalls>(callSettings(), static_cast<RoomCallActions&>(*this));
    return true;
}

// Builds a fresh copy from the room's fields, so it must be called after they change and with
// mMutex held.
RoomCalls::Settings VantrelConference::callSettings() const
{
    RoomCalls::Settings settings;
    settings.roomPin = mRoomPin;
    settings.adminPin = mAdminPin;
    settings.maxLines = mMaxLines;
    settings.language = mLanguage;
    settings.welcomeTone = mLayout.welcomeTone;
    settings.userDomain = mDomain;
    settings.sipServer = mServer;
    return settings;
}

// Applies the outcome of a REGISTER. The calls in mCalls and their channels survive a failure;
// only the mix goes, and it is rebuilt on the next success.
void VantrelConference::onRegistration(bool success)
{
    std::lock_guard lock(mMutex);
    mRegistered = success;
    if (mCalls) {
        mCalls->registered = success;
    }
    if (!success) {
        VT_LOG_ERROR << "<Conference id " << mId << "> :Failed to register!";
        destroyConference();
        // The room stays and tries again for as long as it exists.
        mRegisterAgainAt = std::chrono::steady_clock::now() + mOwner.registerRetry;
        return;
    }
    mRegisterAgainAt.reset();
    VT_LOG_WARN << "<Conference id " << mId << "> :Succeed to register";
    if (!mAudio) {
        // A video room mixes its sound the same way; its picture waits for a video engine.
        mAudio = std::make_unique<AudioConference>(mId, mOwner.recordFolder);
        if (mAudio->start() != 0) {
            VT_LOG_INFO << "<Conference id " << mId << "> :Failed to create Audio conference";
            // mConferenceCreated stays false, so the next success event is not skipped as a mere
            // refresh and tries to start the mix again.
            mAudio.reset();
            return;
        }
        // Calls outlive a failed registration: the new mix takes back those in the old
        // one, or they would stay connected and hear nothing.
        if (mCalls) {
            for (const auto id : mCalls->sessionsInMix()) {
                addToConference(id);
            }
        }
    }
    mConferenceCreated = true;
}

// The mix holds pointers into mChannels, so it has to be destroyed before those channels are.
void VantrelConference::destroyConference()
{
    mAudio.reset();
    mConferenceCreated = false;
}

void VantrelConference::retryRegistrationIfDue(std::chrono::steady_clock::time_point now)
{
    std::lock_guard lock(mMutex);
    // offline does not clear the retry time, so the null library test is what keeps a room taken
    // offline from registering.
    if (!mRegisterAgainAt || now < *mRegisterAgainAt || mLibrary == nullptr) {
        return;
    }
    // Cleared before the attempt so that one due time gives one REGISTER. If the library refuses
    // at once, a new time is set below; if the server refuses later, the failure event sets it.
    mRegisterAgainAt.reset();
    if (const auto result = mLibrary->registerAccount(mAccountId); result != 0) {
        VT_LOG_WARN << "<Conference id " << mId << "> :REGISTER again refused by the library: " << result;
        mRegisterAgainAt = now + mOwner.registerRetry;
        return;
    }
    VT_LOG_INFO << "<Conference id " << mId << "> :Trying to register!";
}

bool VantrelConference::joinToConference(std::int32_t sessionId)
{
    std::lock_guard lock(mMutex);
    return mConferenceCreated && mCalls && mCalls->joinToConference(sessionId);
}

void VantrelConference::onSipEvent(const HostEvent& event)
{
    std::lock_guard lock(mMutex);
    const auto id = event.sessionId;
    switch (event.type) {
    case SIP_REGISTER_SUCCESS:
        // The library reports refreshes too; the room keeps its one conference.
        if (!mRegistered || !mConferenceCreated) {
            onRegistration(true);
        }
        return;
    case SIP_REGISTER_FAILURE:
        VT_LOG_ERROR << "<Conference id " << mId << "> :Failed to register! error_code : " << event.statusCode
                     << "  error_msg:" << event.statusText;
        onRegistration(false);
        return;
    default:
        break;
    }
    if (!mCalls) {
        return;
    }
    VT_LOG_INFO << "<Conference id " << mId << "> :Session<" << id << "> event " << event.type;
    switch (event.type) {
    case SIP_INVITE_INCOMING:
        // Done before the call is offered to RoomCalls, so the channel already has its codec if
        // the call is answered or prompted at once. This creates the channel, hence the erase
        // below when the call is not kept.
        applySessionCodecs(id, event);
        mCalls->onInviteIncoming(id, event.caller);
        if (mCalls->participant(id) == nullptr) {
            mChannels.erase(id); // refused or not answered: nothing of it stays
        }
        break;
    case SIP_INVITE_RINGING:
        mCalls->onRinging(id);
        break;
    case SIP_INVITE_ANSWERED:
        // An answer can arrive for a call already gone. Without this test applySessionCodecs would
        // create a channel that no later event need remove.
        if (mCalls->participant(id) != nullptr) {
            applySessionCodecs(id, event);
            mCalls->onAnswered(id, event.callee);
        }
        break;
    case SIP_INVITE_CONNECTED:
        mCalls->onConnected(id);
        break;
    case SIP_RECV_DTMF_TONE:
        mCalls->onDtmf(id, event.dtmfTone);
        break;
    case SIP_INVITE_FAILURE:
        VT_LOG_WARN << "<Conference id " << mId << "> :Failed to call on line " << id << ": " << event.statusText
                    << " " << event.statusCode;
        mCalls->onClosed(id);
        break;
    case SIP_INVITE_CLOSED:
        mCalls->onClosed(id);
        break;
    default:
        break;
    }
}

void VantrelConference::applySessionCodecs(std::int32_t sessionId, const HostEvent& event)
{
    if (!event.existsAudio) {
        return;
    }
    VT_LOG_WARN << "<Conference id " << mId << "> :session support audio codecs: " << event.audioCodecs;
    const auto names = codecTableNames(event.audioCodecs);
    // In the mix the mixing step reads the channel's rate, so it changes under the mix's lock.
    if (!mAudio || !mAudio->selectAudioCodec(sessionId, names)) {
        channelOf(sessionId).selectAudioCodec(names);
    }
}

// Returns the session's channel and creates it on first use, so a lookup for an ended call makes a
// new one. The unique_ptr keeps the channel's address fixed while mChannels changes, as the mix
// and library callbacks require.
AudioChannel& VantrelConference::channelOf(std::int32_t sessionId)
{
    auto& channel = mChannels[sessionId];
    if (!channel) {
        channel = std::make_unique<AudioChannel>();
    }
    return *channel;
}

bool VantrelConference::admitParticipant()
{
    // An owner that sets no callback places no limit, and the caller is admitted.
    return !mOwner.admitParticipant || mOwner.admitParticipant();
}

void VantrelConference::releaseLine()
{
    if (mOwner.releaseLine) {
        mOwner.releaseLine();
    }
}

void VantrelConference::rejectCall(std::int32_t sessionId, int code)
{
    if (mLibrary != nullptr) {
        (void)mLibrary->rejectCall(sessionId, code);
    }
}

int VantrelConference::answerCall(std::int32_t sessionId)
{
    // Mode 2 answers with video. A room without a library returns -1, the same kind of negative
    // code as a library failure.
    return mLibrary != nullptr ? mLibrary->answerCall(sessionId, mMode == 2) : -1;
}

std::int32_t VantrelConference::placeCall(const std::string& number)
{
    return mLibrary != nullptr ? mLibrary->placeCall(mAccountId, number, mMode == 2) : -1;
}

void VantrelConference::hangUp(std::int32_t sessionId)
{
    if (mLibrary != nullptr) {
        (void)mLibrary->hangUp(sessionId);
    }
}

void VantrelConference::playFileToRemote(std::int32_t sessionId, const std::string& path)
{
    if (mLibrary != nullptr && mLibrary->playFileToRemote(sessionId, path) != 0) {
        VT_LOG_WARN << "<Conference id " << mId << "> :Failed to play " << path << " to session<" << sessionId << ">";
    }
}

void VantrelConference::stopPlayToRemote(std::int32_t sessionId)
{
    if (mLibrary != nullptr) {
        (void)mLibrary->stopPlayToRemote(sessionId);
    }
    // The key also cuts off the menu prompt the mix plays to that party.
    if (mAudio && mAudio->stopPrompt(sessionId)) {
        return;
    }
    // Uses find and not channelOf, so a key pressed in an unknown session does not create a
    // channel.
    if (const auto channel = mChannels.find(sessionId); channel != mChannels.end()) {
        channel->second->stopPrompt(); // not in the mix: no prompt feed reads it
    }
}

void VantrelConference::playMenuPrompt(std::int32_t sessionId, std::int32_t menuState)
{
    // prompt is null when the owner has no prompt store; the menu state is passed on all the same.
    const auto* prompt = mOwner.prompts != nullptr ? mOwner.prompts->find(mLanguage, menuState) : nullptr;
    // In the mix the prompt feed reads the channel's prompt, so it changes under the mix's lock.
    if (!mAudio || !mAudio->playPrompt(sessionId, menuState, prompt)) {
        channelOf(sessionId).playPrompt(menuState, prompt);
    }
}

void VantrelConference::addToConference(std::int32_t sessionId)
{
    if (mAudio) {
        mAudio->join(sessionId, &channelOf(sessionId));
    }
}

bool VantrelConference::joinConference(std::int32_t sessionId)
{
    // A caller who keyed the PIN is in the mix already; the mix takes nobody twice.
    addToConference(sessionId);
    // The mix keeps a caller once, but the streams must not be enabled twice either; mStreaming
    // remembers who has them.
    if (mStreaming.count(sessionId) != 0) {
        return true;
    }
    if (mLibrary == nullptr) {
        return false;
    }
    // While keying the PIN the caller was in the mix but sent nothing: the mixes made
    // for him then are old, and would be the first he hears.
    auto& channel = channelOf(sessionId);
    // Cleared before the streams start, while no library callback is using this channel yet.
    channel.outgoing.clear();
    if (const auto result = mLibrary->enableAudioStreams(sessionId, channel); result != 0) {
        VT_LOG_ERROR << "<Conference id " << mId << "> :Failed to enable audio streams for session<" << sessionId
                     << "> " << result;
        // The caller stays in the mix but not in mStreaming, so a later call tries the streams
        // again and leaveConference does not switch off what never started.
        return false;
    }
    mStreaming.insert(sessionId);
    return true;
}

void VantrelConference::leaveConference(std::int32_t sessionId)
{
    // The library lets go of the channel before the channel goes.
    if (mStreaming.erase(sessionId) != 0 && mLibrary != nullptr) {
        (void)mLibrary->disableAudioStreams(sessionId);
    }
    if (mAudio) {
        // The mix must drop its pointer as well before the erase below frees the channel.
        mAudio->leave(sessionId);
    }
    mChannels.erase(sessionId);
}

void VantrelConference::armJoinTimer(std::int32_t sessionId)
{
    // Arming for one session can displace another that was still waiting. That id goes to the
    // owner's joinLater, or it would lose its turn to join.
    const auto replaced = mJoinTimer.arm(sessionId, std::chrono::steady_clock::now());
    if (replaced && mOwner.joinLater) {
        mOwner.joinLater(*replaced);
    }
}

void VantrelConference::joinIfDue(std::chrono::steady_clock::time_point now)
{
    std::lock_guard lock(mMutex);
    // takeDue removes the session from the timer, so a join that comes due while there is no
    // conference is dropped, not repeated.
    if (const auto due = mJoinTimer.takeDue(now)) {
        // A call that ended meanwhile is no longer among the participants: nothing happens.
        if (mConferenceCreated && mCalls) {
            (void)mCalls->joinToConference(*due);
        }
    }
}

void VantrelConference::setLocked(bool locked)
{
    mDnd = locked;
    if (mCalls) {
        mCalls->dnd = locked;
    }
}

void VantrelConference::setRecording(bool recording)
{
    if (!mAudio) {
        VT_LOG_INFO << "<Conference id " << mId << "> :Conference not online, failed to start recording";
        return;
    }
    if (recording) {
        char stamp[32];
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        // localtime_r fills the local struct; std::localtime would share one buffer between
        // threads.
        localtime_r(&now, &local);
        // The stamp is 8 digits, an underscore and 6 digits: 15 characters and the end mark, well
        // within 32.
        std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
        mAudio->startRecord(stamp);
    } else {
        mAudio->stopRecord();
    }
}

void VantrelConference::offline()
{
    std::lock_guard lock(mMutex);
    destroyConference();
    if (mCalls) {
        // Hanging up needs mCalls and mLibrary in place, as hangUp does nothing without a library;
        // both are cleared only afterwards, and the account is removed once its calls are ended.
        mCalls->hangUpAll();
    }
    mCalls.reset();
    mChannels.clear();
    if (mLibrary != nullptr && mAccountId > 0) {
        mLibrary->removeAccount(mAccountId);
    }
    mLibrary = nullptr;
    mAccountId = 0;
    mRegistered = false;
}

// Takes over a changed room configuration while calls may be running. Lock and recording change
// only when asked says so; mute follows room.muted on each update, and both mute and recording are
// passed over while there is no mix.
void VantrelConference::updateSettings(const MCURoom& room, AskedStates asked)
{
    std::lock_guard lock(mMutex);
    mRoomPin = room.roomPin;
    mAdminPin = room.adminPin;
    setMaxLines(room.maxLines);
    mLanguage = room.language;
    // Uses the checked value: a stored code of 12 gives 2 here.
    mResolution = room.getResolution();
    mLayout = room.layoutInfo;
    mBitrate = room.bitrate;
    mFramerate = room.framerate;
    if (mCalls) {
        // The calls to come are admitted and asked for the PIN by the new settings.
        mCalls->setSettings(callSettings());
    }
    if (asked.lock) {
        setLocked(room.locked);
    }
    if (mAudio) {
        if (room.muted) {
            mAudio->muteAll();
        } else {
            mAudio->unmuteAll();
        }
        // The comparison keeps an update that repeats the current state from starting a second
        // recording over the running one.
        if (asked.recording && room.recording != mAudio->isRecording()) {
            setRecording(room.recording);
        }
    }
}

bool VantrelConference::isMute() const
{
    std::lock_guard lock(mMutex);
    return mAudio && mAudio->isMuteAll();
}

bool VantrelConference::recording() const
{
    std::lock_guard lock(mMutex);
    return mAudio && mAudio->isRecording();
}

std::int32_t VantrelConference::getParticipantCount() const
{
    std::lock_guard lock(mMutex);
    // Reads 0 while the registration is lost, even with calls still connected; listParticipants
    // asks only for mCalls and still reaches them.
    return mConferenceCreated && mCalls ? mCalls->getParticipantCount() : 0;
}

std::int32_t VantrelConference::listParticipants(std::map<std::string, bool>& out) const
{
    std::lock_guard lock(mMutex);
    return mCalls ? mCalls->listParticipants(out) : 0;
}

std::int32_t VantrelConference::getInviteStatus(const std::string& extension) const
{
    std::lock_guard lock(mMutex);
    // Without a conference the status is 0, which inviteStatusText shows as "INVITE_FAILED".
    return mConferenceCreated && mCalls ? mCalls->getInviteStatus(extension) : 0;
}

bool VantrelConference::toggleMute(const std::string& extension)
{
    std::lock_guard lock(mMutex);
    if (!mConferenceCreated || !mCalls || !mCalls->toggleMute(extension)) {
        return false;
    }
    std::int32_t id = 0;
    if (mCalls->findSessionByNumber(extension, id)) {
        // RoomCalls keeps the flag for its lists, but the sound follows the channel's own flag, so
        // the new state is copied there. The lock held since the start keeps the session found
        // from ending in between.
        channelOf(id).muted = mCalls->participant(id)->muted;
    }
    return true;
}

bool VantrelConference::invite(const std::string& extension)
{
    std::lock_guard lock(mMutex);
    // mCalls exists from online on, before the registration succeeds, so mConferenceCreated is
    // what keeps invitations back until there is a mix to join.
    if (!mConferenceCreated || !mCalls) {
        VT_LOG_WARN << "<Conference id " << mId << "> :Operator [INVITE] must after conference created!";
        return false;
    }
    return mCalls->invite(extension);
}

bool VantrelConference::removeAttendee(const std::string& extension)
{
    std::lock_guard lock(mMutex);
    // The same condition as for invite, so an attendee can't be removed by number while a lost
    // registration is being retried.
    if (!mConferenceCreated || !mCalls) {
        VT_LOG_WARN << "<Conference id " << mId << "> :Operator [REMOVE] must after conference created!";
        return false;
    }
    return mCalls->removeAttendee(extension);
}

} // namespace Vantrel::conference
