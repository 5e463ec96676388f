#pragma once

#include "sitelauncher/ChildSupervisor.hpp"
#include "sitelauncher/SiteEventLog.hpp"
#include "sitelauncher/SiteSettings.hpp"
#include "sitelauncher/StrayReaper.hpp"

#include <memory>
#include <string>
#include <vector>

namespace Vantrel::sitelauncher {

/// The launcher's folder layout: dir + "web/nginx/" is nginx's prefix and working folder,
/// dir + "web/php" the PHPRC folder of the workers.
struct SitePaths {
    std::string launcherFolder;  // ends with '/'
    [[nodiscard]] std::string nginxPrefix() const { return launcherFolder + "web/nginx/"; }
    [[nodiscard]] std::string phpFolder() const { return launcherFolder + "web/php"; }
};

/// Result of SiteRunner::start.
enum class [[nodiscard]] RunnerResult : int {
    Ok = 0,
    ThreadFailed = -1,  // a supervisor thread could not be made (logged); nothing is left running
};

[[nodiscard]] const char* toString(RunnerResult result);

/// The command lines of the children for a set of settings: nginx first, then one
/// php-cgi per worker (ports base, base + 1, ...).
[[nodiscard]] std::vector<SupervisedChild> siteChildren(const SiteSettings& settings, const SitePaths& paths);

/// The web front end as a whole (the launcher's stand-in for a job object): one
/// ChildSupervisor per child. stop ends every process group, SIGTERM first and SIGKILL
/// for those still there after the grace period, and returns once all have ended.
/// The launcher should be a child subreaper (PR_SET_CHILD_SUBREAPER), so that workers
/// of a killed nginx master come back to it to be reaped; a StrayReaper reaps those that
/// left their group. A start that cannot make one of its threads (a process or thread
/// limit reached) logs it, stops what it had started and returns ThreadFailed.
/// Thread: start and stop from one owner thread.
class SiteRunner {
public:
    static constexpr std::chrono::milliseconds kStopGrace{5000};

    SiteRunner(SiteSettings settings, SitePaths paths, SiteEventLog& log);
    ~SiteRunner();
    SiteRunner(const SiteRunner&) = delete;
    SiteRunner& operator=(const SiteRunner&) = delete;

    /// error: the errno of a failure.
    RunnerResult start(int& error);
    void stop();

private:
    SiteSettings mSettings;
    SitePaths mPaths;
    SiteEventLog& mLog;
    std::vector<std::unique_ptr<ChildSupervisor>> mSupervisors;
    std::unique_ptr<StrayReaper> mStrays;
};

} // namespace Vantrel::sitelauncher
