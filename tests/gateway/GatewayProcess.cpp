#include "tests/gateway/GatewayProcess.hpp"

namespace Vantrel::e2e {

GatewayProcess::GatewayProcess(std::filesystem::path folder) : ServiceProgramProcess(std::move(folder), VT_GATEWAY_PROGRAM, "VantAdminServer") {}

} // namespace Vantrel::e2e
