#include "pbx/provider/OutboundHeaderRules.hpp"

#include <array>
#include <cctype>
#include <optional>
#include <string_view>
#include <strings.h>
#include <vector>

namespace VantPBX {
namespace {

enum Keyword : unsigned {
    kDefault = 0,
    kUseridAuth = 1u << 0,
    kCallerNum = 1u << 1,
    kCalledNum = 1u << 2,
    kCallerDisplay = 1u << 3,
    kCalledDisplay = 1u << 4,
    kOutboundCallerId = 1u << 5,
    kCustom = 1u << 6,
    kDevHostPort = 1u << 7,
    kContactUri = 1u << 8,
    kOutHostPort = 1u << 9,
    kGwHostPort = 1u << 10,
    kUserAgentText = 1u << 11,
    kUnknown = 1u << 12,
};

unsigned keywordOf(const std::string& text)
{
    static constexpr std::pair<const char*, unsigned> kTable[] = {
        {"sip_msg_default_value", kDefault},   {"userid_auth", kUseridAuth},
        {"caller_num", kCallerNum},            {"called_num", kCalledNum},
        {"caller_display_name", kCallerDisplay}, {"called_display_name", kCalledDisplay},
        {"outbound_caller_id", kOutboundCallerId}, {"custom_field", kCustom},
        {"dev_host_port", kDevHostPort},       {"contact_uri", kContactUri},
        {"out_host_port", kOutHostPort},       {"gw_host_port", kGwHostPort},
        {"sip_msg_user_agent_text", kUserAgentText},
    };
    if (text.empty())
        return kDefault;
    for (const auto& [name, keyword] : kTable)
        if (::strcasecmp(name, text.c_str()) == 0)
            return keyword;
    return kUnknown;
}

constexpr unsigned kHostKeywords = kDevHostPort | kContactUri | kOutHostPort | kGwHostPort | kCustom;
constexpr unsigned kDisplayKeywords = kUseridAuth | kCallerNum | kCalledNum | kCallerDisplay | kOutboundCallerId | kCustom;
constexpr unsigned kUserKeywords = kDisplayKeywords | kCalledDisplay;

/// The keywords each slot accepts.
constexpr std::array<unsigned, 20> kAccepted = {
    kDisplayKeywords,                                                         // 0 request user
    kHostKeywords,                                                            // 1 request host
    kUserKeywords,                                                            // 2 contact user
    kDevHostPort | kOutHostPort | kGwHostPort | kCustom,                      // 3 contact host
    kDisplayKeywords,                                                         // 4 To display
    kUseridAuth | kCallerNum | kCallerDisplay | kOutboundCallerId | kCustom,  // 5 To user
    kHostKeywords,                                                            // 6 To host
    kDisplayKeywords,                                                         // 7 From display
    kUseridAuth | kCalledNum | kCallerDisplay | kOutboundCallerId | kCustom,  // 8 From user
    kHostKeywords,                                                            // 9 From host
    kUserAgentText,                                                           // 10
    kDisplayKeywords, kUserKeywords, kHostKeywords,                           // 11-13
    kDisplayKeywords, kUserKeywords, kHostKeywords,                           // 14-16
    kDisplayKeywords, kUserKeywords, kHostKeywords,                           // 17-19
};

/// The keyword of a slot when the slot accepts it; kDefault (no change) otherwise.
unsigned slotKeyword(const Vantrel::ProviderRecord& provider, std::size_t slot)
{
    const unsigned keyword = keywordOf(provider.outboundParams[slot].variable);
    return (keyword & kAccepted[slot]) != 0 ? keyword : kDefault;
}

/// Where the user and display-name values come from; nullopt when the source is missing.
std::optional<std::string> textValue(unsigned keyword, const Vantrel::ProviderRecord& provider,
                                     const HeaderRuleContext& context, const sip::SipMessage& invite,
                                     const std::string& custom)
{
    switch (keyword) {
    case kUseridAuth:
        return provider.authId;
    case kCallerNum:
        if (!invite.has(sip::HeaderType::From))
            return std::nullopt;
        return invite.from().uri.user;
    case kCalledNum:
        if (!invite.has(sip::HeaderType::To))
            return std::nullopt;
        return invite.to().uri.user;
    case kCallerDisplay:
        if (!invite.has(sip::HeaderType::From))
            return std::nullopt;
        return invite.from().displayName;
    case kCalledDisplay:
        if (!invite.has(sip::HeaderType::To))
            return std::nullopt;
        return invite.to().displayName;
    case kOutboundCallerId:
        return context.outboundCallerId;
    case kCustom:
        return custom;
    default:
        return std::nullopt;
    }
}

/// A value that may be written: present, and non-empty unless the keyword always writes.
bool writable(const std::optional<std::string>& value, unsigned keyword, bool emptyWrites)
{
    if (!value)
        return false;
    return !value->empty() || keyword == kUseridAuth || emptyWrites;
}

/// A value as a URI user part. Display names and configured texts may hold what a user
/// part may not (a blank, '@', '>', a line break): that is escaped (RFC 3261 section
/// 25.1), so the value cannot end the URI or the header line. Escapes already in the
/// value (a user part taken from a URI) stay as they are.
std::string userPart(const std::string& value)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    static constexpr std::string_view kUnreserved = "-_.!~*'()&=+$,;?/";
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        const bool escaped = c == '%' && i + 2 < value.size() &&
                             std::isxdigit(static_cast<unsigned char>(value[i + 1])) != 0 &&
                             std::isxdigit(static_cast<unsigned char>(value[i + 2])) != 0;
        if (std::isalnum(c) != 0 || (c != 0 && kUnreserved.find(static_cast<char>(c)) != std::string_view::npos) ||
            escaped) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0f];
        }
    }
    return out;
}

