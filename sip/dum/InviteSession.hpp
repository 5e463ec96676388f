#pragma once
#include "sip/dum/DumResult.hpp"
#include "sip/dum/Handle.hpp"
#include "sip/dum/InviteSessionHandler.hpp"
#include "sip/dum/SessionTimer.hpp"
#include "sip/dum/SharedSdp.hpp"
#include "sip/message/SdpContents.hpp"
#include "sip/message/SipMessage.hpp"
#include "sip/transaction/TransactionUser.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace sip {

class Dialog;
class DialogEventStateManager;
class DialogUsageManager;

/// An INVITE usage of one dialog: the RFC 3264 offer/answer state, re-INVITE with and
/// without SDP (RFC 3261 section 14, 491 with the section 14.1 retry, 500 with
/// Retry-After for overlapping INVITEs), UPDATE early and confirmed (RFC 3311, with the
/// same 491 retry), session timers (RFC 4028: refresh at half the interval by the
/// refresher, BYE at expiry by the other side), BYE, INFO and MESSAGE in the dialog. The
/// client and server subclasses add the initial INVITE's part (and PRACK, RFC 3262).
/// Thread: dialog layer. Owned by its Dialog; handles to it turn invalid once it ended.
class InviteSession : public std::enable_shared_from_this<InviteSession> {
public:
    enum class State : unsigned char {
        UacStart,         // INVITE sent, no dialog-creating answer yet
        UacEarly,         // a provisional answer with a tag came
        UacCancelled,     // we sent CANCEL
        UasStart,         // INVITE received, nothing sent
        UasEarly,         // provisional answer sent
        UasAccepted,      // 2xx sent, waiting for the ACK
        Connected,
        SentReinvite,     // our re-INVITE is open
        ReceivedReinvite, // the peer's re-INVITE waits for our answer
        WaitingAck,       // our 2xx to the peer's re-INVITE waits for its ACK
        Terminated,
    };
    enum class Negotiation : unsigned char { Idle, OfferSent, OfferReceived };

    InviteSession(DialogUsageManager& dum, Dialog& dialog);
    virtual ~InviteSession() = default;
    InviteSession(const InviteSession&) = delete;
    InviteSession& operator=(const InviteSession&) = delete;

    [[nodiscard]] InviteSessionHandle getSessionHandle() { return InviteSessionHandle(weak_from_this()); }

    /// A new offer: in a re-INVITE when connected, in the 2xx when the peer's INVITE or
    /// re-INVITE had none.
    virtual DumResult provideOffer(const SdpContents& offer);
    /// The answer to the peer's offer (in our 2xx, or in the ACK for a late offer).
    virtual DumResult provideAnswer(const SdpContents& answer);
    /// Asks the peer for an offer: a re-INVITE without SDP.
    DumResult requestOffer();
    /// A new offer in an UPDATE (RFC 3311): confirmed, or early once the first
    /// offer/answer is done. provideOffer picks UPDATE by itself in an early dialog.
    DumResult update(const SdpContents& offer);
    /// Ends the session: BYE when connected (the subclasses handle the early states).
    virtual DumResult end(TerminatedReason reason = TerminatedReason::LocalBye);
    /// Refuses the peer's pending offer or re-INVITE (488 by default).
    virtual DumResult reject(int statusCode = 488);
    DumResult info(const std::string& contentType, const std::string& body);
    /// A MESSAGE in the dialog (RFC 3428); its answer goes to onMessageSuccess or onMessageFailure.
    DumResult message(const std::string& contentType, const std::string& body);
    /// Answers the peer's INFO or MESSAGE held for a handler that answers them itself
    /// (`InviteSessionHandler::answersInfoAndMessage`): a 2xx with an optional body ...
    DumResult acceptNIT(int statusCode = 200, const std::string& contentType = {}, const std::string& body = {});
    /// ... or a failure status.
    DumResult rejectNIT(int statusCode);
    [[nodiscard]] bool hasPendingNIT() const noexcept { return mServerNit != 0; }

    [[nodiscard]] State state() const noexcept { return mState; }
    [[nodiscard]] bool isConnected() const noexcept;
    [[nodiscard]] bool isTerminated() const noexcept { return mState == State::Terminated; }
    [[nodiscard]] bool hasLocalSdp() const noexcept { return mLocalSdp.has_value(); }
    [[nodiscard]] bool hasRemoteSdp() const noexcept { return mRemoteSdp.has_value(); }
    [[nodiscard]] const SdpContents& getLocalSdp() const;
    [[nodiscard]] const SdpContents& getRemoteSdp() const;
    /// The same, shared with the session (null when there is none).
    [[nodiscard]] const std::shared_ptr<const SdpContents>& localSdpShared() const noexcept { return mLocalSdp.shared(); }
    [[nodiscard]] const std::shared_ptr<const SdpContents>& remoteSdpShared() const noexcept
    {
        return mRemoteSdp.shared();
    }
    [[nodiscard]] Dialog& dialog() const noexcept { return mDialog; }
    /// The open server INVITE or re-INVITE (0: none).
    [[nodiscard]] TransactionId serverTransaction() const noexcept { return mServerInvite; }
    [[nodiscard]] std::shared_ptr<AppDialogSet> getAppDialogSet() const;
    [[nodiscard]] const SessionTimer& sessionTimer() const noexcept { return mSessionTimer; }

