/*
 * Fills a provider record from each row and compares the text of the trunk URI built from it. The
 * account is acct7 in every row, so whether it shows in the result depends on the registration
 * flag and not on missing data.
 */
#include "pbx/provider/TrunkUri.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace VantPBX {
namespace {

struct UriCase {
    bool registers;
    const char* host;
    // Wide enough for a row to hold a port above 65535.
    std::int32_t port;
    const char* uri;
};

std::ostream& operator<<(std::ostream& out, const UriCase& c)
{
    return out << (c.registers ? "registering " : "IP ") << c.host << " port " << c.port;
}

class TrunkUris : public ::testing::TestWithParam<UriCase> {};

TEST_P(TrunkUris, nameTheTrunk)
{
    Vantrel::ProviderRecord p;
    p.requireRegister = GetParam().registers;
    p.authId = "acct7";
    p.hostName = GetParam().host;
    p.port = GetParam().port;
    EXPECT_EQ(trunkUri(p).toString(), GetParam().uri);
}

// Ports 5060, 0 and the out-of-range 70000 are left out of the text, while 5080 is written. An
// IPv6 host is put in brackets, which keeps its own colons apart from the one before the port.
INSTANTIATE_TEST_SUITE_P(Table, TrunkUris,
                         ::testing::Values(UriCase{false, "sip.example.net", 5060, "sip:sip.example.net"},
                                           UriCase{false, "sip.example.net", 5080, "sip:sip.example.net:5080"},
                                           UriCase{false, "sip.example.net", 0, "sip:sip.example.net"},
                                           UriCase{true, "sip.example.net", 5060, "sip:acct7@sip.example.net"},
                                           UriCase{true, "192.0.2.1", 5070, "sip:acct7@192.0.2.1:5070"},
                                           UriCase{true, "2001:db8::1", 5070, "sip:acct7@[2001:db8::1]:5070"},
                                           UriCase{false, "sip.example.net", 70000, "sip:sip.example.net"}));

} // namespace
} // namespace VantPBX
