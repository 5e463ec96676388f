#pragma once
#include "sip/message/Lex.hpp"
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

    /// Splits a header value into its challenges or credentials. Their parameters are
    /// comma-separated too, so a comma begins a new element only where a scheme follows
    /// (RFC 7235 section 4.1: "Digest realm=.., algorithm=SHA-256, Digest realm=..").
    template <class Fn>
    [[nodiscard]] static bool forEachElement(std::string_view s, Fn&& fn)
    {
        const char* start = nullptr;
        const char* end = nullptr;
        bool ok = lex::forEachElement(s, [&](std::string_view element) {
            if (!start || startsSchemeAt(element, 0)) {
                if (start && !fn(std::string_view(start, static_cast<std::size_t>(end - start))))
                    return false;
                start = element.data();
            }
            end = element.data() + element.size();
            return true;
        });
        if (ok && start)
            ok = fn(std::string_view(start, static_cast<std::size_t>(end - start)));
        return ok;
    }

    /// The challenges or credentials of a well-formed value read in one walk, appended to
    /// out; what forEachElement() and parse() make of it, element by element. False, with
    /// out left partly filled, for anything it does not read whole: the caller then splits
    /// and parses the value the slow way, which decides what a malformed value yields.
    [[nodiscard]] static bool parseList(std::string_view s, std::vector<Auth>& out);

private:
    /// Whether the element beginning at pos (it runs to the next top-level comma) is the
    /// scheme of a new challenge: a token alone, or one followed by blanks and more (not by
    /// "=").
    [[nodiscard]] static bool startsSchemeAt(std::string_view s, std::size_t pos) noexcept;
    /// Reads the parameters from pos to the end of s, or (untilScheme) to the comma before
    /// a new scheme, leaving pos there; false on anything malformed.
    [[nodiscard]] static bool readParams(std::string_view s, std::size_t& pos, Auth& out, bool untilScheme);
};

/// One Warning element (RFC 3261 section 20.43): warn-code SP warn-agent SP "warn-text".
class Warning {
public:
    int code = 399;              // three digits
    std::string agent;           // host[:port] or a pseudonym token
    std::string text;            // unquoted

    [[nodiscard]] static bool parse(std::string_view text, Warning& out);
    void encode(std::string& out) const;
    [[nodiscard]] std::string toString() const;
};

/// One Reason element (RFC 3326): protocol ("SIP", "Q.850") with cause and text.
class Reason {
public:
    std::string protocol = "SIP";
    int cause = 0;               // 0: none given
    std::string text;            // unquoted
    ParamList params;            // every parameter, cause and text included

    [[nodiscard]] static bool parse(std::string_view text, Reason& out);
    void encode(std::string& out) const;
    [[nodiscard]] std::string toString() const;
};

/// Retry-After (RFC 3261 section 20.33): delta-seconds [comment] *(;params), with duration.
class RetryAfter {
public:
    std::uint32_t seconds = 0;
    std::string comment;         // without the parentheses
    ParamList params;

    [[nodiscard]] static bool parse(std::string_view text, RetryAfter& out);
    void encode(std::string& out) const;
    [[nodiscard]] std::uint32_t duration() const noexcept;   // 0: none given
};

/// Replaces (RFC 3891) and Target-Dialog (RFC 4538): a dialog by Call-ID and tags. The
/// Call-ID is an RFC 3261 word, which may hold characters a token may not ({}[]?/:<>...).
class DialogRef {
public:
    std::string callId;
    ParamList params;            // to-tag, from-tag, early-only, local-tag, remote-tag

    [[nodiscard]] static bool parse(std::string_view text, DialogRef& out);
    void encode(std::string& out) const;
    [[nodiscard]] std::string_view toTag() const noexcept { return params.get("to-tag"); }
    [[nodiscard]] std::string_view fromTag() const noexcept { return params.get("from-tag"); }
    [[nodiscard]] bool earlyOnly() const noexcept { return params.has("early-only"); }
};

} // namespace sip
