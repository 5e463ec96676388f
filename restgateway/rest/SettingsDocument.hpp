#pragma once

#include "common/records/PbxSettings.hpp"
#include "restgateway/JsonReaders.hpp"

#include <rapidjson/document.h>

#include <string>

namespace Vantrel {

/// The JSON form of the system settings: the groups "general",
/// "paging_intercom" and "blf" and their members.
/// Thread: any thread.
namespace SettingsDocument {

/// The show answer: the three groups, members in their fixed order.
void write(const PbxSettings& settings, std::string& out);

/// Reads the groups the body carries into `settings` and flags them; absent
/// members keep the stored value (but for the three of "general" that fall back
/// to their defaults). Refuses 1040001 (answered) for a group that is not an
/// object, a member of the wrong type, a string over 128 bytes, or a PBX
/// address that is not a usable address.
[[nodiscard]] bool readUpdate(const SessionPtr& session, const rapidjson::Value& body, PbxSettings& settings);

/// The address checks shared by the settings and the address routes: each text
/// empty or an IP address other than 0.0.0.0 and 255.255.255.255, and the PBX
/// not named by a loopback address alone ("127.0.0.1", or an empty IPv4 with "::1").
[[nodiscard]] bool isUsablePbxAddressPair(const std::string& ipv4, const std::string& ipv6);

} // namespace SettingsDocument
} // namespace Vantrel
