#pragma once
#include "sip/dum/Handle.hpp"
#include "sip/message/SipMessage.hpp"

#include <cstdint>
#include <string_view>

namespace sip {

/// The states of a subscription as Subscription-State names them (RFC 6665 section 8.2.3).
enum class SubscriptionState : int { Init = 0, Pending = 1, Active = 2, Waiting = 3, Terminated = 4 };
[[nodiscard]] std::string_view toString(SubscriptionState state) noexcept;

/// Why a subscription ended; the Subscription-State "reason" (RFC 6665 section 4.2.2).
enum class SubscriptionEndReason : int {
    None = 0, Deactivated = 1, Probation = 2, Rejected = 3, Timeout = 4, Giveup = 5, NoResource = 6,
    Invariant = 7
};
[[nodiscard]] std::string_view toString(SubscriptionEndReason reason) noexcept;
[[nodiscard]] SubscriptionEndReason subscriptionEndReasonOf(std::string_view text) noexcept;

/// Subscriptions other agents hold with us, per event package (RFC 6665 section 4.2).
/// The handler accepts or rejects a new SUBSCRIBE (onNewSubscription) and sends the
/// first NOTIFY; without an answer by the time the callback returns, 408 follows after
/// 64*T1 and the subscription is freed. Expiry limits apply to SUBSCRIBEs of the
/// handler's events: below the minimum 423 with Min-Expires, above the maximum capped.
/// Thread: dialog layer.
class ServerSubscriptionHandler {
public:
    virtual ~ServerSubscriptionHandler() = default;
    virtual void onNewSubscription(ServerSubscriptionHandle, const SipMessage& subscribe) = 0;
    /// An out-of-dialog REFER made this subscription (RFC 3515 and RFC 4538).
    virtual void onNewSubscriptionFromRefer(ServerSubscriptionHandle, const SipMessage& /*refer*/) {}
    /// A refreshing SUBSCRIBE; the default accepts it and sends the current state.
    virtual void onRefresh(ServerSubscriptionHandle, const SipMessage& subscribe);
    /// A NOTIFY we sent was answered 481 or another final failure (not a timeout).
    virtual void onNotifyRejected(ServerSubscriptionHandle, const SipMessage& /*response*/) {}
    virtual void onTerminated(ServerSubscriptionHandle) = 0;
    /// Last look at a NOTIFY or answer before it leaves.
    virtual void onReadyToSend(ServerSubscriptionHandle, SipMessage&) {}
    /// A NOTIFY we sent timed out or failed on the transport.
    virtual void onError(ServerSubscriptionHandle, const SipMessage& /*response*/) {}
    /// Expires 0 from the subscriber; the terminated NOTIFY may be edited (a body added).
    virtual void onExpiredByClient(ServerSubscriptionHandle, const SipMessage& /*subscribe*/, SipMessage& /*notify*/) {}
    /// The subscription lapsed; the terminated NOTIFY may be edited.
    virtual void onExpired(ServerSubscriptionHandle, SipMessage& /*notify*/) {}

    [[nodiscard]] virtual bool hasDefaultExpires() const { return false; }
    [[nodiscard]] virtual std::uint32_t getDefaultExpires() const { return 0; }
    [[nodiscard]] virtual bool hasMinExpires() const { return false; }
    [[nodiscard]] virtual std::uint32_t getMinExpires() const { return 0; }
    [[nodiscard]] virtual bool hasMaxExpires() const { return false; }
    [[nodiscard]] virtual std::uint32_t getMaxExpires() const { return 0; }
};

/// Our subscriptions, per event package (RFC 6665 section 4.1). Each NOTIFY is offered
/// to the handler (onUpdatePending, onUpdateActive, onUpdateExtension), which answers it
/// with acceptUpdate() or rejectUpdate(); the layer accepts it when the handler does
/// neither. Thread: dialog layer.
class ClientSubscriptionHandler {
public:
    virtual ~ClientSubscriptionHandler() = default;
    virtual void onUpdatePending(ClientSubscriptionHandle, const SipMessage& notify, bool outOfOrder) = 0;
    virtual void onUpdateActive(ClientSubscriptionHandle, const SipMessage& notify, bool outOfOrder) = 0;
    /// A NOTIFY with a state other than pending, active or terminated.
    virtual void onUpdateExtension(ClientSubscriptionHandle, const SipMessage& notify, bool outOfOrder) = 0;
    /// The subscription ended: the terminated NOTIFY, the failed SUBSCRIBE, or null when
    /// it ended without a message (a refresh timed out, no NOTIFY came).
    virtual void onTerminated(ClientSubscriptionHandle, const SipMessage* msg) = 0;
    /// The first NOTIFY of a dialog (each fork of a SUBSCRIBE makes one).
    virtual void onNewSubscription(ClientSubscriptionHandle, const SipMessage& notify) = 0;
    /// A failure the subscription might survive: -1 gives up, n >= 0 asks for a new
    /// SUBSCRIBE after n seconds. The layer never retries sooner than Retry-After, or
    /// than 1 s doubling to 60 s over consecutive failures.
    virtual int onRequestRetry(ClientSubscriptionHandle, int retrySeconds, const SipMessage& /*response*/)
    {
        return retrySeconds > 0 ? retrySeconds : -1;
    }
    /// 2xx to our SUBSCRIBE but no NOTIFY within 64*T1 (RFC 6665 section 4.1.2.4).
    virtual void onNotifyNotReceived(ClientSubscriptionHandle) {}
    virtual void onReadyToSend(ClientSubscriptionHandle, SipMessage&) {}
    virtual void onFlowTerminated(ClientSubscriptionHandle) {}
};

} // namespace sip
