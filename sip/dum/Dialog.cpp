#include "sip/dum/Dialog.hpp"

#include "sip/dum/DialogEventStateManager.hpp"
#include "sip/dum/DialogSet.hpp"
#include "sip/dum/DialogUsageManager.hpp"

#include <algorithm>

namespace sip {

namespace {

NameAddr withoutTag(NameAddr addr)
{
    addr.params.remove("tag");
    return addr;
}

NameAddr withTag(const NameAddr& addr, const std::string& tag)
{
    NameAddr copy = addr;
    if (!tag.empty())
        copy.params.set("tag", tag);
    return copy;
}

Uri contactOf(const SipMessage& msg)
{
    NameAddr contact;
    if (msg.first(HeaderType::Contact, contact))
        return contact.uri;
    return {};
}

} // namespace

Dialog::Dialog(DialogSet& set, std::string callId, std::string localTag)
    : mSet(set), mCallId(std::move(callId)), mLocalTag(std::move(localTag))
{
}

Dialog::~Dialog()
{
    if (DialogEventStateManager* events = mSet.dum().dialogEventStateManager())
        events->forget(*this);
}

void Dialog::initFromRequest(const SipMessage& request, const NameAddr& localAddress)
{
    mLocal = withoutTag(localAddress);
    const NameAddr from = request.from();
    mRemote = withoutTag(from);
    mRemoteTag = std::string(from.tag());
    mRemoteTarget = contactOf(request);
    (void)request.all(HeaderType::RecordRoute, mRouteSet);
    mSecure = request.requestUri().scheme == "sips";
    if (const CSeq* cseq = request.cseq()) {
        mRemoteCSeq = cseq->sequence;
        mHasRemoteCSeq = true;
    }
}

void Dialog::initFromResponse(const SipMessage& request, const SipMessage& response)
{
    mLocal = withoutTag(request.from());
    const NameAddr to = response.to();
    mRemote = withoutTag(to);
    mRemoteTag = std::string(to.tag());
    mRemoteTarget = contactOf(response);
    std::vector<NameAddr> routes;
    (void)response.all(HeaderType::RecordRoute, routes);
    std::reverse(routes.begin(), routes.end());
    mRouteSet = std::move(routes);
    mSecure = request.requestUri().scheme == "sips";
    // The answered INVITE may be a retry with a higher CSeq (authentication, 420).
    if (const CSeq* cseq = response.cseq())
        mLocalCSeq = std::max(mLocalCSeq, cseq->sequence);
}

void Dialog::refreshTarget(const SipMessage& msg)
{
    Uri target = contactOf(msg);
    if (!target.empty())
        mRemoteTarget = std::move(target);
}

SipMessage Dialog::makeRequest(std::string_view method)
{
    const bool keepsCSeq = method == "ACK" || method == "CANCEL";
    if (!keepsCSeq)
        ++mLocalCSeq;
    // RFC 3261 section 12.2.1.1: a strict first hop takes the Request-URI and the remote
    // target joins the end of the Route list.
    const bool strict = !mRouteSet.empty() && !mRouteSet.front().uri.params.has("lr");
    SipMessage msg = SipMessage::makeRequest(method, strict ? mRouteSet.front().uri : mRemoteTarget);
    if (strict) {
        for (std::size_t i = 1; i < mRouteSet.size(); ++i)
            msg.add(HeaderType::Route, mRouteSet[i].toString());
        msg.add(HeaderType::Route, "<" + mRemoteTarget.toString() + ">");
    } else {
        for (const auto& route : mRouteSet)
            msg.add(HeaderType::Route, route.toString());
    }
    msg.set(HeaderType::MaxForwards, "70");
    msg.setTyped(HeaderType::From, withTag(mLocal, mLocalTag));
    msg.setTyped(HeaderType::To, withTag(mRemote, mRemoteTag));
    msg.set(HeaderType::CallId, mCallId);
    msg.set(HeaderType::CSeq, std::to_string(mLocalCSeq) + " " + std::string(method));
    return msg;
}

SipMessage Dialog::makeAck(std::uint32_t cseq)
{
    SipMessage ack = makeRequest("ACK");
    ack.set(HeaderType::CSeq, std::to_string(cseq) + " ACK");
    return ack;
}

Uri Dialog::nextHop(const SipMessage& request)
{
    NameAddr route;
    if (request.first(HeaderType::Route, route))
        return route.uri;
    return request.requestUri();
}

bool Dialog::acceptRemoteCSeq(const SipMessage& request)
{
    const CSeq* cseq = request.cseq();
    if (!cseq)
        return false;
    if (mHasRemoteCSeq && cseq->sequence < mRemoteCSeq)
        return false;
    // An INVITE and its CANCEL/ACK share a number; requests of equal number are retries.
    mRemoteCSeq = cseq->sequence;
    mHasRemoteCSeq = true;
    return true;
}

} // namespace sip
