#include "pbx/stun/StunMessageDecorator.hpp"

#include "sip/message/NameAddr.hpp"

namespace VantPBX {

void StunMessageDecorator::decorateMessage(sip::SipMessage& message, const sip::Tuple&, const sip::Tuple&) const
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
    contact.uri.host = mAddress.find(':') != std::string::npos && mAddress.front() != '[' ? "[" + mAddress + "]"
                                                                                          : mAddress;
    std::string text;
    contact.encode(text);
    message.set(sip::HeaderType::Contact, std::move(text));
}

} // namespace VantPBX
