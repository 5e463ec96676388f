#include "sip/dum/ClientPagerMessage.hpp"

#include "sip/dum/DialogSet.hpp"
#include "sip/dum/DialogUsageManager.hpp"
#include "sip/dum/EventUsages.hpp"

namespace sip {

namespace {

class NoPagerHandler final : public ClientPagerMessageHandler {
public:
    void onSuccess(ClientPagerMessageHandle, const SipMessage&) override {}
    void onFailure(ClientPagerMessageHandle, const SipMessage&, PagerContents) override {}
};

ClientPagerMessageHandler& handlerOf(DialogUsageManager& dum)
{
    static NoPagerHandler none;
    ClientPagerMessageHandler* h = dum.events().clientPagerHandler;
    return h ? *h : none;
}

} // namespace

ClientPagerMessage::ClientPagerMessage(DialogUsageManager& dum, DialogSet& set, SipMessage request)
    : mDum(dum), mSet(set), mRequest(std::move(request))
{
    if (const CSeq* cseq = mRequest.cseq())
        mCSeq = cseq->sequence;
}

DumResult ClientPagerMessage::page(std::string contentType, std::string body)
{
    if (mEnded)
        return DumResult::NotFound;
    // The one in flight plus the bound of those waiting.
    if (mQueue.size() > mDum.events().settings.maxPagerQueue)
        return DumResult::QueueFull;
    mQueue.push_back(PagerContents{std::move(contentType), std::move(body)});
    sendNext();
    return DumResult::Ok;
}

void ClientPagerMessage::sendNext()
{
    if (mInFlight || mQueue.empty() || mEnded)
        return;
    SipMessage request = mRequest;
    request.set(HeaderType::CSeq, std::to_string(mCSeq++) + " MESSAGE");
    request.setBody(mQueue.front().contentType, mQueue.front().body);
    mInFlight = true;
    mSet.requestStarted();
    auto weak = weak_from_this();
    auto& dum = mDum;
    const std::string callId = mSet.callId();
    const std::string tag = mSet.localTag();
    // RFC 3428 section 4: a MESSAGE carries no Contact.
    (void)mDum.sendRequest(std::move(request), *mSet.profile(), [weak, &dum, callId, tag](const SipMessage& r) {
        if (r.statusCode() < 200)
            return;
        if (auto self = weak.lock())
            self->onResponse(r);
        if (DialogSet* set = dum.findDialogSet(callId, tag))
            set->requestEnded();
    }, false);
}

void ClientPagerMessage::onResponse(const SipMessage& response)
{
    mInFlight = false;
    if (mEnded || mQueue.empty())
        return;
    ClientPagerMessageHandler& handler = handlerOf(mDum);
    if (response.statusCode() < 300) {
        mQueue.pop_front();
        handler.onSuccess(getHandle(), response);
        sendNext();
        return;
    }
    std::deque<PagerContents> failed;
    failed.swap(mQueue);
    for (auto& contents : failed)
        handler.onFailure(getHandle(), response, std::move(contents));
    sendNext();   // the handler may have queued afresh
}

void ClientPagerMessage::end()
{
    if (mEnded)
        return;
    mEnded = true;
    mQueue.clear();
    if (mSet.pagerMessage.get() == this) {
        mDum.retire(mSet.pagerMessage);
        mSet.pagerMessage.reset();
        mDum.dialogSetMayBeFinished(&mSet);
    }
}

void ClientPagerMessage::abandon(int statusCode)
{
    if (mEnded)
        return;
    std::deque<PagerContents> failed;
    failed.swap(mQueue);
    const auto keep = shared_from_this();
    end();   // first: a handler paging afresh is refused
    if (failed.empty())
        return;
    const SipMessage response = mDum.makeResponse(mRequest, statusCode);
    ClientPagerMessageHandler& handler = handlerOf(mDum);
    for (auto& contents : failed)
        handler.onFailure(getHandle(), response, std::move(contents));
}

} // namespace sip
