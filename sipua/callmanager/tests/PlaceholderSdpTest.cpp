#include "sipua/callmanager/PlaceholderSdp.hpp"

#include <gtest/gtest.h>

namespace Vantrel {
namespace {

TEST(PlaceholderSdp, carriesTheAddressAndNoMedia)
{
    sip::SequenceRandom random(10);
    sip::SdpContents sdp;
    sdp.media.emplace_back();
    buildPlaceholderSdp(sdp, "0.0.0.0", random);
    EXPECT_EQ(sdp.encode(), "v=0\r\no=- 5 5 IN IP4 0.0.0.0\r\ns=-\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n");
}

TEST(PlaceholderSdp, takesNewNumbersEachTime)
{
    sip::SdpContents first;
    sip::SdpContents second;
    buildPlaceholderSdp(first, "0.0.0.0");
    buildPlaceholderSdp(second, "0.0.0.0");
    EXPECT_NE(first.origin.sessionId, second.origin.sessionId);
    EXPECT_NE(first.origin.sessionId.front(), '-');
}

} // namespace
} // namespace Vantrel
