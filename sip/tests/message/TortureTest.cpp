#include "TestFiles.hpp"
#include "sip/message/MessageCheck.hpp"
#include "sip/message/MessageParser.hpp"
#include "sip/message/MultipartContents.hpp"

#include <gtest/gtest.h>

namespace sip {
namespace {

/// What RFC 4475 says a receiver does with a message: accept it at the message layer,
/// answer it with a status, or drop it (responses).
struct TortureCase {
    std::string file;
    int status;     // 0: parses and passes every check; -1: dropped silently
};
std::ostream& operator<<(std::ostream& os, const TortureCase& c) { return os << c.file; }

ParseResult parseAndCheck(const std::string& bytes, SipMessage& msg)
{
    ParseResult result = MessageParser::parse(bytes, msg);
    if (result.ok())
        result = checkMessage(msg, CheckDepth::Full);
    return result;
}

class SipTortureTest : public ::testing::TestWithParam<TortureCase> {};

TEST_P(SipTortureTest, handledTheWayTheRfcSays)
{
    const std::string bytes = test::readDataFile("rfc4475/" + GetParam().file + ".dat");
    ASSERT_FALSE(bytes.empty());
    SipMessage msg;
    const ParseResult result = parseAndCheck(bytes, msg);
    if (GetParam().status == 0) {
        ASSERT_TRUE(result.ok()) << result.reason;
        // Re-encoding gives a message that parses to the same thing.
        SipMessage again;
        const std::string encoded = msg.encode();
        const ParseResult second = parseAndCheck(encoded, again);
        ASSERT_TRUE(second.ok()) << second.reason << "\n" << encoded;
        EXPECT_EQ(again.isRequest(), msg.isRequest());
        EXPECT_EQ(again.method(), msg.method());
        EXPECT_EQ(again.requestUri(), msg.requestUri());
        EXPECT_EQ(again.statusCode(), msg.statusCode());
        EXPECT_EQ(again.reason(), msg.reason());
        EXPECT_EQ(again.callId(), msg.callId());
        EXPECT_EQ(again.from().uri, msg.from().uri);
        EXPECT_EQ(again.from().tag(), msg.from().tag());
        EXPECT_EQ(again.to().uri, msg.to().uri);
        EXPECT_EQ(again.body(), msg.body());
        std::vector<Via> vias1, vias2;
        ASSERT_TRUE(msg.all(HeaderType::Via, vias1));
        ASSERT_TRUE(again.all(HeaderType::Via, vias2));
        ASSERT_EQ(vias1.size(), vias2.size());
        for (std::size_t i = 0; i < vias1.size(); ++i)
            EXPECT_EQ(vias1[i].toString(), vias2[i].toString());
        EXPECT_EQ(again.fields().size(), msg.fields().size() + (msg.has(HeaderType::ContentLength) ? 0 : 1));
        // Encoding is stable from the second round on.
        EXPECT_EQ(again.encode(), encoded);
    } else if (GetParam().status < 0) {
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.status, 0);
    } else {
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.status, GetParam().status);
        EXPECT_FALSE(result.reason.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Valid, SipTortureTest,
    ::testing::Values(TortureCase{"wsinv", 0}, TortureCase{"intmeth", 0}, TortureCase{"esc01", 0},
                      TortureCase{"escnull", 0}, TortureCase{"esc02", 0}, TortureCase{"lwsdisp", 0},
                      TortureCase{"longreq", 0}, TortureCase{"dblreq", 0}, TortureCase{"semiuri", 0},
                      TortureCase{"transports", 0}, TortureCase{"mpart01", 0}, TortureCase{"unreason", 0},
                      TortureCase{"noreason", 0}),
    [](const auto& info) { return info.param.file; });

INSTANTIATE_TEST_SUITE_P(
    Invalid, SipTortureTest,
    ::testing::Values(TortureCase{"badinv01", 400}, TortureCase{"clerr", 400}, TortureCase{"ncl", 400},
                      TortureCase{"scalar02", 400}, TortureCase{"scalarlg", -1}, TortureCase{"quotbal", 400},
                      TortureCase{"ltgtruri", 400}, TortureCase{"lwsruri", 400}, TortureCase{"lwsstart", 400},
                      TortureCase{"trws", 400}, TortureCase{"escruri", 400}, TortureCase{"baddate", 400},
                      TortureCase{"regbadct", 400}, TortureCase{"badaspec", 400}, TortureCase{"baddn", 400},
                      TortureCase{"badvers", 505}, TortureCase{"mismatch01", 400}, TortureCase{"mismatch02", 400},
                      TortureCase{"bigcode", -1}),
    [](const auto& info) { return info.param.file; });

// Transaction- and application-layer cases must get past the message layer (the layers
// above decide), except those whose fault is in the message itself.
INSTANTIATE_TEST_SUITE_P(
    Upper, SipTortureTest,
    ::testing::Values(TortureCase{"badbranch", 0}, TortureCase{"insuf", 400}, TortureCase{"unkscm", 0},
                      TortureCase{"novelsc", 0}, TortureCase{"unksm2", 0}, TortureCase{"bext01", 0},
                      TortureCase{"invut", 0}, TortureCase{"regaut01", 0}, TortureCase{"multi01", 400},
                      TortureCase{"mcl01", 400}, TortureCase{"bcast", 0}, TortureCase{"zeromf", 0},
                      TortureCase{"cparam01", 0}, TortureCase{"cparam02", 0}, TortureCase{"regescrt", 0},
                      TortureCase{"sdp01", 0}, TortureCase{"inv2543", 0}),
    [](const auto& info) { return info.param.file; });

TEST(SipTorture, datagramWithTwoRequestsYieldsTheFirst)
{
    SipMessage msg;
    ASSERT_TRUE(MessageParser::parse(test::readDataFile("rfc4475/dblreq.dat"), msg).ok());
    EXPECT_EQ(msg.method(), "REGISTER");
    EXPECT_TRUE(msg.body().empty());
}

TEST(SipTorture, escapedHeaderNameIsNotContact)
{
    SipMessage msg;
    ASSERT_TRUE(MessageParser::parse(test::readDataFile("rfc4475/esc02.dat"), msg).ok());
    std::vector<NameAddr> contacts;
    ASSERT_TRUE(msg.all(HeaderType::Contact, contacts));
    EXPECT_EQ(contacts.size(), 2u);
    EXPECT_EQ(msg.raw("C%6Fntact"), "<sip:alias2@host2.example.com>");
}

TEST(SipTorture, multipartBodyHasBothParts)
{
    SipMessage msg;
    ASSERT_TRUE(MessageParser::parse(test::readDataFile("rfc4475/mpart01.dat"), msg).ok());
    MultipartContents parts;
    ASSERT_TRUE(MultipartContents::parse(msg.contentType(), msg.body(), parts));
    ASSERT_EQ(parts.parts.size(), 2u);
    EXPECT_EQ(parts.parts[0].contentType(), "text/plain");
    EXPECT_EQ(parts.parts[0].body, "Hello");
    EXPECT_EQ(parts.parts[1].contentType(), "application/octet-stream");
}

TEST(SipTorture, wsinvFoldedValuesParse)
{
    SipMessage msg;
    ASSERT_TRUE(MessageParser::parse(test::readDataFile("rfc4475/wsinv.dat"), msg).ok());
    std::vector<Via> vias;
    ASSERT_TRUE(msg.all(HeaderType::Via, vias));
    ASSERT_EQ(vias.size(), 3u);
    EXPECT_EQ(vias[1].transport, "TCP");
    EXPECT_EQ(vias[1].branch(), "z9hG4bK9ikj8");
    EXPECT_EQ(vias[2].branch(), "z9hG4bK30239");
    CSeq cseq;
    ASSERT_TRUE(msg.cseq(cseq));
    EXPECT_EQ(cseq.sequence, 9u);
    std::uint64_t maxForwards = 0;
    ASSERT_TRUE(msg.number(HeaderType::MaxForwards, 255, maxForwards));
    EXPECT_EQ(maxForwards, 68u);
    std::vector<NameAddr> contacts;
    ASSERT_TRUE(msg.all(HeaderType::Contact, contacts));
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_EQ(contacts[0].params.get("q"), "0.33");
    EXPECT_EQ(msg.to().tag(), "1918181833n");
    EXPECT_EQ(msg.raw("NewFangledHeader"), "newfangled value\r\n continued newfangled value");
}

} // namespace
} // namespace sip
