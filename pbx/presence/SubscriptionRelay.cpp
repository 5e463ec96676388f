/*
 * Links the dialog layer's subscription callbacks to the sessions that relay them. A new SUBSCRIBE
 * first passes createDialogSet, whose session later gets it through onNewSubscription, picks the
 * targets and opens one client session toward each. The targets' NOTIFYs come back through the
 * onUpdate callbacks, and the client session passes them to the subscriber's side. Callbacks that
 * change no session state are only logged here. Sessions enter and leave the registry from their
 * own constructor and destructor.
 */
#include "pbx/presence/SubscriptionRelay.hpp"

#include "pbx/presence/SubscriptionSession.hpp"

#include "common/log/Logger.hpp"
#include "sip/dum/ClientSubscription.hpp"
#include "sip/dum/Dialog.hpp"
#include "sip/dum/DialogSet.hpp"
#include "sip/dum/DialogUsageManager.hpp"
#include "sip/dum/ServerSubscription.hpp"

#include <algorithm>

namespace VantPBX {

// The layer must already have its master profile, which is dereferenced here.
SubscriptionRelay::SubscriptionRelay(sip::DialogUsageManager& dum, B2BUA& b2bua, std::vector<std::string> events)
    : mDum(dum), mB2bua(b2bua), mEvents(std::move(events))
{
    // Reads the member, because the parameter has been moved from by now.
    for (const auto& event : mEvents) {
        mDum.addServerSubscriptionHandler(event, this);
        mDum.addClientSubscriptionHandler(event, this);
    }
    mDum.getMasterProfile()->addSupportedMethod("SUBSCRIBE");
    mDum.getMasterProfile()->addSupportedMethod("NOTIFY");
}

// Each session calls remove() on this object from its destructor, so the sessions must be gone
// before it is.
SubscriptionRelay::~SubscriptionRelay() = default;

std::shared_ptr<sip::AppDialogSet> SubscriptionRelay::createDialogSet(sip::DialogUsageManager& dum,
                                                                      const sip::SipMessage& request)
{
    sip::ParamValue event;
    // The package must equal a configured one exactly, case included; a SUBSCRIBE without Event
    // gets no session from here.
    if (request.methodType() != sip::MethodType::Subscribe || !request.first(sip::HeaderType::Event, event) ||
        std::find(mEvents.begin(), mEvents.end(), event.value) == mEvents.end())
        return nullptr;
    // The null originator marks this session as the subscriber's side; the sessions toward the
    // targets are made in SubscriptionSession::relay with this one as their originator.
    return std::make_shared<SubscriptionSession>(*this, dum, nullptr);
}

// Runs inside the session's constructor, so the session is only stored here, not used. Three
// sessions in a row get 1, 2 and 3, and removing 2 does not free that number for the next one.
std::uint32_t SubscriptionRelay::add(SubscriptionSession& session)
{
    const std::uint32_t handle = mNextHandle++;
    mSessions.emplace(handle, &session);
    // The size is mirrored in an atomic so that other threads can read the count without touching
    // the map.
    mCount = mSessions.size();
    return handle;
}

void SubscriptionRelay::remove(std::uint32_t handle)
{
    mSessions.erase(handle);
    mCount = mSessions.size();
}

// Null for an invalid handle, and for a dialog set that has no application object or one of
// another class. The pointer is borrowed: the dialog set's owner keeps the session alive.
SubscriptionSession* SubscriptionRelay::sessionOf(const sip::ServerSubscriptionHandle& h)
{
    if (!h.isValid())
        return nullptr;
    return dynamic_cast<SubscriptionSession*>(h->dialog().dialogSet().app().get());
}

SubscriptionSession* SubscriptionRelay::sessionOf(const sip::ClientSubscriptionHandle& h)
{
    if (!h.isValid())
        return nullptr;
    return dynamic_cast<SubscriptionSession*>(h->dialogSet().app().get());
}

void SubscriptionRelay::onNewSubscription(sip::ServerSubscriptionHandle h, const sip::SipMessage& subscribe)
{
    if (auto* session = sessionOf(h)) {
        session->onNewSubscription(h, subscribe);
        return;
    }
    // Without a session nothing can pick a target, so the subscriber gets a final 500.
    VT_LOG_INFO << "onNewSubscription(ServerSubscriptionHandle): " << subscribe.brief();
    (void)h->send(h->reject(500));
}

void SubscriptionRelay::onRefresh(sip::ServerSubscriptionHandle h, const sip::SipMessage& subscribe)
{
    if (auto* session = sessionOf(h)) {
        session->onRefresh(h, subscribe);
        return;
    }
    VT_LOG_INFO << "onRefresh(ServerSubscriptionHandle): " << subscribe.brief();
    // With no session to accept the refresh, the layer's default handling takes it.
    ServerSubscriptionHandler::onRefresh(h, subscribe);
}

void SubscriptionRelay::onTerminated(sip::ServerSubscriptionHandle h)
{
    if (auto* session = sessionOf(h)) {
        session->onTerminated(h);
        return;
    }
    VT_LOG_INFO << "onTerminated(ServerSubscriptionHandle)";
}

// Log only: the session's state and its client subscriptions stay as they are.
void SubscriptionRelay::onNotifyRejected(sip::ServerSubscriptionHandle h, const sip::SipMessage& response)
{
    const auto* session = sessionOf(h);
    VT_LOG_WARN << (session ? "SubscriptionSession[" + std::to_string(session->handle()) + "] " : std::string())
                << "onNotifyRejected(ServerSubscriptionHandle): " << response.brief();
}

void SubscriptionRelay::onError(sip::ServerSubscriptionHandle h, const sip::SipMessage& response)
{
    const auto* session = sessionOf(h);
    VT_LOG_WARN << (session ? "SubscriptionSession[" + std::to_string(session->handle()) + "] " : std::string())
                << "onError(ServerSubscriptionHandle): " << response.brief();
}

void SubscriptionRelay::onExpiredByClient(sip::ServerSubscriptionHandle h, const sip::SipMessage& subscribe,
                                          sip::SipMessage&)
{
    const auto* session = sessionOf(h);
    VT_LOG_DEBUG << (session ? "SubscriptionSession[" + std::to_string(session->handle()) + "] " : std::string())
                 << "onExpiredByClient(ServerSubscriptionHandle): " << subscribe.brief();
}

void SubscriptionRelay::onExpired(sip::ServerSubscriptionHandle h, sip::SipMessage& notify)
{
    const auto* session = sessionOf(h);
    VT_LOG_DEBUG << (session ? "SubscriptionSession[" + std::to_string(session->handle()) + "] " : std::string())
                 << "onExpired(ServerSubscriptionHandle): " << notify.brief();
}

// The first update of a target also counts as its 200, with which the session accepts a subscriber
// still waiting for an answer.
void SubscriptionRelay::onUpdatePending(sip::ClientSubscriptionHandle h, const sip::SipMessage& notify, bool)
{
    VT_LOG_DEBUG << "onUpdatePending(ClientSub): " << notify.brief();
    if (auto* session = sessionOf(h))
        session->onUpdate(h, notify, sip::SubscriptionState::Pending, false);
}

void SubscriptionRelay::onUpdateActive(sip::ClientSubscriptionHandle h, const sip::SipMessage& notify, bool)
{
    VT_LOG_DEBUG << "onUpdateActive(ClientSub): " << notify.brief();
    if (auto* session = sessionOf(h))
        session->onUpdate(h, notify, sip::SubscriptionState::Active, false);
}

// Passed on as Active, but the extension flag makes the session copy the Subscription-State header
// as received, so a state such as "paused" reaches the subscriber unchanged.
void SubscriptionRelay::onUpdateExtension(sip::ClientSubscriptionHandle h, const sip::SipMessage& notify, bool)
{
    VT_LOG_DEBUG << "onUpdateExtension(ClientSub): " << notify.brief();
    if (auto* session = sessionOf(h))
        session->onUpdate(h, notify, sip::SubscriptionState::Active, true);
}

// The message may be null, a NOTIFY or a response. For a target that had not answered yet, the
// session counts these as 410, 200 and the response's own status.
void SubscriptionRelay::onTerminated(sip::ClientSubscriptionHandle h, const sip::SipMessage* msg)
{
    if (auto* session = sessionOf(h)) {
        session->onTerminated(h, msg);
        return;
    }
    VT_LOG_INFO << "onTerminated(ClientSub)";
}

void SubscriptionRelay::onNewSubscription(sip::ClientSubscriptionHandle h, const sip::SipMessage& notify)
{
    if (auto* session = sessionOf(h)) {
        // This only stores the handle in the session; the subscriber is answered from the update
        // or termination callbacks.
        session->onNewSubscription(h, notify);
        return;
    }
    VT_LOG_INFO << "onNewSubscription(ClientSub): " << notify.brief();
}

int SubscriptionRelay::onRequestRetry(sip::ClientSubscriptionHandle h, int, const sip::SipMessage& response)
{
    const auto* session = sessionOf(h);
    VT_LOG_DEBUG << (session ? "SubscriptionSession[" + std::to_string(session->handle()) + "] " : std::string())
                 << "onRequestRetry(ClientSubscriptionHandle): " << response.brief();
    // The same for any proposed wait, be it 0 or 30 seconds.
    return -1;
}

} // namespace VantPBX
