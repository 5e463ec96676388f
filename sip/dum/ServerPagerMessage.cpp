#include "sip/dum/ServerPagerMessage.hpp"

#include "sip/dum/DialogUsageManager.hpp"
#include "sip/dum/EventUsages.hpp"
#include "sip/dum/PagerMessageHandlers.hpp"

namespace sip {

ServerPagerMessage::ServerPagerMessage(DialogUsageManager& dum, TransactionId id, const SipMessage& request)
    : mDum(dum), mId(id), mRequest(request), mToTag(dum.makeTag())
{
}


void ServerPagerMessage::start()
{
    EventUsages& events = mDum.events();
    events.openPagers[this] = shared_from_this();
    events.serverPagerHandler->onMessageArrived(getHandle(), mRequest);
    if (mAnswered)
        return;
    auto weak = weak_from_this();
    mTimer = mDum.scheduleTimer(Millis(events.settings.unansweredRequestMs), [weak] {
        if (auto self = weak.lock()) {
            self->mTimer = 0;
            (void)self->send(self->reject(408));
        }
    });
}

SipMessage ServerPagerMessage::accept(int statusCode) { return mDum.makeResponse(mRequest, statusCode, {}, mToTag); }

SipMessage ServerPagerMessage::reject(int statusCode)
{
    SipMessage response = mDum.makeResponse(mRequest, statusCode, {}, mToTag);
    if (statusCode == 480 || statusCode == 486 || statusCode == 500)
        response.set(HeaderType::RetryAfter, std::to_string(mDum.events().settings.retryAfterSeconds));
    return response;
}

DumResult ServerPagerMessage::send(SipMessage response)
{
    if (mAnswered)
        return DumResult::WrongState;
    if (!response.isResponse())
        return DumResult::WrongState;
    const bool final = response.statusCode() >= 200;
    mDum.sendResponse(mId, std::move(response));
    if (!final)
        return DumResult::Ok;
    mAnswered = true;
    if (mTimer) {
        mDum.cancelTimer(mTimer);
        mTimer = 0;
    }
    auto& open = mDum.events().openPagers;
    if (const auto it = open.find(this); it != open.end()) {
        mDum.retire(it->second);
        open.erase(it);
    }
    return DumResult::Ok;
}

} // namespace sip
