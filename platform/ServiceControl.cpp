#include "platform/ServiceControl.hpp"

#include "platform/Supervisor.hpp"

#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <string>

namespace Vantrel::platform {

namespace {

void printInfo(std::ostream& out, const ServiceInfo& info)
{
    out << std::left << std::setw(20) << info.name << " " << std::setw(13) << toString(info.state);
    if (info.pid > 0) {
        out << " pid " << info.pid;
    }
    if (info.restarts > 0) {
        out << " restarts " << info.restarts;
    }
    if (!info.lastExit.empty()) {
        out << " last " << info.lastExit;
    }
    out << "\n";
}

int usage(std::ostream& err)
{
    err << "usage: vantctl start NAME [ARGS...] | stop NAME | restart NAME | status [NAME]\n";
    return 2;
}

int report(ServiceResult result, const std::string& verb, const std::string& name, std::ostream& err)
{
    if (result == ServiceResult::Ok) {
        return 0;
    }
    err << "vantctl: " << verb << " " << name << ": " << toString(result) << "\n";
    return 1;
}

} // namespace

int runServiceControl(int argc, char** argv, ServiceManager& manager, std::ostream& out, std::ostream& err)
{
    if (argc < 2) {
        return usage(err);
    }
    const std::string verb = argv[1];
    if (verb == "status") {
        if (argc > 3) {
            return usage(err);
        }
        if (argc == 3) {
            ServiceInfo info;
            const auto result = manager.query(argv[2], info);
            if (result != ServiceResult::Ok) {
                return report(result, verb, argv[2], err);
            }
            printInfo(out, info);
            return info.state == ServiceState::Running ? 0 : 3;
        }
        std::vector<ServiceInfo> all;
        const auto result = manager.list(all);
        for (const auto& info : all) {
            printInfo(out, info);
        }
        return report(result, verb, "", err);
    }
    if (argc < 3) {
        return usage(err);
    }
    const std::string name = argv[2];
    if (verb == "start") {
        std::vector<std::string> args(argv + 3, argv + argc);
        return report(manager.start(name, args), verb, name, err);
    }
    if (argc != 3) {
        return usage(err);
    }
    if (verb == "stop") {
        const auto result = manager.stop(name);
        if (result == ServiceResult::NotRunning) {
            out << name << " is not running\n";
            return 0;
        }
        return report(result, verb, name, err);
    }
    if (verb == "restart") {
        return report(manager.restart(name), verb, name, err);
    }
    return usage(err);
}

int vantctlMain(int argc, char** argv)
{
    if (argc == 5 && std::string(argv[1]) == "supervise") {
        char* end = nullptr;
        const long fd = std::strtol(argv[4], &end, 10);
        return runSupervisor(argv[2], argv[3], (*end == '\0' && fd >= 0) ? static_cast<int>(fd) : -1);
    }
    auto manager = ServiceManager::create();
    return runServiceControl(argc, argv, *manager, std::cout, std::cerr);
}

} // namespace Vantrel::platform
