#include "sipua/agent/MessageReading.hpp"

#include "sipua/agent/AgentResult.hpp"

#include "sip/message/MultipartContents.hpp"
#include "sip/util/Text.hpp"

#include <cstring>

namespace Vantrel {
namespace {

// "type/subtype;params" -> type and subtype, lower case.
void splitMediaType(std::string_view value, std::string& type, std::string& subtype)
{
    value = sip::trim(value.substr(0, value.find(';')));
    const std::size_t slash = value.find('/');
    type = sip::toLower(sip::trim(value.substr(0, slash)));
    subtype = slash == std::string_view::npos ? std::string() : sip::toLower(sip::trim(value.substr(slash + 1)));
}

}  // namespace

std::string_view toString(AgentResult result) noexcept
{
    switch (result) {
    case AgentResult::Ok: return "Ok";
    case AgentResult::TcpTransportFailed: return "TcpTransportFailed";
    case AgentResult::TlsTransportFailed: return "TlsTransportFailed";
    case AgentResult::UdpTransportFailed: return "UdpTransportFailed";
    case AgentResult::HeaderNotFound: return "HeaderNotFound";
    case AgentResult::BufferTooSmall: return "BufferTooSmall";
    }
    return "Unknown";
}

void getHeaderValues(const sip::SipMessage& message, std::string_view name, std::vector<std::string>& out)
{
    const sip::HeaderType type = sip::headerTypeOf(name);
    const std::vector<std::string_view> values =
        type == sip::HeaderType::Unknown ? message.rawAll(name) : message.rawAll(type);
    for (std::string_view value : values)
        out.emplace_back(value);
}

int getHeaderValue(std::string_view name, char* buffer, std::size_t length, std::unique_ptr<sip::SipMessage> message)
{
    std::vector<std::string> values;
    if (message)
        getHeaderValues(*message, name, values);
    message.reset();
    if (values.empty())
        return static_cast<int>(AgentResult::HeaderNotFound);
    if (buffer == nullptr || length == 0)
        return static_cast<int>(AgentResult::BufferTooSmall);
    std::size_t written = 0;
    buffer[0] = '\0';
    int result = static_cast<int>(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::size_t separator = i == 0 ? 0 : 1;
        if (values[i].size() + separator + 1 > length - written) {
            result = static_cast<int>(AgentResult::BufferTooSmall);
            break;
        }
        if (separator)
            buffer[written++] = '#';
        std::memcpy(buffer + written, values[i].data(), values[i].size());
        written += values[i].size();
        buffer[written] = '\0';
    }
    buffer[length - 1] = '\0';
    return result;
}

std::optional<sip::SdpContents> getSdpContents(const sip::SipMessage& message)
{
    std::string type, subtype;
    splitMediaType(message.contentType(), type, subtype);
    sip::SdpContents sdp;
    if (type == "application" && subtype == "sdp")
        return sip::SdpContents::parse(message.body(), sdp) ? std::optional(sdp) : std::nullopt;
    if (type != "multipart" || (subtype != "related" && subtype != "mixed" && subtype != "alternative"))
        return std::nullopt;
    sip::MultipartContents multipart;
    if (!sip::MultipartContents::parse(message.contentType(), message.body(), multipart))
        return std::nullopt;
    const std::optional<sip::MultipartContents::Part> part = multipart.find("application/sdp");
    if (part && sip::SdpContents::parse(part->body, sdp))
        return sdp;
    return std::nullopt;
}

void getContentType(const sip::SipMessage& message, std::string& type, std::string& subtype, std::string& body)
{
    splitMediaType(message.contentType(), type, subtype);
    body.assign(message.body());
}

bool hasCommunicationWaitingIndication(const sip::SipMessage& message)
{
    if (!message.isRequest() || message.methodType() != sip::MethodType::Invite)
        return false;
    std::string type, subtype;
    splitMediaType(message.contentType(), type, subtype);
    if (type == "application" && subtype == "sdp")
        return false;
    return sip::toLower(message.encode()).find("communication-waiting-indication") != std::string::npos;
}

}  // namespace Vantrel
