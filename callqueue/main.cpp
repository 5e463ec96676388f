/*
 * Runs the call queue manager as a service program. main passes programInfo() to
 * runServiceProgram, which gets two hooks: prepare sets up the dump handler and the log, and build
 * makes the application. The manager lives from start() to stop(), and its only tie to SIP and
 * HTTP is through the options filled in start().
 */
#include "callqueue/CallQueueManager.hpp"
#include "common/dump/Dump.hpp"
#include "common/log/Logger.hpp"
#include "common/service/ServiceProgram.hpp"
#include "common/http/HttpClient.hpp"

#include <csignal>
#include <iostream>

namespace {

using namespace Vantrel;

/// The call queue core as the service frame runs it.
class CallQueueApplication final : public ServiceApplication {
public:
    bool start() override
    {
        callqueue::ManagerOptions options;
        options.sip = callqueue::makeUserAgentSipLibrary();
        options.download = [](const std::string& url, const std::string& path) {
            return httpDownloadToFile(url, path, "", "");
        };
        mManager = std::make_unique<callqueue::CallQueueManager>(std::move(options));
        // A result other than 0 is a failed start; the manager object then still exists until
        // stop() or the end of the application.
        const bool started = mManager->start() == 0;
        std::cout << (started ? "Service Running Fine" : "Call Queues Manager Start Error") << std::endl;
        return started;
    }
    // Ending the service is left to the manager's destructor; a second call finds a null pointer
    // and does nothing.
    void stop() override { mManager.reset(); }

private:
    std::unique_ptr<callqueue::CallQueueManager> mManager;
};

ServiceProgramInfo programInfo()
{
    ServiceProgramInfo info;
    info.serviceName = "Vantrel Call Queue Server";
    info.displayName = "Vantrel Call Queue Server";
    info.description = "Vantrel Call Queue Server";
    info.installedText = "Vantrel PBX Call Queues Server installed.\n";
    info.startNotice = "Vantrel PBX Call Queue Server Is OnStart";
    info.stopNotice = "Vantrel PBX Call Queue Server Is OnStop";
    info.prepare = [] {
        DumpParameters parameters;
        parameters.appName = L"CallQueuesServer_Dump";
        parameters.appVersion = L"1.0.0";
        parameters.handlerTypes = 7;
        parameters.dumpFolder = L"../data/dump/";
        Singleton<Dump>::instance().init(parameters);
        (void)LoggerInstance::instance().init("../data/log/callqueue");
    };
    info.build = []() -> std::unique_ptr<ServiceApplication> { return std::make_unique<CallQueueApplication>(); };
    return info;
}

} // namespace

int main(int argc, char** argv)
{
    // By default SIGPIPE ends the process. Ignored, a write to a connection the peer has closed
    // fails with EPIPE instead.
    std::signal(SIGPIPE, SIG_IGN);
    return runServiceProgram(argc, argv, programInfo());
}
