#pragma once

#include "pbx/b2bua/BestFailure.hpp"
#include "pbx/b2bua/BusyIndex.hpp"
#include "pbx/b2bua/HoldState.hpp"
#include "pbx/media/SdpRewrite.hpp"
#include "sip/dum/AppDialogSet.hpp"
#include "sip/dum/Handle.hpp"
#include "sip/dum/InviteSessionHandler.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sip {
class DialogUsageManager;
class ServerInviteSession;
} // namespace sip

namespace VantPBX {

class B2BSession;
class MohLeg;
class MusicOnHold;

/// One leg of a call as the dialog layer holds it: the caller's dialog set, or one fork
/// sent to a callee binding. It keeps its call alive while the layer keeps the set.
/// Thread: dialog layer.
class CallLeg final : public sip::AppDialogSet {
public:
    CallLeg(sip::DialogUsageManager& dum, std::shared_ptr<B2BSession> session, bool caller, std::string targetUri)
        : sip::AppDialogSet(dum), mSession(std::move(session)), mCaller(caller), mTargetUri(std::move(targetUri))
    {
    }
    [[nodiscard]] const std::shared_ptr<B2BSession>& session() const noexcept { return mSession; }
    /// An attended transfer moves the leg's party into another call.
    void rebind(std::shared_ptr<B2BSession> session);
    [[nodiscard]] bool isCaller() const noexcept { return mCaller; }
    /// A transferred party takes the caller's place when the transferor was the caller.
    void setCaller(bool caller) noexcept { mCaller = caller; }
    /// A transferor's leg after the transfer: it is no side of the call any more, and
    /// what it does (a re-INVITE, its hang-up) reaches nobody.
    void detach() noexcept { mDetached = true; }
    [[nodiscard]] bool detached() const noexcept { return mDetached; }
    /// Callee legs: the binding called, as the call record names the target.
    [[nodiscard]] const std::string& targetUri() const noexcept { return mTargetUri; }
    /// Callee legs: the address of record called (a group member, the dialled extension).
    [[nodiscard]] const std::string& aor() const noexcept { return mAor; }
    /// The call notes the AOR in the busy index: the leg may come to name it.
    void setAor(std::string aor);
    /// The leg changes calls or sides (a dialog taken over by an INVITE with Replaces).
    void moveTo(std::shared_ptr<B2BSession> session, bool caller, std::string targetUri);

private:
    std::shared_ptr<B2BSession> mSession;
    bool mCaller;
    bool mDetached = false;
    std::string mTargetUri;
    std::string mAor;
};

struct CallTransfer;

/// What a call does once its forks went unanswered (`noAnswer`: the ring timer ended
/// them) or all failed (`failure`: the best status of those forks): a ring group's next
/// members, an extension's busy or no-answer forward. `rehunt` answers kRehunted when it
/// sent new forks, kNoRehunt to give the caller the best failure, or the status the caller
/// hears instead. `answered` tells the group who answered.
struct GroupHunt {
    static constexpr int kRehunted = 0;
    static constexpr int kNoRehunt = -1;
    std::function<int(bool noAnswer, int failure)> rehunt;
    std::function<void(const CallLeg& fork)> answered;
};

/// How a call ended, for its record.
enum class CallEnd : int { None = 0, CallerHangup = 1, CalleeHangup = 2 };

/// How the call record types the two parties of a call (its row's caller and callee
/// types: 1 inside the PBX, 2 reached over a trunk); the values are the record's.
enum class RecordKind : std::int32_t { TrunkToInside = 1, InsideToTrunk = 2, Inside = 3, TrunkToTrunk = 4 };

/// The call-record events a session reports; the B2BUA posts them to the record thread.
struct CallRecordSink {
    std::function<void(const std::string& callId, const std::string& target, const std::string& requestUri,
                       RecordKind kind)>
        targetAdded;
    std::function<void(const std::string& callId, const std::string& target)> targetRinging;
    std::function<void(const std::string& callId, const std::string& target)> targetAnswered;
    std::function<void(const std::string& callId, const std::string& target, int code)> targetFailed;
    std::function<void(const std::string& callId, const std::string& target)> targetNoAnswer;
    std::function<void(const std::string& callId, const std::string& target)> targetEnded;
    std::function<void(const std::string& callId, int code)> callFailed;
    std::function<void(const std::string& callId)> callNoAnswer;
    std::function<void(const std::string& callId, CallEnd reason)> callEnded;
    /// The call was answered: its live entry (session number) shows the answer time.
    std::function<void(std::uint64_t callNumber)> callAnswered;
};

/// One call through the PBX: the caller's server session, the forks sent to the callee's
/// bindings, the one that answered, and the relay legs that rewrite each side's SDP
/// (one allocation per medium, shared by both sides of the call). It relays provisional
/// and final answers, offers and answers, and the end of either side to the other.
/// Thread: dialog layer only. Owned jointly by its legs' dialog sets; its relay shares go
/// back when the call ends (`releaseMedia`), at the latest when the last leg is gone.
class B2BSession : public std::enable_shared_from_this<B2BSession> {
public:
    B2BSession(std::string callId, std::int64_t callNumber, const CallRecordSink* records)
        : mCallId(std::move(callId)), mCallNumber(callNumber), mRecords(records)
    {
        mCallerRelay.callNumber = callNumber;
        mCalleeRelay.callNumber = callNumber;
    }
    ~B2BSession();
    B2BSession(const B2BSession&) = delete;
    B2BSession& operator=(const B2BSession&) = delete;

