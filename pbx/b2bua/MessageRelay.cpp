// MESSAGE inside a call's dialog (RFC 3428 section 4): the layer has answered it; its
// body goes on to the other side of the call as a MESSAGE of that side's dialog.
#include "pbx/b2bua/B2BUA.hpp"

#include "common/log/Logger.hpp"
#include "sip/dum/Dialog.hpp"
#include "sip/dum/DialogSet.hpp"
#include "sip/dum/DialogUsageManager.hpp"
#include "sip/dum/InviteSession.hpp"

namespace VantPBX {

void B2BUA::onMessage(sip::InviteSessionHandle h, const sip::SipMessage& msg)
{
    auto leg = legOf(h);
    if (!leg || msg.body().empty())
        return;
    const sip::InviteSessionHandle peer = leg->session()->peerOf(*leg);
    sip::InviteSession* other = peer.get();
    if (other == nullptr || other->isTerminated()) {
        VT_LOG_INFO << "B2BUA::onMessage: call " << leg->session()->callId() << " has nobody to relay a MESSAGE to";
        return;
    }
    sip::SipMessage relayed = other->dialog().makeRequest("MESSAGE");
    relayed.setBody(std::string(msg.contentType()), std::string(msg.body()));
    const std::string callId = leg->session()->callId();
    (void)mDum.sendRequest(std::move(relayed), *other->dialog().dialogSet().profile(),
                           [callId](const sip::SipMessage& response) {
                               if (response.statusCode() >= 300) {
                                   VT_LOG_INFO << "B2BUA::onMessage: call " << callId
                                               << ": the relayed MESSAGE was answered " << response.statusCode();
                               }
                           });
}

} // namespace VantPBX
