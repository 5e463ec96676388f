#pragma once

#include "common/util/testing/TempDir.hpp"
#include "common/util/testing/WaitFor.hpp"

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Vantrel::sitelauncher::test {

/// One process as /proc shows it.
struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t group = 0;
    char state = '?';
    std::string name;  // comm
};

[[nodiscard]] std::vector<ProcessEntry> allProcesses();
[[nodiscard]] std::vector<ProcessEntry> childrenOf(pid_t parent);
/// Live (not zombie) processes whose group is one of the given.
[[nodiscard]] std::vector<ProcessEntry> membersOf(const std::set<pid_t>& groups);

/// count consecutive loopback ports that are free now (a single one comes from the shared
/// free-port helper; a worker range needs neighbours, which it does not give).
[[nodiscard]] int freePortRange(int count);

/// Whether something accepts TCP connections on 127.0.0.1:port.
[[nodiscard]] bool canConnect(int port);

struct HttpReply {
    int status = 0;  // 0: no answer
    std::string body;
};

/// GET over HTTP/1.0 from 127.0.0.1:port.
[[nodiscard]] HttpReply httpGet(int port, const std::string& path);

/// The launcher's installed tree in a temporary folder: bin/VantSiteRunner (a copy of the
/// built program), bin/system.ini, bin/web/nginx/ with conf/nginx.conf on a free port and
/// an upstream of the worker ports, bin/web/php/php.ini with a marker value, and an
/// index.php that prints its pid, the marker and PHP_FCGI_MAX_REQUESTS.
class LauncherTree {
public:
    static constexpr const char* kMarker = "tree-marker-7d1";

    /// The port range holds workers + 1 free ports, so that the one after the last worker's is known free.
    LauncherTree(int workers, int maxRequests);
    ~LauncherTree();
    LauncherTree(const LauncherTree&) = delete;
    LauncherTree& operator=(const LauncherTree&) = delete;

    [[nodiscard]] const std::string& bin() const { return mBin; }
    [[nodiscard]] int httpPort() const { return mHttpPort; }
    [[nodiscard]] int basePort() const { return mBasePort; }
    void writeSystemIni(const std::string& text);
    /// Replaces the tree's web folder with the one the run command installs
    /// (sitelauncher/install-web.sh), on the tree's ports; false when the script failed.
    [[nodiscard]] bool useRunCommandWebFolder();
    void writeNginxConf(const std::string& text);

    /// Starts the launcher with the arguments; standard output and error go to files.
    void launch(const std::vector<std::string>& args, const std::vector<std::string>& extraEnvironment = {});
    /// Starts the launcher with the tree's own system.ini and nginx.conf and waits until
    /// `ready` holds. Another test may bind one of the ports between their choice and the
    /// launch: then the launcher is ended, the tree moves to new free ports and starts it
    /// again, a few times.
    [[nodiscard]] bool launchReady(const std::vector<std::string>& args, const std::function<bool()>& ready,
                                   std::chrono::milliseconds limit);
    /// Whether nginx or a worker slot found its port taken.
    [[nodiscard]] bool portTaken() const;
    [[nodiscard]] pid_t pid() const { return mPid; }
    /// Waits up to limit for the launcher to end; its exit code, or -1 (still running or
    /// ended by a signal).
    [[nodiscard]] int waitExit(std::chrono::milliseconds limit);
    void signal(int number) const;
    [[nodiscard]] std::string output() const;
    [[nodiscard]] std::string errors() const;
    /// Occurrences of a text in the standard error stream.
    [[nodiscard]] int countInErrors(const std::string& text) const;

    /// The php-cgi pid that answered, from the page; 0 when the page did not come.
    [[nodiscard]] pid_t servingPid(const std::string& path = "/index.php") const;

private:
    Vantrel::test::TempDir mRoot{"sitelauncher"};
    std::string mBin;
    void choosePorts();

    bool mRunCommandWeb = false;
    bool mInstallerFailed = false;
    int mWorkers = 0;
    int mMaxRequests = 0;
    int mHttpPort = 0;
    int mBasePort = 0;
    pid_t mPid = 0;
    bool mReaped = false;
};

} // namespace Vantrel::sitelauncher::test
