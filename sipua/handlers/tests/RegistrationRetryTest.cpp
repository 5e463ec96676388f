// The registration retry rule of an account profile: how long after a failure the
// REGISTER goes again, and when the account gives up.
#include "sipua/handlers/RegistrationEvents.hpp"

#include "sip/dum/Profile.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

namespace Vantrel {
namespace {

struct Wait {
    int low;    // -1 with high -1: gives up
    int high;
};

struct RetryCase {
    const char* name;
    int limit;
    std::vector<Wait> waits;   // the answers to consecutive failures
};

std::ostream& operator<<(std::ostream& out, const RetryCase& c) { return out << c.name; }

class RegistrationRetry : public ::testing::TestWithParam<RetryCase> {};

TEST_P(RegistrationRetry, answersEachFailureInItsRange)
{
    ExtensionProfile profile(std::make_shared<sip::MasterProfile>());
    profile.registerRetryLimit = GetParam().limit;
    int failure = 0;
    for (const Wait& wait : GetParam().waits) {
        const int answer = RegistrationEvents::nextRetry(profile);
        EXPECT_GE(answer, wait.low) << "failure " << failure;
        EXPECT_LE(answer, wait.high) << "failure " << failure;
        ++failure;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, RegistrationRetry,
    ::testing::Values(
        // The default: the first failure is retried once after 30 to 59 s, the second gives
        // up; the interval is kept, so a later failure waits twice as long.
        RetryCase{"defaultLimit", 1, {{30, 59}, {-1, -1}, {60, 119}, {-1, -1}}},
        RetryCase{"noRetries", 0, {{-1, -1}, {-1, -1}}},
        RetryCase{"doublingUpToHalfAnHour",
                  8,
                  {{30, 59}, {60, 119}, {120, 239}, {240, 479}, {480, 959}, {900, 1799}, {900, 1799}, {900, 1799},
                   {-1, -1}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Vantrel