    [[nodiscard]] const std::string& callId() const noexcept { return mCallId; }
    [[nodiscard]] std::int64_t callNumber() const noexcept { return mCallNumber; }
    [[nodiscard]] bool answered() const noexcept { return mCallee.isValid() || mAnsweredTarget.size() > 0; }
    [[nodiscard]] bool ended() const noexcept { return mEnded; }
    /// The fork that answered; invalid before.
    [[nodiscard]] sip::InviteSessionHandle callee() const { return mCallee; }

    void setCaller(const sip::ServerInviteSessionHandle& caller);
    /// The caller side's session: the caller's INVITE, or the party transferred into its place.
    [[nodiscard]] sip::InviteSessionHandle callerSession() const { return mCaller; }
    /// The tenant the call was routed in (empty before routing).
    void setTenant(std::string tenant) { mTenant = std::move(tenant); }
    [[nodiscard]] const std::string& tenant() const noexcept { return mTenant; }
    /// Set by routing: the call came in over a trunk, or its targets leave over one.
    void setRecordKind(RecordKind kind) noexcept { mRecordKind = kind; }
    [[nodiscard]] RecordKind recordKind() const noexcept { return mRecordKind; }
    void setCallerAor(std::string aor);
    void setGroupHunt(GroupHunt hunt) { mHunt = std::move(hunt); }
    /// Runs the hunt before any fork was sent, as if the callee's phones had refused the
    /// call with `status` (the callee is busy when the call is routed): the hunt's outcome,
    /// GroupHunt::kRehunted, kNoRehunt (ring the callee after all) or what the caller hears.
    [[nodiscard]] int huntBeforeRinging(int status);
    /// A page call: every member that answers stays in the call (the relay's page kind
    /// gives the caller's media to all of them); the ringing ones ring on.
    void setPage() noexcept { mPage = true; }
    [[nodiscard]] bool isPage() const noexcept { return mPage; }
    /// A live leg of this call has `aor` as one of its ends (the caller, a ringing or
    /// answered fork): that party is busy.
    [[nodiscard]] bool names(const std::string& aor) const;
    /// From now on every AOR this call may name is noted in `index` (those it may name
    /// already at once), and taken back when the call is gone. Calls held by the B2BUA join it.
    void joinBusyIndex(std::shared_ptr<BusyIndex> index);
    /// Notes `aor` in the busy index once (no-op before the call joined one, or when empty).
    void noteAor(const std::string& aor);
    /// Takes back every AOR this call noted (when it is gone).
    void leaveBusyIndex();
    void addFork(sip::AppDialogSetHandle fork);
    [[nodiscard]] std::size_t forkCount() const noexcept { return mForks.size(); }
    RelayLeg& callerRelay() noexcept { return mCallerRelay; }
    RelayLeg& calleeRelay() noexcept { return mCalleeRelay; }
    void setRelay(RelayAllocator* relay, std::string localAddress);

    /// The other side of `leg`'s session: the caller for a fork, the answering (or early)
    /// fork for the caller.
    [[nodiscard]] sip::InviteSessionHandle peerOf(const CallLeg& leg) const;

