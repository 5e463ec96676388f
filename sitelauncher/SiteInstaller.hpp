#pragma once

#include "platform/ServiceManager.hpp"
#include "sitelauncher/SiteEventLog.hpp"

#include <string>

namespace Vantrel::sitelauncher {

/// The service record of the launcher: key = the program's file name, display name and
/// description "Vantrel Web Server", run as "<program> --service", restarted after a failure.
[[nodiscard]] platform::ServiceConfig siteServiceConfig(const std::string& programPath);

/// --install: 0 after "Vantrel web service install success.", -1 with an error report.
[[nodiscard]] int installSite(platform::ServiceManager& manager, const std::string& programPath, SiteEventLog& log);
/// --uninstall: stops and removes the service; 0 after "Vantrel web service uninstall
/// success.", -1 with an error report.
[[nodiscard]] int uninstallSite(platform::ServiceManager& manager, const std::string& programPath, SiteEventLog& log);

} // namespace Vantrel::sitelauncher
