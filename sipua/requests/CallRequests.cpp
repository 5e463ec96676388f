/*
 * Starts calls and carries them to their end: INVITEs go out, incoming calls are answered,
 * redirected or refused, and live ones are re-offered or ended. The key from getDialogSetKey ties
 * the steps together: outgoingSessions and pendingInvites are filled under it before the INVITE is
 * sent, and later operations look the call up by it. accept, rejectCall and endCall handle
 * incoming and outgoing sessions in separate branches, and use a handle only once it proves valid.
 * In the operations on an existing call, a key with no call behind it gives kRequestOk and sends
 * nothing.
 */
#include "sipua/requests/OutgoingRequests.hpp"

#include "sipua/agent/DialogSetKey.hpp"

#include "sip/dum/ClientInviteSession.hpp"
#include "sip/dum/DialogSet.hpp"
#include "sip/dum/ServerInviteSession.hpp"

namespace Vantrel {

namespace {

bool ok(sip::DumResult result) { return result == sip::DumResult::Ok; }

/// An offer whose session has no address is no offer: the INVITE goes without a body.
const sip::SdpContents* offerOf(const sip::SdpContents& sdp)
{
    // The result points into the caller's own sdp, so it is good only as long as that object
    // lives. A connection with an empty address counts the same as no connection at all.
    return sdp.connection && !sdp.connection->address.empty() ? &sdp : nullptr;
}

}  // namespace

// The common last step of makeCall and makeCallToRequestUri. The account must not be null here;
// both callers have checked it. The key is read from the finished INVITE, so the message must keep
// its identity from here on.
int OutgoingRequests::startInvite(const std::shared_ptr<UserAppDialogSet>& account, sip::SipMessage invite)
{
    const int key = getDialogSetKey(invite);
    const std::shared_ptr<UserInfo> info = account->account();
    sip::NameAddr from;
    const std::string tag = sip::NameAddr::parse(invite.raw(sip::HeaderType::From), from) ? std::string(from.tag()) : "";
    // The handlers fill the handle in when the layer reports the session.
    mAgent.outgoingSessions.emplace(key, sip::ClientInviteSessionHandle{});
    // endCall finds the dialog set by this Call-ID and From tag while no session is live. Both are
    // copied out now because the send below moves the message away. A From that does not parse
    // leaves the tag empty.
    mAgent.pendingInvites[key] = {std::string(invite.callId()), tag};
    // The entries are in the tables before the send, so whatever the layer reports during it finds
    // them. A refused send takes both back, and no key the host never received stays behind.
    if (!ok(mAgent.dum().send(std::move(invite)))) {
        forgetOutgoing(key);
        return kNewRequestFailed;
    }
    return key;
}

int OutgoingRequests::makeCall(const std::shared_ptr<UserAppDialogSet>& account, std::string_view target,
                               const sip::SdpContents& offer, const std::optional<ReplacesParts>& replaces,
                               std::string_view remotePartyId, std::string_view assertedIdentity)
{
    const std::shared_ptr<UserInfo> info = account ? account->account() : nullptr;
    sip::NameAddr to;
    // A null account, one without a profile and an unusable target all fail here, before the layer
    // has built anything.
    if (!info || !info->profile || !parseTarget(target, to))
        return kNewRequestFailed;
    sip::SipMessage invite = mAgent.dum().makeInviteSession(to, info->profile, offerOf(offer), account);
    const int key = getDialogSetKey(invite);
    // For call id "abc", to-tag "t1" and from-tag "f1" the header reads
    // "abc;to-tag=t1;from-tag=f1". It must be set before startInvite, which gives the message
    // away.
    if (replaces)
        invite.set(sip::HeaderType::Replaces,
                   replaces->callId + ";to-tag=" + replaces->toTag + ";from-tag=" + replaces->fromTag);
    // The message feature puts them into the INVITE on its way out.
    if (!remotePartyId.empty())
        (void)mAgent.featureHeaders().addHeader(key, "Remote-Party-ID", remotePartyId);
    if (!assertedIdentity.empty())
        (void)mAgent.featureHeaders().addHeader(key, "P-Asserted-Identity", assertedIdentity);
    return startInvite(account, std::move(invite));
}

int OutgoingRequests::makeCallToRequestUri(const std::shared_ptr<UserAppDialogSet>& account,
                                           std::string_view requestUri, std::string_view target,
                                           const sip::SdpContents& offer)
{
    const std::shared_ptr<UserInfo> info = account ? account->account() : nullptr;
    sip::NameAddr to;
    sip::NameAddr uri;
    if (!info || !info->profile || !parseTarget(target, to) || !parseTarget(requestUri, uri))
        return kNewRequestFailed;
    sip::SipMessage invite = mAgent.dum().makeInviteSession(to, info->profile, offerOf(offer), account);
    // Only the request line changes: the To header keeps target, from which the layer built the
    // INVITE.
    invite.setRequestUri(uri.uri);
    return startInvite(account, std::move(invite));
}

int OutgoingRequests::sendProvisional(int key, int statusCode)
{
    // Status 0 means no provisional answer is wanted, which counts as success.
    if (statusCode == 0)
        return kRequestOk;
    const auto in = mAgent.incomingSessions.find(key);
    if (in == mAgent.incomingSessions.end() || !in->second.isValid())
        return kRequestOk;
    return ok(in->second->provisional(statusCode, true)) ? kRequestOk : kRequestRefused;
}

// Shared by acceptWithAnswer and acceptWithOffer; asOffer decides how the description is handed
// over. An incoming session is tried first, and statusCode matters only there: for an outgoing
// call just the description is passed on.
int OutgoingRequests::accept(int key, int statusCode, const sip::SdpContents* sdp, bool asOffer)
{
    if (const auto in = mAgent.incomingSessions.find(key);
        in != mAgent.incomingSessions.end() && in->second.isValid()) {
        sip::ServerInviteSession* session = in->second.get();
        // The description goes in before the status, so that the session has it when it accepts.
        // If it is refused, the call is not accepted either.
        if (sdp && !ok(asOffer ? session->provideOffer(*sdp) : session->provideAnswer(*sdp)))
            return kRequestRefused;
        // With status 0 the description is handed over and the call stays unaccepted.
        if (statusCode != 0 && !ok(session->accept(statusCode)))
            return kRequestRefused;
        return kRequestOk;
    }
    // One key can have several outgoing entries, among them the empty handle startInvite put
    // there. The first live one takes the description and settles the result; without a
    // description none is touched.
    const auto [first, last] = mAgent.outgoingSessions.equal_range(key);
    for (auto it = first; it != last; ++it) {
        if (!it->second.isValid() || !sdp)
            continue;
        sip::ClientInviteSession* session = it->second.get();
        return ok(asOffer ? session->provideOffer(*sdp) : session->provideAnswer(*sdp)) ? kRequestOk
                                                                                      : kRequestRefused;
    }
    return kRequestOk;
}

int OutgoingRequests::acceptWithAnswer(int key, int statusCode, const sip::SdpContents* answer)
{
    return accept(key, statusCode, answer, false);
}

int OutgoingRequests::acceptWithOffer(int key, int statusCode, const sip::SdpContents* offer)
{
    return accept(key, statusCode, offer, true);
}

int OutgoingRequests::redirect(int key, const std::vector<sip::NameAddr>& contacts)
{
    const auto in = mAgent.incomingSessions.find(key);
    if (in == mAgent.incomingSessions.end())
        return kRequestOk;
    // A stale handle has nothing left to answer: the entry goes all the same.
    // The 302 may end the session at once, and its handler then drops the entry: by key,
    // never through an iterator the handler may have invalidated.
    if (sip::ServerInviteSession* session = in->second.get(); session && !ok(session->redirect(contacts, 302)))
        return kRequestRefused;
    // Reached after a successful redirect or with a stale handle. A refused redirect returned
    // earlier, so its entry is still there for another try.
    mAgent.incomingSessions.erase(key);
    return kRequestOk;
}

int OutgoingRequests::rejectCall(int key, int /*unused*/, int statusCode)
{
    if (const auto in = mAgent.incomingSessions.find(key);
        in != mAgent.incomingSessions.end() && in->second.isValid()) {
        sip::ServerInviteSession* session = in->second.get();
        const auto state = session->state();
        // A call that has already been accepted can no longer be refused with a status, so it is
        // ended instead and statusCode goes unused.
        const bool answered = state == sip::InviteSession::State::UasAccepted || session->isConnected();
        const sip::DumResult result = answered ? session->end() : session->reject(statusCode);
        // The refusal may end the session at once, and its handler drop the entry: by key.
        mAgent.incomingSessions.erase(key);
        return ok(result) ? kRequestOk : kRequestRefused;
    }
    const auto [first, last] = mAgent.outgoingSessions.equal_range(key);
    for (auto it = first; it != last; ++it) {
        if (!it->second.isValid())
            continue;
        const sip::DumResult result = it->second->reject(statusCode);
        // Every entry under the key goes, not just the one refused, and so does the pending
        // INVITE. This happens even when the layer refuses, as it does for an incoming call above.
        forgetOutgoing(key);
        return ok(result) ? kRequestOk : kRequestRefused;
    }
    return kRequestOk;
}

// Looks for a live outgoing session first, then for an INVITE still pending, then for an incoming
// call. The order matters: pendingInvites is filled from the start of a call and can still hold
// the key when a session is live, and that session must then be ended by its own state.
int OutgoingRequests::endCall(int key)
{
    const auto [first, last] = mAgent.outgoingSessions.equal_range(key);
    for (auto it = first; it != last; ++it) {
        if (!it->second.isValid())
            continue;
        sip::ClientInviteSession* session = it->second.get();
        // Before the call is connected the whole dialog set is ended, not only this session's
        // dialog, so other branches of the same INVITE stop with it.
        if (session->isConnected())
            (void)session->end();
        else
            session->dialog().dialogSet().end();
        forgetOutgoing(key);
        return kRequestOk;
    }
    if (const auto pending = mAgent.pendingInvites.find(key); pending != mAgent.pendingInvites.end()) {
        // The INVITE is out but no dialog yet: its dialog set sends the CANCEL.
        if (sip::DialogSet* set = mAgent.dum().findDialogSet(pending->second.first, pending->second.second))
            set->end();
        // The entries go even if the layer no longer knows the dialog set.
        forgetOutgoing(key);
        return kRequestOk;
    }
    if (const auto in = mAgent.incomingSessions.find(key);
        in != mAgent.incomingSessions.end() && in->second.isValid())
        // The termination handler removes the entry.
        return ok(in->second->end()) ? kRequestOk : kRequestRefused;
    return kRequestOk;
}

int OutgoingRequests::sendReinvite(int key, const sip::SdpContents& offer)
{
    const sip::InviteSessionHandle call = findCall(key);
    if (!call.isValid())
        return kRequestOk;
    return ok(call->provideOffer(offer)) ? kRequestOk : kRequestRefused;
}

}  // namespace Vantrel
