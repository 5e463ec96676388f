#pragma once

#include "platform/ServiceManager.hpp"

#include <string>

namespace Vantrel {

/// How the relay is installed as a service: "<program> --service", and after a failure
/// three restarts in a row, each 60000 ms after the failure; a run of at least one second
/// starts the count again.
[[nodiscard]] platform::ServiceConfig relayServiceConfig(const std::string& programPath);

/// Installs the relay under the manager; prints the installed text on success.
/// 0 installed, -1 no service manager, -2 not created.
[[nodiscard]] int installRelayService(platform::ServiceManager& manager, const std::string& programPath);

} // namespace Vantrel
