#include "mediaserver/RelayService.hpp"

#include "common/service/ServiceInstaller.hpp"

#include <cstdio>

namespace Vantrel {

namespace {
constexpr const char* kServiceName = "Vantrel Media Server";
constexpr const char* kDescription = "The Media Server of Vantrel Unified Communications System";
} // namespace

platform::ServiceConfig relayServiceConfig(const std::string& programPath) {
    platform::ServiceConfig config;
    config.name = serviceKeyOf(programPath);
    config.displayName = kServiceName;
    config.description = kDescription;
    config.program = programPath;
    config.args = {"--service"};
    config.restartDelay = std::chrono::milliseconds(60000);
    config.restartLimit = 3;
    config.restartResetPeriod = std::chrono::milliseconds(1000);
    return config;
}

int installRelayService(platform::ServiceManager& manager, const std::string& programPath) {
    switch (manager.install(relayServiceConfig(programPath))) {
    case platform::ServiceResult::Ok:
        std::fputs("Vantrel Media Server is installed.\n", stdout);
        return 0;
    case platform::ServiceResult::NoManager:
        return -1;
    default:
        return -2;
    }
}

} // namespace Vantrel