/// Control characters, a line break above all, cannot stand in a quoted display name or
/// a header value (RFC 3261 section 25.1).
bool hasControl(const std::string& value)
{
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7f)
            return true;
    }
    return false;
}

/// A value as a display name: without its control characters.
std::string displayText(const std::string& value)
{
    if (!hasControl(value))
        return value;
    std::string out;
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 0x20 || c == '\t') && c != 0x7f)
            out += ch;
    }
    return out;
}

/// A configured host (the provider's host name or outbound server, a custom value) is
/// written only when it is a host and nothing more: no port, parameter or blank.
bool isHost(const std::string& host)
{
    sip::Uri uri;
    return !host.empty() && sip::Uri::parse("sip:" + host, uri) && uri.host == host && uri.user.empty() &&
           uri.port == 0 && uri.params.empty() && uri.headers.empty();
}

std::uint16_t portUnlessDefault(std::int32_t port)
{
    return port > 0 && port <= 65535 && port != 5060 ? static_cast<std::uint16_t>(port) : 0;
}

/// An address as a URI host: IPv6 references keep their brackets.
std::string hostText(const std::string& address)
{
    return address.find(':') != std::string::npos && address.front() != '[' ? "[" + address + "]" : address;
}

std::vector<sip::NameAddr> contactsOf(const sip::SipMessage& invite)
{
    std::vector<sip::NameAddr> contacts;
    (void)invite.all(sip::HeaderType::Contact, contacts);
    return contacts;
}

/// Host and port of uri by a host keyword (contact_uri replaces the whole URI).
void writeHost(unsigned keyword, const Vantrel::ProviderRecord& provider, const HeaderRuleContext& context,
               const sip::SipMessage& invite, const std::string& custom, sip::Uri& uri)
{
    switch (keyword) {
    case kDevHostPort:
        if (!context.devHost.empty()) {
            uri.host = hostText(context.devHost);
            uri.port = portUnlessDefault(context.devPort);
        }
        break;
    case kContactUri:
        if (const auto contacts = contactsOf(invite); !contacts.empty() && !contacts.front().uri.host.empty())
            uri = contacts.front().uri;
        break;
    case kOutHostPort:
        if (isHost(provider.outboundServer)) {
            uri.host = provider.outboundServer;
            uri.port = portUnlessDefault(provider.outboundServerPort);
        }
        break;
    case kGwHostPort:
        if (isHost(provider.hostName)) {
            uri.host = provider.hostName;
            uri.port = portUnlessDefault(provider.port);
        }
        break;
    case kCustom:
        if (isHost(custom))
            uri.host = custom;
        break;
    default:
        break;
    }
}

enum class Part { User, Display, Host };

/// Slots 0 to 9: one part of the request URI, first Contact, To or From.
void applySlot(std::size_t slot, const Vantrel::ProviderRecord& provider, const HeaderRuleContext& context,
               sip::SipMessage& invite)
{
    const unsigned keyword = slotKeyword(provider, slot);
    if (keyword == kDefault)
        return;
    const std::string& custom = provider.outboundParams[slot].customValue;
    const Part part = (slot == 1 || slot == 3 || slot == 6 || slot == 9) ? Part::Host
                      : (slot == 4 || slot == 7)                         ? Part::Display
                                                                         : Part::User;
    sip::NameAddr target;
    std::vector<sip::NameAddr> contacts;
    sip::HeaderType header = sip::HeaderType::To;
    if (slot <= 1) {
        target.uri = invite.requestUri();
    } else if (slot <= 3) {
        contacts = contactsOf(invite);
        if (contacts.empty())
            return;
        target = contacts.front();
    } else {
        header = slot <= 6 ? sip::HeaderType::To : sip::HeaderType::From;
        if (!invite.has(header))
            return;
        target = header == sip::HeaderType::To ? invite.to() : invite.from();
    }

    if (part == Part::Host) {
        if (slot == 3 && keyword == kContactUri)
            return;
        writeHost(keyword, provider, context, invite, custom, target.uri);
    } else {
        if (slot == 2 && keyword == kUseridAuth && !invite.has(sip::HeaderType::From))
            return;
        const auto value = textValue(keyword, provider, context, invite, custom);
        // The request URI and Contact take the caller's or callee's number even when empty.
        const bool emptyWrites = (slot == 0 || slot == 2) && (keyword == kCallerNum || keyword == kCalledNum);
        if (!writable(value, keyword, emptyWrites))
            return;
        if (part == Part::User)
            target.uri.user = userPart(*value);
        else
            target.displayName = displayText(*value);
    }

    if (slot <= 1) {
        invite.setRequestUri(target.uri);
    } else if (slot <= 3) {
        contacts.front() = target;
        invite.remove(sip::HeaderType::Contact);
        for (const auto& contact : contacts)
            invite.add(sip::HeaderType::Contact, contact.toString());
    } else {
        invite.set(header, target.toString());
    }
}

