#pragma once
#include "sip/dum/Dialog.hpp"
#include "sip/message/SdpContents.hpp"
#include "sip/message/SipMessage.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sip {

class AppDialogSet;
class ClientInviteSession;
class ClientRegistration;
class ClientSubscription;
class ClientPagerMessage;
class DialogUsageManager;
class UserProfile;

/// The dialogs one request created, keyed by Call-ID and our tag: for an INVITE we sent,
/// one dialog per answering fork; for one we received, one dialog. Collects the answers
/// to our INVITE and hands each to its fork's session (RFC 3261 section 13.2.2.4: every
/// 2xx is ACKed), and tells the forks that never answered when the INVITE ends.
/// Thread: dialog layer. Owned by the DialogUsageManager; owns its dialogs and keeps the
/// application's dialog set alive.
class DialogSet {
public:
    DialogSet(DialogUsageManager& dum, std::string callId, std::string localTag,
              std::shared_ptr<AppDialogSet> app, std::shared_ptr<UserProfile> profile);
    ~DialogSet();
    DialogSet(const DialogSet&) = delete;
    DialogSet& operator=(const DialogSet&) = delete;

    [[nodiscard]] static std::string keyOf(std::string_view callId, std::string_view localTag);
    [[nodiscard]] std::string key() const { return keyOf(mCallId, mLocalTag); }
    [[nodiscard]] const std::string& callId() const noexcept { return mCallId; }
    [[nodiscard]] const std::string& localTag() const noexcept { return mLocalTag; }
    [[nodiscard]] DialogUsageManager& dum() const noexcept { return mDum; }
    [[nodiscard]] const std::shared_ptr<AppDialogSet>& app() const noexcept { return mApp; }
    [[nodiscard]] const std::shared_ptr<UserProfile>& profile() const noexcept { return mProfile; }
    /// Later requests of the set use another profile (a registration falling back from outbound).
    void setProfile(std::shared_ptr<UserProfile> profile) { mProfile = std::move(profile); }

    Dialog& addDialog();
    [[nodiscard]] Dialog* findDialog(std::string_view remoteTag) const;
    /// The dialog and its usage end with the current event.
    void removeDialog(Dialog& dialog);
    [[nodiscard]] const std::vector<std::shared_ptr<Dialog>>& dialogs() const noexcept { return mDialogs; }

    /// Sends our INVITE (made by makeInviteSession) and collects its answers.
    void sendInvite(SipMessage invite, const SdpContents* offer);
    /// CANCEL for our INVITE while no fork answered; reason: a Reason header value.
    void cancelInvite(std::string_view reason = {});
    /// Ends every usage of the set.
    void end(std::string_view cancelReason = {});
    /// No usage left and no request of ours open: the layer may destroy the set.
    [[nodiscard]] bool isFinished() const;

    void requestStarted() { ++mOpenRequests; }
    void requestEnded();

    std::shared_ptr<ClientRegistration> registration;
    /// Our SUBSCRIBE before any 2xx or NOTIFY bound it to a dialog.
    std::shared_ptr<ClientSubscription> pendingSubscription;
    /// Our MESSAGE queue (makePagerMessage) until it is ended.
    std::shared_ptr<ClientPagerMessage> pagerMessage;


private:
    void startInvite(SipMessage invite);
    void onInviteResponse(const SipMessage& response);
    void onInviteFailure(const SipMessage& response);
    void onInviteEnded();
    bool tryNextTarget(const SipMessage& response);
    /// Drops from the INVITE's Require what the 420 names in Unsupported; false when none.
    [[nodiscard]] static bool withoutUnsupported(SipMessage& invite, const SipMessage& response);
    /// The INVITE again with the next CSeq (same Call-ID and tag).
    void retryInvite(SipMessage retry);
    ClientInviteSession* forkFor(const SipMessage& response);

    DialogUsageManager& mDum;
    std::string mCallId;
    std::string mLocalTag;
    std::shared_ptr<AppDialogSet> mApp;
    std::shared_ptr<UserProfile> mProfile;
    std::vector<std::shared_ptr<Dialog>> mDialogs;
    unsigned mOpenRequests = 0;

    // Our INVITE, while it is open.
    SipMessage mInvite;
    std::uint64_t mInviteRequest = 0;
    bool mInviteOpen = false;
    bool mCancelled = false;
    bool mAnswered = false;                // some fork sent a 2xx
    bool mRetriedWithout100rel = false;   // once per INVITE, whatever the 420 named
    bool mRetriedFor422 = false;
    std::vector<Uri> mTargets;             // 3xx Contacts still to try
    std::uint64_t mStaleTimer = 0;
};

} // namespace sip
