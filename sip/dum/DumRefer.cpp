// The dialog usage manager's part for REFER (RFC 3515, RFC 4488, RFC 3891, RFC 4538).
#include "sip/dum/ClientSubscription.hpp"
#include "sip/dum/Dialog.hpp"
#include "sip/dum/DialogSet.hpp"
#include "sip/dum/DialogUsageManager.hpp"
#include "sip/dum/EventUsages.hpp"
#include "sip/dum/InviteSession.hpp"
#include "sip/dum/ReferTo.hpp"
#include "sip/dum/ServerSubscription.hpp"
#include "sip/dum/TransactionBridge.hpp"
#include "sip/util/Text.hpp"

namespace sip {

namespace {

/// Used when the application registered no handler for the "refer" package: NOTIFYs
/// are accepted and nothing else happens.
class QuietReferClient final : public ClientSubscriptionHandler {
public:
    void onUpdatePending(ClientSubscriptionHandle, const SipMessage&, bool) override {}
    void onUpdateActive(ClientSubscriptionHandle, const SipMessage&, bool) override {}
    void onUpdateExtension(ClientSubscriptionHandle, const SipMessage&, bool) override {}
    void onTerminated(ClientSubscriptionHandle, const SipMessage*) override {}
    void onNewSubscription(ClientSubscriptionHandle, const SipMessage&) override {}
};

class QuietReferServer final : public ServerSubscriptionHandler {
public:
    void onNewSubscription(ServerSubscriptionHandle, const SipMessage&) override {}
    void onTerminated(ServerSubscriptionHandle) override {}
};

// The implicit subscription lasts until the notifier ends it; this bounds a silent one.
constexpr std::uint32_t kReferExpires = 180;

bool refersWithoutSubscription(const SipMessage& msg)
{
    return iequals(trim(msg.raw(HeaderType::ReferSub)), "false");
}

} // namespace

DumResult DialogUsageManager::refer(InviteSessionHandle session, const NameAddr& referTo, bool referSub,
                                     const NameAddr* referredBy)
{
    InviteSession* s = session.get();
    if (!s || s->isTerminated())
        return DumResult::NotFound;
    Dialog& dialog = s->dialog();
    SipMessage request = dialog.makeRequest("REFER");
    request.set(HeaderType::ReferTo, referTo.toString());
    request.set(HeaderType::ReferredBy, (referredBy ? *referredBy : dialog.localNameAddr()).toString());
    if (!referSub) {
        request.set(HeaderType::ReferSub, "false");
        request.set(HeaderType::Supported, "norefersub");
    }
    static QuietReferClient quiet;
    ClientSubscriptionHandler* handler = events().clientHandler("refer");
    auto subscription = makeUsage<ClientSubscription>(*this, dialog.dialogSet(), handler ? *handler : quiet,
                                                             request, kReferExpires);
    subscription->bind(dialog);
    std::weak_ptr<ClientSubscription> weakSub = subscription;
    (void)sendRequest(std::move(request), *dialog.dialogSet().profile(), [this, session, weakSub, referSub](
                                                                            const SipMessage& response) {
        if (response.statusCode() < 200)
            return;
        auto sub = weakSub.lock();
        InviteSessionHandler* handler = inviteHandler();
        if (response.statusCode() >= 300) {
            if (sub)
                sub->discard();
            if (handler && session.isValid())
                handler->onReferRejected(session, response);
            return;
        }
        // RFC 4488 section 4: Refer-Sub: false in the 2xx means no NOTIFYs will come.
        if (sub && (!referSub || refersWithoutSubscription(response))) {
            sub->discard();
            sub.reset();
        }
        if (sub)
            sub->onInitialResponse(response);
        if (handler && session.isValid())
            handler->onReferAccepted(session, sub ? sub->getHandle() : ClientSubscriptionHandle(), response);
    });
    return DumResult::Ok;
}

DumResult DialogUsageManager::referWithReplaces(InviteSessionHandle session, const NameAddr& target,
                                                InviteSessionHandle replaced, bool referSub,
                                                const NameAddr* referredBy)
{
    InviteSession* other = replaced.get();
    if (!other || other->isTerminated())
        return DumResult::NotFound;
    const Dialog& d = other->dialog();
    // RFC 3891 section 3: the tags as the party receiving the INVITE sees them; to it our
    // local tag is the remote one.
    DialogRef ref;
    ref.callId = d.callId();
    ref.params.set("to-tag", d.remoteTag());
    ref.params.set("from-tag", d.localTag());
    return refer(session, makeReferToWithReplaces(target, ref), referSub, referredBy);
}

SipMessage DialogUsageManager::makeInviteSessionFromRefer(const SipMessage& refer,
                                                          std::shared_ptr<UserProfile> profile,
                                                          const SdpContents* offer, std::shared_ptr<AppDialogSet> app)
{
    ReferTarget target;
    if (!parseReferTo(refer, target))
        return {};
    SipMessage invite = makeInviteSession(target.target, std::move(profile), offer, std::move(app));
    if (target.replaces) {
        std::string value;
        target.replaces->encode(value);
        invite.set(HeaderType::Replaces, std::move(value));
    }
    for (const auto& [name, value] : target.headers) {
        // Headers the new request may take from the Refer-To (RFC 3261 section 19.1.5);
        // those that would change the dialog's identity are not.
        const HeaderType type = headerTypeOf(name);
        if (type == HeaderType::From || type == HeaderType::To || type == HeaderType::CallId ||
            type == HeaderType::CSeq || type == HeaderType::Via || type == HeaderType::ContentLength ||
            type == HeaderType::Contact || type == HeaderType::RecordRoute || type == HeaderType::MaxForwards)
            continue;
        invite.set(name, value);
    }
    if (refer.has(HeaderType::ReferredBy))
        invite.set(HeaderType::ReferredBy, std::string(refer.raw(HeaderType::ReferredBy)));
    else
        invite.set(HeaderType::ReferredBy, refer.from().toString());
    return invite;
}

InviteSessionHandle DialogUsageManager::findInviteSession(std::string_view callId, std::string_view localTag,
                                                          std::string_view remoteTag) const
{
    const DialogSet* set = findDialogSet(callId, localTag);
    const Dialog* dialog = set ? set->findDialog(remoteTag) : nullptr;
    if (!dialog || !dialog->inviteSession || dialog->inviteSession->isTerminated())
        return {};
    return dialog->inviteSession->getSessionHandle();
}

void DialogUsageManager::handleInDialogRefer(TransactionId id, const SipMessage& request, Dialog& dialog)
{
    if (!dialog.inviteSession || dialog.inviteSession->isTerminated()) {
        reply(id, request, 481);
        return;
    }
    ReferTarget target;
    if (!parseReferTo(request, target)) {
        reply(id, request, 400, "Bad Refer-To");
        return;
    }
    InviteSessionHandle session = dialog.inviteSession->getSessionHandle();
    InviteSessionHandler* handler = inviteHandler();
    if (refersWithoutSubscription(request)) {
        // The transfer is carried out before the answer, so that a refusal reaches the sender.
        int status = 0;
        try {
            status = handler ? handler->onReferNoSub(session, request) : 0;
        } catch (...) {
            reply(id, request, 500);
            throw;
        }
        if (status >= 300 && status <= 699) {
            reply(id, request, status);
            return;
        }
        SipMessage accepted = makeResponse(request, 202);
        accepted.set(HeaderType::ReferSub, "false");
        sendResponse(id, std::move(accepted));
        return;
    }
    // Each REFER in the dialog is a subscription of its own: bounded per dialog, as a new
    // SUBSCRIBE id in it is.
    if (dialog.serverSubscriptions.size() >= events().settings.maxSubscriptionsPerDialog) {
        SipMessage busy = makeResponse(request, 503);
        busy.set(HeaderType::RetryAfter, std::to_string(events().settings.retryAfterSeconds));
        sendResponse(id, std::move(busy));
        return;
    }
    static QuietReferServer quiet;
    ServerSubscriptionHandler* subHandler = events().serverHandler("refer");
    auto subscription = makeUsage<ServerSubscription>(*this, dialog, subHandler ? *subHandler : quiet, request,
                                                             kReferExpires);
    subscription->onOpened(id);
    dialog.serverSubscriptions.push_back(subscription);
    events().add(subscription);
    try {
        subscription->startAnnounced([&](ServerSubscriptionHandle h) {
            if (handler)
                handler->onRefer(session, h, request);
        });
    } catch (...) {
        // As a SUBSCRIBE's: the sender hears 500 and the refused subscription ends.
        if (!subscription->isTerminated())
            (void)subscription->send(subscription->reject(500));
        throw;
    }
}

void DialogUsageManager::handleNewRefer(TransactionId id, const SipMessage& request, const Tuple& local)
{
    ReferTarget target;
    if (!parseReferTo(request, target)) {
        reply(id, request, 400, "Bad Refer-To");
        return;
    }
    ServerSubscriptionHandler* handler = events().serverHandler("refer");
    NameAddr contact;
    if (!request.first(HeaderType::Contact, contact) || contact.star) {
        reply(id, request, 400, "Missing Contact");
        return;
    }
    // Each one holds a dialog set and a subscription until it ends: bounded as a SUBSCRIBE is.
    const Uri& uri = request.requestUri();
    const std::string key = uri.user.empty() ? uri.host : uri.user + "@" + uri.host;
    if (mDialogSets.size() >= mSettings.maxDialogSets ||
        events().countFor(key) >= events().settings.maxSubscriptionsPerAor) {
        SipMessage busy = makeResponse(request, 503, {}, makeTag());
        busy.set(HeaderType::RetryAfter, std::to_string(events().settings.retryAfterSeconds));
        sendResponse(id, std::move(busy));
        return;
    }
    std::shared_ptr<AppDialogSet> app = newAppDialogSet(request);
    std::shared_ptr<UserProfile> profile = app->selectUASUserProfile(request);
    if (!profile)
        profile = mProfile;
    DialogSet& set = addDialogSet(
        std::make_unique<DialogSet>(*this, std::string(request.callId()), makeTag(), std::move(app), profile));
    Dialog& dialog = set.addDialog();
    dialog.initFromRequest(request, request.to());
    dialog.localContact.uri.scheme = "sip";
    dialog.localContact.uri.user = request.requestUri().user;
    TransactionBridge::fillContact(dialog.localContact, local);
    // A sender reachable only over its own connection hears its NOTIFYs there.
    rememberInboundFlow(set, id, request);
    startServerSubscription(id, request, dialog, *handler, kReferExpires, true);
    dialogSetMayBeFinished(&set);
}

} // namespace sip
