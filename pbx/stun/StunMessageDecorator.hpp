#pragma once

#include "sip/message/SipMessage.hpp"
#include "sip/transport/Tuple.hpp"

#include <string>

namespace VantPBX {

/// Puts the PBX's public address into the Contact of the requests it sends, so that a
/// peer beyond a NAT reaches it there: the host of a single Contact's URI is replaced
/// (user, port and parameters stay) when it is the local address the request leaves
/// from, which is what the stack writes there. A host set on purpose (a trunk's header
/// rule naming a host of its own) is what that peer asked for and stays. A request with
/// no Contact, more than one, or one that does not parse, and responses, pass unchanged;
/// so does everything while the address is empty. Immutable after construction: any thread, as a
/// `sip::MessageDecorator` on the stack thread.
class StunMessageDecorator {
public:
    explicit StunMessageDecorator(std::string address) : mAddress(std::move(address)) {}

    void decorateMessage(sip::SipMessage& message, const sip::Tuple& source, const sip::Tuple& destination) const;
    void operator()(sip::SipMessage& message, const sip::Tuple& source, const sip::Tuple& destination) const
    {
        decorateMessage(message, source, destination);
    }
    [[nodiscard]] const std::string& address() const noexcept { return mAddress; }

private:
    std::string mAddress;
};

} // namespace VantPBX
