// VantVRServer run beside a gateway world, for the binaries that define
// VT_RECEPTIONIST_PROGRAM (its path).
#pragma once

#include "tests/gateway/ServerProgram.hpp"

#include <fstream>
#include <iterator>
#include <string>

namespace Vantrel::e2e {

/// The receptionist server in a folder of its own, its system.ini naming its RPC port and
/// the `extraIni` lines. Thread: the test's main thread.
class ReceptionistProgram : public ServerProgram {
public:
    ReceptionistProgram(GatewayWorld& world, const std::string& folderPrefix, const std::string& extraIni = {})
        : ServerProgram(world, folderPrefix, VT_RECEPTIONIST_PROGRAM, "VantVRServer")
    {
        writeSystemIni("[IVR]\nRpcPort=" + std::to_string(port()) + "\n" + extraIni);
    }
    /// Its configuration file as it stands.
    [[nodiscard]] std::string configuration() const
    {
        std::ifstream in(bin() / "VantVirtualReceptionistServerConfig.json");
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

} // namespace Vantrel::e2e
