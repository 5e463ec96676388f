#include "sip/tools/vt_sip_ua/B2bua.hpp"

#include "sip/dum/ClientInviteSession.hpp"
#include "sip/dum/RegistrationStore.hpp"
#include "sip/dum/ServerInviteSession.hpp"
#include "sip/util/Log.hpp"

namespace sip {

/// One call: the caller's session and the forks sent for it.
struct B2bua::Call {
    ServerInviteSessionHandle caller;
    std::vector<AppDialogSetHandle> targets;
    InviteSessionHandle callee;     // the fork that answered
    std::size_t failed = 0;
    int bestStatus = 0;
    bool ringing = false;
    bool ended = false;
};

class B2bua::Leg final : public AppDialogSet {
public:
    Leg(DialogUsageManager& dum, std::shared_ptr<Call> c, bool isCaller)
        : AppDialogSet(dum), call(std::move(c)), caller(isCaller)
    {
    }
    std::shared_ptr<Call> call;
    bool caller;
    std::string aor;                                // callee legs: the binding called
    std::optional<ContactInstanceRecord> binding;
};

struct B2bua::Target {
    Uri uri;
    std::string aor;
    std::optional<ContactInstanceRecord> binding;
};

B2bua::B2bua(DialogUsageManager& dum, RegistrationStore* store, std::optional<Uri> fallbackTarget)
    : mDum(dum), mStore(store), mFallback(std::move(fallbackTarget))
{
}

std::shared_ptr<AppDialogSet> B2bua::createAppDialogSet(DialogUsageManager& dum, const SipMessage& request)
{
    if (request.methodType() == MethodType::Invite)
        return std::make_shared<Leg>(dum, std::make_shared<Call>(), true);
    return std::make_shared<AppDialogSet>(dum);
}

std::shared_ptr<B2bua::Leg> B2bua::legOf(const InviteSessionHandle& h)
{
    InviteSession* session = h.get();
    return session ? std::dynamic_pointer_cast<Leg>(session->getAppDialogSet()) : nullptr;
}

std::vector<B2bua::Target> B2bua::targetsFor(const SipMessage& request)
{
    std::vector<Target> targets;
    if (mStore) {
        const std::string aor = request.requestUri().aor();
        for (const auto& record : mStore->getContacts(aor))
            targets.push_back(Target{record.contact.uri, aor, record});
        if (targets.empty()) {
            // The same user registered under another host form (address or name).
            for (const auto& other : mStore->getAors()) {
                Uri uri;
                if (Uri::parse(other, uri) && uri.user == request.requestUri().user)
                    for (const auto& record : mStore->getContacts(other))
                        targets.push_back(Target{record.contact.uri, other, record});
            }
        }
    }
    if (targets.empty() && mFallback) {
        Uri target = *mFallback;
        if (target.user.empty())
            target.user = request.requestUri().user;
        targets.push_back(Target{target, {}, std::nullopt});
    }
    return targets;
}

void B2bua::onNewSession(ServerInviteSessionHandle h, OfferAnswerType, const SipMessage& msg)
{
    auto leg = legOf(h);
    if (!leg)
        return;
    ++mCalls;
    leg->call->caller = h;
    const std::vector<Target> targets = targetsFor(msg);
    if (targets.empty()) {
        (void)h->reject(404);
        return;
    }
    SdpContents offer;
    const bool hasOffer = !msg.body().empty() && SdpContents::parse(msg.body(), offer);
    auto profile = std::make_shared<UserProfile>(*mDum.getMasterProfile());
    NameAddr from = msg.from();
    from.params.remove("tag");
    profile->defaultFrom = from;
    for (const auto& target : targets) {
        auto callee = std::make_shared<Leg>(mDum, leg->call, false);
        callee->aor = target.aor;
        callee->binding = target.binding;
        leg->call->targets.push_back(callee->getHandle());
        NameAddr to = msg.to();
        to.params.remove("tag");
        SipMessage invite = mDum.makeInviteSession(to, profile, hasOffer ? &offer : nullptr, callee);
        invite.setRequestUri(target.uri);
        if (target.binding && target.binding->reachedOverFlow())
            mDum.setFlow(invite, target.binding->receivedFrom);
        if (mDum.send(std::move(invite)) != DumResult::Ok)
            ++leg->call->failed;
    }
}

void B2bua::onProvisional(ClientInviteSessionHandle h, const SipMessage& msg)
{
    auto leg = legOf(h);
    if (!leg || leg->call->ringing || !leg->call->caller.isValid())
        return;
    leg->call->ringing = true;
    (void)leg->call->caller->provisional(msg.statusCode() == 183 ? 183 : 180);
}

void B2bua::endTargets(Call& call, bool keepAnswered)
{
    for (const auto& target : std::vector<AppDialogSetHandle>(call.targets)) {
        AppDialogSet* set = target.get();
        if (!set)
            continue;
        if (keepAnswered && call.callee.isValid() && call.callee->getAppDialogSet().get() == set)
            continue;
        if (keepAnswered)
            set->end("SIP;cause=200;text=\"Call completed elsewhere\"");
        else
            set->end();
    }
}

void B2bua::onAnswer(InviteSessionHandle h, const SipMessage&, const SdpContents& sdp)
{
    auto leg = legOf(h);
    if (!leg)
        return;
    Call& call = *leg->call;
    if (!leg->caller && !call.callee.isValid()) {
        // The first fork to answer our offer: its answer is the caller's.
        call.callee = h;
        if (call.caller.isValid()) {
            (void)call.caller->provideAnswer(sdp);
            (void)call.caller->accept();
        }
        endTargets(call, true);
        return;
    }
    InviteSessionHandle peer = leg->caller ? call.callee : InviteSessionHandle(call.caller);
    if (peer.isValid())
        (void)peer->provideAnswer(sdp);
}

void B2bua::onOffer(InviteSessionHandle h, const SipMessage&, const SdpContents& sdp)
{
    auto leg = legOf(h);
    if (!leg)
        return;
    Call& call = *leg->call;
    if (leg->caller && !call.callee.isValid())
        return;   // the caller's first offer went out with the forks
    if (!leg->caller && !call.callee.isValid()) {
        // Late offer: the first fork's 2xx carries the offer the caller has to answer.
        call.callee = h;
        if (call.caller.isValid()) {
            (void)call.caller->provideOffer(sdp);
            (void)call.caller->accept();
        }
        endTargets(call, true);
        return;
    }
    InviteSessionHandle peer = leg->caller ? call.callee : InviteSessionHandle(call.caller);
    if (peer.isValid() && peer->provideOffer(sdp) != DumResult::Ok)
        (void)h->reject(488);
}

void B2bua::onOfferRequired(InviteSessionHandle h, const SipMessage&)
{
    auto leg = legOf(h);
    if (!leg)
        return;
    Call& call = *leg->call;
    if (leg->caller && !call.callee.isValid())
        return;   // late offer: the forks went out without SDP
    InviteSessionHandle peer = leg->caller ? call.callee : InviteSessionHandle(call.caller);
    if (peer.isValid() && peer->requestOffer() != DumResult::Ok)
        (void)h->reject(488);
}

void B2bua::onOfferRejected(InviteSessionHandle h, const SipMessage*)
{
    auto leg = legOf(h);
    if (!leg)
        return;
    InviteSessionHandle peer = leg->caller ? leg->call->callee : InviteSessionHandle(leg->call->caller);
    if (peer.isValid())
        (void)peer->reject(488);
}

void B2bua::onConnected(ClientInviteSessionHandle h, const SipMessage&)
{
    auto leg = legOf(h);
    if (!leg)
        return;
    if (!(leg->call->callee == InviteSessionHandle(h)))
        (void)h->end();   // a later fork: only one answer is kept
}

void B2bua::onFailure(ClientInviteSessionHandle h, const SipMessage& msg)
{
    auto leg = legOf(h);
    if (!leg)
        return;
    Call& call = *leg->call;
    ++call.failed;
    if (msg.statusCode() == 430 && mStore && leg->binding) {
        // RFC 5626 section 5.3: the binding's flow is gone; the UA registers a new one.
        mStore->removeContact(leg->aor, *leg->binding);
        mStore->notify(leg->aor);
    }
    // RFC 3261 section 16.7 in short: 6xx wins, else the lowest class seen.
    const int status = msg.statusCode();
    if (call.bestStatus == 0 || status >= 600 || (call.bestStatus < 600 && status < call.bestStatus))
        call.bestStatus = status;
    if (call.failed >= call.targets.size() && call.caller.isValid() && !call.callee.isValid())
        (void)call.caller->reject(call.bestStatus == 487 || call.bestStatus == 0 ? 480 : call.bestStatus);
}

void B2bua::onTerminated(InviteSessionHandle h, TerminatedReason reason, const SipMessage*)
{
    auto leg = legOf(h);
    if (!leg)
        return;
    Call& call = *leg->call;
    if (leg->caller) {
        call.ended = true;
        if (call.callee.isValid())
            (void)call.callee->end();
        endTargets(call, false);
        return;
    }
    if (call.callee == h && call.caller.isValid())
        (void)call.caller->end(reason == TerminatedReason::RemoteBye ? TerminatedReason::LocalBye : reason);
}

} // namespace sip
