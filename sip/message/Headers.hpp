#pragma once
#include "sip/message/Params.hpp"

#include <cstdint>
#include <string>
#include <string_view>

/// Typed values of the structured headers. Each has a static parse() that returns false
/// on malformed text (never throws) and an encode(). Name-address headers use NameAddr.
namespace sip {

/// One Via element: SIP/2.0/transport sent-by;params.
class Via {
public:
    std::string protocol = "SIP";
    std::string version = "2.0";
    std::string transport = "UDP";
    std::string host;
    std::uint16_t port = 0;
    ParamList params;

    [[nodiscard]] static bool parse(std::string_view text, Via& out);
    void encode(std::string& out) const;
    [[nodiscard]] std::string toString() const;
    [[nodiscard]] std::string_view branch() const noexcept { return params.get("branch"); }
    /// RFC 3261 branches begin with the magic cookie "z9hG4bK".
    [[nodiscard]] bool hasRfc3261Branch() const noexcept;
};

/// CSeq: sequence number (at most 2^31 - 1) and method.
class CSeq {
public:
    std::uint32_t sequence = 0;
    std::string method;

    [[nodiscard]] static bool parse(std::string_view text, CSeq& out);
    void encode(std::string& out) const;
};

/// RAck (RFC 3262): response number, CSeq number and method.
class RAck {
public:
    std::uint32_t rseq = 0;
    std::uint32_t cseq = 0;
    std::string method;

    [[nodiscard]] static bool parse(std::string_view text, RAck& out);
    void encode(std::string& out) const;
};

/// A value followed by header parameters: Event, Subscription-State, Content-Type
/// (value "type/subtype"), Content-Disposition, Session-Expires, Min-SE, Retry-After,
/// Replaces, Target-Dialog, Answer-Mode, Alert-Info and Call-Info (value "<uri>"),
/// Supported/Require/Allow elements, Accept elements.
class ParamValue {
public:
    std::string value;
    ParamList params;

    [[nodiscard]] static bool parse(std::string_view text, ParamValue& out);
    void encode(std::string& out) const;
    [[nodiscard]] std::string toString() const;
};

/// Credentials and challenges: scheme followed by comma-separated auth parameters
/// (RFC 3261 section 25.1, RFC 7616).
class Auth {
public:
    std::string scheme;          // "Digest"
    ParamList params;            // quoted values keep `quoted`

    [[nodiscard]] static bool parse(std::string_view text, Auth& out);
    void encode(std::string& out) const;
    [[nodiscard]] std::string toString() const;
};

} // namespace sip
