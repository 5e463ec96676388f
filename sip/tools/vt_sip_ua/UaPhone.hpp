#pragma once
#include "sip/dum/DialogUsageManager.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace sip {

struct SipUaSettings;

/// The phone of vt_sip_ua: registers, answers or places one call, holds, resumes and
/// hangs up on timers; records what happened. No media is sent.
/// Thread: dialog layer (events() from any thread).
class UaPhone final : public InviteSessionHandler, public ClientRegistrationHandler {
public:
    UaPhone(DialogUsageManager& dum, const SipUaSettings& settings);
    /// Sends the REGISTER and places the call the settings ask for.
    void begin();
    [[nodiscard]] std::vector<std::string> events() const;

    void onNewSession(ServerInviteSessionHandle, OfferAnswerType, const SipMessage&) override;
    void onOffer(InviteSessionHandle, const SipMessage&, const SdpContents&) override;
    void onOfferRequired(InviteSessionHandle, const SipMessage&) override;
    void onAnswer(InviteSessionHandle, const SipMessage&, const SdpContents&) override;
    void onConnected(ClientInviteSessionHandle, const SipMessage&) override;
    void onConnected(InviteSessionHandle, const SipMessage&) override;
    void onFailure(ClientInviteSessionHandle, const SipMessage&) override;
    void onTerminated(InviteSessionHandle, TerminatedReason, const SipMessage*) override;
    void onSuccess(ClientRegistrationHandle, const SipMessage&) override;
    void onFailure(ClientRegistrationHandle, const SipMessage&) override;

private:
    [[nodiscard]] SdpContents sdp(std::string_view direction) const;
    void connected(InviteSessionHandle h);
    void record(std::string event);

    DialogUsageManager& mDum;
    const SipUaSettings& mSettings;
    mutable std::mutex mMutex;
    std::vector<std::string> mEvents;
    std::uint32_t mVersion = 1;
};

} // namespace sip
