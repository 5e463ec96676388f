#pragma once

#include <string>

namespace Vantrel::receptionist {

/// The receptionist server's keys of "./system.ini". Thread: any thread (stateless).

/// "IVR.RpcPort" as written; false when the file cannot be read, lacks the key, or the
/// value is not a port (1 to 65535).
[[nodiscard]] bool readRpcPort(const std::string& iniPath, std::string& port);
/// "PBX.pbxipv4" and "PBX.pbxipv6" (empty when absent); false when the file cannot be read.
[[nodiscard]] bool readPbxAddresses(const std::string& iniPath, std::string& ipv4, std::string& ipv6);

} // namespace Vantrel::receptionist
