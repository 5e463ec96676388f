#pragma once
#include "sip/dum/Profile.hpp"
#include "sip/message/SipMessage.hpp"

#include <cstdint>

namespace sip {

/// The RFC 4028 state of one invite session: the negotiated interval and whether this
/// side refreshes. It writes the headers of the requests and answers that set the
/// interval (Session-Expires, Min-SE, Supported/Require: timer) and reads those of the
/// peer; the invite session owns the timers it implies.
/// Thread: dialog layer. Owned by its InviteSession.
class SessionTimer {
public:
    /// RFC 4028 section 4: nothing below this is ever asked for.
    static constexpr std::uint32_t kAbsoluteMinimum = 1;

    /// UAS check of a request asking for a session timer: the Min-SE to answer 422 with
    /// when its Session-Expires is below what the profile accepts (section 9), else 0.
    [[nodiscard]] static std::uint32_t tooSmall(const SipMessage& request, const UserProfile& profile);
    /// A 422 answer to request (Min-SE of the profile).
    static void fillTooSmall(SipMessage& response, const UserProfile& profile);
    /// UAC: the headers of an initial INVITE when the profile asks for a session timer.
    static void addToInitialInvite(SipMessage& invite, const UserProfile& profile);
    /// UAC: the 422 answer raised the interval: the INVITE is changed for its retry;
    /// false when nothing can be raised (no Min-SE, or it is not above what we asked).
    [[nodiscard]] static bool raiseFor422(SipMessage& request, const SipMessage& response);

    /// A refresh or other session-modifying request of ours (re-INVITE, UPDATE).
    void addToRequest(SipMessage& request, const UserProfile& profile) const;
    /// UAS: the 2xx to request (INVITE, re-INVITE, UPDATE): decides the interval and the
    /// refresher (section 9) and writes them; caller: whether we sent the dialog's INVITE.
    void answer(const SipMessage& request, SipMessage& response, const UserProfile& profile, bool caller);
    /// UAC: the 2xx to our INVITE, re-INVITE or UPDATE (section 7.2).
    void onSuccess(const SipMessage& response);

    [[nodiscard]] bool active() const noexcept { return mInterval > 0; }
    [[nodiscard]] std::uint32_t interval() const noexcept { return mInterval; }
    [[nodiscard]] bool localRefreshes() const noexcept { return mLocalRefreshes; }
    /// When the refresher sends its refresh: half the interval (section 10).
    [[nodiscard]] std::uint32_t refreshAfterMs() const noexcept { return mInterval * 500u; }
    /// When the other side gives up waiting: the interval less a third, at most 32 s (section 10).
    [[nodiscard]] std::uint32_t expireAfterMs() const noexcept;

private:
    std::uint32_t mInterval = 0;   // 0: no session timer
    bool mLocalRefreshes = false;
};

} // namespace sip
