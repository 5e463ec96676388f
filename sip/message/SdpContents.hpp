#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sip {

/// An SDP session description (RFC 4566). Parsing keeps every line it understands and
/// skips unknown line types; encoding writes the lines in the RFC's fixed order
/// (v o s i u e p c b t r z k a, then per media m i c b k a).
/// Thread: plain value type.
class SdpContents {
public:
    struct Origin {
        std::string user = "-";
        std::string sessionId = "0";
        std::string sessionVersion = "0";
        std::string netType = "IN";
        std::string addrType = "IP4";
        std::string address;
    };
    struct Connection {
        std::string netType = "IN";
        std::string addrType = "IP4";
        std::string address;       // may carry "/ttl/count"
    };
    struct Attribute {
        std::string name;
        std::string value;
        bool hasValue = false;
    };
    struct Time {
        std::string start = "0";
        std::string stop = "0";
        std::vector<std::string> repeats;   // r= lines, raw
    };
    struct Media {
        std::string type;                    // audio, video, application, ...
        std::uint16_t port = 0;
        std::uint16_t portCount = 0;         // 0: not given
        std::string protocol;                // RTP/AVP, RTP/SAVP, ...
        std::vector<std::string> formats;
        std::string info;
        std::vector<Connection> connections;
        std::vector<std::string> bandwidths;  // "AS:64"
        std::string key;
        std::vector<Attribute> attributes;

        [[nodiscard]] const Attribute* attribute(std::string_view name) const noexcept;
        [[nodiscard]] std::vector<std::string_view> attributeValues(std::string_view name) const;
        void addAttribute(std::string name, std::string value = {});
        void removeAttribute(std::string_view name);
        /// The stream's own direction attribute ("" when it has none); what applies is
        /// SdpContents::direction(media), which falls back to the session's.
        [[nodiscard]] std::string_view ownDirection() const noexcept;
        void setDirection(std::string_view direction);
    };

    int version = 0;
    Origin origin;
    std::string sessionName = "-";
    std::string info;
    std::string uri;
    std::vector<std::string> emails;
    std::vector<std::string> phones;
    std::optional<Connection> connection;
    std::vector<std::string> bandwidths;
    std::vector<Time> times;
    std::string zone;
    std::string key;
    std::vector<Attribute> attributes;
    std::vector<Media> media;

    /// False when the text does not start with "v=", a line is not "x=value", or an
    /// o=, c= or m= line is malformed.
    [[nodiscard]] static bool parse(std::string_view text, SdpContents& out);
    [[nodiscard]] std::string encode() const;
    [[nodiscard]] const Attribute* attribute(std::string_view name) const noexcept;
    /// The session-level direction, "sendrecv" when none is given (RFC 4566 section 6).
    [[nodiscard]] std::string_view direction() const noexcept;
    /// The direction of a stream: its own attribute, else the session's, else "sendrecv".
    [[nodiscard]] std::string_view direction(const Media& stream) const noexcept;
};

} // namespace sip
