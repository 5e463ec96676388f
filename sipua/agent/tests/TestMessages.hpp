#pragma once
#include "sip/message/MessageParser.hpp"

#include <gtest/gtest.h>

#include <string>

namespace Vantrel::test {

/// Text with "\n" line ends as the wire has them, CRLF.
inline std::string crlf(const std::string& text)
{
    std::string wire;
    for (const char c : text) {
        if (c == '\n')
            wire += '\r';
        wire += c;
    }
    return wire;
}

/// A request or response written as on the wire.
inline sip::SipMessage parsedMessage(const std::string& text)
{
    const std::string wire = crlf(text);
    sip::SipMessage message;
    EXPECT_TRUE(sip::MessageParser::parse(wire, message).ok()) << text;
    return message;
}

/// A request of `method` to `requestUri` with the To, Contact and extra header lines given.
inline sip::SipMessage request(const std::string& method, const std::string& requestUri, const std::string& to,
                               const std::string& extra = {}, const std::string& transport = "UDP")
{
    return parsedMessage(method + " " + requestUri + " SIP/2.0\n"
                         "Via: SIP/2.0/" + transport + " 192.0.2.4:5060;branch=z9hG4bK776asdhds\n"
                         "Max-Forwards: 70\n"
                         "To: " + to + "\n"
                         "From: <sip:alice@example.com>;tag=1928301774\n"
                         "Call-ID: a84b4c76e66710@pc33.example.com\n"
                         "CSeq: 1 " + method + "\n" + extra + "Content-Length: 0\n\n");
}

}  // namespace Vantrel::test
