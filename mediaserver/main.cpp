#include "common/dump/Dump.hpp"
#include "common/service/ServiceInstaller.hpp"
#include "common/service/ServiceProgram.hpp"
#include "mediaserver/RelayService.hpp"
#include "mediaserver/VantMediaServer.hpp"
#include "platform/SystemInfo.hpp"

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <strings.h>

#include <sys/resource.h>

namespace {

constexpr const char* kServiceName = "Vantrel Media Server";

/// Each relay allocation holds four sockets; lift the descriptor limit to what is allowed.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

/// The relay as the service frame runs it.
class RelayApplication final : public Vantrel::ServiceApplication {
public:
    explicit RelayApplication(bool console) : mServer("", console) {}
    bool start() override { return mServer.run() == 0; }
    void stop() override { mServer.stop(true); }

private:
    Vantrel::VantMediaServer mServer;
};

Vantrel::ServiceProgramInfo programInfo(bool console) {
    Vantrel::ServiceProgramInfo info;
    info.serviceName = kServiceName;
    info.displayName = kServiceName;
    info.description = "The Media Server of Vantrel Unified Communications System";
    info.installedText = "Vantrel Media Server is installed.\n";
    info.startNotice = "VantMediaServer in OnStart";
    info.stopNotice = "VantMediaServer in OnStop";
    info.sleepStep = std::chrono::milliseconds(1000);
    info.prepare = [] {
        // Dumps go to "../data/dump/" of the program folder, which is the current directory here.
        static Vantrel::Dump dump;
        Vantrel::DumpParameters parameters;
        parameters.appName = L"VantMediaServer";
        dump.init(parameters);
    };
    info.build = [console]() -> std::unique_ptr<Vantrel::ServiceApplication> {
        return std::make_unique<RelayApplication>(console);
    };
    return info;
}

/// "-install", "/INSTALL" and the like: the word after one dash or slash, any case.
bool isCommand(const char* argument, const char* word) {
    return (argument[0] == '-' || argument[0] == '/') && strcasecmp(argument + 1, word) == 0;
}

} // namespace

int main(int argc, char** argv) {
    raiseDescriptorLimit();
    std::signal(SIGPIPE, SIG_IGN);
    const char* first = argc > 1 ? argv[1] : "";
    if (std::string(first) == "--console") {
        return Vantrel::runServiceProgram(argc, argv, programInfo(true));
    }
    if (isCommand(first, "install")) {
        auto manager = Vantrel::platform::ServiceManager::create();
        (void)Vantrel::installRelayService(*manager, Vantrel::platform::programPath());
        return 0;
    }
    if (isCommand(first, "uninstall")) {
        (void)Vantrel::uninstallService(kServiceName);
        return 0;
    }
    if (isCommand(first, "start")) {
        return Vantrel::startInstalledService(kServiceName);
    }
    // The usage text only for an argument this program does not know; a normal
    // start (no argument, or the service manager's "--service") prints nothing.
    if (argc > 1 && std::string(first) != "--service") {
        std::fprintf(stderr, "Parameters:\n -install  to install the service.\n -uninstall   to remove the service.\n");
    }
    // Anything else runs the relay as the service.
    char service[] = "--service";
    char* serviceArgv[] = {argv[0], service, nullptr};
    return Vantrel::runServiceProgram(2, serviceArgv, programInfo(false));
}
