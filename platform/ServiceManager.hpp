#pragma once

#include "platform/ServiceStatus.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Vantrel::platform {

/// Results of the service manager; the negative values match those the install and
/// uninstall commands of the service programs return.
enum class [[nodiscard]] ServiceResult : int {
    Ok = 0,
    NoManager = -1,        // the run folder or the system's manager cannot be used
    NoSuchService = -2,
    AlreadyExists = -3,
    QueryFailed = -4,
    StopRefused = -5,
    DeleteFailed = -6,
    StartFailed = -7,
    NotRunning = -8,
    BadName = -9,
};

[[nodiscard]] const char* toString(ServiceResult result);

/// How a service is run: what install records and start uses.
struct ServiceConfig {
    std::string name;               // key of the service: letters, digits, '.', '_', '-'
    std::string displayName;
    std::string description;
    std::string program;            // absolute path of the program
    std::vector<std::string> args;  // arguments after the program name
    std::string workingDirectory;   // empty: the program's folder
    std::string outputFile;         // empty: <program folder>/../data/log/<name>.out
    std::chrono::milliseconds restartDelay{10000};
    /// Restarts allowed in a row, 0 for no limit; past it a failed program stays stopped.
    unsigned restartLimit = 0;
    /// A run that lasts this long clears the count of restarts in a row; 0 never clears it.
    std::chrono::milliseconds restartResetPeriod{0};
    std::chrono::milliseconds stopTimeout{30000};
};

/// What a query reports about one service.
struct ServiceInfo {
    std::string name;
    ServiceState state = ServiceState::Stopped;
    pid_t pid = 0;              // the program, 0 when it does not run
    pid_t supervisorPid = 0;    // our supervisor; 0 under systemd
    unsigned restarts = 0;      // restarts after failures since start
    std::string lastExit;       // "exit N" or "signal N" of the last program run
    long long failedAtMs = 0;   // wall clock of the last failure, ms since 1970
    long long startedAtMs = 0;  // wall clock of the last program start
    std::string program;
};

/// Installs, starts, stops and queries the service programs. Two back ends: systemd
/// units where systemd runs, and our own supervisor (state and pid files in a run
/// folder) elsewhere. Thread: one caller at a time per object; several processes may
/// use one run folder, each operation works on whole files.
class ServiceManager {
public:
    virtual ~ServiceManager() = default;

    virtual ServiceResult install(const ServiceConfig& config) = 0;
    /// Stops the service when it runs, then removes what install recorded.
    virtual ServiceResult uninstall(const std::string& name) = 0;
    /// Starts the service; returns once its program runs. args replace the recorded
    /// arguments when not empty. A running service is left alone (Ok).
    virtual ServiceResult start(const std::string& name, const std::vector<std::string>& args = {}) = 0;
    /// Asks the program to stop (SIGTERM), waits up to its stop timeout, then kills it.
    virtual ServiceResult stop(const std::string& name) = 0;
    virtual ServiceResult restart(const std::string& name) = 0;
    virtual ServiceResult query(const std::string& name, ServiceInfo& out) = 0;
    /// Every service the manager knows of, sorted by name.
    virtual ServiceResult list(std::vector<ServiceInfo>& out) = 0;

    /// The back end for this host: our supervisor when VANTREL_RUN_DIR is set or
    /// systemd does not run (/run/systemd/system), else systemd.
    [[nodiscard]] static std::unique_ptr<ServiceManager> create();
};

/// Whether a text may serve as a service key (no path separators, no leading dot).
[[nodiscard]] bool isValidServiceName(const std::string& name);

/// The configuration start uses for a program of our bin folder that was not
/// installed: arguments and restart delay as each service program expects them.
[[nodiscard]] ServiceConfig defaultServiceConfig(const std::string& name, const std::string& binDirectory);

/// The run folder of the supervisor: VANTREL_RUN_DIR, else "../run" beside bin/.
[[nodiscard]] std::string defaultRunDirectory();

} // namespace Vantrel::platform
