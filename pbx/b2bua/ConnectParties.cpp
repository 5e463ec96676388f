// Attended transfer handled inside the PBX: the transferor talks to the transferee in one
// call and to the target in another, and asks (REFER with an embedded Replaces naming its
// leg of the second call) to connect the two. The target's leg moves into the first call
// in the transferor's place; the transferee is offered the target's session description
// in a re-INVITE, and its answer goes to the target as a new offer.
#include "pbx/b2bua/B2BSession.hpp"

#include "common/log/Logger.hpp"
#include "sip/dum/InviteSession.hpp"

#include <algorithm>

namespace VantPBX {
namespace {

/// The held or half-open directions of the target's last description are undone: the
/// joined parties talk both ways.
void forceSendRecv(sip::SdpContents& sdp)
{
    sdp.attributes.erase(std::remove_if(sdp.attributes.begin(), sdp.attributes.end(),
                                        [](const sip::SdpContents::Attribute& a) {
                                            return a.name == "inactive" || a.name == "sendonly" ||
                                                   a.name == "recvonly";
                                        }),
                         sdp.attributes.end());
    for (auto& medium : sdp.media) {
        if (medium.attribute("sendrecv") != nullptr)
            continue;
        for (const char* direction : {"inactive", "sendonly", "recvonly"})
            medium.removeAttribute(direction);
        medium.addAttribute("sendrecv");
    }
}

CallLeg* legOf(const sip::InviteSessionHandle& session)
{
    sip::InviteSession* s = session.get();
    return s != nullptr ? dynamic_cast<CallLeg*>(s->getAppDialogSet().get()) : nullptr;
}

} // namespace

bool B2BSession::connectParties(CallLeg& referrer, B2BSession& other, CallLeg& replaced)
{
    const sip::InviteSessionHandle transferee = peerOf(referrer);
    const sip::InviteSessionHandle target = other.peerOf(replaced);
    CallLeg* transfereeLeg = legOf(transferee);
    CallLeg* targetLeg = legOf(target);
    if (transfereeLeg == nullptr || targetLeg == nullptr || mEnded || other.mEnded || mTransfer ||
        other.mTransfer || !target->hasRemoteSdp() || transferee->isTerminated() || target->isTerminated())
        return false;
    sip::SdpContents sdp = target->getRemoteSdp();
    forceSendRecv(sdp);

    if (referrer.isCaller()) {
        // The transferee takes the caller's place and keeps its relay leg; the target gets
        // the one the transferor used.
        std::swap(mCallerRelay, mCalleeRelay);
        mCaller = transferee;
        transfereeLeg->setCaller(true);
        setCallerAor(transfereeLeg->aor());
    } else if (mRecords != nullptr && mRecords->targetEnded) {
        mRecords->targetEnded(mCallId, referrer.targetUri());
    }
    referrer.detach();
    other.handOver(replaced);
    targetLeg->rebind(shared_from_this());
    targetLeg->setCaller(false);
    mCallee = target;
    mForks.assign(1, targetLeg->getHandle());
    noteAor(targetLeg->aor());
    mAnsweredTarget = targetLeg->targetUri();

    if (rewrite(false, sdp) != 0 || mCaller->provideOffer(sdp) != sip::DumResult::Ok) {
        VT_LOG_WARN << "B2BSession: call " << mCallId << ": the joined parties could not be offered media";
        endPeer();
        return true;
    }
    mAnswerGoesAsOffer = true;
    return true;
}

void B2BSession::handOver(CallLeg& replaced)
{
    closeRecord(CallEnd::None);
    mEnded = true;
    const sip::InviteSessionHandle session = replaced.isCaller() ? mCaller : mCallee;
    replaced.detach();
    mCaller = {};
    mCallee = {};
    mForks.clear();
    releaseMedia();
    if (session.isValid())
        (void)session->end();
}

bool B2BSession::connectAnswer(const CallLeg& leg, const sip::SdpContents& sdp)
{
    if (leg.isCaller() && mAnswerGoesAsOffer) {
        mAnswerGoesAsOffer = false;
        mAbsorbCalleeAnswer = true;
        if (!relayOffer(leg, sdp)) {
            VT_LOG_WARN << "B2BSession: call " << mCallId << ": the transferee's answer could not reach the target";
        }
        return true;
    }
    if (!leg.isCaller() && mAbsorbCalleeAnswer) {
        // The transferee has the target's description already; only the relay learns where
        // the target now sends from.
        mAbsorbCalleeAnswer = false;
        sip::SdpContents copy = sdp;
        (void)rewrite(false, copy);
        return true;
    }
    return false;
}

} // namespace VantPBX
