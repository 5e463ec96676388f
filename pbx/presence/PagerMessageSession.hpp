#pragma once

#include "sip/dum/AppDialogSet.hpp"
#include "sip/dum/Handle.hpp"
#include "sip/dum/Profile.hpp"
#include "sip/message/NameAddr.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace sip {
class DialogUsageManager;
class SipMessage;
} // namespace sip

namespace VantPBX {

class PagerMessageRouter;
class PagerService;

/// One side of a MESSAGE conversation between a sender and the target it dialled. The
/// creator session sends towards the sender (replies of the target); a target session
/// sends towards one contact the first MESSAGE was delivered to. Later MESSAGEs of the
/// pair in either direction reuse the sessions until the conversation idles for the
/// linger time. Each relayed MESSAGE waits in `pending` for its answer, which goes to
/// the router of that MESSAGE; a session that goes first answers them 500.
/// Thread: dialog layer. Shared by the pager registry and, once it sent, its dialog set.
class PagerMessageSession final : public sip::AppDialogSet {
public:
    /// Target form.
    PagerMessageSession(PagerService& service, sip::DialogUsageManager& dum, PagerMessageSession* creator,
                        sip::NameAddr creatorAddress, sip::Uri dialledTarget, sip::Uri routeTarget, sip::Uri routeFrom);
    /// Creator form; `contact` empty: the sender's address.
    PagerMessageSession(PagerService& service, sip::DialogUsageManager& dum, sip::NameAddr creatorAddress,
                        sip::Uri dialledTarget, std::shared_ptr<sip::UserProfile> profile, sip::Uri contact,
                        std::vector<sip::NameAddr> routeSet);
    ~PagerMessageSession() override;

    void setHandle(std::uint64_t handle) noexcept { mHandle = handle; }
    [[nodiscard]] std::uint64_t handle() const noexcept { return mHandle; }
    [[nodiscard]] bool isCreator() const noexcept { return mCreator == nullptr; }
    /// The outgoing usage of a target session, made by the router before the first page.
    void setClient(sip::ClientPagerMessageHandle client) { mClient = std::move(client); }

    /// Sends a body for the router's MESSAGE; false when it cannot be sent (the router
    /// then counts that relay as 500).
    bool page(const std::string& contentType, const std::string& body, const std::shared_ptr<PagerMessageRouter>& router);
    /// A creator is expired once it and every target idled for `linger` seconds with no
    /// MESSAGE waiting for its answer, or at once when no target is left and it waits for
    /// nothing; expiry marks the whole conversation. Target sessions answer false.
    bool isExpired(std::uint64_t now, std::uint32_t linger);
    /// Appends the session the pair (sender, target) should use: this one when the sender
    /// is the creator writing to its dialled target, the creator when the target replies;
    /// nothing once this target session failed.
    bool checkMatch(const sip::Uri& sender, const sip::Uri& target, std::vector<PagerMessageSession*>& out);
    /// Whether the two are the two ends of this conversation.
    [[nodiscard]] bool isOnSession(const sip::Uri& a, const sip::Uri& b) const;
    void onSuccess(const sip::SipMessage& response);
    void onFailure(const sip::SipMessage& response);
    /// Ends the session (and a creator's targets); it goes once its usage is gone.
    void end();

    void addTargetSession(PagerMessageSession* target) { mTargets.push_back(target); }
    void removeTargetSession(PagerMessageSession* target);
    [[nodiscard]] std::uint64_t lastActivity() const noexcept { return mLastActivity; }
    /// The sender and the target it dialled.
    [[nodiscard]] const sip::Uri& creatorUri() const noexcept { return mCreatorAddress.uri; }
    [[nodiscard]] const sip::Uri& dialledTarget() const noexcept { return mDialledTarget; }
    /// A target session's contact's address and the address it sees the sender as.
    [[nodiscard]] const sip::Uri& routeTarget() const noexcept { return mRouteTarget; }
    [[nodiscard]] const sip::Uri& routeFrom() const noexcept { return mRouteFrom; }

private:
    void answerOldest(int code, const sip::Uri& answerer, bool gone = false);
    [[nodiscard]] std::string name() const;

    PagerService& mService;
    sip::DialogUsageManager& mDum;
    std::uint64_t mHandle = 0;
    sip::NameAddr mCreatorAddress;
    sip::Uri mDialledTarget;
    sip::Uri mRouteTarget;
    sip::Uri mRouteFrom;
    std::shared_ptr<sip::UserProfile> mProfile;
    sip::Uri mContact;
    std::vector<sip::NameAddr> mRouteSet;
    PagerMessageSession* mCreator = nullptr;
    std::vector<PagerMessageSession*> mTargets;
    std::deque<std::shared_ptr<PagerMessageRouter>> mPending;
    sip::ClientPagerMessageHandle mClient;
    bool mAnswered = false;
    bool mEnded = false;
    /// A target session whose relay failed: it only waits for its end, and the pair's
    /// next MESSAGE finds it no more.
    bool mFailed = false;
    std::uint64_t mLastActivity = 0;
    bool mExpired = false;
};

} // namespace VantPBX
