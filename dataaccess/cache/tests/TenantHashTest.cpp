/*
 * Fixes the tenant hash and the key prefix made from it by known values, and checks that every
 * byte of a name and its position count. These functions decide where a tenant's keys lie in
 * Redis, so a changed result would leave all keys written before it out of reach. No Redis server
 * is needed, since both functions are called directly.
 */
#include "dataaccess/cache/Cache.hpp"

#include <gtest/gtest.h>

#include <string>

namespace Vantrel {
namespace {

// One name with the hash and the prefix it must give.
struct HashCase {
    // Kept apart from the name because it is used in the test's name, which cannot be empty.
    const char* label;
    std::string name;
    std::uint32_t hash;
    // The hash in decimal followed by "@": 1277253607 gives "1277253607@".
    const char* prefix;
};

std::ostream& operator<<(std::ostream& os, const HashCase& c) { return os << c.label; }

class TenantHashTest : public ::testing::TestWithParam<HashCase> {};

// Checks both functions on one name, so a failure shows whether the hash itself or only the text
// of the prefix has changed.
TEST_P(TenantHashTest, givesTheKnownValueAndPrefix)
{
    EXPECT_EQ(Cache::tenantHash(GetParam().name), GetParam().hash);
    EXPECT_EQ(Cache::tenantKeyPrefix(GetParam().name), GetParam().prefix);
}

// "abc" and "ABC" have different values, so names that differ only in case have separate keys.
INSTANTIATE_TEST_SUITE_P(Examples, TenantHashTest,
                         ::testing::Values(HashCase{"empty", "", 738799288u, "738799288@"},
                                           HashCase{"abc", "abc", 1277253607u, "1277253607@"},
                                           HashCase{"upperCaseIsNotFolded", "ABC", 105400625u, "105400625@"}),
                         [](const auto& info) { return std::string(info.param.label); });

// Compares pairs of names that a careless hash would treat as equal.
TEST(TenantHashBytesTest, everyByteCountsIncludingZeroAndHighBytes)
{
    // The length is given because the constructor without it would stop at the zero byte and build
    // plain "a".
    const std::string withZero("a\0", 2);
    EXPECT_NE(Cache::tenantHash(withZero), Cache::tenantHash("a"));
    // These two differ only in the top bit, so a hash that keeps seven bits of each byte would
    // give the same value for both.
    EXPECT_NE(Cache::tenantHash("\xff"), Cache::tenantHash("\x7f"));
    // The same bytes in another order; a plain sum of the bytes could not tell them apart.
    EXPECT_NE(Cache::tenantHash("ab"), Cache::tenantHash("ba"));
}

} // namespace
} // namespace Vantrel
