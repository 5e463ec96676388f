#include "sitelauncher/SiteRunner.hpp"

#include "common/util/MonotonicClock.hpp"

namespace Vantrel::sitelauncher {

const char* toString(RunnerResult result)
{
    switch (result) {
    case RunnerResult::Ok: return "Ok";
    case RunnerResult::ThreadFailed: return "ThreadFailed";
    }
    return "Unknown";
}

std::vector<SupervisedChild> siteChildren(const SiteSettings& settings, const SitePaths& paths)
{
    std::vector<SupervisedChild> children;
    SupervisedChild nginx;
    nginx.kind = SupervisedChild::Kind::Nginx;
    // In the foreground, so that it stays the child this launcher waits for.
    nginx.spec.program = settings.nginxProgram;
    nginx.spec.args = {"-p", paths.nginxPrefix(), "-c", "conf/nginx.conf", "-g", "daemon off;"};
    nginx.spec.workingDirectory = paths.nginxPrefix();
    children.push_back(std::move(nginx));
    for (int i = 0; i < settings.workerCount; ++i) {
        SupervisedChild worker;
        worker.kind = SupervisedChild::Kind::PhpCgi;
        worker.port = settings.basePort + i;
        worker.spec.program = settings.phpCgiProgram;
        worker.spec.extraEnvironment = {"PHPRC=" + paths.phpFolder(),
                                        "PHP_FCGI_MAX_REQUESTS=" + std::to_string(settings.maxRequests)};
        worker.spec.workingDirectory = paths.launcherFolder;
        children.push_back(std::move(worker));
    }
    return children;
}

SiteRunner::SiteRunner(SiteSettings settings, SitePaths paths, SiteEventLog& log)
    : mSettings(std::move(settings)), mPaths(std::move(paths)), mLog(log)
{
}

SiteRunner::~SiteRunner()
{
    stop();
}

RunnerResult SiteRunner::start(int& error)
{
    mStrays = std::make_unique<StrayReaper>();
    if ((error = mStrays->start()) != 0) {
        mLog.error("Create thread for the stray reaper failed.", error);
        stop();
        return RunnerResult::ThreadFailed;
    }
    for (auto& child : siteChildren(mSettings, mPaths)) {
        mSupervisors.push_back(std::make_unique<ChildSupervisor>(std::move(child), mLog));
        if ((error = mSupervisors.back()->start()) != 0) {
            // A site with some of its workers missing would look started while it is not.
            mLog.error("Create thread for " + mSupervisors.back()->name() + " failed.", error);
            stop();
            return RunnerResult::ThreadFailed;
        }
    }
    return RunnerResult::Ok;
}

void SiteRunner::stop()
{
    for (auto& supervisor : mSupervisors) {
        supervisor->requestStop();
    }
    const auto& clock = MonotonicClock::steady();
    const auto deadline = clock.now() + kStopGrace;
    for (auto& supervisor : mSupervisors) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.now());
        if (!supervisor->waitEnded(std::max(left, std::chrono::milliseconds(0)))) {
            supervisor->killNow();
        }
    }
    for (auto& supervisor : mSupervisors) {
        supervisor->join();
    }
    mSupervisors.clear();
    mStrays.reset();
}

} // namespace Vantrel::sitelauncher
