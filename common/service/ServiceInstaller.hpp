#pragma once

#include "platform/ServiceManager.hpp"

#include <string>

namespace Vantrel {

/// Registration of the running program as an automatically started service, keyed
/// by the program's file name, through the host's service manager. The fixed form
/// runs "<program> --service" and restarts it 10000 ms after a failure; the
/// parametrised form runs the program without arguments and restarts it after 60000 ms.

/// 0 installed (prints successText), -1 no service manager, -2 not created.
[[nodiscard]] int installService(const char* serviceName, const char* displayName, const char* description,
                                 const char* successText);
/// 0 removed, -1 no service manager, -2 no such service, -4 status query failed,
/// -5 stop refused, -6 removal failed.
[[nodiscard]] int uninstallService(const char* serviceName);
/// Reports its outcome on standard output only.
void registerService(const char* serviceName, const char* displayName, const char* description,
                     unsigned startType, const char* dependencies, const char* account, const char* password);
/// Stops the service when it runs and removes it; reports on standard output only.
void removeService(const char* serviceName);
/// 0 started or already running, -2 no service manager, -3 no such service, -4 failed.
[[nodiscard]] int startInstalledService(const char* serviceName);

/// The same over a given manager and program path (tests, tools).
[[nodiscard]] int installService(platform::ServiceManager& manager, const std::string& programPath,
                                 const char* serviceName, const char* displayName, const char* description,
                                 const char* successText);
[[nodiscard]] int uninstallService(platform::ServiceManager& manager, const std::string& programPath);

/// The service key of a program: its file name.
[[nodiscard]] std::string serviceKeyOf(const std::string& programPath);

} // namespace Vantrel
