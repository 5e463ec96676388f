#pragma once

#include "dataaccess/records/ProviderRecord.hpp"
#include "sip/message/SipMessage.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace VantPBX {

/// The twenty outbound rule slots of a provider, in slot order, by the names the
/// management gateway uses ("sip_msg_request_line_user" is slot 0).
[[nodiscard]] const std::array<const char*, 20>& outboundSlotNames() noexcept;

/// Which way a parameter update goes; only outbound rules are applied by call control.
enum class ParameterDirection : int { Inbound = 0, Outbound = 1 };

/// Replaces the named slots (slot name, without regard to case -> keyword, custom value)
/// of an outbound update in the provider record; unknown names and inbound updates change
/// nothing.
void updateOutboundHeaderRules(ParameterDirection direction, Vantrel::ProviderRecord& provider,
                               const std::map<std::string, std::pair<std::string, std::string>>& slots);

/// What the rules read besides the INVITE and the provider.
struct HeaderRuleContext {
    std::string outboundCallerId;   // the calling extension's outbound number; may be empty
    std::string devHost;            // the address the INVITE leaves from (dev_host_port)
    std::uint16_t devPort = 0;
};

/// Gives an INVITE without a Contact the one the dialog layer would add when sending it
/// (the From user at the address it leaves from), so that rules have a Contact to
/// change; nothing when the INVITE has one or the leaving address is not known.
void giveLeavingContact(const HeaderRuleContext& context, sip::SipMessage& invite);

/// Rewrites an INVITE to a trunk by the provider's twenty slots, in slot order (request
/// URI, Contact, To, From, User-Agent, then the P-Asserted-Identity, P-Preferred-Identity
/// and P-Called-Party-ID built from their three slots), after giveLeavingContact. A
/// keyword a slot does not accept, or an unknown one, changes nothing.
void applyOutboundHeaderRules(const Vantrel::ProviderRecord& provider, const HeaderRuleContext& context,
                              sip::SipMessage& invite);

} // namespace VantPBX
