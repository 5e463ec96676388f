#pragma once

#include "platform/ServiceManager.hpp"

#include <ostream>

namespace Vantrel::platform {

/// The command line of vantctl over a service manager:
///   start NAME [ARGS...] | stop NAME | restart NAME | status [NAME]
/// and the internal "supervise RUNDIR NAME FD" that the supervisor daemon runs.
/// Returns the process exit code: 0 success, 1 failure, 2 usage, and for
/// "status NAME" 3 when the service does not run.
int runServiceControl(int argc, char** argv, ServiceManager& manager, std::ostream& out, std::ostream& err);

/// Entry of vantctl: the manager of this host (ServiceManager::create).
int vantctlMain(int argc, char** argv);

} // namespace Vantrel::platform
