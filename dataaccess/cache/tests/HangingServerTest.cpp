#include "dataaccess/cache/tests/CacheTestSupport.hpp"
#include "dataaccess/cache/tests/SampleRecords.hpp"

namespace Vantrel::test {
namespace {

// A server that accepts and never answers must cost the caller one time
// limit and a miss, never a hang.
TEST(HangingServerTest, everyKindOfOperationEndsWithAMiss)
{
    vt::test::SilentServer silent;
    rediscpp::Endpoint endpoint;
    endpoint.host = "127.0.0.1";
    endpoint.port = silent.port();
    endpoint.commandTimeout = std::chrono::milliseconds(100);
    Cache cache;
    ASSERT_EQ(cache.init(DBSettings{}, endpoint), 0);

    TenantInfo tenant = sampleTenant("abc");
    EXPECT_EQ(cache.setTenant(tenant), 301);
    EXPECT_EQ(cache.getTenant("abc", tenant), 301);
    EXPECT_EQ(tenant.name, "abc");
    EXPECT_EQ(cache.getTenantByDomain("abc.example", tenant), 301);
    EXPECT_EQ(cache.removeExtension("abc", "1001"), 301);
    EXPECT_EQ(cache.incrPrivateUsage("abc", 1, 1), 301);
    EXPECT_EQ(cache.purgeTenant("abc"), 301);
    std::vector<std::string> members;
    EXPECT_EQ(cache.getRingGroupMembers("abc", "600", members), 301);
    EXPECT_TRUE(silent.waitForBytes(1));
}

struct OddReplyCase {
    const char* name;
    std::string answer; // what the server sends for every command
    int code;
    std::uint64_t cursor; // after one step from cursor 9
    std::vector<std::string> keys;
};

std::ostream& operator<<(std::ostream& os, const OddReplyCase& c) { return os << c.name; }

class ScanReplyTest : public ::testing::TestWithParam<OddReplyCase> {};

TEST_P(ScanReplyTest, onlyAWellFormedScanReplyMovesTheCursor)
{
    vt::test::SilentServer server(GetParam().answer);
    rediscpp::Endpoint endpoint;
    endpoint.port = server.port();
    endpoint.commandTimeout = std::chrono::milliseconds(2000);
    Cache cache;
    ASSERT_EQ(cache.init(DBSettings{}, endpoint), 0);
    std::uint64_t cursor = 9;
    std::vector<std::string> keys{"before"};
    EXPECT_EQ(cache.scanKeys("1@*", cursor, keys), GetParam().code);
    EXPECT_EQ(cursor, GetParam().cursor);
    std::vector<std::string> expected{"before"};
    expected.insert(expected.end(), GetParam().keys.begin(), GetParam().keys.end());
    EXPECT_EQ(keys, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ScanReplyTest,
    ::testing::Values(OddReplyCase{"wellFormed", "*2\r\n$2\r\n17\r\n*2\r\n$1\r\na\r\n$1\r\nb\r\n", 0, 17, {"a", "b"}},
                      OddReplyCase{"lastStep", "*2\r\n$1\r\n0\r\n*0\r\n", 0, 0, {}},
                      OddReplyCase{"status", "+OK\r\n", 301, 9, {}},
                      OddReplyCase{"error", "-ERR nope\r\n", 301, 9, {}},
                      OddReplyCase{"integerCursor", "*2\r\n:5\r\n*0\r\n", 301, 9, {}},
                      OddReplyCase{"cursorNotANumber", "*2\r\n$2\r\nab\r\n*0\r\n", 301, 9, {}},
                      OddReplyCase{"oneElement", "*1\r\n$1\r\n5\r\n", 301, 9, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Whatever ends the walk early, the listing of bindings is a failure, not a short list.
TEST(HangingServerTest, aBindingWalkCutShortIsAFailure)
{
    for (const char* answer : {"+OK\r\n", "-ERR nope\r\n", "*2\r\n$2\r\nab\r\n*0\r\n", ""}) {
        SCOPED_TRACE(answer);
        vt::test::SilentServer server(answer);
        rediscpp::Endpoint endpoint;
        endpoint.port = server.port();
        endpoint.commandTimeout = std::chrono::milliseconds(200);
        Cache cache;
        ASSERT_EQ(cache.init(DBSettings{}, endpoint), 0);
        std::vector<RegInfo> bindings;
        EXPECT_EQ(cache.listRegInfo(bindings), 301);
        EXPECT_TRUE(bindings.empty());
    }
}

TEST(HangingServerTest, operationsAfterCloseOrWithoutInitAreMisses)
{
    Cache never;
    PublicUsage usage;
    EXPECT_EQ(never.getPublicUsage(usage), 301);
    EXPECT_EQ(never.close(), 0);
    EXPECT_EQ(never.incrPublicUsage(1, 1), 301);
}

} // namespace
} // namespace Vantrel::test
