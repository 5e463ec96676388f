#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace Vantrel::smtp {

/// Collects the bytes of one SMTP reply (RFC 5321 section 4.2): continuation lines
/// "ddd-..." until the final line "ddd ..." or "ddd", which must be complete (ended by
/// LF) before the reply is. Bytes after the final line are kept for the next reply.
/// Thread: owned by one client.
class ReplyCollector {
public:
    /// Appends received bytes; true once the reply is complete.
    bool append(std::string_view bytes);
    [[nodiscard]] bool complete() const { return mComplete; }
    /// Code of the final line; 0 before completion.
    [[nodiscard]] int code() const { return mCode; }
    /// The whole reply, final line included.
    [[nodiscard]] const std::string& text() const { return mText; }
    [[nodiscard]] std::size_t size() const { return mText.size(); }
    /// Starts the next reply with the bytes that followed the previous one.
    void next();
    /// Forgets the bytes that followed the reply, so that the next reply starts afresh.
    void dropRest() { mRest.clear(); }
    void clear();

private:
    std::string mText;
    std::string mRest;
    std::size_t mScanned = 0;
    int mCode = 0;
    bool mComplete = false;
};

/// True when keyword occurs in the reply, ignoring case, not at its first character,
/// preceded by a blank, "-" or "=" and followed by a blank, "=" or the end of the line.
[[nodiscard]] bool hasKeyword(std::string_view reply, std::string_view keyword);

/// The SIZE extension of an EHLO reply (RFC 1870 section 4): nothing when the server
/// does not declare it, else its fixed maximum in bytes, 0 when it names none. An
/// unreadable or overlarge value counts as none.
[[nodiscard]] std::optional<std::uint64_t> declaredSize(std::string_view ehloReply);

/// Body text for DATA (RFC 5321 sections 2.3.8 and 4.5.2): every line ends in CR LF
/// (a bare CR or LF becomes CR LF) and a line that begins with "." gets one more.
[[nodiscard]] std::string bodyLines(std::string_view text);

/// The same lines with CR LF endings and no dot added, for a body that travels encoded.
[[nodiscard]] std::string crlfLines(std::string_view text);

/// Replaces CR and LF in a header value by blanks, so that no value can start a new
/// header line.
[[nodiscard]] std::string headerValue(std::string_view text);

/// A header value of free text (a subject, a display name) as headerValue makes it, with
/// non-ASCII text written as RFC 2047 encoded words of at most 75 characters, folded
/// onto continuation lines; ASCII text is left as it is.
[[nodiscard]] std::string headerText(std::string_view text);

/// True when an address can go into MAIL FROM or RCPT TO as it is.
[[nodiscard]] bool isSafeAddress(std::string_view address);

/// The file name of an attachment path: the part after the last "/" or "\".
[[nodiscard]] std::string attachmentName(std::string_view path);

/// RFC 2047 encoded word of a UTF-8 text: "=?UTF-8?B?" + Base64 + "?=".
[[nodiscard]] std::string encodedWord(std::string_view text);

/// The port of the service "mail" in the system's service database, else 25.
[[nodiscard]] std::uint16_t defaultPort();

/// RFC 5322 date of a local time, e.g. "Wed, 16 Dec 2026 20:28:31 +0000".
[[nodiscard]] std::string mailDate(std::time_t when);

}  // namespace Vantrel::smtp
