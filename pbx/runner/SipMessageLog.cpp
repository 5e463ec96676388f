#include "pbx/runner/SipMessageLog.hpp"

#include "sip/message/SipMessage.hpp"

namespace VantPBX {
namespace {

constexpr std::string_view kOpening =
    "\r\n*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*\r\n";
constexpr std::string_view kClosing =
    "*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*";

} // namespace

std::string sipMessageLogText(std::string_view direction, const sip::Tuple& source, const sip::Tuple& destination,
                              std::string_view message)
{
    std::string text;
    text.reserve(kOpening.size() + message.size() + kClosing.size() + 96);
    text.append(kOpening).append(direction).append(": Src=").append(source.toString());
    text.append(", Dst=").append(destination.toString()).append("\r\n\r\n").append(message).append(kClosing);
    return text;
}

sip::MessageLogger sipMessageLogger(std::function<void(const std::string&)> write)
{
    sip::MessageLogger logger;
    logger.outbound = [write](const sip::Tuple& source, const sip::Tuple& destination, const sip::SipMessage& msg) {
        write(sipMessageLogText("OUTBOUND", source, destination, msg.encode()));
    };
    logger.outboundRetransmit = [write](const sip::Tuple& source, const sip::Tuple& destination,
                                        std::string_view bytes) {
        write(sipMessageLogText("OUTBOUND(retransmit)", source, destination, bytes));
    };
    logger.inbound = [write](const sip::Tuple& source, const sip::Tuple& destination, const sip::SipMessage& msg) {
        write(sipMessageLogText("INBOUND", source, destination, msg.encode()));
    };
    return logger;
}

} // namespace VantPBX
