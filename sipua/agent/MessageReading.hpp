#pragma once
#include "sip/message/SdpContents.hpp"
#include "sip/message/SipMessage.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Vantrel {

/// Appends the raw text of each value of the named header: a header the stack knows by
/// its type, any other by its name without regard to case.
void getHeaderValues(const sip::SipMessage& message, std::string_view name, std::vector<std::string>& out);

/// Copies the values of the named header into buffer, "#" between them, NUL-terminated:
/// the number of values, AgentResult::HeaderNotFound (-60052) or, when the next value
/// with its separator and the NUL does not fit, AgentResult::BufferTooSmall (-60055) with
/// the values before it left in the buffer. Never writes past length bytes. The message
/// is the caller's no longer: it is released before the call returns.
[[nodiscard]] int getHeaderValue(std::string_view name, char* buffer, std::size_t length,
                                 std::unique_ptr<sip::SipMessage> message);

/// The SDP of the body: the body itself, or the first SDP part of a multipart/related,
/// mixed or alternative body; none otherwise (or when it does not parse).
[[nodiscard]] std::optional<sip::SdpContents> getSdpContents(const sip::SipMessage& message);

/// The body's MIME type and subtype (its Content-Type) and the body as text.
void getContentType(const sip::SipMessage& message, std::string& type, std::string& subtype, std::string& body);

/// An INVITE whose body is not plain SDP and whose text names
/// "communication-waiting-indication" (a 3GPP communication-waiting body).
[[nodiscard]] bool hasCommunicationWaitingIndication(const sip::SipMessage& message);

}  // namespace Vantrel
