#include "pbx/presence/PagerHandBack.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace VantPBX {
namespace {

struct HandBackCase {
    const char* name;
    int refusals;        // posts the dialog layer refuses before it takes one
    int tries;
    int stopAfterPosts;  // the owner stops once that many posts were tried
    bool posted;         // handBackToDialogLayer's answer
    int posts;           // tries made
    std::vector<bool> runs;   // the `late` of each run of the command, in order
};

std::ostream& operator<<(std::ostream& os, const HandBackCase& c) { return os << c.name; }

class PagerHandBack : public ::testing::TestWithParam<HandBackCase> {};

// The dialog layer's queue as the command sees it: full for the first refusals, then
// taking what is posted; what it took runs once, as the layer would.
TEST_P(PagerHandBack, runsOnceAndSaysWhetherTheLayerRefusedItFirst)
{
    const auto& c = GetParam();
    int refusals = c.refusals;
    int posts = 0;
    std::vector<std::function<void()>> taken;
    const PostToDialogLayer post = [&](std::function<void()> command) {
        ++posts;
        if (refusals > 0) {
            --refusals;
            return false;
        }
        taken.push_back(std::move(command));
        return true;
    };
    std::vector<bool> runs;
    EXPECT_EQ(handBackToDialogLayer(
                  post, [&](bool late) { runs.push_back(late); }, [&] { return posts >= c.stopAfterPosts; },
                  HandBackPolicy{std::chrono::milliseconds(0), c.tries}),
              c.posted);
    for (auto& command : taken)
        command();
    EXPECT_EQ(runs, c.runs);
    EXPECT_EQ(posts, c.posts);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, PagerHandBack,
    ::testing::Values(HandBackCase{"takenAtOnce", 0, 3, 99, true, 1, {false}},
                      HandBackCase{"takenOnTheSecondTryIsLate", 1, 3, 99, true, 2, {true}},
                      HandBackCase{"takenOnTheLastTryIsLate", 2, 3, 99, true, 3, {true}},
                      HandBackCase{"refusedEveryTimeNeverRuns", 5, 3, 99, false, 3, {}},
                      HandBackCase{"stoppingEndsTheTries", 5, 400, 2, false, 2, {}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace VantPBX
