// MESSAGE inside a call's dialog (RFC 3428 section 4): its body goes on to the other side
// of the call as a MESSAGE of that side's dialog, and the sender gets that side's answer.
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
    // With no leg or no body there is nothing to pass on, but the sender's request still needs an
    // answer, so it is accepted here.
    if (!leg || msg.body().empty()) {
        (void)h->acceptNIT();
        return;
    }
    const sip::InviteSessionHandle peer = leg->session()->peerOf(*leg);
    sip::InviteSession* other = peer.get();
    if (other == nullptr || other->isTerminated()) {
        VT_LOG_INFO << "B2BUA::onMessage: call " << leg->session()->callId() << " has nobody to relay a MESSAGE to";
        (void)h->acceptNIT();
        return;
    }
    sip::SipMessage relayed = other->dialog().makeRequest("MESSAGE");
    relayed.setBody(std::string(msg.contentType()), std::string(msg.body()));
    // The answer comes after this method has returned, so the callback holds its own copy of the
    // id and a handle, and does not keep the leg or its session alive.
    const std::string callId = leg->session()->callId();
    (void)mDum.sendRequest(std::move(relayed), *other->dialog().dialogSet().profile(),
                           [callId, h](const sip::SipMessage& response) {
                               const int status = response.statusCode();
                               // A provisional answer settles nothing; the sender's MESSAGE stays
                               // pending until a final one comes.
                               if (status < 200)
                                   return;
                               if (status >= 300) {
                                   VT_LOG_INFO << "B2BUA::onMessage: call " << callId
                                               << ": the relayed MESSAGE was answered " << status;
                               }
                               // The sender's session may have ended while the other side was
                               // answering. The handle is tested first because hasPendingNIT() is
                               // reached through it.
                               if (!h.isValid() || !h->hasPendingNIT())
                                   return;
                               // A 2xx goes back with its status, content type and body; from 300
                               // up only the status does, so a 415 reaches the sender as a bare
                               // 415.
                               if (status < 300)
                                   (void)h->acceptNIT(status, std::string(response.contentType()),
                                                      std::string(response.body()));
                               else
                                   (void)h->rejectNIT(status);
                           });
}

} // namespace VantPBX
