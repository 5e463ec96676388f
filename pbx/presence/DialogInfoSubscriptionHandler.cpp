#include "pbx/presence/DialogInfoSubscriptionHandler.hpp"

#include "pbx/presence/DialogInfoDocument.hpp"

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
    sip::ParamValue event;
    if (request.methodType() != sip::MethodType::Subscribe || !request.first(sip::HeaderType::Event, event) ||
        event.value != kEvent)
        return nullptr;
    return std::make_shared<DialogInfoDialogSet>(dum);
}

void DialogInfoSubscriptionFunctor::operator()(sip::ServerSubscriptionHandle h)
{
    mHandler.sendDocument(h, mText);
}

// ---- the handler ----

DialogInfoSubscriptionHandler::DialogInfoSubscriptionHandler(sip::DialogUsageManager& dum,
                                                             ExtensionCheck isExtension)
    : mDum(dum), mIsExtension(std::move(isExtension)), mDialogEvents(dum.createDialogEventStateManager(*this))
{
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
    switch (mIsExtension ? mIsExtension(watched) : ExtensionLookup::NotFound) {
    case ExtensionLookup::Found:
        break;
    case ExtensionLookup::Failed: {
        // The directory could not be read: the watcher may ask again, it is not told "no such user".
        VT_LOG_WARN << "DialogInfoSubscriptionHandler::onNewSubscription: extension lookup failed for " << resource;
        auto refusal = h->reject(503);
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
    h->setSubscriptionState(sip::SubscriptionState::Active);
    sendFullDocument(h);
}

void DialogInfoSubscriptionHandler::onRefresh(sip::ServerSubscriptionHandle h, const sip::SipMessage& subscribe)
{
    VT_LOG_DEBUG << "DialogInfoSubscriptionHandler::onRefresh: msg=" << subscribe.brief();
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
    for (const auto& event : mDialogEvents->getDialogEventInfo(watched))
        document.dialogs.push_back(dialogElement(event, now));
    (void)h->send(h->accept(200));
    sendDocument(h, document.encodeShared());
}

void DialogInfoSubscriptionHandler::onTerminated(sip::ServerSubscriptionHandle h)
{
    VT_LOG_DEBUG << "DialogInfoSubscriptionHandler::onTerminated: docKey=" << (h.isValid() ? h->getDocumentKey() : "");
}

void DialogInfoSubscriptionHandler::onError(sip::ServerSubscriptionHandle h, const sip::SipMessage& response)
{
    VT_LOG_DEBUG << "DialogInfoSubscriptionHandler::onError: docKey=" << (h.isValid() ? h->getDocumentKey() : "")
                 << ", msg=" << response.brief();
}

void DialogInfoSubscriptionHandler::notifyDialog(const char* callback, const sip::DialogEventInfo& event,
                                                 std::optional<bool> rendering)
{
    const std::string entity = dialogInfoEntity(event.remoteIdentity.uri);
    logEvent(callback, entity, event);
    // Built for the first watcher only: most calls have none, and the document would be
    // made and dropped for each of their state changes.
    sip::DialogInfoContents document;
    std::optional<DialogInfoSubscriptionFunctor> notify;
    mDum.applyToServerSubscriptions(dialogInfoKey(event.remoteIdentity.uri), kEvent,
                                    [&](sip::ServerSubscriptionHandle h) {
                                        if (!notify) {
                                            document.state = "partial";
                                            document.entity = entity;
                                            document.dialogs.push_back(
                                                dialogElement(event, mDum.clock().now(), rendering));
                                            notify.emplace(document, *this);
                                        }
                                        (*notify)(h);
                                    });
}

void DialogInfoSubscriptionHandler::onTrying(const sip::DialogEventInfo& event, const sip::SipMessage&)
{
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

void DialogInfoSubscriptionHandler::onConfirmed(const sip::DialogEventInfo& event)
{
    // What the watched party last offered or answered tells whether it takes media.
    const bool rendering = event.remoteSdp && isRendering(*event.remoteSdp);
    const auto [entry, added] = mRendering.try_emplace(event.dialogEventId, rendering);
    if (!added) {
        if (entry->second == rendering) {
            logEvent("onConfirmed (rendering unchanged)", dialogInfoEntity(event.remoteIdentity.uri), event);
            return;
        }
        entry->second = rendering;
    }
    notifyDialog("onConfirmed", event, rendering);
}

void DialogInfoSubscriptionHandler::onTerminated(const sip::DialogEventInfo& event)
{
    mRendering.erase(event.dialogEventId);
    notifyDialog("onTerminated", event, std::nullopt);
}

void DialogInfoSubscriptionHandler::onMultipleEvents(const std::vector<sip::DialogEventInfo>& events)
{
    for (const auto& event : events)
        VT_LOG_DEBUG << "DialogInfoSubscriptionHandler::onMultipleEvents, type=" << static_cast<int>(event.state);
}

} // namespace VantPBX
