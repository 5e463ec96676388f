#include "common/service/ServiceProgram.hpp"
#include "conference/VantrelMcu.hpp"

#include <csignal>
#include <iostream>

namespace {

using namespace Vantrel;

/// The conference server as the service frame runs it. A core whose start fails stays
/// up serving nothing until the service is stopped, as operators expect of this server.
class ConferenceApplication final : public ServiceApplication {
public:
    bool start() override
    {
        mCore = std::make_unique<conference::VantrelMcu>(conference::CoreOptions{},
                                                         conference::makeUserAgentSipLibrary());
        if (mCore->start() != 0) {
            std::cout << " Conference Server Start Error" << std::endl;
        } else {
            std::cout << "Service Running Fine" << std::endl;
        }
        return true;
    }
    void stop() override
    {
        if (mCore) {
            mCore->stop();
        }
        mCore.reset();
    }

private:
    std::unique_ptr<conference::VantrelMcu> mCore;
};

ServiceProgramInfo programInfo()
{
    ServiceProgramInfo info;
    info.serviceName = "Vantrel Conference Server";
    info.displayName = "Vantrel Conference Server";
    info.description = "Vantrel Conference Server";
    info.installedText = "Vantrel Conference Server is installed.\n";
    info.startNotice = "Vantrel PBX Conference Server Server Is OnStart";
    info.stopNotice = "Vantrel PBX Conference Server Server Is OnStop";
    info.sleepStep = std::chrono::milliseconds(200);
    info.build = []() -> std::unique_ptr<ServiceApplication> { return std::make_unique<ConferenceApplication>(); };
    return info;
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    return runServiceProgram(argc, argv, programInfo());
}
