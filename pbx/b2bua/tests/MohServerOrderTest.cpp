#include "pbx/b2bua/MusicOnHold.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace VantPBX {
namespace {

// Three servers shuffled 600 times: every one of the six orders turns up, none far more
// often than the others (100 expected each; a fixed or rotating order fails at once).
TEST(MohServerOrder, everyOrderOfTheServersIsAboutAsLikely)
{
    sip::ContactList servers(3);
    for (int i = 0; i < 3; ++i)
        servers[i].contact.uri.host = std::string(1, static_cast<char>('a' + i));
    std::map<std::string, int> seen;
    for (int turn = 0; turn < 600; ++turn) {
        sip::ContactList shuffled = servers;
        shuffleServers(shuffled);
        ASSERT_EQ(shuffled.size(), 3u);
        std::string order;
        for (const auto& server : shuffled)
            order += server.contact.uri.host;
        ++seen[order];
    }
    ASSERT_EQ(seen.size(), 6u);
    for (const auto& [order, count] : seen) {
        EXPECT_GT(count, 50) << order;
        EXPECT_LT(count, 160) << order;
    }
}

} // namespace
} // namespace VantPBX
