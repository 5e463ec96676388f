#pragma once

#include "dataaccess/records/ProviderRecord.hpp"
#include "sip/message/Uri.hpp"

namespace VantPBX {

/// The URI a trunk is known by: "sip:", the authentication id as user part when the
/// provider registers (none otherwise), the provider's host, and its port unless 0 or
/// 5060. It is the registering trunk's address of record and the key of its registration.
[[nodiscard]] sip::Uri trunkUri(const Vantrel::ProviderRecord& provider);

} // namespace VantPBX
