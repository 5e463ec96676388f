#pragma once

#include "pbx/b2bua/B2BSession.hpp"
#include "sip/dum/Handle.hpp"

#include <string>

namespace sip {
class DialogUsageManager;
class DialogRef;
} // namespace sip

namespace VantPBX {

/// Takes over the dialog `replaces` names (RFC 3891) for `newcomer`, whose leg is
/// `newcomerLeg`: the dialog must carry a side of a confirmed call of `tenant` (the
/// newcomer's own tenant); any other tenant's dialog is answered as if it did not exist, so
/// that its existence is not revealed; a dialog of a page call is refused with 403. Answers
/// 0 (taken over: the newcomer's offer goes on as usual and the replaced dialog is ended) or
/// the status to refuse the newcomer with.
/// Thread: dialog layer.
[[nodiscard]] int takeOverDialog(sip::DialogUsageManager& dum, const sip::DialogRef& replaces,
                                 const std::string& tenant, CallLeg& newcomerLeg,
                                 sip::ServerInviteSessionHandle newcomer, const std::string& newcomerUri);

} // namespace VantPBX
