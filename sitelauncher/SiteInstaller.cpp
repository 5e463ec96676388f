#include "sitelauncher/SiteInstaller.hpp"

#include "common/service/ServiceInstaller.hpp"

namespace Vantrel::sitelauncher {

platform::ServiceConfig siteServiceConfig(const std::string& programPath)
{
    platform::ServiceConfig config;
    config.name = serviceKeyOf(programPath);
    config.displayName = kEventSource;
    config.description = kEventSource;
    config.program = programPath;
    config.args = {"--service"};
    config.restartDelay = std::chrono::milliseconds(10000);
    return config;
}

int installSite(platform::ServiceManager& manager, const std::string& programPath, SiteEventLog& log)
{
    const auto result = manager.install(siteServiceConfig(programPath));
    if (result != platform::ServiceResult::Ok) {
        log.error(std::string("Create vantrel web server service failed (") + platform::toString(result) + ").",
                  static_cast<int>(result));
        return -1;
    }
    log.information("Vantrel web service install success.");
    return 0;
}

int uninstallSite(platform::ServiceManager& manager, const std::string& programPath, SiteEventLog& log)
{
    const auto result = manager.uninstall(serviceKeyOf(programPath));
    if (result != platform::ServiceResult::Ok) {
        log.error("Open windows service handle failed when uninstall vantrel web server.", static_cast<int>(result));
        return -1;
    }
    log.information("Vantrel web service uninstall success.");
    return 0;
}

} // namespace Vantrel::sitelauncher