    // A fork's progress, told to the caller.
    void peerProvisional(const CallLeg& leg, const sip::SipMessage& response);
    /// A fork answered with `sdp` (an answer to our offer, or a late offer): the caller
    /// gets it rewritten and a 2xx, the other forks are cancelled.
    void peerAnswered(const CallLeg& leg, sip::InviteSessionHandle fork, const sip::SdpContents* answer,
                      const sip::SdpContents* offer);
    /// A fork failed with `status`; once every fork has, the caller hears the best failure.
    void forkFailed(const CallLeg& leg, int status);
    /// `session` of `leg` ended; the other side is ended too unless it was a fork's
    /// dialog that did not carry the call (one dialog set holds every dialog of a fork).
    void peerGone(const CallLeg& leg, const sip::InviteSessionHandle& session, sip::TerminatedReason reason);
    /// Ends the whole call from the PBX's side (a lost relay, a shutdown).
    void endPeer();
    /// Gives the forks `after` to answer, on the layer's timer queue; a new timer or an
    /// answer makes an earlier one stale.
    void startRingTimer(sip::DialogUsageManager& dum, std::chrono::milliseconds after);
    /// Makes the running ring timer stale: the forks sent since ring as long as they may.
    void stopRingTimer() noexcept { ++mRingTimerSeq; }
    /// The ring timer `timerId` expired: unanswered, the forks are ended as not answered,
    /// the caller hears 480 and the record closes as not answered.
    void onRingTimer(std::uint32_t timerId);

    /// An offer or answer from `leg`'s user agent in a confirmed call: rewritten through
    /// that side's relay leg and handed to the peer. False when the SDP cannot be relayed.
    [[nodiscard]] bool relayOffer(const CallLeg& leg, const sip::SdpContents& sdp);
    [[nodiscard]] bool relayAnswer(const CallLeg& leg, const sip::SdpContents& sdp);
    /// Rewrites `sdp` for the other side; the HTTP-like status of replaceSdp (0 or 400).
    [[nodiscard]] int rewrite(bool callerSide, sip::SdpContents& sdp);

    /// Puts `newcomer` (the session of an INVITE with Replaces, on `newcomerLeg`) in the place
    /// of `replaced`, the caller's or the answered callee's dialog of this confirmed call; the
    /// replaced dialog gets a BYE. The newcomer's offer then goes to the other side as a
    /// re-offer on the same relay allocation, and the newcomer is accepted with the answer.
    /// False (nothing changed) when `replaced` carries neither side. CallTakeover.cpp.
    [[nodiscard]] bool takeOver(const sip::InviteSessionHandle& replaced, CallLeg& newcomerLeg,
                                sip::ServerInviteSessionHandle newcomer, const std::string& newcomerUri);

    /// Gives back every relay share the call holds, ends its music-on-hold calls and stops
    /// the call's count (once).
    void releaseMedia();

    // Hold and music on hold (B2BSessionHold.cpp). A side is named by whether it is the
    // caller's; the held side is the one whose user agent receives the hold.
    /// Held parties of this call hear the music-on-hold server of `domain`'s tenant.
    void setMusicOnHold(MusicOnHold* music, std::string domain);
    /// Gives `offer`, made by the user agent of side `fromCallerSide`, to the other side's
    /// user agent: rewritten through the source side's relay leg unless `sdpRewritten`,
    /// held back while the receiving side's held state is transitional, and moving that
    /// state on a hold (`isHold`) or a resume. False when it cannot be given.
    [[nodiscard]] bool provideOfferToPeer(bool fromCallerSide, const sip::SdpContents& offer, bool sdpRewritten,
                                          bool isHold);
    void transitionHeldState(bool heldCallerSide, HeldState next);
    [[nodiscard]] HeldState heldState(bool callerSide) const noexcept { return mHeld[callerSide ? 0 : 1].state; }
    /// Calls the music-on-hold server for the held side.
    void attachMOHServer(bool heldCallerSide);
    /// Invites the next music-on-hold server left for the held side; false when none is.
    [[nodiscard]] bool callNextMOHServer(bool heldCallerSide);
    /// The user agent of side `callerSide` refused the offer it was given. A refused hold
    /// leaves the side not held, so the offers held back for it go out; a refused music
    /// offer (state MOHServerSdpOfferSent: no offer of the holder's waits for it) ends the
    /// music-on-hold call.
    void offerRefused(bool callerSide);
    /// The music-on-hold server answered with its offer; it goes to the held party.
    void mohOffered(const MohLeg& leg, sip::InviteSessionHandle moh, const sip::SdpContents& offer);
    /// The music-on-hold call failed or ended.
    void mohGone(const MohLeg& leg, int status);
    /// Runs once when the call ends (its place in the concurrent-call count).
    void onUncount(std::function<void()> uncount) { mUncount = std::move(uncount); }
    /// Keeps `held` (a trunk's place for the call) until the call ends, as the count is.
    void holdUntilUncount(std::shared_ptr<void> held)
    {
        mUncount = [uncount = std::move(mUncount), held = std::move(held)] {
            (void)held;   // let go with this function, once the call is over
            if (uncount)
                uncount();
        };
    }

