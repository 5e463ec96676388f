#include "sipua/callmanager/PlaceholderSdp.hpp"

namespace Vantrel {
namespace {

// Kept to 63 bits, as the origin's numbers are read back as signed 64-bit values elsewhere.
std::string randomNumber(sip::Random& random)
{
    return std::to_string(random.next() >> 1);
}

} // namespace

void buildPlaceholderSdp(sip::SdpContents& sdp, const std::string& address, sip::Random& random)
{
    sdp = sip::SdpContents();
    sdp.origin.user = "-";
    sdp.origin.sessionId = randomNumber(random);
    sdp.origin.sessionVersion = randomNumber(random);
    sdp.origin.netType = "IN";
    sdp.origin.addrType = "IP4";
    sdp.origin.address = address;
    sdp.sessionName = "-";
    sdp.connection = sip::SdpContents::Connection{"IN", "IP4", address};
    sdp.times.emplace_back();
}

} // namespace Vantrel
