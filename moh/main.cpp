/*
 * Runs the music-on-hold core as a service program. main builds one description of the service and
 * hands it to runServiceProgram, whose callbacks set up the Dump singleton and build the
 * application. That application creates the core in start and takes it down in stop, so the core's
 * life lies between those two calls.
 */
#include "common/dump/Dump.hpp"
#include "common/service/ServiceProgram.hpp"
#include "moh/MOHServerBase.hpp"
#include "moh/UserAgentSipLibrary.hpp"

#include <csignal>
#include <iostream>
#include <memory>

namespace {

using namespace Vantrel;

/// The music-on-hold core as the service frame runs it. A core whose start failed stays
/// until the frame stops it, so that its log and state can be looked at.
class MohApplication final : public ServiceApplication {
public:
    bool start() override
    {
        mCore = std::make_unique<moh::MOHServerBase>(moh::MohPaths{}, moh::makeUserAgentSipLibrary());
        if (!mCore->start()) {
            std::cout << "MOH Server Start Error" << std::endl;
            return false;
        }
        std::cout << "Service Running Fine" << std::endl;
        return true;
    }
    void stop() override
    {
        // The check makes a stop without a start, or a second stop, do nothing.
        if (mCore) {
            mCore->shutdown();
            mCore.reset();
        }
    }

private:
    std::unique_ptr<moh::MOHServerBase> mCore;
};

ServiceProgramInfo programInfo()
{
    ServiceProgramInfo info;
    info.serviceName = "Vantrel MOH Server";
    info.displayName = "Vantrel MOH Server";
    info.description = "Vantrel MOH Server";
    info.installedText = "Vantrel PBX MOH Server installed.\n";
    info.startNotice = "Vantrel PBX MOH Server Is OnStart";
    info.stopNotice = "Vantrel PBX MOH Server Is OnStop";
    info.sleepStep = std::chrono::milliseconds(200);
    info.prepare = [] {
        DumpParameters parameters;
        parameters.appName = L"VantMOHServer_Dump";
        parameters.appVersion = L"1.0.0";
        parameters.handlerTypes = 7;
        parameters.dumpFolder = L"../data/dump/";
        parameters.upload = false;
        Singleton<Dump>::instance().init(parameters);
    };
    info.build = []() -> std::unique_ptr<ServiceApplication> { return std::make_unique<MohApplication>(); };
    return info;
}

} // namespace

int main(int argc, char** argv)
{
    // With SIGPIPE ignored, writing to a connection its peer has closed returns an error instead
    // of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    static const ServiceProgramInfo info = programInfo();
    return runServiceProgram(argc, argv, info);
}
