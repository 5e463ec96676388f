// The status line a transfer's NOTIFY carries, and the event it becomes at the host.
#include "sipua/events/SipEventType.hpp"
#include "sipua/handlers/SubscriptionEvents.hpp"

#include <gtest/gtest.h>

#include <string>

namespace Vantrel {
namespace {

struct FragmentCase {
    const char* body;
    bool parsed;
    int statusCode;
    const char* reason;
    int eventType;
};

class SipfragStatus : public ::testing::TestWithParam<FragmentCase> {};

TEST_P(SipfragStatus, readsTheStatusLineOnly)
{
    const FragmentCase& c = GetParam();
    int statusCode = -1;
    std::string reason = "unset";
    ASSERT_EQ(parseSipfragStatus(c.body, statusCode, reason), c.parsed) << c.body;
    if (!c.parsed) {
        EXPECT_EQ(statusCode, -1);
        return;
    }
    EXPECT_EQ(statusCode, c.statusCode);
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(transferNoticeEventType(statusCode), c.eventType);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, SipfragStatus,
    ::testing::Values(FragmentCase{"SIP/2.0 100 Trying\r\n", true, 100, "Trying", SIP_TRANSFER_TRYING},
                      FragmentCase{"SIP/2.0 180 Ringing", true, 180, "Ringing", SIP_TRANSFER_RINGING},
                      FragmentCase{"SIP/2.0 183 Session Progress\r\nContact: <sip:a@b>\r\n", true, 183,
                                   "Session Progress", SIP_TRANSFER_RINGING},
                      FragmentCase{"SIP/2.0 181 Call Is Being Forwarded\r\n", true, 181, "Call Is Being Forwarded",
                                   SIP_TRANSFER_TRYING},
                      FragmentCase{"SIP/2.0 200 OK\r\n", true, 200, "OK", SIP_ACTV_TRANSFER_SUCCESS},
                      FragmentCase{"SIP/2.0 486 Busy Here\r\n", true, 486, "Busy Here", SIP_ACTV_TRANSFER_FAILURE},
                      FragmentCase{"SIP/2.0 603\r\n", true, 603, "", SIP_ACTV_TRANSFER_FAILURE},
                      FragmentCase{"INVITE sip:bob@example.com SIP/2.0\r\n", false, 0, "", 0},
                      FragmentCase{"SIP/2.0 OK\r\n", false, 0, "", 0},
                      FragmentCase{"SIP/2.0 099 Low\r\n", false, 0, "", 0},
                      FragmentCase{"", false, 0, "", 0}));

} // namespace
} // namespace Vantrel