/// Slots base..base+2: display, user and host of a new identity header.
void applyIdentity(std::size_t base, sip::HeaderType header, const Vantrel::ProviderRecord& provider,
                   const HeaderRuleContext& context, sip::SipMessage& invite)
{
    const unsigned hostKeyword = slotKeyword(provider, base + 2);
    const std::string& hostCustom = provider.outboundParams[base + 2].customValue;
    if (hostKeyword == kDefault || (hostKeyword == kCustom && !isHost(hostCustom)))
        return;
    sip::NameAddr identity;
    identity.uri.scheme = "sip";
    if (const unsigned k = slotKeyword(provider, base); k != kDefault) {
        if (const auto v = textValue(k, provider, context, invite, provider.outboundParams[base].customValue);
            writable(v, k, false))
            identity.displayName = displayText(*v);
    }
    if (const unsigned k = slotKeyword(provider, base + 1); k != kDefault) {
        if (const auto v = textValue(k, provider, context, invite, provider.outboundParams[base + 1].customValue);
            writable(v, k, false))
            identity.uri.user = userPart(*v);
    }
    if (invite.has(sip::HeaderType::From))
        writeHost(hostKeyword, provider, context, invite, hostCustom, identity.uri);
    if (identity.uri.host.empty())
        return;
    if (header == sip::HeaderType::PCalledPartyId)
        invite.set(header, identity.toString());
    else
        invite.prepend(header, identity.toString());
}

} // namespace

const std::array<const char*, 20>& outboundSlotNames() noexcept
{
    static constexpr std::array<const char*, 20> kNames = {
        "sip_msg_request_line_user",          "sip_msg_request_line_host",
        "sip_msg_contact_user",               "sip_msg_contact_host",
        "sip_msg_to_display_name",            "sip_msg_to_user",
        "sip_msg_to_host",                    "sip_msg_from_display_name",
        "sip_msg_from_user",                  "sip_msg_from_host",
        "sip_msg_user_agent_text",            "sip_msg_p_asserted_id_display_name",
        "sip_msg_p_asserted_id_user",         "sip_msg_p_asserted_id_host",
        "sip_msg_p_preferred_id_display_name", "sip_msg_p_preferred_id_user",
        "sip_msg_p_preferred_id_host",        "sip_msg_p_called_party_id_display_name",
        "sip_msg_p_called_party_id_user",     "sip_msg_p_called_party_id_host",
    };
    return kNames;
}

void updateOutboundHeaderRules(ParameterDirection direction, Vantrel::ProviderRecord& provider,
                               const std::map<std::string, std::pair<std::string, std::string>>& slots)
{
    if (direction != ParameterDirection::Outbound)
        return;
    const auto& names = outboundSlotNames();
    for (const auto& [name, rule] : slots) {
        for (std::size_t slot = 0; slot < names.size(); ++slot) {
            if (::strcasecmp(names[slot], name.c_str()) == 0) {
                provider.outboundParams[slot].variable = rule.first;
                provider.outboundParams[slot].customValue = rule.second;
                break;
            }
        }
    }
}

void giveLeavingContact(const HeaderRuleContext& context, sip::SipMessage& invite)
{
    if (invite.has(sip::HeaderType::Contact) || context.devHost.empty() || !invite.has(sip::HeaderType::From))
        return;
    sip::NameAddr contact;
    contact.uri.scheme = "sip";
    contact.uri.user = invite.from().uri.user;
    contact.uri.host = hostText(context.devHost);
    contact.uri.port = context.devPort;
    invite.set(sip::HeaderType::Contact, contact.toString());
}

void applyOutboundHeaderRules(const Vantrel::ProviderRecord& provider, const HeaderRuleContext& context,
                              sip::SipMessage& invite)
{
    giveLeavingContact(context, invite);
    for (std::size_t slot = 0; slot <= 9; ++slot)
        applySlot(slot, provider, context, invite);
    if (slotKeyword(provider, 10) == kUserAgentText && invite.has(sip::HeaderType::UserAgent) &&
        !provider.outboundParams[10].customValue.empty() && !hasControl(provider.outboundParams[10].customValue))
        invite.set(sip::HeaderType::UserAgent, provider.outboundParams[10].customValue);
    applyIdentity(11, sip::HeaderType::PAssertedIdentity, provider, context, invite);
    applyIdentity(14, sip::HeaderType::PPreferredIdentity, provider, context, invite);
    applyIdentity(17, sip::HeaderType::PCalledPartyId, provider, context, invite);
}

} // namespace VantPBX
