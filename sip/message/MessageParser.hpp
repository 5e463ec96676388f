#pragma once
#include "sip/message/SipMessage.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace sip {

enum class ParseCode : unsigned char {
    Ok,
    Malformed,       // answer 400 (requests) or drop (responses) when status is set
    BadVersion,      // answer 505
    Unanswerable,    // not even a start line: drop silently
};

/// What became of one parse. `status` is the answer due (400, 505) or 0 when none is;
/// `reason` is a static text that goes into the answer's reason phrase.
struct ParseResult {
    ParseCode code = ParseCode::Ok;
    int status = 0;
    std::string_view reason;
    [[nodiscard]] bool ok() const noexcept { return code == ParseCode::Ok; }
};

/// How many bytes of a stream buffer the next message takes.
struct FrameResult {
    enum class Kind : unsigned char { Incomplete, Message, KeepAlive, TooLarge, Garbage } kind = Kind::Incomplete;
    std::size_t length = 0;   // bytes to take off the buffer (Message, KeepAlive)
};

/// One pass over a received buffer: start line, header lines split into name and raw
/// value views, the body cut by Content-Length. Header values are not parsed here.
/// Thread: stateless, any thread.
class MessageParser {
public:
    /// A datagram holds one message; bytes after Content-Length are ignored (RFC 3261
    /// section 18.3). A message is built as far as it goes, even when the result is not
    /// Ok, so that a 400 can still be answered.
    [[nodiscard]] static ParseResult parse(std::shared_ptr<const std::string> buffer, SipMessage& out,
                                           bool datagram = true);
    [[nodiscard]] static ParseResult parse(std::string_view text, SipMessage& out, bool datagram = true);
    /// Finds the next message in a stream buffer (RFC 3261 section 18.3: Content-Length
    /// is required). Leading CRLFs are keep-alives (RFC 5626 section 3.5.1).
    [[nodiscard]] static FrameResult frame(std::string_view data, std::size_t maxMessageSize);
};

} // namespace sip
