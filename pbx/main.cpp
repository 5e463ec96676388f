#include "common/dump/Dump.hpp"
#include "common/service/ServiceInstaller.hpp"
#include "common/service/ServiceProgram.hpp"
#include "pbx/runner/PBXRunner.hpp"
#include "platform/SystemInfo.hpp"

#include <csignal>
#include <malloc.h>
#include <cstdio>
#include <memory>
#include <string>
#include <strings.h>

#include <sys/resource.h>

namespace {

constexpr const char* kServiceName = "Vantrel Call Manager";
constexpr const char* kDescription = "The Call Manager of Vantrel PBX System";

/// Every open connection of the stream transports is a descriptor.
void raiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

/// The SIP stack's thread allocates the messages the dialog thread frees, and the other
/// way round: with glibc's defaults every burst (a busy lamp's NOTIFYs to hundreds of
/// watchers and their answers) grew the heap and the quiet after it trimmed it again, so
/// each burst paid for the memory anew (page faults and sysmalloc, a tenth of the PBX's
/// time in such a fan-out). The heap now keeps what a burst needed.
void keepHeapAcrossBursts()
{
    (void)::mallopt(M_TOP_PAD, 16 << 20);
    (void)::mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

/// The PBX as the service frame runs it: one runner for the life of the process.
class PbxApplication final : public Vantrel::ServiceApplication {
public:
    explicit PbxApplication(bool console) : mRunner(options(console)) {}

    bool start() override
    {
        std::string error;
        if (mRunner.run(false, &error) != VantPBX::RunResult::Ok) {
            std::fprintf(stderr, "%s\nFailed to start PBX, exiting...\n", error.c_str());
            std::fflush(stderr);
            return false;
        }
        return true;
    }
    void stop() override { mRunner.shutdown(true); }

private:
    static VantPBX::RunnerOptions options(bool console)
    {
        VantPBX::RunnerOptions o;
        o.console = console;
        return o;
    }

    VantPBX::PBXRunner mRunner;
};

Vantrel::ServiceProgramInfo programInfo(bool console)
{
    Vantrel::ServiceProgramInfo info;
    info.serviceName = kServiceName;
    info.displayName = kServiceName;
    info.description = kDescription;
    info.installedText = "Vantrel Call Manager is installed.\n";
    info.startNotice = "Vantrel PBX in OnStart";
    info.stopNotice = "Vantrel PBX in OnStop";
    info.sleepStep = std::chrono::milliseconds(200);
    info.prepare = [] {
        // Dumps go to "../data/dump/" of the program folder, the current directory here.
        static Vantrel::Dump dump;
        Vantrel::DumpParameters parameters;
        parameters.appName = L"VantPBX";
        dump.init(parameters);
    };
    info.build = [console]() -> std::unique_ptr<Vantrel::ServiceApplication> {
        return std::make_unique<PbxApplication>(console);
    };
    return info;
}

Vantrel::platform::ServiceConfig serviceConfig(const std::string& programPath)
{
    Vantrel::platform::ServiceConfig config;
    config.name = Vantrel::serviceKeyOf(programPath);
    config.displayName = kServiceName;
    config.description = kDescription;
    config.program = programPath;
    config.args = {"--service"};
    // Three restarts, 60 s apart; the count starts again after 1 s of running.
    config.restartDelay = std::chrono::milliseconds(60000);
    config.restartLimit = 3;
    config.restartResetPeriod = std::chrono::milliseconds(1000);
    return config;
}

/// "-install", "/INSTALL" and the like: the word after one dash or slash, any case.
bool isCommand(const char* argument, const char* word)
{
    return (argument[0] == '-' || argument[0] == '/') && strcasecmp(argument + 1, word) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    raiseDescriptorLimit();
    keepHeapAcrossBursts();
    std::signal(SIGPIPE, SIG_IGN);
    const char* first = argc > 1 ? argv[1] : "";
    if (std::string(first) == "--console")
        return Vantrel::runServiceProgram(argc, argv, programInfo(true));
    if (isCommand(first, "install")) {
        auto manager = Vantrel::platform::ServiceManager::create();
        switch (manager->install(serviceConfig(Vantrel::platform::programPath()))) {
        case Vantrel::platform::ServiceResult::Ok:
            std::fputs("Vantrel Call Manager is installed.\n", stdout);
            return 0;
        default:
            std::fputs("CreateService failed\n", stderr);
            return 0;
        }
    }
    if (isCommand(first, "uninstall")) {
        (void)Vantrel::uninstallService(kServiceName);
        return 0;
    }
    if (isCommand(first, "start"))
        return Vantrel::startInstalledService(kServiceName);
    if (argc > 1 && std::string(first) != "--service") {
        if (first[0] == '-' || first[0] == '/')
            return 0;  // another word after a dash or slash does nothing
    }
    if (argc <= 1)
        std::fprintf(stdout, "Parameters:\n -install  to install the service.\n -uninstall   to remove the service.\n");
    char service[] = "--service";
    char* serviceArgv[] = {argv[0], service, nullptr};
    return Vantrel::runServiceProgram(2, serviceArgv, programInfo(false));
}
