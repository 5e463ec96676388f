#pragma once

#include "receptionist/Records.hpp"
#include "receptionist/SipLibrary.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Vantrel::receptionist {

/// The server-wide lines a room takes for each answered call and gives back at its end.
struct LinePool {
    std::function<bool()> take; // false when none is left
    std::function<void()> give;
};

/// The record of one answered call.
struct Session {
    int sessionId = 0;
    bool timing = false; // the no-input clock runs
    bool asking = false; // a URL action's endpoint is asked: the clock waits for its reply
    std::string callerUser;
    std::string calleeUser;
    std::string roomName;
    std::string callerName;
    std::string remotePartyId;
    std::string assertedIdentity;
    std::string digits; // the last 64 keyed so far; the transfer target once a transfer call is placed
    int menuState = 0;  // 255 while the menu is offered
    int remainingMs = 0;
    int timeoutMs = 0;
    int timeoutCount = 0;
};

/// One running virtual receptionist: its own copy of the room record and its SIP account
/// at the PBX. Online when the library took its account (local ports 8922 to 8927 are
/// tried in turn) and started its registration; calls are taken once registered. Each
/// answered call hears the menu prompt, its keys are collected (2.5 s between keys, "#"
/// ends at once) and acted on: a key's action, the digits dialled as a number, or a URL
/// action asked over HTTP. A connection first calls the target from the room's account
/// (the caller hears ring-back) and, once it answers, hands the caller over with an
/// attended REFER. The destructor takes the room offline.
/// Thread: mMutex (recursive) guards everything but the worker; events come on the
/// library's event thread, the tick on the manager's time thread, input ends, timers and
/// URL actions on the room's own worker thread, the rest under the manager's rooms lock.
/// The manager's rooms lock, when held, is taken before mMutex.
class PBXIVR {
public:
    PBXIVR(std::uint32_t id, VantIVR_JSON::IVRRoom room, std::string mediaFolder, LinePool lines = {});
    ~PBXIVR();
    PBXIVR(const PBXIVR&) = delete;
    PBXIVR& operator=(const PBXIVR&) = delete;

    /// Adds and registers the account; false when the library refuses it on every port.
    bool online(SipLibrary& library, const std::string& sipServer, std::int32_t sipPort,
                const std::string& transport);
    /// Ends every call, unregisters and removes the account.
    void offline();
    /// Takes a new record (same id). Calls in progress keep their clock length. Answers
    /// the old greeting's disk name when the new record no longer names it ("" otherwise):
    /// another room may share that file, so deleting it is the caller's to decide.
    [[nodiscard]] std::string update(const VantIVR_JSON::IVRRoom& room);
    /// Replaces the URL actions; calls in progress are matched against them from now on.
    void setUrlActions(const std::vector<VantIVR_JSON::URLAction>& actions);
    /// The twice-a-second tick: the no-input clocks of the calls.
    void onTimerTick();
    /// A library event of this room's account.
    void onEvent(const HostEvent& event);

    [[nodiscard]] std::uint32_t id() const { return mId; }
    [[nodiscard]] std::int32_t accountId() const;
    [[nodiscard]] bool registered() const;
    [[nodiscard]] std::size_t activeCalls() const;
    [[nodiscard]] VantIVR_JSON::IVRRoom room() const;
    [[nodiscard]] std::string extensionNumber() const;

private:
    /// The keys of one caller while they are collected.
    struct InputState {
        std::shared_ptr<boost::asio::steady_timer> timer;
        std::uint64_t generation = 0; // of the timer whose end acts on the input
        bool done = false;            // acted on: later keys are ignored
    };

    void onIncomingCall(const HostEvent& event);
    void onCallConnected(const HostEvent& event);
    void onCallRinging(int outgoing);
    void onCallFailure(int outgoing, int status);
    void onCallClosed(int sessionId);
    void onReferAccepted(int caller);
    void onReferRejected(int caller);
    void onTransferResult(int sessionId, bool success);
    void onDtmf(int sessionId, int tone);
    void onInputEnd(int sessionId, std::uint64_t generation, const std::string& key);
    void onRegisterFailure();

    /// True when the call was ended (the caller then removes it).
    bool executeAction(Session& session, std::int32_t actionType, const std::string& value);
    void placeTransferCall(Session& session, const std::string& target);
    void transferFallback(Session& session, const std::string& prompt);
    void repeatMenu(Session& session);
    /// Hangs up the caller and its transfer call, gives its line back and forgets it.
    void endCall(int sessionId);
    /// Forgets an ended call: its input and its record.
    void forgetCall(int sessionId);
    /// True while a call placed for `caller` rings or is being handed over to.
    [[nodiscard]] bool transferUnderway(int caller) const;
    /// Drops the transfer call placed for `caller`, hanging it up when `hangUp`.
    void dropPendingFor(int caller, bool hangUp);
    /// The first enabled URL action of `type` that matches `item`, or null.
    const VantIVR_JSON::URLAction* matchUrlAction(const std::string& type, const std::string& item) const;
    /// Starts a matched URL action: a non-HTTP address is dialled, an HTTP one asked.
    void startUrlAction(Session& session, const VantIVR_JSON::URLAction& action);
    void runUrlAction(int sessionId, VantIVR_JSON::URLAction action);
    void applyUrlReply(int sessionId, const std::string& body, const std::string& url);

    [[nodiscard]] std::string menuPrompt() const;
    [[nodiscard]] std::string languagePrompt(const std::string& name) const;
    [[nodiscard]] std::string normalizeTarget(const std::string& target) const;
    [[nodiscard]] static std::string userPart(const std::string& normalized);

    const std::uint32_t mId;
    const std::string mMediaFolder;
    LinePool mLines;
    mutable std::recursive_mutex mMutex;
    VantIVR_JSON::IVRRoom mRoom; // guarded by mMutex
    std::string mSipServer;      // guarded by mMutex
    SipLibrary* mLibrary = nullptr;
    std::int32_t mAccountId = -1;
    bool mRegistered = false;
    std::map<int, Session> mActive;      // answered calls by session id
    std::map<int, int> mPending;         // transfer call -> the caller it serves
    std::map<int, int> mHandedOver;      // caller -> its transfer call the exchange agreed to take over
    std::map<int, InputState> mInputs;   // by the caller's session id
    std::uint64_t mGenerations = 0;

    boost::asio::io_context mWorker;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> mWorkGuard;
    std::unique_ptr<boost::asio::steady_timer> mReRegister; // guarded by mMutex
    std::thread mWorkerThread;
};

} // namespace Vantrel::receptionist
