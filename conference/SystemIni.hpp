#pragma once

#include <cstdint>
#include <string>

namespace Vantrel::conference {

/// "CONF.RpcPort" of the server's "./system.ini": false when the file cannot be read or
/// the key is missing or not a port number.
bool readRpcPort(const std::string& iniPath, std::uint32_t& port);

/// "PBX.pbxipv4" and "PBX.pbxipv6" of the same file (empty when missing); false when the
/// file cannot be read.
bool readPbxAddresses(const std::string& iniPath, std::string& ipv4, std::string& ipv6);

} // namespace Vantrel::conference
