#pragma once

#include "common/service/ServiceBase.hpp"
#include "sitelauncher/SiteRunner.hpp"

#include <memory>

namespace Vantrel::sitelauncher {

/// The launcher run as a service: OnStart starts the site, OnStop and OnShutdown end it,
/// each step reported to the event log with the service's texts. A start that fails
/// reports STOPPED with the errno as its exit code.
/// Thread: OnStart on the frame's start thread, OnStop/OnShutdown on its control thread;
/// the frame lets the start finish before it handles a stop.
class SiteService final : public CServiceBase {
public:
    SiteService(SiteSettings settings, SitePaths paths, std::shared_ptr<SiteEventLog> log);

protected:
    void OnStart(DWORD argc, char** argv) override;
    void OnStop() override;
    void OnShutdown() override;

private:
    std::shared_ptr<SiteEventLog> mLog;
    SiteRunner mRunner;
};

} // namespace Vantrel::sitelauncher
