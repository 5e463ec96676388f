#include "sipua/agent/AgentResult.hpp"
#include "sipua/agent/MessageReading.hpp"

#include "sip/message/MessageParser.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

// A received message through the readers of the user agent: whatever comes, the header
// copy stays inside its buffer and ends in NUL, and nothing crashes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto message = std::make_unique<sip::SipMessage>();
    if (!sip::MessageParser::parse(std::string_view(reinterpret_cast<const char*>(data), size), *message).ok())
        return 0;
    (void)Vantrel::getSdpContents(*message);
    (void)Vantrel::hasCommunicationWaitingIndication(*message);
    std::string type, subtype, body;
    Vantrel::getContentType(*message, type, subtype, body);
    char buffer[24 + 1];
    std::memset(buffer, 'Z', sizeof buffer);
    const int result = Vantrel::getHeaderValue("Alert-Info", buffer, sizeof buffer - 1, std::move(message));
    if (buffer[sizeof buffer - 1] != 'Z' ||
        (result != static_cast<int>(Vantrel::AgentResult::HeaderNotFound) && buffer[sizeof buffer - 2] != '\0'))
        __builtin_trap();
    return 0;
}
