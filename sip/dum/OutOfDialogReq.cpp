#include "sip/dum/OutOfDialogReq.hpp"

#include "sip/dum/DialogUsageManager.hpp"

namespace sip {

ServerOutOfDialogReq::ServerOutOfDialogReq(DialogUsageManager& dum, TransactionId id, const SipMessage& request)
    : mDum(dum), mId(id), mRequest(request), mToTag(dum.makeTag())
{
}

SipMessage ServerOutOfDialogReq::accept(int statusCode)
{
    return mDum.makeResponse(mRequest, statusCode, {}, mToTag);
}

SipMessage ServerOutOfDialogReq::reject(int statusCode)
{
    return mDum.makeResponse(mRequest, statusCode, {}, mToTag);
}

SipMessage ServerOutOfDialogReq::answerOptions()
{
    SipMessage response = accept(200);
    const auto& profile = *mDum.getMasterProfile();
    response.set(HeaderType::Allow, profile.allowValue());
    if (const std::string accept = profile.acceptValue("INVITE"); !accept.empty())
        response.set(HeaderType::Accept, accept);
    if (!profile.supportedValue().empty())
        response.set(HeaderType::Supported, profile.supportedValue());
    return response;
}

DumResult ServerOutOfDialogReq::send(SipMessage response)
{
    if (mAnswered || !response.isResponse())
        return DumResult::WrongState;
    mAnswered = response.statusCode() >= 200;
    mDum.sendResponse(mId, std::move(response));
    return DumResult::Ok;
}

} // namespace sip
