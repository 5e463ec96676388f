#include "common/util/Guid.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace {

TEST(Guid, isLowerCaseEightFourFourFourTwelve)
{
    const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        std::string guid = Vantrel::newGuidString();
        EXPECT_TRUE(std::regex_match(guid, form)) << guid;
        EXPECT_TRUE(seen.insert(guid).second) << "repeated " << guid;
    }
}

}  // namespace
