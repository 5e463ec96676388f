// Hold and music on hold of one call. When one side puts the other on hold, the held
// party's user agent first accepts the hold offer; then the tenant's music-on-hold
// server is called without SDP and its offer, rewritten through the holder's relay leg,
// goes to the held party, so the held party keeps sending to the same relay port. A
// resume ends the music-on-hold call. The relay port the server sends to is the one the
// holder sent to: it is pointed at the server, and back when the music ends, because a
// holder that goes on sending while on hold would otherwise keep it. While an exchange
// with the held party is in flight a further offer for it waits and goes out once the
// exchange is over.
#include "pbx/b2bua/B2BSession.hpp"

#include "common/log/Logger.hpp"
#include "pbx/b2bua/MusicOnHold.hpp"
#include "sip/dum/ClientInviteSession.hpp"
#include "sip/dum/ServerInviteSession.hpp"

#include <utility>

namespace VantPBX {

void B2BSession::setMusicOnHold(MusicOnHold* music, std::string domain)
{
    mMusic = music;
    mMusicDomain = std::move(domain);
}

sip::InviteSessionHandle B2BSession::sideSession(bool callerSide) const
{
    return callerSide ? sip::InviteSessionHandle(mCaller) : mCallee;
}

bool B2BSession::provideOfferToPeer(bool fromCallerSide, const sip::SdpContents& offer, bool sdpRewritten,
                                    bool isHold)
{
    const bool receiverSide = !fromCallerSide;
    sip::InviteSessionHandle receiver = sideSession(receiverSide);
    if (!receiver.isValid())
        return false;
    sip::SdpContents copy = offer;
    if (!sdpRewritten && rewrite(fromCallerSide, copy) != 0)
        return false;
    HeldSide& side = held(receiverSide);
    if (isTransitional(side.state)) {
        // A later offer replaces an earlier one; the source's request waits for its answer.
        side.delayedOffer = std::move(copy);
        side.delayedOfferIsHold = isHold;
        VT_LOG_INFO << "B2BSession[" << mCallId
                    << "] provideOfferToPeer: delaying offer while in transitional held state";
        return true;
    }
    if (receiver->provideOffer(copy) != sip::DumResult::Ok)
        return false;
    if (isHold) {
        if (side.state == HeldState::None)
            transitionHeldState(receiverSide, HeldState::HeldOfferSent);
        return true;
    }
    restoreHolderMedia(receiverSide);
    endMusicOnHold(side);
    transitionHeldState(receiverSide, HeldState::None);
    return true;
}

void B2BSession::transitionHeldState(bool heldCallerSide, HeldState next)
{
    HeldSide& side = held(heldCallerSide);
    if (side.state == next)
        return;
    VT_LOG_INFO << "B2BSession[" << mCallId << "] transitionHeldState: [" << heldStateName(side.state) << "] -> ["
                << heldStateName(next) << "]";
    side.state = next;
    if (!side.delayedOffer || (next != HeldState::None && next != HeldState::BeingHeld))
        return;
    VT_LOG_INFO << "B2BSession[" << mCallId
                << "] transitionHeldState: transitional held state completed, delayed offer being sent now";
    const sip::SdpContents offer = std::move(*side.delayedOffer);
    side.delayedOffer.reset();
    if (!provideOfferToPeer(!heldCallerSide, offer, true, side.delayedOfferIsHold)) {
        // The source's request still waits for an answer: it must not wait for ever.
        sip::InviteSessionHandle source = sideSession(!heldCallerSide);
        if (source.isValid())
            (void)source->reject(488);
    }
}

void B2BSession::holdAnswered(bool callerSide)
{
    if (held(callerSide).state != HeldState::HeldOfferSent)
        return;
    transitionHeldState(callerSide, HeldState::BeingHeld);
    // A resume held back meanwhile has moved the side on to None: no music then.
    if (held(callerSide).state == HeldState::BeingHeld)
        attachMOHServer(callerSide);
}

void B2BSession::offerRefused(bool callerSide)
{
    HeldSide& side = held(callerSide);
    if (side.state == HeldState::HeldOfferSent) {
        // Not held after all: left transitional, the side would hold back every later
        // offer (the resume too) for an answer that has come already.
        transitionHeldState(callerSide, HeldState::None);
        return;
    }
    if (side.state != HeldState::MOHServerSdpOfferSent)
        return;
    VT_LOG_WARN << "B2BSession[" << mCallId << "] onOfferRejected: the held party refused the MOH server's offer";
    restoreHolderMedia(callerSide);
    endMusicOnHold(side);
    transitionHeldState(callerSide, HeldState::BeingHeld);
}

void B2BSession::attachMOHServer(bool heldCallerSide)
{
    HeldSide& side = held(heldCallerSide);
    if (mMusic == nullptr || mEnded || side.mohCall.isValid())
        return;
    side.mohServers = mMusic->servers(mCallId, mMusicDomain);
    if (!callNextMOHServer(heldCallerSide))
        return;   // held without music
    transitionHeldState(heldCallerSide, HeldState::MOHServerInvited);
}

bool B2BSession::callNextMOHServer(bool heldCallerSide)
{
    HeldSide& side = held(heldCallerSide);
    sip::NameAddr heldParty;
    if (heldCallerSide) {
        heldParty.uri = sip::Uri::fromString(mCallerAor);
    } else if (mCallee.isValid()) {
        if (const auto* fork = dynamic_cast<const CallLeg*>(mCallee->getAppDialogSet().get()))
            heldParty.uri = sip::Uri::fromString(fork->aor());
    }
    auto call = mMusic->call(shared_from_this(), heldCallerSide, mMusicDomain, heldParty, side.mohServers);
    if (!call)
        return false;
    side.mohCall = call->getHandle();
    return true;
}

void B2BSession::mohOffered(const MohLeg& leg, sip::InviteSessionHandle moh, const sip::SdpContents& offer)
{
    const bool heldCallerSide = leg.heldCallerSide();
    HeldSide& side = held(heldCallerSide);
    if (side.mohCall.get() != &leg || side.state != HeldState::MOHServerInvited) {
        (void)moh->end();   // a call the held side no longer waits for
        return;
    }
    side.mohSession = moh;
    sip::InviteSessionHandle receiver = sideSession(heldCallerSide);
    // Where the holder receives, read before the rewrite names the server instead.
    std::vector<MohMedium> media;
    const RelayLeg& holderLeg = !heldCallerSide ? mCallerRelay : mCalleeRelay;
    for (const auto& [key, server] : activeMedia(offer)) {
        MohMedium medium{key, {}, server};
        if (const RTPRelayAllocation* entry = holderLeg.allocations ? holderLeg.allocations->find(key) : nullptr)
            medium.holder = entry->remote;
        media.push_back(std::move(medium));
    }
    sip::SdpContents copy = offer;
    // Through the holder's relay leg: only the remote end of the port the held party
    // sends to changes, from the holder to the server.
    if (!receiver.isValid() || rewrite(!heldCallerSide, copy) != 0 ||
        receiver->provideOffer(copy) != sip::DumResult::Ok) {
        VT_LOG_WARN << "B2BSession[" << mCallId << "] onOffer: the MOH server's offer could not be given to the held party";
        endMusicOnHold(side);
        transitionHeldState(heldCallerSide, HeldState::BeingHeld);
        return;
    }
    // The holder's stream must not keep the port the server now sends to.
    const RelayLeg& heldLeg = heldCallerSide ? mCallerRelay : mCalleeRelay;
    if (mRelay != nullptr)
        for (const auto& medium : media)
            repointRelay(heldLeg, *mRelay, medium.key, medium.server);
    side.mohMedia = std::move(media);
    transitionHeldState(heldCallerSide, HeldState::MOHServerSdpOfferSent);
}

bool B2BSession::answerMusicOnHold(bool callerSide, const sip::SdpContents& answer)
{
    HeldSide& side = held(callerSide);
    if (side.state != HeldState::MOHServerSdpOfferSent)
        return false;
    sip::SdpContents copy = answer;
    if (!side.mohSession.isValid() || rewrite(callerSide, copy) != 0 ||
        side.mohSession->provideAnswer(copy) != sip::DumResult::Ok) {
        VT_LOG_WARN << "B2BSession[" << mCallId << "] onAnswer: Could not provideAnswer on Peer: "
                    << (side.mohSession.isValid() ? "refused" : "gone");
        restoreHolderMedia(callerSide);
        endMusicOnHold(side);
    }
    transitionHeldState(callerSide, HeldState::BeingHeld);
    return true;
}

void B2BSession::mohGone(const MohLeg& leg, int status)
{
    const bool heldCallerSide = leg.heldCallerSide();
    HeldSide& side = held(heldCallerSide);
    if (side.mohCall.get() != &leg)
        return;   // unlinked already (a resume, the call's end)
    VT_LOG_INFO << "B2BSession[" << mCallId << "] peerGone: MOH Peer is gone with status=" << status;
    restoreHolderMedia(heldCallerSide);
    side.mohCall = {};
    side.mohSession = {};
    // A server that refused or never answered: the tenant's next one plays instead, unless
    // a resume waits for this exchange to end.
    const bool resumeWaits = side.delayedOffer && !side.delayedOfferIsHold;
    if (side.state == HeldState::MOHServerInvited && !mEnded && !resumeWaits && mMusic != nullptr &&
        callNextMOHServer(heldCallerSide))
        return;
    side.mohServers.clear();
    if (side.state == HeldState::MOHServerInvited || side.state == HeldState::MOHServerSdpOfferSent)
        transitionHeldState(heldCallerSide, HeldState::BeingHeld);
}

void B2BSession::restoreHolderMedia(bool heldCallerSide)
{
    const std::vector<MohMedium> media = std::exchange(held(heldCallerSide).mohMedia, {});
    if (mRelay == nullptr || mEnded)
        return;
    RelayLeg& holderLeg = heldCallerSide ? mCalleeRelay : mCallerRelay;
    const RelayLeg& heldLeg = heldCallerSide ? mCallerRelay : mCalleeRelay;
    for (const auto& medium : media) {
        RelaySocket holder = medium.holder;
        if (RTPRelayAllocation* entry = holderLeg.allocations ? holderLeg.allocations->find(medium.key) : nullptr) {
            const bool stillServer =
                entry->remote.address == medium.server.address && entry->remote.port == medium.server.port;
            if (stillServer)
                entry->remote = medium.holder;   // no SDP of the holder's since: its last one again
            else
                holder = entry->remote;          // the holder's resume named where it receives now
        }
        repointRelay(heldLeg, *mRelay, medium.key, holder);
    }
}

void B2BSession::endMusicOnHold(HeldSide& side)
{
    const sip::AppDialogSetHandle call = std::exchange(side.mohCall, {});
    side.mohSession = {};
    side.mohMedia.clear();
    side.mohServers.clear();
    if (sip::AppDialogSet* set = call.get())
        set->end();
}

} // namespace VantPBX
