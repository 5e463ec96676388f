#include "sitelauncher/RestartBackoff.hpp"

#include <gtest/gtest.h>

namespace Vantrel::sitelauncher {
namespace {

using std::chrono::milliseconds;

TEST(RestartBackoff, DoublesFromATenthOfASecondUpToThirtySeconds)
{
    RestartBackoff backoff;
    const long expected[] = {100, 200, 400, 800, 1600, 3200, 6400, 12800, 25600, 30000, 30000};
    for (const long delay : expected) {
        EXPECT_EQ(backoff.next(milliseconds(5), false).count(), delay);
    }
}

TEST(RestartBackoff, ALongRunOrACleanRunOfASecondStartsOver)
{
    RestartBackoff backoff;
    for (int i = 0; i < 6; ++i) {
        (void)backoff.next(milliseconds(0), false);
    }
    EXPECT_EQ(backoff.next(milliseconds(59999), false).count(), 6400);
    EXPECT_EQ(backoff.next(milliseconds(60000), false).count(), 100);
    EXPECT_EQ(backoff.next(milliseconds(999), true).count(), 200);
    EXPECT_EQ(backoff.next(milliseconds(1000), true).count(), 100);
    EXPECT_EQ(backoff.next(milliseconds(1000), false).count(), 200);
}

} // namespace
} // namespace Vantrel::sitelauncher
