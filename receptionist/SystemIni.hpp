#pragma once

#include "common/service/SystemIni.hpp"

#include <string>

namespace Vantrel::receptionist {

/// The receptionist server's keys of "./system.ini". Thread: any thread (stateless).

/// "IVR.RpcPort" as written; false when the file cannot be read, lacks the key, or the
/// value is not a port (1 to 65535).
[[nodiscard]] bool readRpcPort(const std::string& iniPath, std::string& port);

} // namespace Vantrel::receptionist
