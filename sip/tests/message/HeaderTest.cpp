#include "sip/message/MessageParser.hpp"
#include "sip/message/SdpContents.hpp"
#include "sip/util/Text.hpp"

#include <gtest/gtest.h>

#include <cctype>

namespace sip {
namespace {

SipMessage parsed(const std::string& headers)
{
    const std::string text = "SIP/2.0 401 Unauthorized\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\n"
                             "From: <sip:a@h>;tag=1\r\nTo: <sip:a@h>;tag=2\r\nCall-ID: c\r\nCSeq: 1 REGISTER\r\n" +
                             headers + "Content-Length: 0\r\n\r\n";
    SipMessage msg;
    EXPECT_TRUE(MessageParser::parse(text, msg).ok());
    return msg;
}

struct ChallengeCase {
    std::string name;
    std::string headers;
    std::vector<std::string> algorithms;   // one per challenge, in order
};
std::ostream& operator<<(std::ostream& os, const ChallengeCase& c) { return os << c.name; }
class SipChallengeTest : public ::testing::TestWithParam<ChallengeCase> {};

// RFC 7616 section 3.7: a server may offer SHA-256 and MD5 together; each must be
// answerable on its own, however the challenges are laid out over header lines.
TEST_P(SipChallengeTest, eachChallengeKeepsItsParameters)
{
    const SipMessage msg = parsed(GetParam().headers);
    std::vector<Auth> challenges;
    ASSERT_TRUE(msg.all(HeaderType::WWWAuthenticate, challenges));
    ASSERT_EQ(challenges.size(), GetParam().algorithms.size());
    for (std::size_t i = 0; i < challenges.size(); ++i) {
        EXPECT_EQ(challenges[i].scheme, "Digest");
        EXPECT_EQ(challenges[i].params.get("algorithm"), GetParam().algorithms[i]);
        EXPECT_EQ(challenges[i].params.get("realm"), "vantrel.test");
        EXPECT_FALSE(challenges[i].params.get("nonce").empty());
    }
    Auth first;
    ASSERT_TRUE(msg.first(HeaderType::WWWAuthenticate, first));
    EXPECT_EQ(first.params.get("algorithm"), GetParam().algorithms[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, SipChallengeTest,
    ::testing::Values(
        ChallengeCase{"twoLines",
                      "WWW-Authenticate: Digest realm=\"vantrel.test\", qop=\"auth\", nonce=\"n1\", algorithm=SHA-256\r\n"
                      "WWW-Authenticate: Digest realm=\"vantrel.test\", qop=\"auth\", nonce=\"n2\", algorithm=MD5\r\n",
                      {"SHA-256", "MD5"}},
        ChallengeCase{"oneLine",
                      "WWW-Authenticate: Digest realm=\"vantrel.test\",nonce=\"n1\",algorithm=SHA-256, "
                      "Digest realm=\"vantrel.test\",nonce=\"n2\",algorithm=MD5\r\n",
                      {"SHA-256", "MD5"}},
        ChallengeCase{"commaInQuotes",
                      "WWW-Authenticate: Digest realm=\"vantrel.test\", qop=\"auth,auth-int\", nonce=\"a,b\", "
                      "algorithm=MD5\r\n",
                      {"MD5"}}),
    [](const auto& info) { return info.param.name; });

TEST(SipAuth, aSchemeWithoutParametersStartsAChallengeToo)
{
    bool ok = true;
    std::vector<std::string> parts;
    ok = Auth::forEachElement("Negotiate, Digest realm=\"r\", nonce=\"n\"", [&](std::string_view part) {
        parts.emplace_back(part);
        return true;
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(parts, std::vector<std::string>({"Negotiate", "Digest realm=\"r\", nonce=\"n\""}));
}

struct WarningCase {
    std::string text;
    bool ok;
    int code;
    std::string agent;
    std::string warnText;
};
std::ostream& operator<<(std::ostream& os, const WarningCase& c) { return os << c.text; }
class SipWarningTest : public ::testing::TestWithParam<WarningCase> {};

TEST_P(SipWarningTest, parsesAndEncodes)
{
    const auto& c = GetParam();
    Warning warning;
    ASSERT_EQ(Warning::parse(c.text, warning), c.ok);
    if (!c.ok)
        return;
    EXPECT_EQ(warning.code, c.code);
    EXPECT_EQ(warning.agent, c.agent);
    EXPECT_EQ(warning.text, c.warnText);
    Warning again;
    ASSERT_TRUE(Warning::parse(warning.toString(), again));
    EXPECT_EQ(again.text, c.warnText);
}

// RFC 3261 section 20.43.
INSTANTIATE_TEST_SUITE_P(
    Rfc3261, SipWarningTest,
    ::testing::Values(WarningCase{"307 isi.edu \"Session parameter 'foo' not understood\"", true, 307, "isi.edu",
                                  "Session parameter 'foo' not understood"},
                      WarningCase{"301 isi.edu \"Incompatible network address type 'E.164'\"", true, 301, "isi.edu",
                                  "Incompatible network address type 'E.164'"},
                      WarningCase{"399 pbx.example.com:5060 \"say \\\"hi\\\"\"", true, 399, "pbx.example.com:5060",
                                  "say \"hi\""},
                      WarningCase{"30 isi.edu \"short code\"", false, 0, "", ""},
                      WarningCase{"307 isi.edu unquoted", false, 0, "", ""},
                      WarningCase{"307 \"no agent\"", false, 0, "", ""}));

TEST(SipReason, causeAndTextOfEachProtocol)
{
    const SipMessage msg =
        parsed("Reason: SIP ;cause=200 ;text=\"Call completed elsewhere\", Q.850;cause=16;text=\"Terminated\"\r\n");
    std::vector<Reason> reasons;
    ASSERT_TRUE(msg.all(HeaderType::Reason, reasons));
    ASSERT_EQ(reasons.size(), 2u);
    EXPECT_EQ(reasons[0].protocol, "SIP");
    EXPECT_EQ(reasons[0].cause, 200);
    EXPECT_EQ(reasons[0].text, "Call completed elsewhere");
    EXPECT_EQ(reasons[1].protocol, "Q.850");
    EXPECT_EQ(reasons[1].cause, 16);
    Reason built;
    built.cause = 487;
    built.text = "Request terminated";
    EXPECT_EQ(built.toString(), "SIP;cause=487;text=\"Request terminated\"");
    Reason bad;
    EXPECT_FALSE(Reason::parse("SIP;cause=abc", bad));
}

TEST(SipRetryAfter, secondsCommentAndDuration)
{
    const SipMessage msg = parsed("Retry-After: 18000 (I'm in a meeting (room 2));duration=3600\r\n");
    RetryAfter retry;
    ASSERT_TRUE(msg.first(HeaderType::RetryAfter, retry));
    EXPECT_EQ(retry.seconds, 18000u);
    EXPECT_EQ(retry.comment, "I'm in a meeting (room 2)");
    EXPECT_EQ(retry.duration(), 3600u);
    std::string encoded;
    retry.encode(encoded);
    EXPECT_EQ(encoded, "18000 (I'm in a meeting (room 2));duration=3600");
    for (const char* bad : {"", "(x)", "12 (open", "12;duration=x", "-3"})
        EXPECT_FALSE(RetryAfter::parse(bad, retry)) << bad;
    ASSERT_TRUE(RetryAfter::parse("120", retry));
    EXPECT_EQ(retry.duration(), 0u);
}

TEST(SipReplaces, callIdsWithWordCharacters)
{
    const SipMessage msg = parsed("Replaces: 98a{x}[y]?z/w:1@host.example;to-tag=7743;from-tag=6472;early-only\r\n");
    DialogRef replaces;
    ASSERT_TRUE(msg.first(HeaderType::Replaces, replaces));
    EXPECT_EQ(replaces.callId, "98a{x}[y]?z/w:1@host.example");
    EXPECT_EQ(replaces.toTag(), "7743");
    EXPECT_EQ(replaces.fromTag(), "6472");
    EXPECT_TRUE(replaces.earlyOnly());
    for (const char* bad : {"", ";to-tag=1", "a@b@c;to-tag=1", "@x;to-tag=1"})
        EXPECT_FALSE(DialogRef::parse(bad, replaces)) << bad;
}

TEST(SipHeaderNames, everyKnownNameFindsItsType)
{
    for (int i = 1; i < static_cast<int>(HeaderType::Count_); ++i) {
        const auto type = static_cast<HeaderType>(i);
        const std::string name(headerName(type));
        EXPECT_EQ(headerTypeOf(name), type) << name;
        EXPECT_EQ(headerTypeOf(toLower(name)), type) << name;
        EXPECT_EQ(headerTypeOf(name + "x"), HeaderType::Unknown) << name;
        std::string upper = name;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(headerTypeOf(upper), type) << upper;
        // Only a letter's case may differ: a dash is a dash, a letter is not its neighbour.
        for (std::size_t at = 0; at < name.size(); ++at) {
            for (const char other : {'\r', static_cast<char>(name[at] ^ 0x01)}) {
                std::string near = name;
                if (near[at] == other)
                    continue;
                near[at] = other;
                EXPECT_NE(headerTypeOf(near), type) << name << " at " << at;
            }
        }
    }
    EXPECT_EQ(headerTypeOf("X-Very-Long-Extension-Header-Name-Here"), HeaderType::Unknown);
    EXPECT_EQ(headerTypeOf("Authentication-Info-And-More-Than-24"), HeaderType::Unknown);
    EXPECT_EQ(headerTypeOf(""), HeaderType::Unknown);
}

TEST(SipHeaderNames, hasAndCountFollowEveryChangeToTheHeaders)
{
    SipMessage msg;
    ASSERT_TRUE(MessageParser::parse("OPTIONS sip:bob@192.0.2.9 SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\n"
                                     "From: <sip:a@h>;tag=1\r\nTo: <sip:bob@192.0.2.9>\r\nCall-ID: c\r\n"
                                     "CSeq: 1 OPTIONS\r\nContact: <sip:a@192.0.2.1>, <sip:b@192.0.2.2>\r\n"
                                     "Route: <sip:p1;lr>\r\nContent-Length: 0\r\n\r\n",
                                     msg)
                    .ok());
    EXPECT_TRUE(msg.has(HeaderType::Contact));
    EXPECT_TRUE(msg.has(HeaderType::Route));
    EXPECT_FALSE(msg.has(HeaderType::RecordRoute));
    EXPECT_EQ(msg.count(HeaderType::Via), 1u);

    msg.add(HeaderType::RecordRoute, "<sip:p2;lr>");
    msg.prepend(HeaderType::RecordRoute, "<sip:p3;lr>");
    EXPECT_EQ(msg.count(HeaderType::RecordRoute), 2u);
    msg.removeFirstElement(HeaderType::Route);   // the only element: the field goes
    EXPECT_FALSE(msg.has(HeaderType::Route));
    EXPECT_EQ(msg.raw(HeaderType::Route), "");
    msg.removeFirstElement(HeaderType::Contact);   // one element of two: the field stays
    EXPECT_TRUE(msg.has(HeaderType::Contact));
    msg.remove(HeaderType::Contact);
    EXPECT_FALSE(msg.has(HeaderType::Contact));
    EXPECT_EQ(msg.firstOf<NameAddr>(HeaderType::Contact), nullptr);
    msg.add("Subject", "hello");   // a known name given as text
    EXPECT_EQ(msg.raw(HeaderType::Subject), "hello");
    msg.set("Subject", "again");
    EXPECT_EQ(msg.count(HeaderType::Subject), 1u);
    msg.remove("subject");
    EXPECT_FALSE(msg.has(HeaderType::Subject));
    EXPECT_TRUE(msg.has(HeaderType::RecordRoute));   // untouched by removals of others

    const SipMessage copy = msg;
    EXPECT_TRUE(copy.has(HeaderType::RecordRoute));
    const SipMessage answer = SipMessage::makeResponse(msg, 486);
    EXPECT_TRUE(answer.has(HeaderType::Via));
    EXPECT_TRUE(answer.has(HeaderType::CallId));
    EXPECT_FALSE(answer.has(HeaderType::RecordRoute));   // not on a 486 to OPTIONS
    EXPECT_FALSE(answer.has(HeaderType::MaxForwards));
}

TEST(SipHeaderNames, compactFormsOfCallerPreferences)
{
    // RFC 3841 section 9.
    EXPECT_EQ(headerTypeOf("a"), HeaderType::AcceptContact);
    EXPECT_EQ(headerTypeOf("J"), HeaderType::RejectContact);
    EXPECT_EQ(headerTypeOf("d"), HeaderType::RequestDisposition);
    const SipMessage msg = parsed("a: *;audio;require\r\nj: *;video\r\nd: proxy, recurse\r\n");
    EXPECT_EQ(msg.raw(HeaderType::AcceptContact), "*;audio;require");
    EXPECT_EQ(msg.raw(HeaderType::RejectContact), "*;video");
    EXPECT_EQ(msg.raw(HeaderType::RequestDisposition), "proxy, recurse");
    EXPECT_NE(msg.encode().find("Request-Disposition: proxy, recurse\r\n"), std::string::npos);
}

TEST(SipSdp, streamDirectionFallsBackToTheSession)
{
    SdpContents sdp;
    ASSERT_TRUE(SdpContents::parse("v=0\r\no=- 1 1 IN IP4 h\r\ns=-\r\nt=0 0\r\na=sendonly\r\n"
                                   "m=audio 1 RTP/AVP 0\r\nm=video 2 RTP/AVP 31\r\na=inactive\r\n",
                                   sdp));
    EXPECT_EQ(sdp.direction(), "sendonly");
    EXPECT_EQ(sdp.media.at(0).ownDirection(), "");
    EXPECT_EQ(sdp.direction(sdp.media.at(0)), "sendonly");   // RFC 4566 section 6
    EXPECT_EQ(sdp.direction(sdp.media.at(1)), "inactive");
    SdpContents plain;
    ASSERT_TRUE(SdpContents::parse("v=0\r\no=- 1 1 IN IP4 h\r\ns=-\r\nt=0 0\r\nm=audio 1 RTP/AVP 0\r\n", plain));
    EXPECT_EQ(plain.direction(plain.media.at(0)), "sendrecv");
}

struct AorCase {
    std::string uri;
    std::string aor;
};
std::ostream& operator<<(std::ostream& os, const AorCase& c) { return os << c.uri; }
class SipAorTest : public ::testing::TestWithParam<AorCase> {};

TEST_P(SipAorTest, isCanonical) { EXPECT_EQ(Uri::fromString(GetParam().uri).aor(), GetParam().aor); }

INSTANTIATE_TEST_SUITE_P(
    Forms, SipAorTest,
    ::testing::Values(AorCase{"sip:alice@example.com", "sip:alice@example.com"},
                      AorCase{"sip:%61lice@Example.COM;transport=tcp?subject=x", "sip:alice@example.com"},
                      AorCase{"sip:Alice:pw@Atlanta.COM:5070;lr", "sip:Alice@atlanta.com:5070"},
                      AorCase{"sip:a%20b%3a@h", "sip:a%20b%3A@h"},
                      AorCase{"sip:+1-212;isub=1@h;user=phone", "sip:+1-212;isub=1@h"},
                      AorCase{"sips:bob@[2001:DB8::1]", "sips:bob@[2001:db8::1]"},
                      AorCase{"sip:example.com", "sip:example.com"}));

} // namespace
} // namespace sip
