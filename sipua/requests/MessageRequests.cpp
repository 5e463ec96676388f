/*
 * Sends INFO and MESSAGE inside a call, and MESSAGE and OPTIONS outside one. The in-call requests
 * get their session from findCall and give kCallNotFound without one; the others need an account
 * with a profile and a target that parses. Both kinds of MESSAGE return an id for matching the
 * later answer, while INFO and OPTIONS return only a result code.
 */
#include "sipua/requests/OutgoingRequests.hpp"

#include "sipua/agent/DialogSetKey.hpp"

#include "sip/dum/ClientPagerMessage.hpp"
#include "sip/dum/Dialog.hpp"
#include "sip/dum/InviteSession.hpp"

#include <cstdlib>
#include <limits>

namespace Vantrel {

namespace {

std::string contentTypeOf(std::string_view type, std::string_view subtype)
{
    // "text" and "plain" give "text/plain".
    return std::string(type) + "/" + std::string(subtype);
}

/// The absolute value of a key, without overflow for the lowest one.
int magnitude(int key) { return key == std::numeric_limits<int>::min() ? std::numeric_limits<int>::max() : std::abs(key); }

}  // namespace

// contentType is the full type here, already joined, unlike the separate type and subtype of
// sendMessage.
int OutgoingRequests::sendInfo(int key, std::string_view contentType, std::string_view body)
{
    const sip::InviteSessionHandle call = findCall(key);
    if (!call.isValid())
        return kCallNotFound;
    return call->info(std::string(contentType), std::string(body)) == sip::DumResult::Ok ? kRequestOk
                                                                                        : kRequestRefused;
}

int OutgoingRequests::sendMessage(int key, std::string_view type, std::string_view subtype, std::string_view body)
{
    const sip::InviteSessionHandle call = findCall(key);
    if (!call.isValid())
        return kCallNotFound;
    // The CSeq is read only after the layer has taken the message, since sending is what advances
    // it. With key -1200 and a MESSAGE numbered 3 the id is 3 + 1200 = 1203.
    if (call->message(contentTypeOf(type, subtype), std::string(body)) != sip::DumResult::Ok)
        return kRequestRefused;
    // The dialog's CSeq is now the MESSAGE's; its answer's events carry the same id.
    return static_cast<int>(call->dialog().localCSeq()) + magnitude(key);
}

int OutgoingRequests::sendOutOfDialogMessage(const std::shared_ptr<UserAppDialogSet>& account,
                                             std::string_view target, std::string_view type,
                                             std::string_view subtype, std::string_view body)
{
    const std::shared_ptr<UserInfo> info = account ? account->account() : nullptr;
    sip::NameAddr to;
    if (!info || !info->profile || !parseTarget(target, to))
        return kRequestRefused;
    const sip::ClientPagerMessageHandle pager = mAgent.dum().makePagerMessage(to, info->profile, account);
    if (!pager.isValid())
        return kRequestRefused;
    // The key comes from the pager's own request, so it is there before the page is sent.
    const int key = getDialogSetKey(pager->getMessageRequest());
    if (pager->page(contentTypeOf(type, subtype), std::string(body)) != sip::DumResult::Ok)
        return kRequestRefused;
    // A key of -1200 gives 1200: the id is never negative and cannot be taken for an error code.
    return magnitude(key);
}

int OutgoingRequests::sendOptions(const std::shared_ptr<UserAppDialogSet>& account, std::string_view target,
                                  std::string_view sdp)
{
    const std::shared_ptr<UserInfo> info = account ? account->account() : nullptr;
    sip::NameAddr to;
    if (!info || !info->profile || !parseTarget(target, to))
        return kRequestRefused;
    sip::SipMessage options = mAgent.dum().makeOutOfDialogRequest(to, info->profile, "OPTIONS");
    // Without a description the OPTIONS goes out with no body.
    if (!sdp.empty())
        options.setBody("application/sdp", std::string(sdp));
    return mAgent.dum().send(std::move(options)) == sip::DumResult::Ok ? kRequestOk : kRequestRefused;
}

}  // namespace Vantrel
