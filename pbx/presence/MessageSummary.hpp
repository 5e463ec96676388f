#pragma once

#include "pbx/b2bua/B2BUA.hpp"
#include "sip/message/Uri.hpp"

#include <string>

namespace VantPBX {

/// The simple-message-summary body (RFC 3842) for a mailbox's counts: Messages-Waiting
/// "yes" when any count is non-zero, the account when it names a host, one
/// voice-message line, with urgent figures only when either urgent count is non-zero.
[[nodiscard]] std::string messageSummaryBody(const MailCounts& counts, const sip::Uri& account);

} // namespace VantPBX