    // Transfer (Transfer.cpp): the transferee waits connected to the transferor while the
    // target rings; the target's answer takes the transferor's place on the same relay
    // legs, its failure leaves the call as it was.
    /// Starts a transfer asked for by `transferor`'s user agent; false when one is pending.
    [[nodiscard]] bool beginTransfer(const CallLeg& transferor, sip::ServerSubscriptionHandle progress);
    [[nodiscard]] bool transferPending() const noexcept { return mTransfer != nullptr; }
    void addTransferFork(sip::AppDialogSetHandle fork);
    /// The place in a trunk's count of a transfer that leaves over the trunk: let go when
    /// the transfer fails, kept until the call ends once the target answers.
    void keepTransferSlot(std::shared_ptr<void> slot);
    /// A transfer whose target is over a trunk: once the target answers, the call's record
    /// becomes `kind` and `reached` runs (the direction update); before, it stays as it is.
    void markTransferTrunk(RecordKind kind, std::function<void()> reached);
    /// Gives the target `after` to answer (0: no limit), as the ring timer does for calls.
    void startTransferTimer(sip::DialogUsageManager& dum, std::chrono::seconds after);
    /// No target could be called: the transfer ends with `status` told to the transferor.
    void abandonTransfer(int status);
    [[nodiscard]] bool isTransferFork(const CallLeg& leg) const;
    /// The target answered with `offer` (its 2xx to our INVITE without SDP).
    void transferAnswered(const CallLeg& fork, sip::InviteSessionHandle session, const sip::SdpContents& offer);

    // Click-to-call (ClickToCall.cpp): the PBX rings the source first (without SDP); its
    // answer's offer goes to the destination, whose answer reaches the source in the ACK.
    /// `dial` runs once the source answered: it begins the call's record and calls the
    /// destination with the source's rewritten offer (null when there is none); 0, or the
    /// status the call's record fails with.
    void setClickToCall(std::function<int(const std::shared_ptr<B2BSession>&, const sip::SdpContents*)> dial)
    {
        mClickToCall = std::move(dial);
    }
    /// The source answered with `offer` on `session`: it takes the caller's place and the
    /// destination is called. True when the answer was the source's.
    [[nodiscard]] bool sourceAnswered(sip::InviteSessionHandle session, const sip::SdpContents* offer);

    // Call pickup (CallPickup.cpp).
    /// This call rings (unanswered, no page) and one of its live forks calls `aor`: a
    /// picker may take it.
    [[nodiscard]] bool ringsAt(const sip::Uri& aor) const;
    /// In this answered call `aor` is one side and holds the other side: which side `aor`
    /// is (true: the caller's); nullopt otherwise.
    [[nodiscard]] std::optional<bool> holdingSide(const sip::Uri& aor) const;
    /// The body of the caller's INVITE: a late fork (a picker called back) gets its offer.
    void setCallerOfferBody(std::string body) { mCallerOfferBody = std::move(body); }
    [[nodiscard]] const std::string& callerOfferBody() const noexcept { return mCallerOfferBody; }
    /// A pickup call that only carried the request: it opened no record and closes none.
    void markPickupOnly() noexcept { mRecordClosed = true; }

