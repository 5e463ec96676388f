/*
 * Turns raw SMTP bytes into replies, and mail text into the form SMTP takes on the wire.
 * ReplyCollector is the part that keeps state: append gathers bytes until a final reply line is
 * whole, and next must be called before the bytes kept behind it are looked at. The free functions
 * share no state: hasKeyword and declaredSize read a reply's text, bodyLines and crlfLines use one
 * line-ending routine, and headerText builds on headerValue and encodedWord.
 */
#include "common/smtp/SmtpText.hpp"

#include "common/crypto/Base64.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <netdb.h>
#include <netinet/in.h>

namespace Vantrel::smtp {
namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

char lower(char c)
{
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

}  // namespace

// mScanned marks the start of the first line not yet ended, so a reply cut anywhere resumes there:
// "250-a\r\n25" leaves it at 7, and a later "0 b\r\n" completes it with code 250. After
// completion, new bytes only pile up in mRest.
bool ReplyCollector::append(std::string_view bytes)
{
    if (mComplete) {
        mRest.append(bytes);
        return true;
    }
    mText.append(bytes);
    std::size_t lineStart = mScanned;
    for (;;) {
        const std::size_t lf = mText.find('\n', lineStart);
        if (lf == std::string::npos) {
            mScanned = lineStart;
            return false;
        }
        std::string_view line(mText.data() + lineStart, lf - lineStart);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.size() >= 3 && isDigit(line[0]) && isDigit(line[1]) && isDigit(line[2]) &&
            (line.size() == 3 || line[3] == ' ')) {
            mCode = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
            mComplete = true;
            // mRest takes its copy before resize cuts those bytes off mText.
            mRest = mText.substr(lf + 1);
            mText.resize(lf + 1);
            return true;
        }
        lineStart = lf + 1;
    }
}

void ReplyCollector::next()
{
    // The rest is moved out first because clear empties mRest too. append may complete the next
    // reply at once, so check complete() after next before waiting for more bytes.
    std::string rest = std::move(mRest);
    clear();
    if (!rest.empty()) {
        append(rest);
    }
}

void ReplyCollector::clear()
{
    mText.clear();
    mRest.clear();
    mScanned = 0;
    mCode = 0;
    mComplete = false;
}

bool hasKeyword(std::string_view reply, std::string_view keyword)
{
    if (keyword.empty() || reply.size() < keyword.size()) {
        return false;
    }
    // pos starts at 1 so that reply[pos - 1] exists. In "250-AUTH=LOGIN" both AUTH and LOGIN are
    // found; in "250 XAUTH" the X before AUTH rules it out.
    for (std::size_t pos = 1; pos + keyword.size() <= reply.size(); ++pos) {
        const char before = reply[pos - 1];
        if (before != ' ' && before != '-' && before != '=') {
            continue;
        }
        bool same = true;
        for (std::size_t i = 0; i < keyword.size() && same; ++i) {
            same = lower(reply[pos + i]) == lower(keyword[i]);
        }
        if (!same) {
            continue;
        }
        const std::size_t end = pos + keyword.size();
        if (end == reply.size() || reply[end] == ' ' || reply[end] == '=' || reply[end] == '\r' ||
            reply[end] == '\n') {
            return true;
        }
    }
    return false;
}

std::optional<std::uint64_t> declaredSize(std::string_view ehloReply)
{
    constexpr std::uint64_t kMaxDigits = 18;   // stays within 64 bits
    std::size_t at = 0;
    while (at < ehloReply.size()) {
        std::size_t end = ehloReply.find('\n', at);
        if (end == std::string_view::npos) {
            end = ehloReply.size();
        }
        std::string_view line = ehloReply.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // "250-SIZE 1000000" or "250 SIZE": the keyword is the line's first word.
        if (line.size() < 8 || (line[3] != '-' && line[3] != ' ')) {
            continue;
        }
        line.remove_prefix(4);
        if (lower(line[0]) != 's' || lower(line[1]) != 'i' || lower(line[2]) != 'z' || lower(line[3]) != 'e' ||
            (line.size() > 4 && line[4] != ' ')) {
            continue;
        }
        // Drops "SIZE" and its blank. A bare "SIZE" leaves nothing, so the digit loop does not run
        // and 0 is returned.
        line.remove_prefix(line.size() > 4 ? 5 : 4);
        std::uint64_t limit = 0;
        std::size_t digits = 0;
        for (const char c : line) {
            // A non-digit or a 19th digit ends the search with 0, even if a later line names a
            // limit.
            if (c < '0' || c > '9' || ++digits > kMaxDigits) {
                return 0;
            }
            limit = limit * 10 + static_cast<std::uint64_t>(c - '0');
        }
        return limit;
    }
    return std::nullopt;
}

