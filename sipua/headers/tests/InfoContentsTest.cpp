#include "sipua/headers/InfoContents.hpp"

#include "sip/message/MessageParser.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>

namespace Vantrel {
namespace {

const char* const kInfo = "INFO sip:bob@192.0.2.7 SIP/2.0\r\n"
                          "Via: SIP/2.0/UDP 192.0.2.4:5060;branch=z9hG4bKnashds8\r\n"
                          "Max-Forwards: 70\r\n"
                          "To: <sip:bob@example.org>;tag=a6c85cf\r\n"
                          "From: <sip:alice@example.com>;tag=1928301774\r\n"
                          "Call-ID: a84b4c76e66710\r\n"
                          "CSeq: 2 INFO\r\n"
                          "Content-Length: 0\r\n"
                          "\r\n";

struct InfoCase {
    const char* name;
    const char* type;
    const char* subtype;
    std::string text;
    HeaderResult expected;
};

std::ostream& operator<<(std::ostream& os, const InfoCase& c)
{
    return os << c.name;
}

class InfoBody : public testing::TestWithParam<InfoCase> {};

TEST_P(InfoBody, goesOntoTheRequestExactlyOrNotAtAll)
{
    const InfoCase& c = GetParam();
    InfoContents contents(c.type, c.subtype);
    contents.setText(c.text);
    std::ostringstream encoded;
    contents.encode(encoded);
    EXPECT_EQ(encoded.str(), c.text);

    sip::SipMessage request;
    ASSERT_TRUE(sip::MessageParser::parse(std::string_view(kInfo), request).ok());
    EXPECT_EQ(contents.attachTo(request), c.expected);
    sip::SipMessage again;
    ASSERT_TRUE(sip::MessageParser::parse(request.encode(), again).ok()) << request.encode();
    if (c.expected == HeaderResult::Ok) {
        EXPECT_EQ(again.body(), c.text);
        EXPECT_EQ(again.contentType(), std::string(c.type) + "/" + c.subtype);
    } else {
        EXPECT_EQ(again.body(), "");
        EXPECT_FALSE(again.has(sip::HeaderType::ContentType));
    }
    const auto copy = contents.clone();
    EXPECT_EQ(copy->type(), c.type);
    EXPECT_EQ(copy->subtype(), c.subtype);
    EXPECT_EQ(copy->text(), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InfoBody,
    testing::Values(InfoCase{"dtmfRelay", "application", "dtmf-relay", "Signal=5\r\nDuration=160\r\n", HeaderResult::Ok},
                    InfoCase{"emptyBody", "application", "dtmf-relay", "", HeaderResult::Ok},
                    InfoCase{"hostType", "application", "vnd.vantrel.cmd+json", "{\"a\":1}", HeaderResult::Ok},
                    InfoCase{"binaryBody", "application", "octet-stream", std::string("\0\x01\xff", 3),
                             HeaderResult::Ok},
                    InfoCase{"typeBreaksTheLine", "application\r\nX-Evil: 1", "x", "a", HeaderResult::BadValue},
                    InfoCase{"subtypeWithSlash", "application", "a/b", "a", HeaderResult::BadValue},
                    InfoCase{"emptySubtype", "text", "", "a", HeaderResult::BadValue}),
    [](const testing::TestParamInfo<InfoCase>& info) { return info.param.name; });

} // namespace
} // namespace Vantrel