    // Attended transfer (ConnectParties.cpp).
    /// The transferor's leg `referrer` of this call hands its peer (the transferee) to the
    /// party its leg `replaced` of call `other` talks to (the target), which joins this
    /// call; `replaced` is ended. False (nothing changed) when a party is gone.
    [[nodiscard]] bool connectParties(CallLeg& referrer, B2BSession& other, CallLeg& replaced);

private:
    [[nodiscard]] HeldSide& held(bool callerSide) noexcept { return mHeld[callerSide ? 0 : 1]; }
    [[nodiscard]] sip::InviteSessionHandle sideSession(bool callerSide) const;
    /// The held side answered the music-on-hold server's offer: the answer goes to the
    /// server, not to the holder. False when the side was not waiting for that answer.
    [[nodiscard]] bool answerMusicOnHold(bool callerSide, const sip::SdpContents& answer);
    /// The side's user agent answered an offer: a hold it was waiting for completes.
    void holdAnswered(bool callerSide);
    void endMusicOnHold(HeldSide& side);
    /// The music of the held side ends while the call goes on: the relay ports the
    /// server took over are pointed back at the holder.
    void restoreHolderMedia(bool heldCallerSide);
    void cancelOtherForks(const sip::AppDialogSet* keep);
    [[nodiscard]] bool isCurrentFork(const CallLeg& leg) const;
    /// The group's next forks replace the current ones; `noAnswer`: the ring timer ended them.
    /// False when none were sent; `mHuntRefusal` then holds what the caller hears (0: the
    /// best failure, or 480 when nobody answered).
    [[nodiscard]] bool rehunt(bool noAnswer);
    void closeRecord(CallEnd reason);
    [[nodiscard]] sip::ServerInviteSession* unansweredCaller() const;
    /// A caller that failed to reach anyone: its INVITE refused, or (a click-to-call
    /// source, already answered) its call ended.
    void refuseCaller(int status);
    // Transfer hooks of the fork and leg events (Transfer.cpp).
    void transferProvisional(const sip::SipMessage& response);
    void transferForkFailed(const CallLeg& fork, int status);
    /// True when `leg` was the transferor of the pending transfer and is now let go.
    [[nodiscard]] bool transferorLeft(const CallLeg& leg);
    void endTransfer(int status);
    /// This call ends its record and lets `replaced`'s peer go to another call; `replaced` is ended.
    void handOver(CallLeg& replaced);
    /// The answers of the offer exchange that joins the parties of an attended transfer;
    /// true when `sdp` was taken here.
    [[nodiscard]] bool connectAnswer(const CallLeg& leg, const sip::SdpContents& sdp);
    /// A newcomer waiting for the other side's answer (or offer) is accepted with it.
    void acceptTakeover(const sip::InviteSessionHandle& peer);

    std::string mCallId;
    std::int64_t mCallNumber;
    const CallRecordSink* mRecords;
    RelayAllocator* mRelay = nullptr;
    RelayLeg mCallerRelay;
    RelayLeg mCalleeRelay;
    sip::InviteSessionHandle mCaller;   // a server session until a transfer moves another party here
    std::vector<sip::AppDialogSetHandle> mForks;
    sip::InviteSessionHandle mCallee;   // the fork that answered
    std::string mAnsweredTarget;
    std::size_t mFailed = 0;
    BestFailure mBest;
    BestFailure mHuntBest;             // of the current hunt's forks only
    int mHuntRefusal = 0;
    bool mRinging = false;
    bool mPage = false;
    std::vector<const CallLeg*> mPageKept;   // page members that answered after the first (identity only)
    bool mEnded = false;
    bool mRecordClosed = false;
    bool mNoAnswer = false;            // the ring timer ended the forks
    std::uint32_t mRingTimerSeq = 0;   // generation of the ring timer
    std::function<void()> mUncount;
    std::string mTenant;
    RecordKind mRecordKind = RecordKind::Inside;
    std::string mCallerAor;
    std::shared_ptr<BusyIndex> mBusyIndex;   // shared: a call may outlive the B2BUA in the layer's teardown
    std::vector<std::string> mNotedAors;     // what this call noted in mBusyIndex, each once
    std::string mCallerOfferBody;
    GroupHunt mHunt;
    std::shared_ptr<CallTransfer> mTransfer;   // the transfer in progress; shared_ptr: incomplete here
    std::function<int(const std::shared_ptr<B2BSession>&, const sip::SdpContents*)> mClickToCall;
    bool mAnswerGoesAsOffer = false;   // the transferee's answer is the target's new offer
    bool mAbsorbCalleeAnswer = false;  // and the target's answer to it ends the exchange
    sip::ServerInviteSessionHandle mTakeover;   // a newcomer not accepted yet
    HeldSide mHeld[2];                 // [0] the caller's side, [1] the callee's
    MusicOnHold* mMusic = nullptr;
    std::string mMusicDomain;
};

} // namespace VantPBX
