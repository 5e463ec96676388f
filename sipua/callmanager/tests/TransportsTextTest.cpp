#include "sipua/callmanager/TransportsText.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace Vantrel {
namespace {

struct TransportsCase {
    const char* text;
    int result;
    PortTransportTable table;
};

std::ostream& operator<<(std::ostream& out, const TransportsCase& c)
{
    return out << '"' << c.text << '"';
}

class TransportsTextTest : public ::testing::TestWithParam<TransportsCase> {};

TEST_P(TransportsTextTest, givesItsResultAndTable)
{
    PortTransportTable table;
    EXPECT_EQ(parseTransports(GetParam().text, table), GetParam().result);
    EXPECT_EQ(table, GetParam().table);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TransportsTextTest,
    ::testing::Values(TransportsCase{"", 0, {}}, TransportsCase{"UDP:5060", 0, {{5060, "UDP"}}},
                      TransportsCase{"udp:5060", 0, {{5060, "udp"}}},
                      TransportsCase{";;TLS:5061;", 0, {{5061, "TLS"}}},
                      TransportsCase{"VERS:5070", 0, {{5070, "VERS"}}},
                      // Two names on one port: the later one holds it.
                      TransportsCase{"UDP:5060;TCP:5060", 0, {{5060, "TCP"}}},
                      TransportsCase{"UDP:5060;TCP:5061", -60097, {}},
                      TransportsCase{"VERS:5070;UDP:5060", -60097, {}},
                      TransportsCase{"UDP:5060;VERS:5060", -60097, {}},
                      TransportsCase{"UDP:5060;udp:5060", -60097, {}},
                      TransportsCase{"UDP:0", -60097, {}}, TransportsCase{"UDP:65536", -60097, {}},
                      TransportsCase{"UDP:65535", 0, {{65535, "UDP"}}},
                      TransportsCase{"UDP:-5", -60097, {}}, TransportsCase{"UDP:50a", -60097, {}},
                      TransportsCase{"UDP:", -60097, {}}, TransportsCase{"UDP:99999999999", -60097, {}},
                      TransportsCase{"UDP5060", -60097, {}}, TransportsCase{"SCTP:5060", -60097, {}},
                      TransportsCase{":5060", -60097, {}}));

TEST(TransportsText, aRefusalClearsWhatTheTableHeld)
{
    PortTransportTable table{{7000, "UDP"}};
    EXPECT_EQ(parseTransports("UDP5060", table), -60097);
    EXPECT_TRUE(table.empty());
}

TEST(TransportsText, anEmptyTextLeavesTheTable)
{
    PortTransportTable table{{7000, "UDP"}};
    EXPECT_EQ(parseTransports("", table), 0);
    EXPECT_EQ(table, (PortTransportTable{{7000, "UDP"}}));
}

TEST(TransportsText, aTextOverItsLengthIsRefused)
{
    PortTransportTable table;
    EXPECT_EQ(parseTransports("UDP:5060" + std::string(121, ';'), table), -60097);
    EXPECT_EQ(parseTransports("UDP:5060" + std::string(120, ';'), table), 0);
}

} // namespace
} // namespace Vantrel
