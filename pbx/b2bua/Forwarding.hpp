#pragma once

#include "dataaccess/records/ExtensionRecord.hpp"
#include "pbx/b2bua/OfficeHours.hpp"

#include <string>
#include <string_view>

namespace VantPBX {

/// The reserved host of the end-call marker "sip:disconnect@disconnect.invalid" (RFC 2606
/// keeps ".invalid" from ever resolving).
inline constexpr const char* kEndCallHost = "disconnect.invalid";
inline constexpr const char* kEndCallUri = "sip:disconnect@disconnect.invalid";

/// The SIP header that names the mailbox a voicemail target records for.
inline constexpr const char* kVoicemailReceiverHeader = "vantrel-vm-receiver";

/// How many offline forwards one call follows; the next one answers 480.
inline constexpr int kMaxForwardHops = 20;

/// What forwarding needs of the called extension's tenant.
struct ForwardTenant {
    std::string name;
    std::string domain;            // the SIP domain destinations are made in
    std::string voicemailNumber;   // empty: the tenant has no voicemail
    std::string timeZone;          // Windows zone name
    Vantrel::OfficeHours officeHours;
};

/// Where a call the extension cannot take goes. code 0 with an empty destination: no
/// forwarding; 480 refuses the call. `toVoicemail`: the destination is the tenant's
/// voicemail, recording for the dialled mailbox. `immediate`: route it at once rather
/// than after the ring time. `mailboxHeaderAllowed` false: the extension's own phones
/// ring without the voicemail-receiver header while voicemail waits as the overflow.
struct ForwardDecision {
    int code = 0;
    std::string destination;
    bool immediate = false;
    bool toVoicemail = false;
    bool mailboxHeaderAllowed = true;
};

/// An unregistered extension: the office-hours rule or the outside-hours one, by the
/// tenant's office hours (office_hours_mode 1) or the extension's own, in the tenant's
/// zone. Voicemail (1) needs the extension's voicemail on and a tenant voicemail number;
/// 2 to 5 and 8 need a value; END_CALL (6) and any other code answer 480.
[[nodiscard]] ForwardDecision applyOfflineForwarding(const Vantrel::ExtensionRecord& extension,
                                                     const ForwardTenant& tenant, OfficeClock& clock);

/// A registered extension: the busy rule when it is already in a call (`busy`; 6
/// answers 480, 7 rings anyway, set destinations are immediate), else the no-answer rule
/// (6 gives the end-call marker, 7 and unknown codes answer 480).
[[nodiscard]] ForwardDecision applyAvailableForwarding(const Vantrel::ExtensionRecord& extension,
                                                       const ForwardTenant& tenant, bool busy);

/// The end-call marker: user "disconnect" or the reserved host.
[[nodiscard]] bool isEndCallMarker(std::string_view user, std::string_view host);

} // namespace VantPBX
