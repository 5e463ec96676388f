#include "common/service/ServiceInstaller.hpp"

#include "platform/SystemInfo.hpp"

#include <cerrno>
#include <cstdio>

namespace Vantrel {

using platform::ServiceConfig;
using platform::ServiceInfo;
using platform::ServiceManager;
using platform::ServiceResult;
using platform::ServiceState;

std::string serviceKeyOf(const std::string& programPath)
{
    const auto slash = programPath.rfind('/');
    return slash == std::string::npos ? programPath : programPath.substr(slash + 1);
}

int installService(ServiceManager& manager, const std::string& programPath, const char* serviceName,
                   const char* displayName, const char* description, const char* successText)
{
    ServiceConfig config;
    config.name = serviceKeyOf(programPath);
    config.displayName = displayName != nullptr ? displayName : (serviceName != nullptr ? serviceName : "");
    config.description = description != nullptr ? description : "";
    config.program = programPath;
    config.args = {"--service"};
    config.restartDelay = std::chrono::milliseconds(10000);
    const auto result = manager.install(config);
    if (result == ServiceResult::NoManager) {
        return -1;
    }
    if (result != ServiceResult::Ok) {
        return -2;
    }
    std::fputs(successText != nullptr ? successText : "", stdout);
    return 0;
}

int uninstallService(ServiceManager& manager, const std::string& programPath)
{
    switch (manager.uninstall(serviceKeyOf(programPath))) {
    case ServiceResult::Ok: return 0;
    case ServiceResult::NoManager: return -1;
    case ServiceResult::NoSuchService:
    case ServiceResult::BadName: return -2;
    case ServiceResult::QueryFailed: return -4;
    case ServiceResult::StopRefused: return -5;
    default: return -6;
    }
}

int installService(const char* serviceName, const char* displayName, const char* description,
                   const char* successText)
{
    auto manager = ServiceManager::create();
    return installService(*manager, platform::programPath(), serviceName, displayName, description, successText);
}

int uninstallService(const char*)
{
    auto manager = ServiceManager::create();
    return uninstallService(*manager, platform::programPath());
}

void registerService(const char* serviceName, const char* displayName, const char* description, unsigned,
                     const char*, const char*, const char*)
{
    // Account and password are not used: services run as the user the manager runs them as.
    const auto path = platform::programPath();
    if (path.empty()) {
        std::printf("GetModuleFileName failed w/err 0x%08lx\n", static_cast<unsigned long>(errno));
        return;
    }
    auto manager = ServiceManager::create();
    ServiceConfig config;
    config.name = serviceKeyOf(path);
    config.displayName = displayName != nullptr ? displayName : "";
    config.description = description != nullptr ? description : "";
    config.program = path;
    config.restartDelay = std::chrono::milliseconds(60000);
    const auto result = manager->install(config);
    if (result != ServiceResult::Ok) {
        std::printf("CreateService failed w/err 0x%08lx\n",
                    static_cast<unsigned long>(static_cast<unsigned>(-static_cast<int>(result))));
        return;
    }
    std::printf("%s is installed.\n", serviceName != nullptr ? serviceName : "");
}

void removeService(const char* serviceName)
{
    const char* name = serviceName != nullptr ? serviceName : "";
    auto manager = ServiceManager::create();
    const auto key = serviceKeyOf(platform::programPath());
    ServiceInfo info;
    if (manager->query(key, info) != ServiceResult::Ok) {
        std::printf("OpenService failed w/err 0x%08lx\n", 0x424UL);
        return;
    }
    if (info.state != ServiceState::Stopped) {
        std::printf("Stopping %s.", name);
        std::fflush(stdout);
        const auto stopped = manager->stop(key);
        std::printf(stopped == ServiceResult::Ok ? "\n%s is stopped.\n" : "\n%s failed to stop.\n", name);
    }
    const auto removed = manager->uninstall(key);
    if (removed == ServiceResult::Ok) {
        std::printf("%s is removed.\n", name);
    } else {
        std::printf("DeleteService failed w/err 0x%08lx\n",
                    static_cast<unsigned long>(static_cast<unsigned>(-static_cast<int>(removed))));
    }
}

int startInstalledService(const char*)
{
    auto manager = ServiceManager::create();
    const auto key = serviceKeyOf(platform::programPath());
    ServiceInfo info;
    const auto found = manager->query(key, info);
    if (found == ServiceResult::NoManager) {
        return -2;
    }
    if (found != ServiceResult::Ok) {
        return -3;
    }
    if (info.state == ServiceState::StopPending) {
        return -4;
    }
    if (info.state != ServiceState::Stopped) {
        return 0;
    }
    return manager->start(key, {}) == ServiceResult::Ok ? 0 : -4;
}

} // namespace Vantrel
