#pragma once
#include "sipua/agent/UserAgent.hpp"
#include "sipua/agent/UserAppDialogSet.hpp"
#include "sipua/requests/RequestResult.hpp"

#include "sip/dum/InviteSession.hpp"
#include "sip/message/SdpContents.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Vantrel {

/// The dialog of a call an INVITE replaces (its Replaces header).
struct ReplacesParts {
    std::string callId;
    std::string toTag;
    std::string fromTag;
};

/// What the host's functions send: registrations, new calls and their answers, ending
/// and refusing calls, requests inside a call, and out-of-dialog MESSAGE and OPTIONS.
/// Each operation finds the layer's usage behind the library's key in the agent's tables,
/// has the layer build and send the request, and gives 0, a key or a negative code
/// (RequestResult.hpp); a usage the layer no longer knows is never dereferenced.
/// Thread: the library's dialog thread under the call manager's lock, as the agent's
/// tables are (the lock keeps them from two threads at once).
class OutgoingRequests {
public:
    /// `subscriptions` serves the event packages the host subscribes to that the layer has
    /// no handler for yet (the call manager's own subscription handler).
    explicit OutgoingRequests(UserAgent& agent, sip::ClientSubscriptionHandler* subscriptions = nullptr)
        : mAgent(agent), mSubscriptions(subscriptions)
    {
    }

    // Registration.
    /// A REGISTER of the account's own address for its profile's registration time.
    int sendRegister(const std::shared_ptr<UserAppDialogSet>& account);
    /// No more retries; the live registration's bindings removed (Expires 0).
    int endRegistration(UserInfo& account);

    // New calls; the result is the new call's key.
    /// An INVITE to target with the offer when it has a session-level address (else
    /// none: the offer comes in the answer); Replaces and the identity headers when given.
    int makeCall(const std::shared_ptr<UserAppDialogSet>& account, std::string_view target,
                 const sip::SdpContents& offer, const std::optional<ReplacesParts>& replaces = std::nullopt,
                 std::string_view remotePartyId = {}, std::string_view assertedIdentity = {});
    /// The same to a To of target but a Request-URI of its own.
    int makeCallToRequestUri(const std::shared_ptr<UserAppDialogSet>& account, std::string_view requestUri,
                             std::string_view target, const sip::SdpContents& offer);

    // Answers to an incoming call (or to an offer of an outgoing one).
    int sendProvisional(int key, int statusCode);
    int acceptWithAnswer(int key, int statusCode, const sip::SdpContents* answer);
    int acceptWithOffer(int key, int statusCode, const sip::SdpContents* offer);
    int redirect(int key, const std::vector<sip::NameAddr>& contacts);
    int rejectCall(int key, int unused, int statusCode);
    /// BYE once connected; CANCEL before the answer.
    int endCall(int key);

    // Requests inside a call.
    int sendReinvite(int key, const sip::SdpContents& offer);
    int sendInfo(int key, std::string_view contentType, std::string_view body);
    /// The message id: the MESSAGE's CSeq number plus the absolute value of the key.
    int sendMessage(int key, std::string_view type, std::string_view subtype, std::string_view body);

    /// REFER in a connected call, with its subscription; 0 and nothing sent for no call,
    /// -60045 for one not connected.
    int refer(int key, const sip::NameAddr& referTo);
    /// REFER whose Refer-To carries the replaced call's dialog, Referred-By `referredBy` when
    /// given (else the call's local party); -60045 unless both calls are there.
    int referWithReplaces(int key, int replacedKey, const sip::NameAddr& target,
                          const sip::NameAddr* referredBy = nullptr);
    /// REFER outside the call's dialog, to the call's remote target, with a dialog set of
    /// the account's own: Refer-To names the target with the method to send it (RFC 3515
    /// section 2.4.2), Referred-By the given address; no implicit subscription (RFC 4488),
    /// since nothing would read its NOTIFYs. -60062 for no call, -60045 for one not connected.
    int referOutOfDialog(int key, const std::shared_ptr<UserAppDialogSet>& account, std::string_view method,
                         const sip::NameAddr& target, const sip::NameAddr& referredBy);

