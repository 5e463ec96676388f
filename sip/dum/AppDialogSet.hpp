#pragma once
#include "sip/dum/Handle.hpp"
#include "sip/dum/Profile.hpp"
#include "sip/message/SipMessage.hpp"

#include <memory>

namespace sip {

class DialogUsageManager;
class DialogSet;

/// The application's object for one dialog: derive from it to keep per-dialog state.
/// Thread: dialog layer. Owned by the layer; destroyed when its dialog ends.
class AppDialog : public std::enable_shared_from_this<AppDialog> {
public:
    virtual ~AppDialog() = default;
    [[nodiscard]] AppDialogHandle getHandle() { return AppDialogHandle(weak_from_this()); }
};

/// The application's object for a dialog set (the dialogs one request created: an INVITE
/// and its forks, a REGISTER). Call control derives its call legs from it. The layer
/// owns it from the moment it is handed over (makeInviteSession, the factory) and
/// destroys it when the last usage of the set has ended.
/// Thread: dialog layer.
class AppDialogSet : public std::enable_shared_from_this<AppDialogSet> {
public:
    explicit AppDialogSet(DialogUsageManager& dum) : mDum(dum) {}
    virtual ~AppDialogSet() = default;
    AppDialogSet(const AppDialogSet&) = delete;
    AppDialogSet& operator=(const AppDialogSet&) = delete;

    [[nodiscard]] AppDialogSetHandle getHandle() { return AppDialogSetHandle(weak_from_this()); }
    /// Ends every usage of the set: CANCEL, BYE or a final answer as each one's state asks.
    void end();
    /// Ends the set; an INVITE still ringing is cancelled with this Reason (RFC 3326),
    /// e.g. SIP;cause=200;text="Call completed elsewhere" for forks that lost.
    void end(std::string_view cancelReason);
    /// The profile a new incoming request's usage uses: the one given to
    /// serveWith, else the master profile, unless the application picks another.
    virtual std::shared_ptr<UserProfile> selectUASUserProfile(const SipMessage& request);
    /// For a factory that knows whose the new request is: the set's usages are served
    /// with `profile` (null: the master profile).
    void serveWith(std::shared_ptr<UserProfile> profile) { mServedWith = std::move(profile); }
    /// A new dialog of this set (one per fork).
    virtual std::shared_ptr<AppDialog> createAppDialog(const SipMessage& request);
    [[nodiscard]] std::shared_ptr<UserProfile> getUserProfile() const { return mProfile; }
    [[nodiscard]] DialogUsageManager& dum() const noexcept { return mDum; }

private:
    friend class DialogSet;
    friend class DialogUsageManager;
    DialogUsageManager& mDum;
    DialogSet* mDialogSet = nullptr;   // null before the layer takes the set, and after it ends
    std::shared_ptr<UserProfile> mProfile;
    std::shared_ptr<UserProfile> mServedWith;
};

/// Makes the application's dialog set for a new incoming request.
/// Thread: dialog layer.
class AppDialogSetFactory {
public:
    virtual ~AppDialogSetFactory() = default;
    virtual std::shared_ptr<AppDialogSet> createAppDialogSet(DialogUsageManager& dum, const SipMessage& request)
    {
        (void)request;
        return std::make_shared<AppDialogSet>(dum);
    }
};

} // namespace sip
