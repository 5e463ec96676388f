/*
 * Checks the functions that read a received SIP message: copying header values into a caller's
 * buffer, finding the SDP, spotting the communication-waiting body and splitting the content type.
 * Table rows supply header lines or a body, the request helpers turn them into a parsed message,
 * and a parameterised test compares what the reader returns with the row. The last suite runs the
 * body readers over message files kept in the source tree.
 */
#include "sipua/agent/MessageReading.hpp"

#include "TestMessages.hpp"
#include "VtTestPaths.hpp"
#include "sipua/agent/AgentResult.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

namespace Vantrel {
namespace {

using test::crlf;
using test::request;

struct HeaderCase {
    const char* name;
    const char* header;
    const char* lines;
    // The room told to getHeaderValue, not the size of the real array; it must not exceed the
    // test's 32 bytes.
    std::size_t length;
    // The number of values copied, or an AgentResult code cast to int when the copy fails.
    int want;
    const char* buffer;   // null: left as it was
};
std::ostream& operator<<(std::ostream& os, const HeaderCase& c) { return os << c.name; }

class HeaderValueTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderValueTest, copiesTheValuesJoinedByHash)
{
    const HeaderCase& c = GetParam();
    // Built on the heap because getHeaderValue takes the message over; it must not be used after
    // the call.
    auto message = std::make_unique<sip::SipMessage>(request("INVITE", "sip:b@x.example", "<sip:b@x.example>", c.lines));
    char buffer[32];
    // No row's value contains a Z, so a byte that is still Z afterwards was not written.
    std::fill(std::begin(buffer), std::end(buffer), 'Z');
    EXPECT_EQ(getHeaderValue(c.header, buffer, c.length, std::move(message)), c.want);
    // A buffer that was never written holds 32 Z and no NUL, so comparing it as a string would
    // read past its end.
    if (c.buffer != nullptr) {
        EXPECT_STREQ(buffer, c.buffer);
    }
    // Starts at the length the reader was told: a row of length 4 checks bytes 4 to 31, and the
    // row of length 0 checks the whole array.
    for (std::size_t i = c.length; i < sizeof buffer; ++i)
        ASSERT_EQ(buffer[i], 'Z') << "written past the buffer at " << i;
}

constexpr int kNotFound = static_cast<int>(AgentResult::HeaderNotFound);
constexpr int kTooSmall = static_cast<int>(AgentResult::BufferTooSmall);

// The NUL counts against the length. "a#b" needs 3 + 1 = 4 bytes, so with 3 the second value is
// refused, "a" stays in the buffer and the result is the error code. "abc" in 3 bytes leaves an
// empty string, as a value is copied whole or not at all.
INSTANTIATE_TEST_SUITE_P(
    Values, HeaderValueTest,
    ::testing::Values(HeaderCase{"twoValuesFitInFour", "X-One", "X-One: a\nX-One: b\n", 4, 2, "a#b"},
                      HeaderCase{"secondValueDoesNotFitInThree", "X-One", "X-One: a\nX-One: b\n", 3, kTooSmall, "a"},
                      HeaderCase{"firstValueDoesNotFit", "X-One", "X-One: abc\n", 3, kTooSmall, ""},
                      HeaderCase{"extensionNameWithoutRegardToCase", "x-ONE", "X-One: v\n", 8, 1, "v"},
                      HeaderCase{"knownHeaderRawAsReceived", "Subject", "Subject:   hello   there\n", 32, 1,
                                 "hello   there"},
                      HeaderCase{"knownHeaderByItsShortForm", "s", "Subject: hi\n", 8, 1, "hi"},
                      HeaderCase{"absentHeader", "X-None", "X-One: a\n", 8, kNotFound, nullptr},
                      HeaderCase{"noRoomAtAll", "X-One", "X-One: a\n", 0, kTooSmall, nullptr}));

const char* const kSdp = "v=0\no=- 1 1 IN IP4 192.0.2.1\ns=-\nc=IN IP4 192.0.2.1\nt=0 0\nm=audio 4000 RTP/AVP 0\n";

// The request is parsed with an empty body and gets its body afterwards, so the rows need not
// carry a matching Content-Length.
sip::SipMessage withBody(const std::string& method, const std::string& contentType, const std::string& body)
{
    sip::SipMessage message = request(method, "sip:b@x.example", "<sip:b@x.example>");
    message.setBody(contentType, crlf(body));
    return message;
}

// The delimiter is fixed, so the content type passed along with this body must say boundary=b1.
// Each piece ends in a line break, which puts the next delimiter at the start of a line.
std::string multipart(bool withSdp)
{
    std::string body = "--b1\nContent-Type: application/vnd.3gpp.cw+xml\n\n<ims-3gpp><alternative-service><type>"
                       "communication-waiting-indication</type></alternative-service></ims-3gpp>\n";
    if (withSdp)
        body += "--b1\nContent-Type: application/sdp\n\n" + std::string(kSdp);
    return body + "--b1--\n";
}

TEST(MessageReading, sdpOfACommunicationWaitingInvite)
{
    const sip::SipMessage invite = withBody("INVITE", "multipart/mixed;boundary=b1", multipart(true));
    const auto sdp = getSdpContents(invite);
    ASSERT_TRUE(sdp.has_value());
    ASSERT_EQ(sdp->media.size(), 1u);
    EXPECT_EQ(sdp->media[0].port, 4000);
    EXPECT_TRUE(hasCommunicationWaitingIndication(invite));
}

// The two flags are independent: a body may hold the SDP, the indication, both or neither.
struct BodyCase {
    const char* name;
    const char* method;
    const char* contentType;
    std::string body;
    bool sdp;
    bool waiting;
};
std::ostream& operator<<(std::ostream& os, const BodyCase& c) { return os << c.name; }

class BodyTest : public ::testing::TestWithParam<BodyCase> {};

TEST_P(BodyTest, findsTheSdpAndTheWaitingIndication)
{
    const BodyCase& c = GetParam();
    const sip::SipMessage message = withBody(c.method, c.contentType, c.body);
    EXPECT_EQ(getSdpContents(message).has_value(), c.sdp);
    EXPECT_EQ(hasCommunicationWaitingIndication(message), c.waiting);
}

// SDP is found in mixed, related and alternative bodies, whatever the case of the type, but not in
// a signed one, where the indication still counts. The indication needs an INVITE and a body part
// of its own: the same words inside an SDP attribute do not count.
INSTANTIATE_TEST_SUITE_P(
    Bodies, BodyTest,
    ::testing::Values(
        BodyCase{"plainSdp", "INVITE", "application/sdp", kSdp, true, false},
        BodyCase{"plainSdpNamingTheIndication", "INVITE", "application/sdp",
                 std::string(kSdp) + "a=x-communication-waiting-indication\n", true, false},
        BodyCase{"relatedWithSdp", "INVITE", "multipart/related;boundary=b1", multipart(true), true, true},
        BodyCase{"alternativeWithSdp", "INVITE", "Multipart/Alternative;boundary=b1", multipart(true),
                 true, true},
        BodyCase{"mixedWithoutSdp", "INVITE", "multipart/mixed;boundary=b1", multipart(false), false, true},
        BodyCase{"signedIsNotSearched", "INVITE", "multipart/signed;boundary=b1", multipart(true), false, true},
        BodyCase{"notAnInvite", "MESSAGE", "multipart/mixed;boundary=b1", multipart(true), true, false},
        BodyCase{"sdpThatDoesNotParse", "INVITE", "application/sdp", "not sdp at all", false, false}));

// Type and subtype come back in lower case, and parameters such as charset are left out of both.
TEST(MessageReading, contentTypeSplitsTypeAndSubtype)
{
    const sip::SipMessage message = withBody("MESSAGE", "Text/Plain;charset=UTF-8", "hello");
    std::string type, subtype, body;
    getContentType(message, type, subtype, body);
    EXPECT_EQ(type, "text");
    EXPECT_EQ(subtype, "plain");
    EXPECT_EQ(body, "hello");
}

struct SeedCase {
    const char* file;
    bool sdp;
    bool waiting;
    const char* type;
};
std::ostream& operator<<(std::ostream& os, const SeedCase& c) { return os << c.file; }

class SeedTest : public ::testing::TestWithParam<SeedCase> {};

// The fuzz target's seeds are real messages the readers understand.
TEST_P(SeedTest, isReadAsWritten)
{
    // Binary mode hands the parser the file's bytes unchanged, line ends included. The path starts
    // at the source folder, so the working directory does not matter.
    std::ifstream in(std::string(VT_SOURCE_DIR) + "/sipua/agent/tests/data/messages/" + GetParam().file,
                     std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    sip::SipMessage message;
    ASSERT_TRUE(sip::MessageParser::parse(text.str(), message).ok());
    EXPECT_EQ(getSdpContents(message).has_value(), GetParam().sdp);
    EXPECT_EQ(hasCommunicationWaitingIndication(message), GetParam().waiting);
    std::string type, subtype, body;
    getContentType(message, type, subtype, body);
    EXPECT_EQ(type + "/" + subtype, GetParam().type);
}

INSTANTIATE_TEST_SUITE_P(Seeds, SeedTest,
                         ::testing::Values(SeedCase{"invite-call-waiting", true, true, "multipart/mixed"},
                                           SeedCase{"invite-sdp", true, false, "application/sdp"},
                                           SeedCase{"message-text", false, false, "text/plain"}));

}  // namespace
}  // namespace Vantrel
