#include "pbx/stun/StunMessageDecorator.hpp"

#include "sip/message/NameAddr.hpp"

#include <string_view>

namespace VantPBX {

namespace {

/// A URI host as an address text: an IPv6 reference without its brackets.
std::string_view bareHost(std::string_view host)
{
    return host.size() > 2 && host.front() == '[' && host.back() == ']' ? host.substr(1, host.size() - 2) : host;
}

} // namespace

void StunMessageDecorator::decorateMessage(sip::SipMessage& message, const sip::Tuple& source,
                                           const sip::Tuple&) const
{
    if (mAddress.empty() || !message.isRequest())
        return;
    const auto contacts = message.rawAll(sip::HeaderType::Contact);
    if (contacts.size() != 1)
        return;
    sip::NameAddr contact;
    // Several contacts in one header line do not parse as one address: left alone too.
    if (!sip::NameAddr::parse(contacts.front(), contact) || !contact.uri.isSip())
        return;
    if (bareHost(contact.uri.host) != source.address.to_string())
        return;
    contact.uri.host = mAddress.find(':') != std::string::npos && mAddress.front() != '[' ? "[" + mAddress + "]"
                                                                                          : mAddress;
    std::string text;
    contact.encode(text);
    message.set(sip::HeaderType::Contact, std::move(text));
}

} // namespace VantPBX
