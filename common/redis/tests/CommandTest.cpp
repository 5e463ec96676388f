#include "common/redis/Command.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace rediscpp {
namespace {

TEST(CommandTest, keepsArgumentsInOrderWithTheirByteLengths)
{
    const std::string withZero("a\0b", 3);
    Command command("HMSET");
    command.arg("key").arg(std::string()).arg(withZero).arg(std::string_view("x y@z:"));
    ASSERT_EQ(command.args().size(), 5u);
    ASSERT_EQ(command.lengths().size(), 5u);
    EXPECT_EQ(command.args()[0], "HMSET");
    EXPECT_EQ(command.lengths()[2], 0u);
    EXPECT_EQ(command.args()[3], withZero);
    EXPECT_EQ(command.lengths()[3], 3u);
    EXPECT_EQ(command.lengths()[4], 6u);
}

TEST(CommandTest, appendedArgumentsFollowInTheirOwnOrder)
{
    Command names("0");
    names.arg("1").arg(std::string("a\0b", 3));
    Command command("HMGET");
    command.arg("key").append(names).arg("last");
    const std::vector<std::string> expected{"HMGET", "key", "0", "1", std::string("a\0b", 3), "last"};
    EXPECT_EQ(command.args(), expected);
    EXPECT_EQ(command.size(), expected.size());
    std::string wire;
    command.encodeTo(wire);
    EXPECT_EQ(wire, std::string("*6\r\n$5\r\nHMGET\r\n$3\r\nkey\r\n$1\r\n0\r\n$1\r\n1\r\n$3\r\na\0b\r\n$4\r\nlast\r\n",
                                57));
}

struct NumberCase {
    const char* name;
    Command (*build)();
    const char* expected;
};

std::ostream& operator<<(std::ostream& os, const NumberCase& c) { return os << c.name; }

class CommandNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(CommandNumberTest, writesTheDecimalText)
{
    const Command command = GetParam().build();
    ASSERT_EQ(command.args().size(), 2u);
    EXPECT_EQ(command.args()[1], GetParam().expected);
    EXPECT_EQ(command.lengths()[1], std::string(GetParam().expected).size());
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, CommandNumberTest,
    ::testing::Values(
        NumberCase{"u16Max", [] { return Command("X").arg(std::uint16_t{65535}); }, "65535"},
        NumberCase{"u32Max", [] { return Command("X").arg(std::numeric_limits<std::uint32_t>::max()); }, "4294967295"},
        NumberCase{"i32MinusOne", [] { return Command("X").arg(std::int32_t{-1}); }, "-1"},
        NumberCase{"i32Min", [] { return Command("X").arg(std::numeric_limits<std::int32_t>::min()); }, "-2147483648"},
        NumberCase{"u64Max", [] { return Command("X").arg(std::numeric_limits<std::uint64_t>::max()); }, "18446744073709551615"},
        NumberCase{"zero", [] { return Command("X").arg(std::uint32_t{0}); }, "0"},
        NumberCase{"boolTrue", [] { return Command("X").arg(true); }, "1"},
        NumberCase{"boolFalse", [] { return Command("X").arg(false); }, "0"},
        NumberCase{"doubleHalf", [] { return Command("X").arg(0.5); }, "0.500000"},
        NumberCase{"doubleRoundsUp", [] { return Command("X").arg(0.2500006); }, "0.250001"},
        NumberCase{"doubleNegative", [] { return Command("X").arg(-1.0); }, "-1.000000"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace rediscpp
