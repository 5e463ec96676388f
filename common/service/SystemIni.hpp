#pragma once

#include <boost/property_tree/ptree.hpp>

#include <string>

namespace Vantrel {

/// The service programs' "./system.ini". Thread: any thread (stateless).

/// Reads the whole file; false when it cannot be read or parsed.
[[nodiscard]] bool loadSystemIni(const std::string& iniPath, boost::property_tree::ptree& tree);

/// "PBX.pbxipv4" and "PBX.pbxipv6" (empty when absent): the PBX addresses a server lets
/// call its management service; false when the file cannot be read.
[[nodiscard]] bool readPbxAddresses(const std::string& iniPath, std::string& ipv4, std::string& ipv6);

} // namespace Vantrel
