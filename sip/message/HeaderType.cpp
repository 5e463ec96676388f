#include "sip/message/HeaderType.hpp"

#include "sip/util/Text.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace sip {
namespace {

struct Entry {
    HeaderType type;
    std::string_view name;
    char compact;
    bool list;
};

constexpr std::array<Entry, static_cast<std::size_t>(HeaderType::Count_) - 1> kEntries{{
    {HeaderType::Via, "Via", 'v', true},
    {HeaderType::From, "From", 'f', false},
    {HeaderType::To, "To", 't', false},
    {HeaderType::CallId, "Call-ID", 'i', false},
    {HeaderType::CSeq, "CSeq", 0, false},
    {HeaderType::Contact, "Contact", 'm', true},
    {HeaderType::Route, "Route", 0, true},
    {HeaderType::RecordRoute, "Record-Route", 0, true},
    {HeaderType::MaxForwards, "Max-Forwards", 0, false},
    {HeaderType::Expires, "Expires", 0, false},
    {HeaderType::MinExpires, "Min-Expires", 0, false},
    {HeaderType::ContentType, "Content-Type", 'c', false},
    {HeaderType::ContentLength, "Content-Length", 'l', false},
    {HeaderType::ContentEncoding, "Content-Encoding", 'e', true},
    {HeaderType::ContentDisposition, "Content-Disposition", 0, false},
    {HeaderType::ContentLanguage, "Content-Language", 0, true},
    {HeaderType::Supported, "Supported", 'k', true},
    {HeaderType::Require, "Require", 0, true},
    {HeaderType::ProxyRequire, "Proxy-Require", 0, true},
    {HeaderType::Unsupported, "Unsupported", 0, true},
    {HeaderType::Allow, "Allow", 0, true},
    {HeaderType::AllowEvents, "Allow-Events", 'u', true},
    {HeaderType::Accept, "Accept", 0, true},
    {HeaderType::AcceptEncoding, "Accept-Encoding", 0, true},
    {HeaderType::AcceptLanguage, "Accept-Language", 0, true},
    {HeaderType::Event, "Event", 'o', false},
    {HeaderType::SubscriptionState, "Subscription-State", 0, false},
    {HeaderType::ReferTo, "Refer-To", 'r', false},
    {HeaderType::ReferredBy, "Referred-By", 'b', false},
    {HeaderType::ReferSub, "Refer-Sub", 0, false},
    {HeaderType::Replaces, "Replaces", 0, false},
    {HeaderType::TargetDialog, "Target-Dialog", 0, false},
    {HeaderType::SessionExpires, "Session-Expires", 'x', false},
    {HeaderType::MinSE, "Min-SE", 0, false},
    {HeaderType::RSeq, "RSeq", 0, false},
    {HeaderType::RAck, "RAck", 0, false},
    {HeaderType::Path, "Path", 0, true},
    {HeaderType::ServiceRoute, "Service-Route", 0, true},
    {HeaderType::Authorization, "Authorization", 0, false},
    {HeaderType::ProxyAuthorization, "Proxy-Authorization", 0, false},
    {HeaderType::WWWAuthenticate, "WWW-Authenticate", 0, false},
    {HeaderType::ProxyAuthenticate, "Proxy-Authenticate", 0, false},
    {HeaderType::AuthenticationInfo, "Authentication-Info", 0, false},
    {HeaderType::Warning, "Warning", 0, true},
    {HeaderType::UserAgent, "User-Agent", 0, false},
    {HeaderType::Server, "Server", 0, false},
    {HeaderType::AlertInfo, "Alert-Info", 0, true},
    {HeaderType::CallInfo, "Call-Info", 0, true},
    {HeaderType::AnswerMode, "Answer-Mode", 0, false},
    {HeaderType::PrivAnswerMode, "Priv-Answer-Mode", 0, false},
    {HeaderType::PAssertedIdentity, "P-Asserted-Identity", 0, true},
    {HeaderType::PPreferredIdentity, "P-Preferred-Identity", 0, true},
    {HeaderType::PCalledPartyId, "P-Called-Party-ID", 0, false},
    {HeaderType::RemotePartyId, "Remote-Party-ID", 0, true},
    {HeaderType::Privacy, "Privacy", 0, false},
    {HeaderType::Subject, "Subject", 's', false},
    {HeaderType::RetryAfter, "Retry-After", 0, false},
    {HeaderType::Date, "Date", 0, false},
    {HeaderType::Timestamp, "Timestamp", 0, false},
    {HeaderType::Organization, "Organization", 0, false},
    {HeaderType::Priority, "Priority", 0, false},
    {HeaderType::InReplyTo, "In-Reply-To", 0, true},
    {HeaderType::ReplyTo, "Reply-To", 0, false},
    {HeaderType::SipETag, "SIP-ETag", 0, false},
    {HeaderType::SipIfMatch, "SIP-If-Match", 0, false},
    {HeaderType::Identity, "Identity", 'y', false},
    {HeaderType::ErrorInfo, "Error-Info", 0, true},
    {HeaderType::MimeVersion, "MIME-Version", 0, false},
    {HeaderType::Reason, "Reason", 0, true},                          // RFC 3326
    {HeaderType::AcceptContact, "Accept-Contact", 'a', true},         // RFC 3841
    {HeaderType::RejectContact, "Reject-Contact", 'j', true},
    {HeaderType::RequestDisposition, "Request-Disposition", 'd', true},
}};

constexpr const Entry* entryOf(HeaderType type) noexcept
{
    const auto index = static_cast<std::size_t>(type);
    return (index == 0 || index > kEntries.size()) ? nullptr : &kEntries[index - 1];
}

/// The n bytes at p (n from 1 to 8) as one word, first byte lowest, zero above them. Every
/// header line's name is loaded so; a copy of a length known only at run time was a library call.
std::uint64_t loadWord(const char* p, std::size_t n) noexcept
{
    if constexpr (std::endian::native == std::endian::little) {
        if (n >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            return word;
        }
        if (n >= 4) {
            // Two overlapping halves; the bytes they share are the same on both sides.
            std::uint32_t low;
            std::uint32_t high;
            std::memcpy(&low, p, 4);
            std::memcpy(&high, p + n - 4, 4);
            return low | (std::uint64_t{high} << ((n - 4) * 8));
        }
    }
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < n && i < 8; ++i)
        word |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    return word;
}

