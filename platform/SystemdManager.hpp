#pragma once

#include "platform/ServiceManager.hpp"

namespace Vantrel::platform {

/// The service manager where systemd runs: install writes a unit file
/// (/etc/systemd/system/<name>.service by default) that restarts the program on
/// failure after its restart delay; the other operations go through systemctl.
/// Thread: one caller at a time.
class SystemdManager final : public ServiceManager {
public:
    explicit SystemdManager(std::string unitDirectory = "/etc/systemd/system");

    ServiceResult install(const ServiceConfig& config) override;
    ServiceResult uninstall(const std::string& name) override;
    ServiceResult start(const std::string& name, const std::vector<std::string>& args) override;
    ServiceResult stop(const std::string& name) override;
    ServiceResult restart(const std::string& name) override;
    ServiceResult query(const std::string& name, ServiceInfo& out) override;
    ServiceResult list(std::vector<ServiceInfo>& out) override;

    /// The unit file text for a configuration.
    [[nodiscard]] static std::string unitText(const ServiceConfig& config);

private:
    std::string mUnitDirectory;
};

} // namespace Vantrel::platform