// An ending is added after the last character even if the text already ends in one: "a\n" gives
// "a\r\n\r\n", and empty text gives "\r\n". The look-ahead makes CR LF count as one ending.
static std::string linesWithCrlf(std::string_view text, bool dotStuff)
{
    std::string out;
    out.reserve(text.size() + text.size() / 32 + 3);
    bool lineStart = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            out.append("\r\n");
            lineStart = true;
            continue;
        }
        if (dotStuff && lineStart && c == '.') {
            out.push_back('.');
        }
        out.push_back(c);
        lineStart = false;
    }
    out.append("\r\n");
    return out;
}

std::string bodyLines(std::string_view text)
{
    return linesWithCrlf(text, true);
}

std::string crlfLines(std::string_view text)
{
    return linesWithCrlf(text, false);
}

std::string headerValue(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    return out;
}

std::string headerText(std::string_view text)
{
    const std::string value = headerValue(text);
    bool ascii = true;
    for (const char c : value) {
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    }
    if (ascii) {
        return value;
    }
    // RFC 2047 section 2: an encoded word is at most 75 characters, which leaves 63 for
    // the Base64 of 45 bytes. Section 5: a word holds whole characters, so a cut never
    // falls before a UTF-8 continuation byte.
    constexpr std::size_t kWordBytes = 45;
    std::string out;
    std::size_t at = 0;
    while (at < value.size()) {
        std::size_t cut = std::min(value.size(), at + kWordBytes);
        // Steps back over continuation bytes: a two-byte character at offsets 44 and 45 moves the
        // first cut from 45 to 44. The bound at + 1 keeps each word non-empty, so the loop also
        // ends on malformed text.
        while (cut < value.size() && cut > at + 1 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        if (!out.empty()) {
            out.append("\r\n ");
        }
        out.append(encodedWord(std::string_view(value).substr(at, cut - at)));
        at = cut;
    }
    return out;
}

// CR, LF or NUL could break up the command line, and "<" or ">" the path around the address. Only
// characters are judged, so an empty address gives true.
bool isSafeAddress(std::string_view address)
{
    for (char c : address) {
        if (c == '\r' || c == '\n' || c == '<' || c == '>' || c == '\0') {
            return false;
        }
    }
    return true;
}

std::string attachmentName(std::string_view path)
{
    const std::size_t cut = path.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string encodedWord(std::string_view text)
{
    return "=?UTF-8?B?" + base64Encode(text) + "?=";
}

std::uint16_t defaultPort()
{
    servent entry{};
    servent* found = nullptr;
    char buffer[1024];
    if (getservbyname_r("mail", "tcp", &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
        // s_port is in network byte order. A buffer too small for the entry also leads to 25, as
        // the call then returns non-zero.
        return ntohs(static_cast<std::uint16_t>(found->s_port));
    }
    return 25;
}

std::string mailDate(std::time_t when)
{
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr) {
        return {};
    }
    const long offsetMinutes = local.tm_gmtoff / 60;
    // The sign is written apart from the digits: -210 minutes gives "-0330" and -30 gives "-0030",
    // where -30 / 60 alone would lose the sign.
    const long absMinutes = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char text[64];
    std::snprintf(text, sizeof text, "%s, %d %s %d %02d:%02d:%02d %c%02ld%02ld", kDays[local.tm_wday % 7],
                  local.tm_mday, kMonths[local.tm_mon % 12], local.tm_year + 1900, local.tm_hour, local.tm_min,
                  local.tm_sec, offsetMinutes < 0 ? '-' : '+', absMinutes / 60, absMinutes % 60);
    return text;
}

}  // namespace Vantrel::smtp