    // Events from the layer.
    void onInDialogRequest(TransactionId id, const SipMessage& request);
    virtual void onAck(const SipMessage& ack);
    virtual void onAckTimeout();
    /// The usage ends now: onTerminated, then the dialog goes. `sentCode` is the final
    /// answer we sent that ends it (a recipient's rejection), for the dialog state book.
    void terminate(TerminatedReason reason, const SipMessage* msg, int sentCode = 0);

protected:
    void handleUpdate(TransactionId id, const SipMessage& request);
    void onUpdateResponse(const SipMessage& response);
    void sendUpdate(const SdpContents* offer);
    /// RFC 3262: only the server side has reliable provisional answers to acknowledge.
    virtual void handlePrack(TransactionId id, const SipMessage& request);
    /// 422 with Min-SE when the request asks for a session interval below ours (RFC 4028 section 9).
    [[nodiscard]] bool rejectedTooSmall(TransactionId id, const SipMessage& request);
    /// (Re)starts the refresh or expiry timer after an answer that set the interval.
    void startSessionTimer();
    void onSessionTimer();
    /// Our 200 to a pending UPDATE or PRACK that carried an offer, with the answer.
    void answerServerOffer(const SdpContents& answer);
    /// Remembers whether the peer takes UPDATE (its Allow), for session refreshes.
    void notePeerAllow(const SipMessage& msg);
    /// Stops the session's own timers; the subclasses add theirs.
    virtual void cancelTimers();
    void handleReinvite(TransactionId id, const SipMessage& request);
    void handleBye(TransactionId id, const SipMessage& request);
    void onReinviteResponse(const SipMessage& response);
    void sendReinvite(const SdpContents* offer);
    void sendBye();
    /// INFO or MESSAGE in the dialog, its answer to the handler's success or failure callback.
    DumResult sendNit(const char* method, const std::string& contentType, const std::string& body);
    /// Counts a request of ours on the dialog set until its final answer.
    [[nodiscard]] std::function<void(const SipMessage&)> trackRequest(std::function<void(const SipMessage&)> next);
    void sendAckFor(const SipMessage& response, const SdpContents* answer);
    /// Our 2xx to the open server INVITE or re-INVITE, with body.
    void answerInvite(int status, const SdpContents* body);
    void scheduleGlareRetry();
    /// Sends a queued offer once no INVITE is open in either direction (RFC 3261 section 14.1).
    void sendQueuedOffer();
    [[nodiscard]] InviteSessionHandler& handler() const;
    /// The layer's dialog state agent book, when one was made (RFC 4235).
    [[nodiscard]] DialogEventStateManager* dialogEvents() const;
    static bool bodySdp(const SipMessage& msg, std::optional<SdpContents>& out, bool& malformed);

    DialogUsageManager& mDum;
    Dialog& mDialog;
    State mState;
    Negotiation mNegotiation = Negotiation::Idle;
    SharedSdp mLocalSdp;
    SharedSdp mRemoteSdp;
    std::optional<SdpContents> mProposedLocal;    // our offer in flight, or our answer not yet sent
    std::optional<SdpContents> mProposedRemote;   // the peer's offer awaiting our answer
    TransactionId mServerInvite = 0;              // open server INVITE or re-INVITE
    SipMessage mServerInviteRequest;
    std::uint64_t mReinviteRequest = 0;
    bool mReinviteWithOffer = false;
    std::optional<SipMessage> mLastAck;           // resent for a retransmitted 2xx
    std::uint32_t mAckedCSeq = 0;
    std::uint64_t mGlareTimer = 0;
    std::optional<SipMessage> mPendingAckFor;     // a 2xx with an offer whose ACK waits for our answer
    bool mIsCallIdOwner = false;                  // we sent the dialog's first INVITE
    std::optional<SdpContents> mQueuedOffer;      // an offer made while another INVITE was open

    TransactionId mServerNit = 0;                 // the peer's INFO or MESSAGE the handler answers
    SipMessage mServerNitRequest;

    // UPDATE (RFC 3311) and offers in PRACK.
    TransactionId mServerOffer = 0;               // an UPDATE or PRACK whose offer waits for our answer
    SipMessage mServerOfferRequest;
    bool mUpdateOpen = false;                     // our UPDATE awaits its final answer
    bool mUpdateWithOffer = false;
    bool mGlareByUpdate = false;                  // the 491 retry resends an UPDATE
    bool mPeerAllowsUpdate = false;

    // Session timer (RFC 4028).
    SessionTimer mSessionTimer;
    std::uint64_t mSessionTimerId = 0;
    bool mRefreshing = false;                     // our open re-INVITE or UPDATE is a refresh
};

} // namespace sip
