#include "sitelauncher/SiteService.hpp"

namespace Vantrel::sitelauncher {

SiteService::SiteService(SiteSettings settings, SitePaths paths, std::shared_ptr<SiteEventLog> log)
    : CServiceBase(kEventSource), mLog(std::move(log)), mRunner(std::move(settings), std::move(paths), *mLog)
{
    setEventLog(mLog);
}

void SiteService::OnStart(DWORD, char**)
{
    mLog->information("Starting vantrel web server.");
    int error = 0;
    if (mRunner.start(error) != RunnerResult::Ok) {
        // The runner has logged the cause and stopped what it had started.
        SetServiceStatus(State::Stopped, static_cast<DWORD>(error));
        return;
    }
    mLog->information("Vantrel web server started success.");
}

void SiteService::OnStop()
{
    mLog->information("Stop vantrel web server.");
    mRunner.stop();
}

void SiteService::OnShutdown()
{
    mLog->information("Shutdown vantrel web server.");
    mRunner.stop();
}

} // namespace Vantrel::sitelauncher
