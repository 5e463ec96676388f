#include "sip/message/HeaderType.hpp"

#include "sip/util/Text.hpp"

#include <array>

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
    // Every header line of every message comes here: a table by first letter keeps it to
    // the few names that share it.
    static const auto kByLetter = [] {
        std::array<std::array<std::uint8_t, 32>, 26> table{};
        std::array<std::uint8_t, 26> used{};
        for (std::size_t i = 0; i < kEntries.size(); ++i) {
            const auto letter = static_cast<std::size_t>(lowerAscii(kEntries[i].name[0]) - 'a');
            table[letter][used[letter]++] = static_cast<std::uint8_t>(i + 1);
        }
        return table;
    }();
    const char first = lowerAscii(name.empty() ? '\0' : name[0]);
    if (first < 'a' || first > 'z')
        return HeaderType::Unknown;
    for (const std::uint8_t index : kByLetter[static_cast<std::size_t>(first - 'a')]) {
        if (index == 0)
            break;
        const Entry& e = kEntries[index - 1];
        if (e.name.size() == name.size() && iequals(e.name, name))
            return e.type;
    }
    return HeaderType::Unknown;
}

bool isListHeader(HeaderType type) noexcept
{
    const Entry* e = entryOf(type);
    return e && e->list;
}

} // namespace sip
