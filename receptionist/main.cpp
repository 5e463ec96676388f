#include "common/log/Logger.hpp"
#include "common/service/ServiceProgram.hpp"
#include "receptionist/IVRManager.hpp"
#include "receptionist/UserAgentSipLibrary.hpp"

#include <csignal>
#include <cstdio>
#include <iostream>

namespace {

using namespace Vantrel;

/// The receptionist server as the service frame runs it: one manager, built on the
/// frame's worker and destroyed there.
class ReceptionistApplication final : public ServiceApplication {
public:
    bool start() override
    {
        mManager = std::make_unique<receptionist::IVRManager>(receptionist::ManagerOptions{},
                                                                receptionist::makeUserAgentSipLibrary());
        if (mManager->start() != 0) {
            std::cout << "Virtual Receptionist Server Start Error" << std::endl;
            return false;
        }
        std::cout << "Service Running Fine" << std::endl;
        return true;
    }
    void stop() override
    {
        if (mManager) {
            mManager->stop();
            mManager.reset();
        }
    }

private:
    std::unique_ptr<receptionist::IVRManager> mManager;
};

ServiceProgramInfo programInfo()
{
    ServiceProgramInfo info;
    info.serviceName = "Vantrel Virtual Receptionist Server";
    info.displayName = "Vantrel Virtual Receptionist Server";
    info.description = "Vantrel Virtual Receptionist Server";
    info.installedText = "Vantrel Virtual Receptionist Server installed.\n";
    info.startNotice = "Vantrel PBX Virtual Receptionist Server Is OnStart";
    info.stopNotice = "Vantrel PBX Virtual Receptionist Server Is OnStop";
    info.sleepStep = std::chrono::milliseconds(200);
    info.prepare = [] {
        // Every line in one file; warnings and above also on standard error.
        if (LoggerInstance::instance().init("../data/log/VantIVR_log_")) {
            LoggerInstance::instance().setEcho(false);
            LoggerInstance::instance().setEchoFrom(LogLevel::Warn);
        }
    };
    info.build = []() -> std::unique_ptr<ServiceApplication> { return std::make_unique<ReceptionistApplication>(); };
    return info;
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    // Echoed log lines go to standard output: line by line, also when it is a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    static const ServiceProgramInfo info = programInfo();
    return runServiceProgram(argc, argv, info);
}
