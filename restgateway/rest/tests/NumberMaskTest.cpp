#include "restgateway/rest/NumberMask.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>

namespace Vantrel {
namespace {

struct CollisionCase {
    const char* fresh;
    const char* stored;
    bool collide;
};

std::ostream& operator<<(std::ostream& os, const CollisionCase& c)
{
    return os << "new " << c.fresh << " against stored " << c.stored << (c.collide ? ": collide" : ": apart");
}

class NumberMaskCollision : public ::testing::TestWithParam<CollisionCase> {};

TEST_P(NumberMaskCollision, answersAsTheFormsSay)
{
    const auto& c = GetParam();
    EXPECT_EQ(numberMasksCollide(parseNumberMask(c.stored), parseNumberMask(c.fresh)), c.collide);
    // Through the list decision as well: a new rule beside one stored rule of another tenant.
    EXPECT_EQ(isNumberMaskAvailableAmong({{"other", "r", c.stored}}, c.fresh, "mine", ""), !c.collide);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, NumberMaskCollision,
    ::testing::Values(
        // single against single
        CollisionCase{"80*", "801", true}, CollisionCase{"801", "80*", true}, CollisionCase{"123", "1*3", true},
        CollisionCase{"0755", "07", false}, CollisionCase{"801", "801", true}, CollisionCase{"801", "802", false},
        CollisionCase{"8*", "9*", false}, CollisionCase{"1*9", "1*3", false}, CollisionCase{"+4930*", "+4930123", true},
        CollisionCase{"#12", "#12", true}, CollisionCase{"(((", "(((", true}, CollisionCase{"(((", "((", false},
        // single against range and back
        CollisionCase{"80*", "800-810", true}, CollisionCase{"81*", "800-809", false},
        CollisionCase{"0-9", "05", false}, CollisionCase{"0-9", "5", true}, CollisionCase{"05", "0-9", false},
        CollisionCase{"*5", "20-29", true}, CollisionCase{"3*", "20-29", false}, CollisionCase{"2*", "1000-1999", false},
        CollisionCase{"1*0", "101-109", false}, CollisionCase{"1*0", "101-110", true},
        CollisionCase{"a*", "0-100", false}, CollisionCase{"1a", "0-100", false},
        // range against range
        CollisionCase{"500-599", "550-650", true}, CollisionCase{"500-599", "600-650", false},
        CollisionCase{"0-10", "-5", true}, CollisionCase{"599-500", "450-500", true}, CollisionCase{"100-", "0-5", true},
        // numbers of 11 digits and more keep their value
        CollisionCase{"14155550100-14155550199", "14155550150", true},
        CollisionCase{"14155550100-14155550199", "14155550200", false},
        CollisionCase{"14155550150", "14155550100-14155550199", true},
        CollisionCase{"14155550100-14155550199", "14155550200-14155550299", false},
        CollisionCase{"0-999999999999999", "5*", true}, CollisionCase{"5*", "0-999999999999999", true},
        CollisionCase{"0-2147483647", "99999999999*", false}, CollisionCase{"0-999999999999999999", "1234567890*1", true},
        CollisionCase{"100000000000000000-100000000000000001", "1*2", false},
        CollisionCase{"0-2147483647", "2147483648", false}, CollisionCase{"0-2147483648", "2147483648", true},
        // a stored catch-all takes every number
        CollisionCase{"12", "*", true}, CollisionCase{"1-2", "**", true},
        // stored rows that never passed the route's check are compared literally
        CollisionCase{"12", ".*", false}, CollisionCase{"a{99999}", "a{99999}", true}, CollisionCase{"1", "1-2-3", true}));

struct ValidityCase {
    const char* mask;
    bool valid;
};

std::ostream& operator<<(std::ostream& os, const ValidityCase& c)
{
    return os << '"' << c.mask << '"' << (c.valid ? " accepted" : " refused");
}

class NumberMaskValidity : public ::testing::TestWithParam<ValidityCase> {};

TEST_P(NumberMaskValidity, routesStoreOnlyReadableMasks)
{
    EXPECT_EQ(isValidNumberMask(GetParam().mask), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, NumberMaskValidity,
    ::testing::Values(ValidityCase{"", false}, ValidityCase{"10*-20", false}, ValidityCase{"100-2a0", false},
                      ValidityCase{"1-2-3", false}, ValidityCase{"12?", false}, ValidityCase{"1.2", false},
                      ValidityCase{".*", false}, ValidityCase{"[", false}, ValidityCase{"a{99999}", false},
                      ValidityCase{"1 2", false}, ValidityCase{"1234567890123456789-1", false},
                      ValidityCase{"(((", true}, ValidityCase{"100-200", true}, ValidityCase{"-200", true},
                      ValidityCase{"-", true}, ValidityCase{"*", true}, ValidityCase{"+49_30#(1)*", true},
                      ValidityCase{"123456789012345678-0", true}));

// The digit walk must agree with trying every number of the range.
TEST(NumberMaskRangeWalk, agreesWithTryingEveryNumber)
{
    std::mt19937 random(20261217);
    const char alphabet[] = {'0', '1', '2', '5', '9', '*'};
    for (int round = 0; round < 4000; ++round) {
        std::string mask;
        const int length = 1 + static_cast<int>(random() % 5);
        for (int i = 0; i < length; ++i)
            mask.push_back(alphabet[random() % sizeof alphabet]);
        const std::uint64_t low = random() % 3000;
        const std::uint64_t high = low + random() % 3000;
        bool expected = false;
        for (std::uint64_t n = low; n <= high && !expected; ++n)
            expected = numberMaskMatches(mask, std::to_string(n));
        ASSERT_EQ(rangeMeetsMask(low, high, mask), expected) << mask << " over " << low << "-" << high;
    }
}

// A number prefix followed by stars only is answered by arithmetic, not the walk: the
// same answers, long ranges included.
TEST(NumberMaskRangeWalk, prefixMasksAgreeWithTryingEveryNumber)
{
    std::mt19937 random(20261218);
    for (int round = 0; round < 4000; ++round) {
        std::string mask = std::to_string(random() % 400);
        if (random() % 8 == 0)
            mask.insert(0, "0");
        mask.append(1 + random() % 2, '*');
        const std::uint64_t low = random() % 50000;
        const std::uint64_t high = low + random() % 3000;
        bool expected = false;
        for (std::uint64_t n = low; n <= high && !expected; ++n)
            expected = numberMaskMatches(mask, std::to_string(n));
        ASSERT_EQ(rangeMeetsMask(low, high, mask), expected) << mask << " over " << low << "-" << high;
    }
    EXPECT_FALSE(rangeMeetsMask(0, 2147483647, "99100009999*"));
    EXPECT_TRUE(rangeMeetsMask(0, 2147483647, "21474836*"));
    EXPECT_FALSE(rangeMeetsMask(0, 2147483647, "2147483648*"));
    EXPECT_TRUE(rangeMeetsMask(999999999999999990ULL, 999999999999999999ULL, "99999999999999999*"));
    EXPECT_FALSE(rangeMeetsMask(0, 999999999999999999ULL, "1234567890123456789*"));
    EXPECT_TRUE(rangeMeetsMask(0, 5, "0*"));
    EXPECT_FALSE(rangeMeetsMask(1, 5, "0*"));
}

TEST(NumberMaskMatch, starStandsForItsClassOnly)
{
    EXPECT_TRUE(numberMaskMatches("1*3", "1(a_*)3"));
    EXPECT_FALSE(numberMaskMatches("1*3", "1+3")) << "+ is not in the class a star stands for";
    EXPECT_FALSE(numberMaskMatches("1*3", "1.3"));
    EXPECT_TRUE(numberMaskMatches("1*3", "13"));
    EXPECT_TRUE(numberMaskMatches("+1*", "+1"));
    EXPECT_FALSE(numberMaskMatches("1.3", "123")) << "every other character stands for itself";
}

// Masks built to make a backtracking matcher take exponential time (a hang would end
// the test by its time-out).
TEST(NumberMaskMatch, hostileMasksAreAnswered)
{
    const std::string mask = std::string(60, '*') + "a" + std::string(60, '*') + "b";
    EXPECT_FALSE(numberMaskMatches(mask, std::string(128, 'a')));
    EXPECT_TRUE(numberMaskMatches(mask, std::string(127, 'a') + "b"));
    // Nineteen digits in order never fit a number of at most eighteen.
    EXPECT_FALSE(rangeMeetsMask(0, 999999999999999999ULL, std::string(90, '*') + "1*2*3*4*5*6*7*8*9*1*2*3*4*5*6*7*8*9*1"));
    EXPECT_TRUE(rangeMeetsMask(0, 999999999999999999ULL, "*1*2*3*4*5*6*7*8*9*1*2*3*4*5*6*7*8*9*"));
}

TEST(NumberMaskAvailability, catchAllAndOwnRule)
{
    EXPECT_TRUE(isNumberMaskAvailableAmong({}, "*", "t", ""));
    EXPECT_FALSE(isNumberMaskAvailableAmong({{"t", "a", "123"}}, "*", "t", ""));
    EXPECT_TRUE(isNumberMaskAvailableAmong({{"t", "a", "123"}}, "*", "t", "a"));
    EXPECT_FALSE(isNumberMaskAvailableAmong({{"u", "a", "123"}}, "*", "t", "a"))
        << "a rule of the same name in another tenant is not the caller's own";
    EXPECT_FALSE(isNumberMaskAvailableAmong({{"t", "a", "123"}, {"u", "b", "9"}}, "*", "t", "a"));
    EXPECT_TRUE(isNumberMaskAvailableAmong({{"t", "a", "12*"}, {"u", "b", "9"}}, "123", "t", "a"));
    EXPECT_FALSE(isNumberMaskAvailableAmong({{"t", "a", "12*"}, {"u", "a", "123"}}, "123", "t", "a"));
    EXPECT_FALSE(isNumberMaskAvailableAmong({{"u", "b", "*"}}, "55", "t", ""));
}

} // namespace
} // namespace Vantrel
