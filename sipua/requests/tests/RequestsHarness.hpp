#pragma once
#include "sipua/requests/OutgoingRequests.hpp"

#include "sipua/agent/tests/AgentHarness.hpp"

#include <memory>
#include <string>

namespace Vantrel::test {

/// The call manager's profile choice for incoming requests: none, so the account's own.
class NoIncomingProfile : public IncomingProfileSource {
public:
    std::shared_ptr<sip::UserProfile> getIncomingUserProfile(const sip::SipMessage&) override { return nullptr; }
};

/// The account "alice" (password "s3cret") at host:port, as the host adds it, with its
/// dialog set.
struct TestAccount {
    TestAccount(UserAgent& agent, const std::string& hostPort)
        : info(std::make_shared<UserInfo>(agent.masterProfile())),
          dialogSet(std::make_shared<UserAppDialogSet>(agent.dum(), info, profiles, 1))
    {
        sip::NameAddr address;
        (void)sip::NameAddr::parse("<sip:alice@" + hostPort + ">", address);
        info->profile->configure(address, "alice", "Alice", "alice", "s3cret", "", "", 0, "", 0);
        info->userId = 1;
    }

    NoIncomingProfile profiles;
    std::shared_ptr<UserInfo> info;
    std::shared_ptr<UserAppDialogSet> dialogSet;
};

/// An audio offer from 127.0.0.1, as the local SDP gives one.
inline sip::SdpContents audioOffer(int port = 4000)
{
    sip::SdpContents offer;
    offer.origin.address = "127.0.0.1";
    offer.connection = sip::SdpContents::Connection{"IN", "IP4", "127.0.0.1"};
    offer.times.emplace_back();
    sip::SdpContents::Media audio;
    audio.type = "audio";
    audio.port = port;
    audio.protocol = "RTP/AVP";
    audio.formats = {"0"};
    offer.media.push_back(audio);
    return offer;
}

}  // namespace Vantrel::test