    // A transfer asked of us (the REFER handler fills receivedRefers).
    /// The INVITE the REFER asks for, built and not sent; empty for no such REFER.
    [[nodiscard]] std::shared_ptr<sip::SipMessage> makeInviteFromRefer(const std::shared_ptr<UserAppDialogSet>& account,
                                                                     int referKey, const sip::SipMessage& refer,
                                                                     const sip::SdpContents* offer);
    /// Sends it as a new outgoing call and forgets the REFER; false (nothing sent) for no such
    /// REFER. When the layer refuses it, the referrer's last NOTIFY says 503.
    bool sendReferredInvite(int referKey, std::shared_ptr<sip::SipMessage> invite);
    /// The INVITE an accepted REFER asks for could not be made: the referrer's last NOTIFY
    /// says 503, ending its subscription, and the entry goes, so the call's next REFER is
    /// served. Nothing for no such REFER.
    void failReferredInvite(int referKey);
    /// 202 to the REFER and the first NOTIFY (100 Trying); the entry stays for the INVITE.
    bool acceptReferSubscription(int referKey);
    /// 486 to the REFER, and the entry goes.
    void rejectReferSubscription(int referKey);

    // Out of dialog.
    /// The message id: the absolute value of the MESSAGE's key.
    int sendOutOfDialogMessage(const std::shared_ptr<UserAppDialogSet>& account, std::string_view target,
                               std::string_view type, std::string_view subtype, std::string_view body);
    int sendOptions(const std::shared_ptr<UserAppDialogSet>& account, std::string_view target, std::string_view sdp);

    // Subscriptions; the result of a new one is its key.
    /// The account's own message summary, for the layer's default subscription time.
    int subscribeMessageSummary(const std::shared_ptr<UserAppDialogSet>& account);
    /// An expiry outside 60-3600 seconds subscribes for 3600.
    int sendSubscribe(const std::shared_ptr<UserAppDialogSet>& account, std::string_view target,
                      std::string_view eventPackage, int expirySeconds);
    int endSubscription(int key);
    /// "presence" with the subject, accepting resource lists and PIDF.
    int subscribePresence(const std::shared_ptr<UserAppDialogSet>& account, std::string_view target,
                          std::string_view subject);

    // Presence.
    /// 202 or 403 to a watcher's subscription; -60068 when there is none under the key.
    int acceptPresenceSubscription(int key);
    int rejectPresenceSubscription(int key);
    /// A NOTIFY of the entity, open, with the note.
    int notifyPresence(int key, const sip::NameAddr& entity, std::string_view note);
    /// A PUBLISH of the entity (closed for the note "offline" in any letter case); the
    /// entity's live publication is updated instead of a new one made.
    int publishPresence(const std::shared_ptr<UserAppDialogSet>& account, const sip::NameAddr& entity,
                        std::uint32_t expires, std::string_view note);

    /// The call's session: incoming first, then the first live outgoing entry.
    [[nodiscard]] sip::InviteSessionHandle findCall(int key) const;

private:
    int startInvite(const std::shared_ptr<UserAppDialogSet>& account, sip::SipMessage invite);
    int accept(int key, int statusCode, const sip::SdpContents* sdp, bool asOffer);
    void forgetOutgoing(int key);

    int answerPresenceSubscription(int key, bool accept);
    int subscribe(const std::shared_ptr<UserAppDialogSet>& account, const sip::NameAddr& target,
                  std::string_view eventPackage, std::uint32_t expires,
                  const std::function<void(sip::SipMessage&)>& decorate = {});

    UserAgent& mAgent;
    sip::ClientSubscriptionHandler* mSubscriptions;
};

/// A name-address from the host's text: a plain URI or a name-address; false when empty
/// or when it does not parse.
[[nodiscard]] bool parseTarget(std::string_view text, sip::NameAddr& out);

}  // namespace Vantrel
