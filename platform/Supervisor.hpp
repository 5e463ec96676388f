#pragma once

#include "platform/ServiceManager.hpp"

#include <map>
#include <optional>

namespace Vantrel::platform {

struct SupervisorOptions {
    std::string runDirectory;       // state, pid and configuration files
    std::string binDirectory;       // where programs named by start are found
    std::string supervisorProgram;  // the program that runs "supervise" (vantctl)
    std::optional<std::chrono::milliseconds> restartDelay;  // overrides every service's
    std::optional<std::chrono::milliseconds> stopTimeout;   // overrides every service's
};

/// The service manager where systemd does not run: each started service gets a
/// supervisor process of its own (a daemon running `vantctl supervise`) that starts
/// the program, records its state in <run>/<name>.state, restarts it after its
/// restart delay when it fails (ends with a signal or a non-zero code), up to its
/// limit of restarts in a row, and stops it on SIGTERM. Installed services have
/// <run>/<name>.conf.
/// Thread: one caller at a time.
class SupervisorManager final : public ServiceManager {
public:
    explicit SupervisorManager(SupervisorOptions options);

    ServiceResult install(const ServiceConfig& config) override;
    ServiceResult uninstall(const std::string& name) override;
    ServiceResult start(const std::string& name, const std::vector<std::string>& args) override;
    ServiceResult stop(const std::string& name) override;
    ServiceResult restart(const std::string& name) override;
    ServiceResult query(const std::string& name, ServiceInfo& out) override;
    ServiceResult list(std::vector<ServiceInfo>& out) override;

private:
    [[nodiscard]] std::string path(const std::string& name, const char* suffix) const;
    [[nodiscard]] ServiceConfig configFor(const std::string& name) const;

    SupervisorOptions mOptions;
};

/// Body of the supervisor process: runs the service of <runDirectory>/<name>.run
/// until it is stopped. readyFd (when not negative) receives one line once the first
/// start of the program succeeded ("OK <pid>") or failed ("ERR <errno>"). Returns the
/// supervisor's exit code.
int runSupervisor(const std::string& runDirectory, const std::string& name, int readyFd);

/// The "key=value" lines of a text, in order; a key may repeat, other lines are skipped.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> keyValueLines(const std::string& text);

/// Key=value text of a configuration file, arguments as repeated "arg=" lines.
[[nodiscard]] std::string formatServiceConfig(const ServiceConfig& config);
[[nodiscard]] bool parseServiceConfig(const std::string& text, ServiceConfig& out);

} // namespace Vantrel::platform
