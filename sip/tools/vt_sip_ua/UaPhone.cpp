#include "sip/tools/vt_sip_ua/UaPhone.hpp"

#include "sip/dum/ClientInviteSession.hpp"
#include "sip/dum/ServerInviteSession.hpp"
#include "sip/tools/vt_sip_ua/SipUa.hpp"

namespace sip {

UaPhone::UaPhone(DialogUsageManager& dum, const SipUaSettings& settings) : mDum(dum), mSettings(settings) {}

void UaPhone::record(std::string event)
{
    std::lock_guard lock(mMutex);
    mEvents.push_back(std::move(event));
}

std::vector<std::string> UaPhone::events() const
{
    std::lock_guard lock(mMutex);
    return mEvents;
}

SdpContents UaPhone::sdp(std::string_view direction) const
{
    SdpContents s;
    s.origin.address = mSettings.address;
    s.origin.sessionId = "1";
    s.connection = SdpContents::Connection{"IN", "IP4", mSettings.address};
    s.times.emplace_back();
    SdpContents::Media audio;
    audio.type = "audio";
    audio.port = mSettings.rtpPort;
    audio.protocol = "RTP/AVP";
    audio.formats = {"0", "8", "101"};
    audio.addAttribute("rtpmap", "0 PCMU/8000");
    audio.addAttribute("rtpmap", "8 PCMA/8000");
    audio.addAttribute("rtpmap", "101 telephone-event/8000");
    audio.setDirection(direction);
    s.media.push_back(audio);
    return s;
}

void UaPhone::begin()
{
    auto profile = mDum.getMasterProfile();
    if (!mSettings.user.empty())
        profile->setDigestCredential(mSettings.realm, mSettings.user, mSettings.password);
    if (!mSettings.registerAor.empty()) {
        const NameAddr aor(Uri::fromString(mSettings.registerAor));
        (void)mDum.send(mDum.makeRegistration(aor, profile, 3600));
    }
    if (!mSettings.call.empty()) {
        const SdpContents offer = sdp("sendrecv");
        (void)mDum.send(mDum.makeInviteSession(NameAddr(Uri::fromString(mSettings.call)), profile, &offer));
    }
}

void UaPhone::onNewSession(ServerInviteSessionHandle h, OfferAnswerType, const SipMessage&)
{
    record("incoming");
    if (!mSettings.answer)
        (void)h->reject(486);
}

void UaPhone::onOffer(InviteSessionHandle h, const SipMessage&, const SdpContents& offer)
{
    // Answer holds with recvonly, everything else with sendrecv (RFC 3264 section 6.1).
    const std::string_view dir = offer.media.empty() ? offer.direction() : offer.direction(offer.media.front());
    const std::string answer = dir == "sendonly" ? "recvonly" : dir == "inactive" ? "inactive" : "sendrecv";
    record("offer:" + std::string(dir));
    (void)h->provideAnswer(sdp(answer));
    if (auto* server = dynamic_cast<ServerInviteSession*>(h.get()); server && !server->isConnected()) {
        (void)server->provisional(180);
        (void)server->accept();
    }
}

void UaPhone::onOfferRequired(InviteSessionHandle h, const SipMessage&)
{
    (void)h->provideOffer(sdp("sendrecv"));
    if (auto* server = dynamic_cast<ServerInviteSession*>(h.get()); server && !server->isConnected())
        (void)server->accept();
}

void UaPhone::onAnswer(InviteSessionHandle, const SipMessage&, const SdpContents& answer)
{
    record("answer:" + std::string(answer.media.empty() ? answer.direction() : answer.direction(answer.media.front())));
}

void UaPhone::connected(InviteSessionHandle h)
{
    record("connected");
    auto weak = h;
    if (mSettings.holdAfterMs) {
        (void)mDum.scheduleTimer(Millis(mSettings.holdAfterMs), [this, weak] {
            if (weak.isValid())
                (void)weak->provideOffer(sdp("sendonly"));
        });
        if (mSettings.resumeAfterMs)
            (void)mDum.scheduleTimer(Millis(mSettings.holdAfterMs + mSettings.resumeAfterMs), [this, weak] {
                if (weak.isValid())
                    (void)weak->provideOffer(sdp("sendrecv"));
            });
    }
    if (mSettings.hangupAfterMs)
        (void)mDum.scheduleTimer(Millis(mSettings.hangupAfterMs), [weak] {
            if (weak.isValid())
                (void)weak->end();
        });
}

void UaPhone::onConnected(ClientInviteSessionHandle h, const SipMessage&) { connected(h); }
void UaPhone::onConnected(InviteSessionHandle h, const SipMessage&) { connected(h); }

void UaPhone::onFailure(ClientInviteSessionHandle, const SipMessage& msg)
{
    record("failed:" + std::to_string(msg.statusCode()));
}

void UaPhone::onTerminated(InviteSessionHandle, TerminatedReason reason, const SipMessage*)
{
    record("terminated:" + std::to_string(static_cast<int>(reason)));
}

void UaPhone::onSuccess(ClientRegistrationHandle, const SipMessage&) { record("registered"); }

void UaPhone::onFailure(ClientRegistrationHandle, const SipMessage& msg)
{
    record("registration-failed:" + std::to_string(msg.statusCode()));
}

} // namespace sip
