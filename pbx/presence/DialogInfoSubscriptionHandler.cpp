/*
 * Answers "dialog" subscriptions and turns the layer's dialog events into documents for the
 * watchers of the party concerned. A new subscription is checked, gets a full document and is then
 * listed in mWatchers; later dialog events pass through notifyDialog, which finds the party with
 * partyOf and sends a partial document to that party's list. mParties and mRendering carry what is
 * known of a dialog from one event to the next, and onTerminated drops both. Both kinds of
 * document leave through sendDocument, which stamps the watcher's own version.
 */
#include "pbx/presence/DialogInfoSubscriptionHandler.hpp"

#include "pbx/presence/DialogInfoDocument.hpp"

#include "pbx/b2bua/B2BSession.hpp"

#include "common/log/Logger.hpp"
#include "sip/dum/Dialog.hpp"
#include "sip/dum/DialogSet.hpp"
#include "sip/dum/DialogUsageManager.hpp"
#include "sip/dum/Profile.hpp"
#include "sip/dum/ServerSubscription.hpp"

#include <strings.h>

#include <optional>

namespace VantPBX {
namespace {

constexpr std::string_view kEvent = "dialog";
constexpr std::string_view kDialogInfoType = "application/dialog-info+xml";

// Local and remote are logged as the PBX sees them, the reverse of how the document names them.
void logEvent(const char* callback, const std::string& entity, const sip::DialogEventInfo& event)
{
    VT_LOG_DEBUG << "DialogInfoSubscriptionHandler::" << callback << ", entity=" << entity
                 << ", id=" << event.dialogEventId << ", local=" << event.localIdentity.uri.toString()
                 << ", remote=" << event.remoteIdentity.uri.toString() << ", callId=" << event.callId
                 << ", localTag=" << event.localTag << ", remoteTag=" << event.remoteTag;
}

} // namespace

// ---- the subscription's dialog set ----

std::shared_ptr<sip::AppDialogSet> DialogInfoDialogSet::create(sip::DialogUsageManager& dum,
                                                               const sip::SipMessage& request)
{
    // The value must be exactly "dialog". Returning null for other requests leaves them without a
    // set of this kind, and sendDocument depends on this kind for its version counter.
    sip::ParamValue event;
    if (request.methodType() != sip::MethodType::Subscribe || !request.first(sip::HeaderType::Event, event) ||
        event.value != kEvent)
        return nullptr;
    return std::make_shared<DialogInfoDialogSet>(dum);
}

void DialogInfoSubscriptionFunctor::operator()(sip::ServerSubscriptionHandle h)
{
    // mText was encoded once in the constructor; the one thing that differs between watchers is
    // the version, which sendDocument adds.
    mHandler.sendDocument(h, mText);
}

// ---- the handler ----

DialogInfoSubscriptionHandler::DialogInfoSubscriptionHandler(sip::DialogUsageManager& dum,
                                                             ExtensionCheck isExtension, TrunkCheck fromTrunk)
    : mDum(dum), mIsExtension(std::move(isExtension)), mFromTrunk(std::move(fromTrunk)),
      mDialogEvents(dum.createDialogEventStateManager(*this))
{
    // The supported methods and body types are declared in the master profile before the handler
    // is registered, so "dialog" subscriptions find both in place.
    auto& profile = *mDum.getMasterProfile();
    if (!profile.isMethodSupported("SUBSCRIBE"))
        profile.addSupportedMethod("SUBSCRIBE");
    for (const char* method : {"SUBSCRIBE", "NOTIFY"})
        profile.addSupportedMimeType(method, "application", "dialog-info+xml");
    mDum.addServerSubscriptionHandler(kEvent, this);
}

DialogInfoSubscriptionHandler::~DialogInfoSubscriptionHandler()
{
    VT_LOG_DEBUG << "DialogInfoSubscriptionHandler::~DialogInfoSubscriptionHandler";
}

// An ended subscription is turned away before takeVersion, so no version is used up for it. The
// first document on a subscription carries 0, the next 1, whether full or partial.
void DialogInfoSubscriptionHandler::sendDocument(sip::ServerSubscriptionHandle h, const sip::DialogInfoText& document)
{
    if (!h.isValid() || h->isTerminated())
        return;
    // Each watcher counts its own documents; a set of another kind has no counter.
    std::uint32_t version = 0;
    if (auto* set = dynamic_cast<DialogInfoDialogSet*>(h->dialog().dialogSet().app().get()))
        version = set->takeVersion();
    (void)h->send(h->update(std::string(kDialogInfoType), document.withVersion(version)));
}

// The domain is compared before the directory is asked, so a subscriber of another domain gets 403
// whether or not the extension exists. The subscription enters mWatchers after its full document
// has been sent, so no partial document can come before the full one.
void DialogInfoSubscriptionHandler::onNewSubscription(sip::ServerSubscriptionHandle h,
                                                      const sip::SipMessage& subscribe)
{
    VT_LOG_DEBUG << "DialogInfoSubscriptionHandler::onNewSubscription: msg=" << subscribe.brief();
    if (!h.isValid())
        return;
    const std::string resource = "sip:" + h->getDocumentKey();
    const sip::Uri watched = sip::Uri::fromString(resource);
    // Hosts compare without case (RFC 3261 section 19.1.4).
    if (watched.empty() || ::strcasecmp(subscribe.from().uri.host.c_str(), watched.host.c_str()) != 0) {
        VT_LOG_WARN << "DialogInfoSubscriptionHandler::onNewSubscription: rejecting subscription to a user on another "
                       "domain: "
                    << resource;
        (void)h->send(h->reject(403));
        return;
    }
    // Without a lookup function every resource counts as not found and is refused with 404.
    switch (mIsExtension ? mIsExtension(watched) : ExtensionLookup::NotFound) {
    case ExtensionLookup::Found:
        break;
    case ExtensionLookup::Failed: {
        // The directory could not be read: the watcher may ask again, it is not told "no such user".
        VT_LOG_WARN << "DialogInfoSubscriptionHandler::onNewSubscription: extension lookup failed for " << resource;
        auto refusal = h->reject(503);
        // Retry-After is in seconds.
        refusal.set(sip::HeaderType::RetryAfter, "5");
        (void)h->send(std::move(refusal));
        return;
    }
    default:
        VT_LOG_WARN << "DialogInfoSubscriptionHandler::onNewSubscription: rejecting subscription to a non existing "
                       "user: "
                    << resource;
        (void)h->send(h->reject(404));
        return;
    }
    // Set before the document is built, so that the first NOTIFY already belongs to an active
    // subscription.
    h->setSubscriptionState(sip::SubscriptionState::Active);
    sendFullDocument(h);
    // Sending may already have ended the subscription; its onTerminated would then have run, and
    // an entry added now would stay behind. The list holds weak pointers, so it does not keep a
    // subscription alive.
    if (!h->isTerminated())
        mWatchers[dialogInfoKey(watched)].push_back(h.weak());
}

void DialogInfoSubscriptionHandler::onRefresh(sip::ServerSubscriptionHandle h, const sip::SipMessage& subscribe)
{
    VT_LOG_DEBUG << "DialogInfoSubscriptionHandler::onRefresh: msg=" << subscribe.brief();
    // A refresh repeats the whole picture. The entry made by onNewSubscription still stands, so
    // nothing is added to mWatchers.
    if (h.isValid())
        sendFullDocument(h);
}

void DialogInfoSubscriptionHandler::sendFullDocument(sip::ServerSubscriptionHandle h)
{
    const sip::Uri watched = sip::Uri::fromString("sip:" + h->getDocumentKey());
    sip::DialogInfoContents document;
    document.state = "full";
    document.entity = dialogInfoEntity(watched);
    const auto now = mDum.clock().now();
    const std::string key = dialogInfoKey(watched);
    for (const auto& event : mDialogEvents->getDialogEventInfo())
        if (const auto party = partyOf(event); party && dialogInfoKey(*party) == key)
            document.dialogs.push_back(dialogElement(event, now));
    (void)h->send(h->accept(200));
    sendDocument(h, document.encodeShared());
}

void DialogInfoSubscriptionHandler::onTerminated(sip::ServerSubscriptionHandle h)
{
    VT_LOG_DEBUG << "DialogInfoSubscriptionHandler::onTerminated: docKey=" << (h.isValid() ? h->getDocumentKey() : "");
    if (!h.isValid())
        return;
    const auto watchers = mWatchers.find(dialogInfoKey(sip::Uri::fromString("sip:" + h->getDocumentKey())));
    if (watchers == mWatchers.end())
        return;
    // Weak pointers have no equality operator; two that do not order before each other share one
    // owner and so mean the same subscription. Expired entries are swept out in the same pass.
    std::erase_if(watchers->second, [&](const std::weak_ptr<sip::ServerSubscription>& watcher) {
        return watcher.expired() || (!watcher.owner_before(h.weak()) && !h.weak().owner_before(watcher));
    });
    // Dropping the empty list lets notifyDialog stop at its lookup, before it builds a document.
    if (watchers->second.empty())
        mWatchers.erase(watchers);
}

// Starts from the party remembered for this dialog, or from the remote identity if none was
// recorded, and lets a non-empty AOR on the call leg override it. An entry holding no party (a
// trunk's caller) is different from a missing entry: the first yields none, the second falls back
// to the remote identity.
std::optional<sip::Uri> DialogInfoSubscriptionHandler::partyOf(const sip::DialogEventInfo& event)
{
    const auto known = mParties.find(event.dialogEventId);
    std::optional<sip::Uri> party = known != mParties.end() ? known->second : event.remoteIdentity.uri;
    if (const sip::DialogSet* set = mDum.findDialogSet(event.callId, event.localTag))
        if (const auto* leg = dynamic_cast<const CallLeg*>(set->app().get()); leg != nullptr && !leg->aor().empty())
            party = sip::Uri::fromString(leg->aor());
    // Remembered so that later events still find this party once the leg can no longer be looked
    // up. Unknown dialogs are not added here; onTrying creates the entries.
    if (known != mParties.end())
        known->second = party;
    return party;
}

void DialogInfoSubscriptionHandler::onError(sip::ServerSubscriptionHandle h, const sip::SipMessage& response)
{
    VT_LOG_DEBUG << "DialogInfoSubscriptionHandler::onError: docKey=" << (h.isValid() ? h->getDocumentKey() : "")
                 << ", msg=" << response.brief();
}

void DialogInfoSubscriptionHandler::notifyDialog(const char* callback, const sip::DialogEventInfo& event,
                                                 std::optional<bool> rendering)
{
    const std::optional<sip::Uri> party = partyOf(event);
    const std::string entity = party ? dialogInfoEntity(*party) : std::string();
    logEvent(callback, entity, event);
    if (!party)
        return;
    const auto watchers = mWatchers.find(dialogInfoKey(*party));
    if (watchers == mWatchers.end())
        return;
    // A copy: a NOTIFY that fails at once ends its subscription, which leaves the list.
    const auto subscriptions = watchers->second;
    // Built only when someone watches: most calls have no watcher.
    sip::DialogInfoContents document;
    document.state = "partial";
    document.entity = entity;
    document.dialogs.push_back(dialogElement(event, mDum.clock().now(), rendering));
    // The constructor encodes the document, so it must be complete by this line.
    DialogInfoSubscriptionFunctor notify(document, *this);
    // A subscription in the copy may have ended while an earlier one was being notified, hence the
    // check on each turn. The locked pointer keeps it alive during the send.
    for (const auto& watcher : subscriptions)
        if (const auto subscription = watcher.lock(); subscription && !subscription->isTerminated())
            notify(subscription->getHandle());
}

void DialogInfoSubscriptionHandler::onTrying(const sip::DialogEventInfo& event, const sip::SipMessage& invite)
{
    // A received INVITE is its caller's dialog, but a trunk's caller is no extension of ours
    // whatever its From says.
    std::optional<sip::Uri> party = event.remoteIdentity.uri;
    // The trunk check applies to received INVITEs alone; for a leg the PBX sent, the remote
    // identity stands until partyOf finds an AOR.
    if (event.direction == sip::DialogEventInfo::Direction::Recipient && mFromTrunk && mFromTrunk(invite))
        party.reset();
    // Stored before notifyDialog, because partyOf reads it there. The empty value is stored too:
    // without it partyOf would fall back to the trunk caller's From.
    mParties[event.dialogEventId] = std::move(party);
    notifyDialog("onTrying", event, std::nullopt);
}

void DialogInfoSubscriptionHandler::onProceeding(const sip::DialogEventInfo& event)
{
    notifyDialog("onProceeding", event, std::nullopt);
}

void DialogInfoSubscriptionHandler::onEarly(const sip::DialogEventInfo& event)
{
    notifyDialog("onEarly", event, std::nullopt);
}

// Runs again when a confirmed dialog is reported anew, and passes on real changes only. First
// report with sendrecv: added, "yes" is sent. Same again: logged and dropped. Then sendonly from
// the party: the stored true becomes false and "no" is sent. A missing remote SDP counts as not
// rendering.
void DialogInfoSubscriptionHandler::onConfirmed(const sip::DialogEventInfo& event)
{
    // What the watched party last offered or answered tells whether it takes media.
    const bool rendering = event.remoteSdp && isRendering(*event.remoteSdp);
    const auto [entry, added] = mRendering.try_emplace(event.dialogEventId, rendering);
    if (!added) {
        if (entry->second == rendering) {
            // More than a lookup for the log: partyOf also refreshes the remembered party.
            const std::optional<sip::Uri> party = partyOf(event);
            logEvent("onConfirmed (rendering unchanged)", party ? dialogInfoEntity(*party) : std::string(), event);
            return;
        }
        entry->second = rendering;
    }
    notifyDialog("onConfirmed", event, rendering);
}

void DialogInfoSubscriptionHandler::onTerminated(const sip::DialogEventInfo& event)
{
    // The order matters for mParties: notifyDialog still needs the party to find the watchers of
    // the final event, so that entry goes last.
    mRendering.erase(event.dialogEventId);
    notifyDialog("onTerminated", event, std::nullopt);
    mParties.erase(event.dialogEventId);
}

void DialogInfoSubscriptionHandler::onMultipleEvents(const std::vector<sip::DialogEventInfo>& events)
{
    // Logged only; no document is sent from here.
    for (const auto& event : events)
        VT_LOG_DEBUG << "DialogInfoSubscriptionHandler::onMultipleEvents, type=" << static_cast<int>(event.state);
}

} // namespace VantPBX
