// Billing rate texts: what a request's text reads as and how a stored rate is shown.

#include "restgateway/rest/RateText.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace Vantrel {
namespace {

struct ReadCase {
    const char* text;
    double value;
};

std::ostream& operator<<(std::ostream& os, const ReadCase& c)
{
    return os << '"' << c.text << "\" reads " << c.value;
}

class RateTextRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(RateTextRead, readsTheLeadingDecimalNumber)
{
    EXPECT_DOUBLE_EQ(readRateText(GetParam().text), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Texts, RateTextRead,
                         ::testing::Values(ReadCase{"0.25", 0.25}, ReadCase{"abc", 0}, ReadCase{" 1.5xyz", 1.5},
                                           ReadCase{"", 0}, ReadCase{"-2", -2}, ReadCase{"+.5", 0.5},
                                           ReadCase{"1.2.3", 1.2}, ReadCase{"1e5", 1}, ReadCase{"inf", 0},
                                           ReadCase{"nan", 0}, ReadCase{"0x10", 0}, ReadCase{".", 0},
                                           ReadCase{"-", 0}, ReadCase{"\t7", 7}));

struct WriteCase {
    double value;
    const char* text;
};

std::ostream& operator<<(std::ostream& os, const WriteCase& c)
{
    return os << c.value << " shows \"" << c.text << '"';
}

class RateTextWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(RateTextWrite, showsFiveDigitsAtMost)
{
    EXPECT_EQ(writeRateText(GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Values, RateTextWrite,
                         ::testing::Values(WriteCase{2, "2.0"}, WriteCase{0.05, "0.05"}, WriteCase{0.314159, "0.31416"},
                                           WriteCase{-1.5, "-1.5"}, WriteCase{0.000004, "0.0"}, WriteCase{0.1, "0.1"},
                                           WriteCase{3, "3.0"}));

} // namespace
} // namespace Vantrel
