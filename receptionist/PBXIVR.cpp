/*
 * Runs one voice-menu room as a SIP account: it answers callers, plays the menu, collects keys,
 * and then acts on them, places a transfer call or asks an HTTP endpoint. Library events and clock
 * ticks come in from outside, while timers and HTTP exchanges run on the room's own worker thread.
 * All of them meet on mMutex, which the private call-handling methods expect to be held already,
 * except those the worker starts. A transfer call is a second session tied to its caller until the
 * REFER has a result. A line taken for a caller must be given back once, when that call ends.
 */
#include "receptionist/PBXIVR.hpp"

#include "common/http/HttpClient.hpp"
#include "common/log/Logger.hpp"
#include "receptionist/TextUtil.hpp"
#include "receptionist/URLActionRequest.hpp"
#include "sipua/events/SipEventType.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

namespace Vantrel::receptionist {

namespace {

// online() walks this range, both ends included, until the library accepts a port.
constexpr int kFirstSipPort = 8922;
constexpr int kLastSipPort = 8927;
constexpr int kRegisterExpiry = 20;
constexpr auto kReRegisterDelay = std::chrono::seconds(20);
// The wait after the last key before an input counts as complete; each further key starts it
// again.
constexpr auto kInterDigit = std::chrono::milliseconds(2500);
// Keys come as fast as a sender likes, each within the inter-digit wait of the last: the
// input keeps its latest digits (those that end the number) and no more.
constexpr std::size_t kMaxDigits = 64;
// Marks a call whose menu takes keys. In another state onInputEnd throws the digits away, unless a
// URL action matched them first.
constexpr int kMenuActive = 255;
// Taken off each call's remaining time per onTimerTick, so that method has to be called at this
// interval for the no-input time to be right.
constexpr int kTickMs = 500;
constexpr int kBusy = 486;

// Tells whether the room's not-exit setting names a transfer. If it does, a failed transfer leads
// to a REFER to the not-exit value; any other name, or an empty one, leads to a prompt and new key
// input.
bool isConnectName(const std::string& name)
{
    return name == "CONNECT_TO_ANOTHER_EXTENSION" || name == "CONNECT_TO_RING_GROUP" ||
           name == "CONNECT_TO_CALL_QUEUE" || name == "CONNECT_TO_VIRTUAL_RECEPTIONIST";
}

// With the error_code overload a missing or unreachable path counts as absent instead of throwing
// in the middle of a call.
bool fileExists(const std::string& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

} // namespace

// Uses mId, so it works only inside the class's non-static methods.
#define IVR_LOG(level) VT_LOG_##level << "<PBXIVR " << mId << "> :"

// The work guard keeps mWorker.run() from returning while nothing is queued. The thread is started
// in the body, once the members in the initializer list have been built.
PBXIVR::PBXIVR(std::uint32_t id, VantIVR_JSON::IVRRoom room, std::string mediaFolder, LinePool lines)
    : mId(id),
      mMediaFolder(std::move(mediaFolder)),
      mLines(std::move(lines)),
      mRoom(std::move(room)),
      mWorkGuard(boost::asio::make_work_guard(mWorker))
{
    mRoom.id = id;
    mWorkerThread = std::thread([this] { mWorker.run(); });
}

// The order matters. The worker is stopped and joined without the lock, because a handler still
// running may be waiting for it; an HTTP exchange in progress is waited for here. Only after the
// join does offline() end the calls, when no handler can start anything new.
PBXIVR::~PBXIVR()
{
    {
        std::lock_guard lock(mMutex);
        if (mReRegister) {
            mReRegister->cancel();
        }
        for (auto& [session, input] : mInputs) {
            if (input.timer) {
                input.timer->cancel();
            }
        }
    }
    mWorkGuard.reset();
    mWorker.stop();
    if (mWorkerThread.joinable()) {
        mWorkerThread.join();
    }
    offline();
    std::lock_guard lock(mMutex);
    mInputs.clear(); // their timers before the worker they wait on
    mReRegister.reset();
}

// True means only that registration has been started. Its success or failure arrives later through
// onEvent, and incoming calls are refused until then.
bool PBXIVR::online(SipLibrary& library, const std::string& sipServer, std::int32_t sipPort,
                    const std::string& transport)
{
    std::lock_guard lock(mMutex);
    IVR_LOG(WARN) << "Start online...";
    SipAccount account;
    account.user = mRoom.getExtensionNumber();
    account.password = mRoom.getExtensionPassword();
    account.domain = mRoom.getDomain();
    account.sipServer = sipServer;
    account.sipPort = sipPort;
    mSipServer = sipServer;
    // Any transport other than exactly "tcp" is taken as UDP.
    const std::string name = transport == "tcp" ? "TCP:" : "UDP:";
    std::int32_t code = 0;
    for (int port = kFirstSipPort; port <= kLastSipPort; ++port) {
        account.transports = name + std::to_string(port);
        code = library.addAccount(account);
        // Only a busy port leads to the next one; another negative code ends the search. With 8922
        // and 8923 busy, a UDP account is added on "UDP:8924".
        if (code == kSipTransportBusy) {
            continue;
        }
        if (code < 0) {
            break;
        }
        const std::int32_t id = code;
        mLibrary = &library;
        mAccountId = id;
        // On failure the account is removed and both members are reset, which leaves the room
        // offline and lets online() be called again.
        if (library.registerAccount(id, kRegisterExpiry) != 0) {
            IVR_LOG(ERROR) << "Invoke register failed, please connect ivr sdk provider!!!";
            IVR_LOG(ERROR) << "Online failed!";
            library.removeAccount(id);
            mLibrary = nullptr;
            mAccountId = -1;
            return false;
        }
        IVR_LOG(WARN) << "Set User :" << account.user << ", SIP Server: " << sipServer << ", Port: " << sipPort;
        IVR_LOG(WARN) << "Start Registering...";
        return true;
    }
    IVR_LOG(WARN) << "Failed to set user info - VantIVR_setUserInfo return " << code;
    IVR_LOG(ERROR) << "VantIVR SDK initialize failed!!!";
    return false;
}

// A second call returns at the null library, which the destructor relies on when the room was
// taken offline before.
void PBXIVR::offline()
{
    SipLibrary* library = nullptr;
    std::int32_t account = -1;
    {
        std::lock_guard lock(mMutex);
        if (mLibrary == nullptr) {
            return;
        }
        IVR_LOG(WARN) << "Offline starting...";
        // One line goes back per caller; transfer calls took none, so the loop after this one only
        // hangs up.
        for (const auto& [session, call] : mActive) {
            mLibrary->hangUp(session);
            if (mLines.give) {
                mLines.give();
            }
        }
        for (const auto& [outgoing, caller] : mPending) {
            mLibrary->hangUp(outgoing);
        }
        mActive.clear();
        mPending.clear();
        mHandedOver.clear();
        // Destroys the input timers too. Their handlers then find no entry in onInputEnd and stop.
        mInputs.clear();
        if (mRegistered) {
            mLibrary->unregisterAccount(mAccountId);
            mRegistered = false;
        }
        library = mLibrary;
        account = mAccountId;
        mLibrary = nullptr;
        mAccountId = -1;
    }
    // Called with the lock released, so an event waiting on mMutex can get through and leave at
    // the null library check.
    library->removeAccount(account);
    IVR_LOG(WARN) << "Offline over";
}

// Swaps the settings under running calls. The result is the greeting this room no longer names, or
// empty when it is unchanged. The account keeps the extension and password that online() gave it,
// and calls already taken keep their no-input time.
std::string PBXIVR::update(const VantIVR_JSON::IVRRoom& room)
{
    std::lock_guard lock(mMutex);
    const std::string old = mRoom.getPromptDiskName();
    const std::string domain = mRoom.getDomain();
    mRoom = room;
    mRoom.id = mId;
    if (room.getDomain().empty()) {
        mRoom.setDomain(domain); // the account registered under it
    }
    return old != room.getPromptDiskName() ? old : std::string();
}

// Replaces the list whole, which ends the life of pointers matchUrlAction gave into the old one.
// An exchange already queued works on its own copy.
void PBXIVR::setUrlActions(const std::vector<VantIVR_JSON::URLAction>& actions)
{
    std::lock_guard lock(mMutex);
    mRoom.clearURLActions();
    for (const auto& action : actions) {
        (void)mRoom.addURLAction(action);
    }
}

// Holds the lock for the whole of each handler, which is why the handlers called here take none
// themselves.
void PBXIVR::onEvent(const HostEvent& event)
{
    std::lock_guard lock(mMutex);
    if (mLibrary == nullptr) {
        return;
    }
    const int session = event.sessionId;
    switch (event.type) {
    case SIP_REGISTER_SUCCESS:
        IVR_LOG(WARN) << "Register succeed!!!";
        IVR_LOG(WARN) << "Online succeed!!!";
        mRegistered = true;
        break;
    case SIP_REGISTER_FAILURE:
        IVR_LOG(WARN) << "Register failed!!! " << event.statusCode << " " << event.statusText;
        IVR_LOG(WARN) << "Online failed!!!";
        onRegisterFailure();
        break;
    case SIP_INVITE_INCOMING:
        onIncomingCall(event);
        break;
    case SIP_INVITE_RINGING:
        IVR_LOG(WARN) << "Invite ringing" << " sessionid :" << session;
        onCallRinging(session);
        break;
    case SIP_INVITE_FAILURE:
        IVR_LOG(WARN) << "Invite failure" << " sessionid :" << session;
        onCallFailure(session, event.statusCode);
        break;
    case SIP_INVITE_CONNECTED:
        onCallConnected(event);
        break;
    case SIP_INVITE_CLOSED:
        IVR_LOG(WARN) << "Invite closed" << " sessionid :" << session;
        onCallClosed(session);
        break;
    case SIP_REFER_ACCEPTED:
        IVR_LOG(WARN) << "sip refer accepted" << " sessionid :" << session;
        onReferAccepted(session);
        break;
    case SIP_REFER_REJECTED:
        IVR_LOG(WARN) << "sip refer rejected" << " sessionid :" << session;
        onReferRejected(session);
        break;
    case SIP_ACTV_TRANSFER_SUCCESS:
        IVR_LOG(WARN) << "sip TRANSFER success" << " sessionid :" << session;
        onTransferResult(session, true);
        break;
    case SIP_ACTV_TRANSFER_FAILURE:
        IVR_LOG(WARN) << "sip TRANSFER failure" << " sessionid :" << session;
        onTransferResult(session, false);
        break;
    case SIP_RECV_DTMF_TONE:
        onDtmf(session, event.dtmfTone);
        break;
    default:
        break;
    }
}

void PBXIVR::onRegisterFailure()
{
    mRegistered = false;
    if (mReRegister) {
        mReRegister->cancel();
    }
    // The assignment destroys the earlier timer, so one retry is waiting however many failures
    // arrive.
    mReRegister = std::make_unique<boost::asio::steady_timer>(mWorker, kReRegisterDelay);
    mReRegister->async_wait([this](const boost::system::error_code& error) {
        if (error) {
            return; // replaced by a newer failure, or the room is going away
        }
        // Runs on the worker thread 20 seconds later, so it needs the lock, and offline() may have
        // cleared the library in between.
        std::lock_guard lock(mMutex);
        if (mLibrary != nullptr) {
            (void)mLibrary->registerAccount(mAccountId, kRegisterExpiry);
        }
    });
}

// The tests go from the room to the shared pool: registered, fewer than 200 calls here, then a
// line from the pool. The pool comes last because a line once taken has to be given back on any
// later failure. The call is recorded only after it has been answered.
void PBXIVR::onIncomingCall(const HostEvent& event)
{
    const int sessionId = event.sessionId;
    if (!mRegistered) {
        IVR_LOG(WARN) << "Offline starting, reject incoming call";
        mLibrary->rejectCall(sessionId, kBusy);
        return;
    }
    if (mActive.size() >= 200) {
        IVR_LOG(WARN) << "IVR hasn't idle session for new line";
        mLibrary->rejectCall(sessionId, kBusy);
        return;
    }
    if (mLines.take && !mLines.take()) {
        IVR_LOG(WARN) << "IVR manager hasn't idle session for new line";
        mLibrary->rejectCall(sessionId, kBusy);
        return;
    }
    // The line goes back here because a failed answer leaves no mActive entry that could return it
    // when the call closes.
    if (const auto code = mLibrary->answerCall(sessionId); code != 0) {
        mLibrary->rejectCall(sessionId, kBusy);
        if (mLines.give) {
            mLines.give();
        }
        IVR_LOG(WARN) << "Failed to answer call from " << event.caller << ", VantIVR_answerCall return: " << code;
        return;
    }
    Session call;
    call.sessionId = sessionId;
    // Fixed for this call: a later update() changes the no-input time of new calls only.
    call.timeoutMs = mRoom.timeout.milliseconds();
    call.remainingMs = call.timeoutMs;
    const auto caller = normalizeTarget(event.caller);
    call.callerUser = userPart(caller);
    call.calleeUser = userPart(normalizeTarget(event.callee));
    call.roomName = mRoom.getName();
    call.callerName = event.callerDisplayName;
    call.assertedIdentity = mLibrary->headerValue(event.signaling, "P-Asserted-Identity");
    call.remotePartyId = mLibrary->headerValue(event.signaling, "Remote-Party-ID");
    // A call with neither identity header uses its From header for both, so a transfer call still
    // has an identity to pass on.
    if (call.assertedIdentity.empty() && call.remotePartyId.empty()) {
        call.assertedIdentity = call.remotePartyId = mLibrary->headerValue(event.signaling, "From");
    }
    mActive[sessionId] = std::move(call);
    IVR_LOG(WARN) << "Succeed to answer call from " << caller << "  sessionId :" << sessionId;
}

// Serves two kinds of session. An id in mPending is a transfer call whose target has answered;
// another id is looked up as a caller, whose menu starts now.
void PBXIVR::onCallConnected(const HostEvent& event)
{
    const int sessionId = event.sessionId;
    if (const auto pending = mPending.find(sessionId); pending != mPending.end()) {
        // The target answered the room's call: the caller is handed over to it.
        const int caller = pending->second;
        const auto call = mActive.find(caller);
        if (call == mActive.end()) {
            return;
        }
        // `digits` holds the target here, set by placeTransferCall. On success the mPending entry
        // stays until the REFER's own result moves or drops it.
        const auto code = mLibrary->attendedRefer(caller, sessionId, call->second.digits);
        if (code != 0) {
            IVR_LOG(ERROR) << "VantIVR_attendedRefer return " << code << ", session id " << caller
                           << ", replace session id " << sessionId << ", refer to uri  " << call->second.digits;
            // Nobody is left to talk to the target once the caller is back at the menu.
            mPending.erase(pending);
            mLibrary->hangUp(sessionId);
            transferFallback(call->second, languagePrompt("call_failed.wav"));
        }
        return;
    }
    const auto call = mActive.find(sessionId);
    if (call == mActive.end()) {
        return;
    }
    auto& session = call->second;
    session.menuState = kMenuActive;
    mLibrary->playPrompt(sessionId, menuPrompt(), mRoom.loop);
    // From here onTimerTick counts down the no-input time.
    session.timing = true;
    IVR_LOG(WARN) << "Succeed to connect call from " << event.caller << "  sessionId :" << sessionId;
    // A caller action takes over at once: startUrlAction pauses the menu just started, and the
    // done mark makes onDtmf ignore keys from then on.
    if (const auto* action = matchUrlAction("CALLER_ID", session.callerUser)) {
        auto& input = mInputs[sessionId];
        input.done = true;
        startUrlAction(session, *action);
    }
}

// The caller hears a looped ringing tone and gets a full no-input period, which is also how long
// the target has to answer before the time-out drops the transfer call.
void PBXIVR::onCallRinging(int outgoing)
{
    const auto pending = mPending.find(outgoing);
    if (pending == mPending.end()) {
        return;
    }
    const auto call = mActive.find(pending->second);
    if (call == mActive.end()) {
        return;
    }
    call->second.menuState = kMenuActive;
    call->second.remainingMs = call->second.timeoutMs;
    mLibrary->playPrompt(call->first, mMediaFolder + "ringout.wav", true);
}

void PBXIVR::onCallFailure(int outgoing, int status)
{
    const auto pending = mPending.find(outgoing);
    if (pending == mPending.end()) {
        // A caller's answered call can fail as well (its answer in the ACK is unusable, the
        // ACK never came): the library has ended it and no close follows, so its line and
        // record would stay taken for good.
        if (mActive.count(outgoing) != 0) {
            onCallClosed(outgoing);
        }
        return;
    }
    // Read before the erase, which invalidates the iterator.
    const int caller = pending->second;
    mPending.erase(pending);
    const auto call = mActive.find(caller);
    if (call == mActive.end()) {
        return;
    }
    auto& session = call->second;
    if (isConnectName(mRoom.getNotExit())) {
        // The empty prompt isn't played: transferFallback tests the same setting and sends a REFER
        // instead.
        transferFallback(session, {});
        return;
    }
    session.menuState = kMenuActive;
    session.remainingMs = session.timeoutMs;
    // So 404 gives not_exist.wav, 486 gives call_busy.wav, and another status, such as 480 or 603,
    // gives not_available.wav.
    const char* prompt = status == 404 ? "not_exist.wav" : status == kBusy ? "call_busy.wav" : "not_available.wav";
    mLibrary->playPrompt(caller, languagePrompt(prompt), mRoom.loop);
    // Takes away the done mark, and the next line the dialled target, so the caller's next keys
    // start a new number.
    mInputs.erase(caller);
    session.digits.clear();
}

// Finds out whose session closed, in this order: a pending transfer call, one already handed over,
// a caller. Only the last gives a line back. A session already forgotten is in none of the three
// maps and is passed over, so its line isn't given back twice.
void PBXIVR::onCallClosed(int sessionId)
{
    if (mPending.erase(sessionId) != 0) {
        return; // a transfer call of ours ended
    }
    for (auto handed = mHandedOver.begin(); handed != mHandedOver.end(); ++handed) {
        if (handed->second == sessionId) {
            mHandedOver.erase(handed); // replaced by the joined call, or hung up
            return;
        }
    }
    if (mActive.count(sessionId) == 0) {
        return;
    }
    // The caller has left, so a transfer call still pending for it has nobody to join and is hung
    // up.
    dropPendingFor(sessionId, true);
    IVR_LOG(WARN) << "CallClosed  " << sessionId;
    forgetCall(sessionId);
    if (mLines.give) {
        mLines.give();
    }
}

void PBXIVR::onReferAccepted(int caller)
{
    // The exchange takes the hand-over: the caller's hang-up that follows must not end our
    // call to the target, which the joined call replaces. Only a failed result still ends it.
    for (auto entry = mPending.begin(); entry != mPending.end(); ++entry) {
        if (entry->second == caller) {
            // Both ids are stored before the erase, and the return keeps the loop off the erased
            // iterator.
            mHandedOver[caller] = entry->first;
            mPending.erase(entry);
            return;
        }
    }
}

void PBXIVR::onReferRejected(int caller)
{
    // The caller's side refused to be handed over to the target that answered: nobody will
    // join that call, so it ends and the caller goes back to the menu, as when the library
    // cannot send the REFER. A blind REFER has no call to the target and is left to the
    // no-input time-out.
    const auto call = mActive.find(caller);
    if (call == mActive.end()) {
        return;
    }
    for (auto entry = mPending.begin(); entry != mPending.end(); ++entry) {
        if (entry->second == caller) {
            const int outgoing = entry->first;
            IVR_LOG(ERROR) << "REFER refused, session id " << caller << ", replace session id " << outgoing
                           << ", refer to uri  " << call->second.digits;
            // With the entry gone, a close event for the target's session matches nothing in
            // onCallClosed and leaves the caller alone.
            mPending.erase(entry);
            mLibrary->hangUp(outgoing);
            transferFallback(call->second, languagePrompt("call_failed.wav"));
            return;
        }
    }
}

// Ends the caller's session after either result. The transfer call may still be in mPending, or in
// mHandedOver if the REFER was accepted first, so both are searched; it is hung up only on
// failure.
void PBXIVR::onTransferResult(int sessionId, bool success)
{
    if (mActive.count(sessionId) == 0) {
        return;
    }
    // Handed over, the target's call to the room was replaced; a failed hand-over would
    // leave the target talking to nobody.
    dropPendingFor(sessionId, !success);
    if (const auto handed = mHandedOver.find(sessionId); handed != mHandedOver.end() && !success) {
        mLibrary->hangUp(handed->second);
    }
    mLibrary->hangUp(sessionId);
    if (mLines.give) {
        mLines.give();
    }
    forgetCall(sessionId);
}

// Collects digits and starts the inter-digit wait again at each key. For 1, 0, 1 three timers are
// set: the first two are cancelled and stop on their old generation, and 2.5 seconds after the
// last key onInputEnd sees "101".
void PBXIVR::onDtmf(int sessionId, int tone)
{
    const auto call = mActive.find(sessionId);
    if (call == mActive.end()) {
        return;
    }
    auto& session = call->second;
    const auto input = mInputs.find(sessionId);
    if ((input != mInputs.end() && input->second.done) || transferUnderway(sessionId)) {
        // Not input any more: kept, a key would join the number being dialled or handed
        // over to ("digits" holds the target once the call to it is placed), and the
        // ring-back goes on.
        IVR_LOG(WARN) << "sessionId :" << sessionId << "   DTMF tone " << tone << " ignored";
        return;
    }
    mLibrary->pausePrompt(sessionId);
    std::string key;
    if (tone >= 0 && tone <= 9) {
        key = std::to_string(tone);
        session.digits += key;
        // A 65th digit pushes out the first, so the string stays at 64.
        if (session.digits.size() > kMaxDigits) {
            session.digits.erase(0, session.digits.size() - kMaxDigits);
        }
    } else if (tone == 10) {
        key = "*";
    } else if (tone == 11) {
        key = "#";
    }
    IVR_LOG(WARN) << "sessionId :" << sessionId << "   Received DTMF tone : " << key;
    if (key.empty()) {
        return;
    }
    if (key == "#") {
        // The cancel leaves the generation as it is, so this timer's handler passes the test in
        // onInputEnd, unlike that of a replaced timer, and the number ends without the rest of the
        // 2.5 seconds. With no input begun there is nothing to end.
        if (input != mInputs.end() && input->second.timer) {
            input->second.done = true;
            input->second.timer->cancel(); // its end runs at once
        }
        return;
    }
    auto& state = mInputs[sessionId];
    if (state.timer) {
        state.timer->cancel(); // a replaced timer's end finds a newer generation and stops
    }
    // The counter is shared by the whole room, so an input made anew for the same session can't
    // match a handler left from an erased one.
    state.generation = ++mGenerations;
    state.timer = std::make_shared<boost::asio::steady_timer>(mWorker, kInterDigit);
    // The error code is ignored because a cancel by # must still end the input; the generation
    // tells it from a cancel by a newer key. `key` is the last key pressed.
    state.timer->async_wait([this, sessionId, generation = state.generation, key](const boost::system::error_code&) {
        onInputEnd(sessionId, generation, key);
    });
}

// Decides what a finished input means, in a fixed order: a matching DTMF URL action, then several
// digits as a number to dial, then one digit as a menu key. An enabled URL action that lists 3
// therefore takes precedence over key3.
void PBXIVR::onInputEnd(int sessionId, std::uint64_t generation, const std::string& key)
{
    std::lock_guard lock(mMutex);
    const auto input = mInputs.find(sessionId);
    // Late handlers end here: the input is gone, a newer key has replaced the timer, or the room
    // is offline.
    if (input == mInputs.end() || input->second.generation != generation || mLibrary == nullptr) {
        return;
    }
    input->second.done = true;
    const auto call = mActive.find(sessionId);
    if (call == mActive.end()) {
        return;
    }
    auto& session = call->second;
    if (const auto* action = matchUrlAction("DTMF", session.digits)) {
        startUrlAction(session, *action);
        return;
    }
    if (session.menuState != kMenuActive) {
        session.digits.clear();
        return;
    }
    // For digits, the two are equal when just one was pressed: "5" against "5" is the menu key,
    // while "25" against "5" is dialled.
    if (session.digits != key) {
        mLibrary->pausePrompt(sessionId);
        placeTransferCall(session, session.digits);
        return;
    }
    const auto entry = mRoom.keys.find("key" + key);
    const auto action = entry == mRoom.keys.end() ? VantIVR_JSON::KeyAction{} : entry->second;
    if (executeAction(session, action.actionType, action.value)) {
        forgetCall(sessionId);
    }
}

// True means the call has ended and whoever called this must forget its record. The record isn't
// erased here because onTimerTick calls this method while walking mActive.
bool PBXIVR::executeAction(Session& session, std::int32_t actionType, const std::string& value)
{
    const int sessionId = session.sessionId;
    switch (actionType) {
    case VantIVR_JSON::kNoThing:
        // Without this erase the done mark would stay and onDtmf would ignore later keys.
        mInputs.erase(sessionId);
        mLibrary->resumePrompt(sessionId);
        session.digits.clear();
        return false;
    case VantIVR_JSON::kEndCall:
        mLibrary->hangUp(sessionId);
        dropPendingFor(sessionId, true);
        if (mLines.give) {
            mLines.give();
        }
        return true;
    case VantIVR_JSON::kConnectToExtension:
    case VantIVR_JSON::kConnectToRingGroup:
    case VantIVR_JSON::kConnectToCallQueue:
    case VantIVR_JSON::kConnectToReceptionist:
        mLibrary->pausePrompt(sessionId);
        // The caller's record stays while the target is called, hence false.
        placeTransferCall(session, value);
        return false;
    case VantIVR_JSON::kRepeat:
        repeatMenu(session);
        return false;
    default:
        return false;
    }
}

// Starts the menu from the beginning with a full no-input period and empty input. timeoutCount is
// left alone, so earlier time-outs still count towards the room's play count.
void PBXIVR::repeatMenu(Session& session)
{
    mInputs.erase(session.sessionId);
    session.menuState = kMenuActive;
    session.remainingMs = session.timeoutMs;
    mLibrary->playPrompt(session.sessionId, menuPrompt(), mRoom.loop);
    session.digits.clear();
}

// Calls the target as a separate session with the caller's identity headers. A positive result is
// that session's id, and the transfer goes on when it rings, fails or connects; zero or a negative
// result leads to the fallback at once.
void PBXIVR::placeTransferCall(Session& session, const std::string& target)
{
    IVR_LOG(WARN) << session.sessionId << "  refer to " << target;
    const auto result = mLibrary->call(mAccountId, target, session.remotePartyId, session.assertedIdentity);
    IVR_LOG(WARN) << "VantIVR_call " << target << ", return " << result;
    if (result > 0) {
        // From here `digits` is no longer keyed input but the target, which onCallConnected passes
        // to attendedRefer.
        session.digits = target;
        mPending[result] = session.sessionId;
        return;
    }
    IVR_LOG(ERROR) << "Vantrel_call failed, return " << result;
    transferFallback(session, languagePrompt("call_failed.wav"));
}

// With a connect setting the caller is referred to the not-exit value without a call to the
// target, and the record stays until a result, a close or the final time-out. Otherwise the prompt
// plays and the input is reset, so the caller can key again.
void PBXIVR::transferFallback(Session& session, const std::string& prompt)
{
    if (isConnectName(mRoom.getNotExit())) {
        mLibrary->pausePrompt(session.sessionId);
        IVR_LOG(WARN) << session.sessionId << "  refer to " << mRoom.getNotExitValue();
        (void)mLibrary->refer(session.sessionId, mRoom.getNotExitValue());
        return;
    }
    mLibrary->playPrompt(session.sessionId, prompt, mRoom.loop);
    mInputs.erase(session.sessionId);
    session.digits.clear();
}

// Takes one tick off the no-input time of each connected call. A call with 30000 ms left runs out
// on the 60th tick. Keys don't refill the time; ringing, a failed transfer call, a repeat of the
// menu and a time-out do.
void PBXIVR::onTimerTick()
{
    std::lock_guard lock(mMutex);
    if (mLibrary == nullptr) {
        return;
    }
    std::vector<int> ended;
    for (auto& [sessionId, session] : mActive) {
        // While the endpoint is asked the call is its: a time-out action now would be
        // followed by the reply's own (a second transfer call, say).
        if (!session.timing || session.asking) {
            continue;
        }
        session.remainingMs -= kTickMs;
        if (session.remainingMs > 0) {
            continue;
        }
        // A transfer call still pending is given up before the action runs, since the action may
        // place another.
        dropPendingFor(sessionId, true);
        ++session.timeoutCount;
        // With a play count of 3 the first and second time-outs take the room's action and the
        // third ends the call; with 1 the first already ends it.
        const bool done = session.timeoutCount < mRoom.playCount
                              ? executeAction(session, mRoom.timeout.actionType, mRoom.timeout.value)
                              : executeAction(session, VantIVR_JSON::kEndCall, {});
        if (done) {
            // Collected and erased after the loop, because erasing the current entry here would
            // invalidate the loop's iterator.
            ended.push_back(sessionId);
        } else {
            // The next no-input period starts now: left run out, every tick would take
            // the time-out action again, ending a transfer call before it could ring.
            session.remainingMs = session.timeoutMs;
        }
    }
    for (const int sessionId : ended) {
        forgetCall(sessionId);
    }
}

// Ends a call completely: session, transfer call, line and record. A reference to its Session is
// dangling afterwards.
void PBXIVR::endCall(int sessionId)
{
    mLibrary->hangUp(sessionId);
    dropPendingFor(sessionId, true);
    if (mLines.give) {
        mLines.give();
    }
    forgetCall(sessionId);
}

// Drops what is stored under the caller's id. A timer handler already queued then finds no input
// and stops. Hanging up and giving the line back are left to the calling method, which has to do
// each once.
void PBXIVR::forgetCall(int sessionId)
{
    if (const auto input = mInputs.find(sessionId); input != mInputs.end()) {
        if (input->second.timer) {
            input->second.timer->cancel();
        }
        mInputs.erase(input);
    }
    mHandedOver.erase(sessionId);
    mActive.erase(sessionId);
}

// mHandedOver is keyed by caller and can be looked up; mPending is keyed by the transfer call and
// has to be searched by value.
bool PBXIVR::transferUnderway(int caller) const
{
    if (mHandedOver.count(caller) != 0) {
        return true;
    }
    return std::any_of(mPending.begin(), mPending.end(), [caller](const auto& entry) { return entry.second == caller; });
}

// Ends at the first match, and the return keeps the loop off the erased iterator. With `hangUp`
// false only the entry goes and the target's session is left as it is.
void PBXIVR::dropPendingFor(int caller, bool hangUp)
{
    for (auto entry = mPending.begin(); entry != mPending.end(); ++entry) {
        if (entry->second == caller) {
            if (hangUp) {
                mLibrary->hangUp(entry->first);
            }
            mPending.erase(entry);
            return;
        }
    }
}

// The first match in the room's order wins. Entries are compared whole: in the list "101,102" the
// item 102 matches and 10 doesn't, while an entry * matches whatever came. The pointer leads into
// mRoom, so it holds only under the lock and until the actions are replaced.
const VantIVR_JSON::URLAction* PBXIVR::matchUrlAction(const std::string& type, const std::string& item) const
{
    for (const auto& action : mRoom.urlActions()) {
        if (!action.enable || action.actionType != type) {
            continue;
        }
        const auto& list = type == "DTMF" ? action.dtmfList : action.callerList;
        if (list.empty()) {
            continue;
        }
        for (const auto& candidate : splitText(list, ',', list.size())) {
            if (candidate == item || candidate == "*") {
                return &action;
            }
        }
    }
    return nullptr;
}

void PBXIVR::startUrlAction(Session& session, const VantIVR_JSON::URLAction& action)
{
    mLibrary->pausePrompt(session.sessionId);
    auto& input = mInputs[session.sessionId];
    input.done = true;
    // A test of the beginning only: an address that starts with http, https included, is asked,
    // and other text, such as 200, is dialled as the target.
    if (action.requestUrl.rfind("http", 0) != 0) {
        placeTransferCall(session, action.requestUrl);
        return;
    }
    // Stops the no-input clock of this call until runUrlAction clears it.
    session.asking = true;
    // Queued because the lock is held here and an exchange can take seconds. The action is copied,
    // as update() may replace the room's list meanwhile. There is one worker thread, so exchanges
    // run one after another and input timers wait behind them.
    boost::asio::post(mWorker, [this, sessionId = session.sessionId, action] { runUrlAction(sessionId, action); });
}

void PBXIVR::runUrlAction(int sessionId, VantIVR_JSON::URLAction action)
{
    URLActionCall call;
    {
        // The first of two locked parts. The call's data is copied out, because its record may
        // vanish while the lock is free.
        std::lock_guard lock(mMutex);
        const auto active = mActive.find(sessionId);
        if (active == mActive.end() || mLibrary == nullptr) {
            return;
        }
        call.from = active->second.callerUser;
        call.to = active->second.calleeUser;
        call.input = active->second.digits;
        call.fromName = active->second.callerName;
        call.accountName = active->second.roomName;
    }
    // The exchange runs without the room's lock: the room's other calls and events go on
    // while the endpoint thinks.
    // Every configured header goes out, a repeated name as often as it was given.
    const HttpHeaders& headers = action.requestHeads;
    HttpTransferOptions options;
    options.connectTimeoutSeconds = action.connectTimeout;
    options.timeoutSeconds = action.requestTimeout;
    // The endpoint's answer is judged by its body: an error status that carries a reply is
    // still that reply (and a page that is none fails the reply test).
    options.anyStatus = true;
    std::string body;
    int result = 0;
    std::string logged;
    if (isPostAction(action)) {
        result = httpPost(action.requestUrl, urlActionPostBody(action, call), body, action.username,
                          action.password, headers, options);
        if (result != 0) {
            logged = " URLAction HttpPostDataAndHead failed URL" + action.requestUrl + " Data : " +
                     urlActionPostBody(action, call, true);
        }
    } else {
        result = httpGet(urlActionGetUrl(action, call), body, action.username, action.password, headers, options);
        if (result != 0) {
            logged = " URLAction HttpGetDataAndHead failed URL" + urlActionGetUrl(action, call, true);
        }
    }
    // The second locked part. The call has to be looked up again, as a hang-up or offline() may
    // have come during the exchange.
    std::lock_guard lock(mMutex);
    if (mLibrary == nullptr || mActive.count(sessionId) == 0) {
        return; // the caller left meanwhile
    }
    mActive[sessionId].asking = false;
    if (result != 0) {
        IVR_LOG(ERROR) << logged << " (" << result << ")";
        endCall(sessionId);
        return;
    }
    applyUrlReply(sessionId, body, action.requestUrl);
}

// Runs with the lock held, after runUrlAction has found the session, so the index below makes no
// new entry.
void PBXIVR::applyUrlReply(int sessionId, const std::string& body, const std::string&)
{
    auto& session = mActive[sessionId];
    const auto reply = parseUrlActionReply(body);
    // hangup and repeat need no destination. Another action name counts as a transfer and is
    // refused without one, and a refused reply ends the call.
    if (!reply.valid || (reply.action != "hangup" && reply.action != "repeat" && reply.destination.empty())) {
        IVR_LOG(ERROR) << " URLAction ResponseData  ERROR  DATA :" << body;
        endCall(sessionId);
        return;
    }
    if (reply.action == "hangup") {
        endCall(sessionId);
        return;
    }
    if (reply.action == "repeat") {
        repeatMenu(session);
        return;
    }
    mLibrary->pausePrompt(sessionId);
    placeTransferCall(session, reply.destination);
}

// The file is looked for at each playing, so a greeting deleted since gives way to the default one
// in the room's language.
std::string PBXIVR::menuPrompt() const
{
    const auto disk = mRoom.getPromptDiskName();
    if (!disk.empty() && isPlainFileName(disk) && fileExists(mMediaFolder + disk)) {
        return mMediaFolder + disk;
    }
    return languagePrompt("ivr_default.wav");
}

std::string PBXIVR::languagePrompt(const std::string& name) const
{
    // A language other than exactly CHINESE gets the English folder.
    return mMediaFolder + (mRoom.getLanguage() == "CHINESE" ? "CN/" : "EN/") + name;
}

// Brings an address to the form user@host, without scheme or port. Empty input, and an address
// with a colon but no @, give an empty result.
std::string PBXIVR::normalizeTarget(const std::string& target) const
{
    if (target.empty()) {
        return {};
    }
    const auto colon = target.find(':');
    if (colon == std::string::npos) {
        if (target.find('@') != std::string::npos) {
            return target;
        }
        // A room without a domain uses the server last given to online().
        const auto domain = mRoom.getDomain().empty() ? mSipServer : mRoom.getDomain();
        return target + "@" + domain;
    }
    if (target.find('@') == std::string::npos) {
        IVR_LOG(ERROR) << "ERRIR URI: " << target;
        return {};
    }
    // A colon at index 3 or less is read as the end of a scheme. In sip:101@host:5060 the colons
    // are at 3 and 12, so the 8 characters from index 4 remain, 101@host. In 101@host:5060 the
    // first colon is at 8 and starts the port, so the text before it is kept.
    if (colon <= 3) {
        const auto next = target.find(':', colon + 1);
        return target.substr(colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1);
    }
    return target.substr(0, colon);
}

std::string PBXIVR::userPart(const std::string& normalized)
{
    // Without an @ find gives npos and the whole text is returned, so an empty address stays
    // empty.
    return normalized.substr(0, normalized.find('@'));
}

std::int32_t PBXIVR::accountId() const
{
    std::lock_guard lock(mMutex);
    return mAccountId;
}

bool PBXIVR::registered() const
{
    std::lock_guard lock(mMutex);
    return mRegistered;
}

// Counts callers only; transfer calls are kept in mPending.
std::size_t PBXIVR::activeCalls() const
{
    std::lock_guard lock(mMutex);
    return mActive.size();
}

// A copy made under the lock, so a later update() doesn't change what was returned.
VantIVR_JSON::IVRRoom PBXIVR::room() const
{
    std::lock_guard lock(mMutex);
    return mRoom;
}

std::string PBXIVR::extensionNumber() const
{
    std::lock_guard lock(mMutex);
    return mRoom.getExtensionNumber();
}

#undef IVR_LOG

} // namespace Vantrel::receptionist