/// A known name in lower case with, per byte, the bits a received name may differ in:
/// the case bit at letters, none at dashes. A received name matches when it differs from
/// the lower-case form only in those bits (so "CALL-ID" matches and "Call\rID" does not).
class FoldedName {
public:
    static constexpr std::size_t kWords = 3;   // names of up to 24 characters

    FoldedName() = default;
    explicit FoldedName(std::string_view name) noexcept : mSize(name.size())
    {
        std::array<char, kWords * 8> lower{};
        std::array<char, kWords * 8> caseBits{};
        for (std::size_t i = 0; i < name.size() && i < lower.size(); ++i) {
            lower[i] = lowerAscii(name[i]);
            caseBits[i] = (lower[i] >= 'a' && lower[i] <= 'z') ? 0x20 : 0;
        }
        for (std::size_t word = 0; word < kWords; ++word) {
            mLower[word] = loadWord(lower.data() + word * 8, 8);
            mCase[word] = loadWord(caseBits.data() + word * 8, 8);
        }
    }

    [[nodiscard]] bool matches(std::string_view name) const noexcept
    {
        if (name.size() != mSize)
            return false;
        for (std::size_t word = 0; word * 8 < name.size(); ++word) {
            const std::size_t at = word * 8;
            const std::uint64_t bytes = loadWord(name.data() + at, std::min<std::size_t>(8, name.size() - at));
            if (((bytes ^ mLower[word]) & ~mCase[word]) != 0)
                return false;
        }
        return true;
    }

private:
    std::array<std::uint64_t, kWords> mLower{};   // the bytes as a received name is loaded below
    std::array<std::uint64_t, kWords> mCase{};
    std::size_t mSize = 0;
};

} // namespace

std::string_view headerName(HeaderType type) noexcept
{
    const Entry* e = entryOf(type);
    return e ? e->name : std::string_view();
}

HeaderType headerTypeOf(std::string_view name) noexcept
{
    if (name.size() == 1) {
        const char c = lowerAscii(name[0]);
        for (const auto& e : kEntries)
            if (e.compact == c)
                return e.type;
        return HeaderType::Unknown;
    }
    // Every header line of every message comes here: a table by first letter and length
    // leaves one name to compare, rarely two, compared eight bytes at a time.
    static constexpr std::size_t kMaxLength = FoldedName::kWords * 8;
    static const auto kByShape = [] {
        std::array<std::array<std::array<std::uint8_t, 4>, kMaxLength + 1>, 26> table{};
        for (std::size_t i = 0; i < kEntries.size(); ++i) {
            const auto letter = static_cast<std::size_t>(lowerAscii(kEntries[i].name[0]) - 'a');
            auto& slot = table[letter][kEntries[i].name.size()];
            for (auto& index : slot) {
                if (index == 0) {
                    index = static_cast<std::uint8_t>(i + 1);
                    break;
                }
            }
        }
        return table;
    }();
    static_assert(std::all_of(kEntries.begin(), kEntries.end(),
                              [](const Entry& e) { return e.name.size() <= kMaxLength; }));
    static const auto kFolded = [] {
        std::array<FoldedName, kEntries.size()> names{};
        for (std::size_t i = 0; i < kEntries.size(); ++i)
            names[i] = FoldedName(kEntries[i].name);
        return names;
    }();
    const char first = lowerAscii(name.empty() ? '\0' : name[0]);
    if (first < 'a' || first > 'z' || name.size() > kMaxLength)
        return HeaderType::Unknown;
    for (const std::uint8_t index : kByShape[static_cast<std::size_t>(first - 'a')][name.size()]) {
        if (index == 0)
            break;
        if (kFolded[index - 1].matches(name))
            return kEntries[index - 1].type;
    }
    return HeaderType::Unknown;
}

bool isListHeader(HeaderType type) noexcept
{
    const Entry* e = entryOf(type);
    return e && e->list;
}

} // namespace sip
