#include "platform/StopSignals.hpp"
#include "platform/SystemInfo.hpp"
#include "sitelauncher/LauncherOptions.hpp"
#include "sitelauncher/SiteInstaller.hpp"
#include "sitelauncher/SiteRunner.hpp"
#include "sitelauncher/SiteService.hpp"

#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>

using namespace Vantrel::sitelauncher;

namespace {

/// Exit code of refused options or settings: not 0, so that a supervisor sees the failure.
constexpr int kBadConfiguration = 1;
/// Exit code of a site that could not be started (a thread could not be made).
constexpr int kStartFailed = 2;

int runSite(LaunchMode mode, const SitePaths& paths)
{
    SiteSettings settings;
    std::string error;
    if (readSiteSettings("./system.ini", settings, error) != SettingsResult::Ok) {
        std::cerr << error << std::endl;
        return kBadConfiguration;
    }
    // Workers of an nginx master killed from outside come back to us, to be killed and reaped.
    (void)::prctl(PR_SET_CHILD_SUBREAPER, 1);
    auto log = std::make_shared<SiteEventLog>();
    if (mode == LaunchMode::Service) {
        SiteService service(settings, paths, log);
        if (!CServiceBase::Run(service)) {
            return kBadConfiguration;
        }
        return service.status().win32ExitCode != 0 ? kStartFailed : 0;
    }
    // Before any thread exists, so that only this thread takes the stop signals.
    Vantrel::platform::StopSignals signals;
    SiteRunner runner(settings, paths, *log);
    int startError = 0;
    if (runner.start(startError) != RunnerResult::Ok) {
        return kStartFailed;
    }
    std::cout << "Vantrel web service is running, Press any key to shutdown." << std::flush;
    (void)signals.wait(-1, true);
    runner.stop();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string program = Vantrel::platform::programPath();
    SitePaths paths{program.substr(0, program.rfind('/') + 1)};
    if (paths.launcherFolder.empty() || ::chdir(paths.launcherFolder.c_str()) != 0) {
        std::perror("VantSiteRunner: cannot enter the program folder");
        return kBadConfiguration;
    }
    LaunchCommand command;
    std::string error;
    if (parseLauncherOptions(argc, argv, command, error) != OptionsResult::Ok) {
        std::cerr << error << std::endl;
        return kBadConfiguration;
    }
    switch (command.mode) {
    case LaunchMode::Help:
        std::cout << launcherHelpText() << std::flush;
        return 0;
    case LaunchMode::ConfigFile:
        if (readOptionsFile(command.configFile, error) != OptionsResult::Ok) {
            std::cerr << error << std::endl;
            return kBadConfiguration;
        }
        return 0;
    case LaunchMode::Service:
    case LaunchMode::Console:
        return runSite(command.mode, paths);
    case LaunchMode::Install: {
        SiteEventLog log;
        auto manager = Vantrel::platform::ServiceManager::create();
        return installSite(*manager, program, log);
    }
    case LaunchMode::Uninstall: {
        SiteEventLog log;
        auto manager = Vantrel::platform::ServiceManager::create();
        return uninstallSite(*manager, program, log);
    }
    case LaunchMode::None: break;
    }
    std::cerr << "Unknown boot parameters." << std::endl;
    return -1;
}
