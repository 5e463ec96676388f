#include "sip/tools/vt_sip_ua/EventAgent.hpp"
#include "sip/tools/vt_sip_ua/AcceptedSubscriptions.hpp"
#include "sip/tools/vt_sip_ua/Bindings.hpp"

#include "sip/dum/ClientPagerMessage.hpp"
#include "sip/dum/RegistrationStore.hpp"
#include "sip/dum/ServerPagerMessage.hpp"
#include "sip/dum/ServerSubscription.hpp"
#include "sip/message/MessageSummaryContents.hpp"
#include "sip/message/PresenceContents.hpp"

#include <algorithm>

namespace sip {

EventAgent::EventAgent(DialogUsageManager& dum, RegistrationStore* store, std::map<std::string, Mailbox> mailboxes,
                       AcceptedSubscriptions& accepted)
    : mDum(dum), mStore(store), mMailboxes(std::move(mailboxes)), mAccepted(accepted)
{
}

EventAgent::~EventAgent()
{
    mDum.publications().removeObserver(this);
    if (mStore)
        mStore->removeObserver(this);
}

void EventAgent::attach()
{
    mDum.addServerSubscriptionHandler("presence", this);
    mDum.addServerSubscriptionHandler("message-summary", this);
    mDum.setServerPagerMessageHandler(this);
    mDum.setClientPagerMessageHandler(this);
    mDum.addServerPublicationHandler("presence", this);
    mDum.publications().addObserver(this);
    if (mStore)
        mStore->addObserver(this);
}

void EventAgent::onAorModified(const std::string& aor, const ContactList& contacts)
{
    Uri uri;
    if (!Uri::parse(aor, uri))
        return;
    // The document key as subscriptions name it (ServerSubscription: user@host).
    std::string documentKey = uri.user.empty() ? uri.host : uri.user + "@" + uri.host;
    const bool registered = !contacts.empty();
    // The store tells on the changing thread (a REGISTER's, a purge's): the
    // subscriptions are the layer's.
    (void)mDum.post([this, documentKey = std::move(documentKey), registered] {
        auto [it, inserted] = mRegistered.try_emplace(documentKey, registered);
        if (!inserted && it->second == registered)
            return;   // a refresh, or another binding of a user already open
        it->second = registered;
        notifyPresence(documentKey);
    });
}

bool EventAgent::mergeETag(std::string& merged, std::string_view, std::string_view incoming, std::string_view,
                           bool firstDocument)
{
    PidfContents in;
    if (!PidfContents::parse(incoming, in))
        return false;
    if (firstDocument) {
        merged = std::string(incoming);
        return true;
    }
    PidfContents out;
    if (!PidfContents::parse(merged, out))
        return false;
    for (const auto& tuple : in.tuples) {
        const auto it = std::find_if(out.tuples.begin(), out.tuples.end(), [&](const auto& t) { return t.id == tuple.id; });
        if (it != out.tuples.end())
            *it = tuple;
        else
            out.tuples.push_back(tuple);
    }
    // Person and device elements (RFC 4479) describe the one presentity: the newest
    // publication that carries any speaks for it.
    if (!in.extensions.empty())
        out.extensions = in.extensions;
    merged = out.encode();
    return true;
}

void EventAgent::notifyPresence(const std::string& documentKey)
{
    mDum.applyToServerSubscriptions(documentKey, "presence", [&](ServerSubscriptionHandle h) {
        (void)h->send(h->update("application/pidf+xml", presenceOf(documentKey, h->getLastRequest())));
    });
}

void EventAgent::onDocumentModified(bool, const PublishedDocument& document)
{
    if (document.eventType == "presence")
        notifyPresence(document.documentKey);
}

void EventAgent::onDocumentRemoved(bool, const std::string& eventType, const std::string& documentKey,
                                   const std::string&, std::uint64_t)
{
    if (eventType == "presence")
        notifyPresence(documentKey);
}

void EventAgent::setMailbox(const std::string& documentKey, Mailbox counts)
{
    (void)mDum.post([this, documentKey, counts] {
        mMailboxes[documentKey] = counts;
        const std::string body = summaryOf(documentKey);
        mDum.applyToServerSubscriptions(documentKey, "message-summary", [&](ServerSubscriptionHandle h) {
            (void)h->send(h->update("application/simple-message-summary", body));
        });
    });
}

std::string EventAgent::presenceOf(const std::string& documentKey, const SipMessage& subscribe)
{
    std::string type;
    std::string merged;
    if (mDum.publications().getMergedETags("presence", documentKey, *this, type, merged))
        return merged;
    PidfContents doc;
    doc.entity = "sip:" + documentKey;
    PidfTuple tuple;
    tuple.id = "registration";
    const bool registered = mStore && !bindingsFor(*mStore, subscribe.to().uri).empty();
    tuple.basic = registered ? "open" : "closed";
    doc.tuples.push_back(tuple);
    return doc.encode();
}

std::string EventAgent::summaryOf(const std::string& documentKey)
{
    MessageSummaryContents summary;
    const auto it = mMailboxes.find(documentKey);
    const Mailbox counts = it == mMailboxes.end() ? Mailbox{} : it->second;
    summary.waiting = counts.newCount > 0;
    summary.account = "sip:" + documentKey;
    MessageSummaryContents::Count voice;
    voice.messageClass = "Voice-Message";
    voice.newCount = counts.newCount;
    voice.oldCount = counts.oldCount;
    summary.counts.push_back(voice);
    return summary.encode();
}

void EventAgent::onNewSubscription(ServerSubscriptionHandle h, const SipMessage& subscribe)
{
    (void)h->send(h->accept(200));
    if (h->getEventType() == "presence")
        (void)h->send(h->update("application/pidf+xml", presenceOf(h->getDocumentKey(), subscribe)));
    else
        (void)h->send(h->update("application/simple-message-summary", summaryOf(h->getDocumentKey())));
    mAccepted.noteAccepted(h->getEventType(), h->getDocumentKey());
}

void EventAgent::onMessageArrived(ServerPagerMessageHandle h, const SipMessage& message)
{
    const auto bindings = mStore ? bindingsFor(*mStore, message.to().uri) : std::vector<Binding>{};
    if (bindings.empty()) {
        (void)h->send(h->reject(404));
        return;
    }
    NameAddr target = bindings.front().record.contact;
    target.params = {};
    ClientPagerMessageHandle relay = mDum.makePagerMessage(target);
    // The callee sees who wrote and to whom.
    SipMessage& request = relay->getMessageRequest();
    NameAddr from = message.from();
    from.params.set("tag", request.fromTag());
    request.set(HeaderType::From, from.toString());
    NameAddr to = message.to();
    to.params.remove("tag");
    request.set(HeaderType::To, to.toString());
    mRelays[relay.get()] = h;
    if (relay->page(std::string(message.contentType()), std::string(message.body())) != DumResult::Ok) {
        mRelays.erase(relay.get());
        relay->end();
        (void)h->send(h->reject(503));
    }
}

void EventAgent::relayAnswer(const ClientPagerMessageHandle& h, const SipMessage& status)
{
    const auto it = mRelays.find(h.get());
    if (it == mRelays.end())
        return;
    ServerPagerMessageHandle original = it->second;
    mRelays.erase(it);
    if (ServerPagerMessage* m = original.get()) {
        const int code = status.statusCode() == 408 ? 408 : status.statusCode();
        (void)m->send(code < 300 ? m->accept(code) : m->reject(code));
    }
    h->end();
}

void EventAgent::onSuccess(ClientPagerMessageHandle h, const SipMessage& status) { relayAnswer(h, status); }

void EventAgent::onFailure(ClientPagerMessageHandle h, const SipMessage& status, PagerContents)
{
    relayAnswer(h, status);
}

} // namespace sip
