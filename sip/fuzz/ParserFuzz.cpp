#include "sip/dum/DigestAuth.hpp"
#include "sip/dum/ServerRegistration.hpp"
#include "sip/message/MessageCheck.hpp"
#include "sip/message/MessageParser.hpp"
#include "sip/message/MessageSummaryContents.hpp"
#include "sip/message/MultipartContents.hpp"
#include "sip/message/PresenceContents.hpp"
#include "sip/message/SdpContents.hpp"

#include <cstddef>
#include <cstdint>

// Every parser path a received message can reach: the message, every typed header the
// full check reads, the body parsers, the stream framer, and what the dialog layer reads
// on top (digest credentials and their algorithm, a REGISTER's outbound request).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)sip::MessageParser::frame(text, 65535);
    // Event bodies straight from the input too: most inputs are no SIP message.
    sip::PidfContents pidf;
    if (sip::PidfContents::parse(text, pidf))
        (void)sip::PidfContents::parse(pidf.encode(), pidf);
    sip::DialogInfoContents dialogInfo;
    if (sip::DialogInfoContents::parse(text, dialogInfo))
        (void)sip::DialogInfoContents::parse(dialogInfo.encode(), dialogInfo);
    sip::MessageSummaryContents summary;
    if (sip::MessageSummaryContents::parse(text, summary))
        (void)summary.encode();
    for (bool datagram : {true, false}) {
        sip::SipMessage msg;
        const auto result = sip::MessageParser::parse(text, msg, datagram);
        (void)sip::checkMessage(msg, sip::CheckDepth::Full);
        if (!result.ok())
            continue;
        std::string encoded = msg.encode();
        sip::SipMessage again;
        (void)sip::MessageParser::parse(encoded, again, datagram);
        sip::SdpContents sdp;
        if (sip::SdpContents::parse(msg.body(), sdp))
            (void)sdp.encode();
        sip::MultipartContents parts;
        if (sip::MultipartContents::parse(msg.contentType(), msg.body(), parts))
            (void)parts.find("application/sdp");
        std::vector<sip::NameAddr> contacts;
        (void)msg.all(sip::HeaderType::Contact, contacts);
        sip::Auth auth;
        (void)msg.first(sip::HeaderType::WWWAuthenticate, auth);
        std::vector<sip::Auth> challenges;
        (void)msg.all(sip::HeaderType::ProxyAuthenticate, challenges);
        std::vector<sip::Warning> warnings;
        (void)msg.all(sip::HeaderType::Warning, warnings);
        std::vector<sip::Reason> reasons;
        (void)msg.all(sip::HeaderType::Reason, reasons);
        sip::Auth authorization;
        if (msg.first(sip::HeaderType::Authorization, authorization)) {
            sip::DigestCredentials credentials;
            if (sip::DigestCredentials::from(authorization, credentials))
                (void)sip::algorithmOf(authorization.params.get("algorithm"));
        }
        (void)sip::ServerRegistration::outboundOf(msg, contacts);
        sip::RetryAfter retry;
        (void)msg.first(sip::HeaderType::RetryAfter, retry);
        sip::DialogRef replaces;
        (void)msg.first(sip::HeaderType::Replaces, replaces);
        if (sip::SdpContents::parse(msg.body(), sdp))
            for (const auto& stream : sdp.media)
                (void)sdp.direction(stream);
        (void)msg.requestUri().aor();
        // A value kept from an earlier read must give way when the header is cut: the top
        // Via read after the cut is what a fresh parse of the result reads.
        (void)msg.topVia();
        msg.removeFirstElement(sip::HeaderType::Via);
        const sip::Via* kept = msg.topVia();
        sip::SipMessage fresh;
        if (sip::MessageParser::parse(msg.encode(), fresh, datagram).ok()) {
            const sip::Via* direct = fresh.topVia();
            if ((kept == nullptr) != (direct == nullptr) || (kept && kept->toString() != direct->toString()))
                __builtin_trap();
        }
    }
    return 0;
}
