#include "common/log/Logger.hpp"
#include "common/service/ServiceOptions.hpp"
#include "common/service/ServiceProgram.hpp"
#include "platform/SystemInfo.hpp"
#include "scheduler/Restore.hpp"
#include "scheduler/SchedulerServer.hpp"

#include <boost/program_options.hpp>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace {

namespace po = boost::program_options;
using namespace Vantrel;

/// The scheduler as the service frame runs it.
class SchedulerApplication final : public ServiceApplication {
public:
    explicit SchedulerApplication(scheduler::SchedulerConfig config)
        : mServer(std::move(config), platform::ServiceManager::create())
    {
    }
    bool start() override { return scheduler::keepsRunning(mServer.start()); }
    void stop() override { mServer.stop(); }

private:
    scheduler::SchedulerServer mServer;
};

ServiceProgramInfo programInfo()
{
    ServiceProgramInfo info;
    info.serviceName = "Vantrel Scheduler";
    info.displayName = "Vantrel Scheduler";
    info.description = "The backup scheduler of Vantrel Unified Communications System";
    info.installedText = "Vantrel Scheduler is installed.\n";
    info.startNotice = "scheduler in OnStart";
    info.stopNotice = "scheduler in OnStop";
    info.sleepStep = std::chrono::milliseconds(1000);
    info.prepare = [] {
        (void)LoggerInstance::instance().init(platform::programDirectory() + "/../data/log/scheduler");
    };
    info.build = []() -> std::unique_ptr<ServiceApplication> {
        // A restore that ended abruptly may have moved "system.ini" itself aside: what it
        // moved goes back before the settings are read (the core's start checks again).
        const auto bin = std::filesystem::path(platform::programDirectory());
        const auto database = [&bin](maintain::DbSettings& db) {
            scheduler::SchedulerConfig config;
            std::string error;
            if (scheduler::loadSchedulerConfig(bin, config, error) != scheduler::ConfigResult::Ok) {
                VT_LOG_ERROR << "system.ini cannot be used: " << error;
                return false;
            }
            db = config.db;
            return true;
        };
        (void)maintain::recoverInterruptedRestores(scheduler::schedulerWorkRoot(bin), database);
        scheduler::SchedulerConfig config;
        std::string error;
        const auto loaded = scheduler::loadSchedulerConfig(platform::programDirectory(), config, error);
        if (loaded != scheduler::ConfigResult::Ok) {
            VT_LOG_ERROR << "system.ini cannot be used: " << error;
            return nullptr;
        }
        return std::make_unique<SchedulerApplication>(std::move(config));
    };
    return info;
}

po::options_description optionList()
{
    po::options_description options("Allowed options");
    addServiceOptions(options, 6460);
    options.add_options()("config_file", po::value<std::string>(), "Set the config file directory.");
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    const auto options = optionList();
    po::variables_map values;
    try {
        po::store(po::parse_command_line(argc, argv, options), values);
        po::notify(values);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n" << options;
        return 2;
    }
    if (values.count("help") != 0) {
        std::cout << options;
        return 0;
    }
    if (values.count("config_file") != 0) {
        std::ifstream file(values["config_file"].as<std::string>());
        if (!file) {
            std::cerr << "cannot read " << values["config_file"].as<std::string>() << "\n";
            return 2;
        }
        try {
            po::store(po::parse_config_file(file, options), values);
        } catch (const std::exception& e) {
            std::cerr << e.what() << "\n";
            return 2;
        }
        return 0;
    }
    const bool asService = values.count("service") != 0;
    if (!asService && values.count("console") == 0) {
        std::cout << "Invalid options.\n" << options << std::endl;
        return -1;
    }
    char service[] = "--service";
    char console[] = "--console";
    char* frameArgv[] = {argv[0], asService ? service : console, nullptr};
    return runServiceProgram(2, frameArgv, programInfo());
}
