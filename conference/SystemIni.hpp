#pragma once

#include "common/service/SystemIni.hpp"

#include <cstdint>
#include <string>

namespace Vantrel::conference {

/// "CONF.RpcPort" of the server's "./system.ini": false when the file cannot be read or
/// the key is missing or not a port number.
bool readRpcPort(const std::string& iniPath, std::uint32_t& port);

} // namespace Vantrel::conference
