/*
 * Checks SIP URI equality, URI parsing and the parsing of name-addr header values through tables
 * of cases, each table feeding one parameterised test body. A row holds the input text and the
 * expected result, and its stream operator gives gtest something readable to print for it. Texts
 * that should parse are also written back with toString() and parsed a second time, which ties the
 * writer to the parser. One plain test picks a single URI apart field by field.
 */
#include "sip/message/NameAddr.hpp"
#include "sip/message/Uri.hpp"

#include <gtest/gtest.h>

namespace sip {
namespace {

// Both texts must be valid URIs: a row with equal = false means "valid but different", not
// "refused".
struct CompareCase {
    std::string a;
    std::string b;
    bool equal;
};
std::ostream& operator<<(std::ostream& os, const CompareCase& c) { return os << c.a << (c.equal ? " == " : " != ") << c.b; }

class SipUriCompareTest : public ::testing::TestWithParam<CompareCase> {};

// RFC 3261 section 19.1.4 examples, plus a few of our own around the same rules.
INSTANTIATE_TEST_SUITE_P(
    Rfc3261, SipUriCompareTest,
    ::testing::Values(
        CompareCase{"sip:%61lice@atlanta.com;transport=TCP", "sip:alice@AtLanTa.CoM;Transport=tcp", true},
        CompareCase{"sip:carol@chicago.com", "sip:carol@chicago.com;newparam=5", true},
        CompareCase{"sip:carol@chicago.com", "sip:carol@chicago.com;security=on", true},
        CompareCase{"sip:carol@chicago.com;newparam=5", "sip:carol@chicago.com;security=on", true},
        CompareCase{"sip:biloxi.com;transport=tcp;method=REGISTER?to=sip:bob%40biloxi.com",
                    "sip:biloxi.com;method=REGISTER;transport=tcp?to=sip:bob%40biloxi.com", true},
        CompareCase{"sip:alice@atlanta.com?subject=project%20x&priority=urgent",
                    "sip:alice@atlanta.com?priority=urgent&subject=project%20x", true},
        CompareCase{"SIP:ALICE@AtLanTa.CoM;Transport=udp", "sip:alice@AtLanTa.CoM;Transport=UDP", false},
        CompareCase{"sip:bob@biloxi.com", "sip:bob@biloxi.com:5060", false},
        CompareCase{"sip:bob@biloxi.com", "sip:bob@biloxi.com;transport=udp", false},
        CompareCase{"sip:bob@biloxi.com", "sip:bob@biloxi.com:6000;transport=tcp", false},
        CompareCase{"sip:carol@chicago.com", "sip:carol@chicago.com?Subject=next%20meeting", false},
        CompareCase{"sip:bob@phone21.boxesbybob.com", "sip:bob@192.0.2.4", false},
        CompareCase{"sip:carol@chicago.com;security=on", "sip:carol@chicago.com;security=off", false},
        CompareCase{"sip:alice@atlanta.com", "sips:alice@atlanta.com", false},
        CompareCase{"sip:alice@atlanta.com;maddr=239.255.255.1", "sip:alice@atlanta.com", false},
        CompareCase{"sip:alice:secret@atlanta.com", "sip:alice@atlanta.com", false},
        CompareCase{"sip:[2001:db8::1]:5060", "sip:[2001:DB8::1]:5060", true},
        CompareCase{"tel:+1-201-555-0123", "tel:+1-201-555-0123", true}));

// Compares in both directions because several rules concern a parameter present on one side only.
// An unknown one such as newparam=5 is ignored whichever side has it, while transport=udp makes
// the URIs differ whichever side has it.
TEST_P(SipUriCompareTest, followsRfc3261Equivalence)
{
    Uri a;
    Uri b;
    // ASSERT ends the case on a parse failure. Otherwise two objects that were never filled might
    // compare equal and let a row expecting true pass.
    ASSERT_TRUE(Uri::parse(GetParam().a, a));
    ASSERT_TRUE(Uri::parse(GetParam().b, b));
    EXPECT_EQ(a == b, GetParam().equal);
    EXPECT_EQ(b == a, GetParam().equal);
}

struct ParseCase {
    std::string text;
    bool ok;
};
std::ostream& operator<<(std::ostream& os, const ParseCase& c) { return os << c.text; }
class SipUriParseTest : public ::testing::TestWithParam<ParseCase> {};
// The rows sit on the edges of the grammar. Port 99999 does not fit in 16 bits and port 0 is
// refused too; an unknown scheme is accepted with whatever follows it; angle brackets belong to a
// name-addr, so a bare URI parse refuses them.
INSTANTIATE_TEST_SUITE_P(
    Cases, SipUriParseTest,
    ::testing::Values(ParseCase{"sip:user@example.com", true}, ParseCase{"sip:example.com:5060;lr", true},
                      ParseCase{"sips:[2001:db8::10]:5061;transport=tcp", true},
                      ParseCase{"sip:user;par=u%40example.net@example.com", true},
                      ParseCase{"nobodyKnowsThisScheme:totallyopaquecontent", true},
                      ParseCase{"soap.beep://192.0.2.103:3002", true}, ParseCase{"<sip:user@example.com>", false},
                      ParseCase{"sip:user@example.com; lr", false}, ParseCase{"sip:user@exa mple.com", false},
                      ParseCase{"sip:user@example.com:99999", false}, ParseCase{"sip:user@example.com:0", false},
                      ParseCase{"sip:@example.com", false}, ParseCase{"sip:user@", false},
                      ParseCase{"sip:user@example.com;;lr", false}, ParseCase{"sip:us%zzer@example.com", false},
                      ParseCase{"sip:user@[2001:db8::1", false}, ParseCase{"sip:host?x", false},
                      ParseCase{":nothing", false}, ParseCase{"", false}));
// For accepted text, checks that parse, toString and parse again give an equal URI. The comparison
// uses Uri's own operator==, so the written text may be spelt differently from the input.
TEST_P(SipUriParseTest, acceptsWellFormedOnly)
{
    Uri uri;
    EXPECT_EQ(Uri::parse(GetParam().text, uri), GetParam().ok);
    // Refused rows end here; what a failed parse leaves in uri is not examined.
    if (GetParam().ok) {
        Uri again;
        ASSERT_TRUE(Uri::parse(uri.toString(), again)) << uri.toString();
        EXPECT_EQ(uri, again);
    }
}

TEST(SipUri, partsAndAor)
{
    const Uri uri = Uri::fromString("sip:Alice:pw@Atlanta.COM:5070;transport=tcp;lr?subject=hi");
    // The user part is case-sensitive and keeps its capital, unlike the host, which aor() gives in
    // lower case below.
    EXPECT_EQ(uri.user, "Alice");
    EXPECT_EQ(uri.password, "pw");
    EXPECT_EQ(uri.port, 5070);
    EXPECT_EQ(uri.params.get("transport"), "tcp");
    EXPECT_TRUE(uri.params.has("lr"));
    ASSERT_EQ(uri.headers.size(), 1u);
    // The address of record drops the password, parameters and headers but keeps an explicit port,
    // so :5070 stays.
    EXPECT_EQ(uri.aor(), "sip:Alice@atlanta.com:5070");
    // %75 is "u" and %72 is "r", so "%75se%72" decodes to "user".
    EXPECT_EQ(Uri::fromString("sip:%75se%72@h").userDecoded(), "user");
}

// display, uri and tag are compared only when ok is true; they play no part in rows that must be
// refused.
struct NameAddrCase {
    std::string text;
    bool ok;
    std::string display;
    std::string uri;
    std::string tag;
};
std::ostream& operator<<(std::ostream& os, const NameAddrCase& c) { return os << c.text; }
class SipNameAddrTest : public ::testing::TestWithParam<NameAddrCase> {};
INSTANTIATE_TEST_SUITE_P(
    Cases, SipNameAddrTest,
    ::testing::Values(
        NameAddrCase{"\"Bob\" <sip:bob@biloxi.com>;tag=a6c85cf", true, "Bob", "sip:bob@biloxi.com", "a6c85cf"},
        NameAddrCase{"sip:bob@biloxi.com;tag=1", true, "", "sip:bob@biloxi.com", "1"},
        NameAddrCase{"caller<sip:caller@example.com>;tag=323", true, "caller", "sip:caller@example.com", "323"},
        NameAddrCase{"A. G. Bell <sip:a@b.com>", true, "A. G. Bell", "sip:a@b.com", ""},
        NameAddrCase{"\"J Rosenberg \\\\\\\"\"  <sip:jdrosen@example.com> ; tag = 98", true, "J Rosenberg \\\"",
                     "sip:jdrosen@example.com", "98"},
        NameAddrCase{"<sip:a@b.com;lr>", true, "", "sip:a@b.com;lr", ""},
        NameAddrCase{"sip:bob@biloxi.com;info=\"<a>\";tag=7", true, "", "sip:bob@biloxi.com", "7"},
        NameAddrCase{"\"Mr. J. User <sip:j.user@example.com>", false, "", "", ""},
        NameAddrCase{"\"Watson, Thomas\" < sip:t.watson@example.org >", false, "", "", ""},
        NameAddrCase{"Watson, Thomas <sip:t.watson@example.org>", false, "", "", ""},
        NameAddrCase{"sip:user@example.com?Route=%3Csip:sip.example.com%3E", false, "", "", ""},
        NameAddrCase{"<sip:a@b.com>;;;", false, "", "", ""},
        NameAddrCase{"<sip:a@b.com", false, "", "", ""}));
TEST_P(SipNameAddrTest, parsesDisplayNameUriAndParams)
{
    NameAddr addr;
    // Catches wrong acceptance as well as wrong refusal, and stops before the fields of an
    // unparsed address are read.
    ASSERT_EQ(NameAddr::parse(GetParam().text, addr), GetParam().ok);
    if (!GetParam().ok)
        return;
    EXPECT_EQ(addr.displayName, GetParam().display);
    // Compares text rather than Uri objects: equality ignores an unknown parameter on one side, so
    // a header parameter left in the URI could go unnoticed.
    EXPECT_EQ(addr.uri.toString(), GetParam().uri);
    EXPECT_EQ(addr.tag(), GetParam().tag);
    NameAddr again;
    ASSERT_TRUE(NameAddr::parse(addr.toString(), again)) << addr.toString();
    // Shows that toString() quotes the name again correctly: a name holding a backslash and a
    // quote, as in the J Rosenberg row, comes back unchanged only if both are escaped.
    EXPECT_EQ(again.displayName, addr.displayName);
    EXPECT_EQ(again.uri, addr.uri);
}

} // namespace
} // namespace sip
