#pragma once

#include "sitelauncher/ChildProcess.hpp"
#include "sitelauncher/SiteEventLog.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace Vantrel::sitelauncher {

/// What a supervisor keeps running.
struct SupervisedChild {
    enum class Kind { Nginx, PhpCgi };
    Kind kind = Kind::Nginx;
    ChildSpec spec;
    /// PhpCgi: the loopback port whose listening socket the launcher holds and hands to
    /// every php-cgi of this slot as its FastCGI socket (standard input).
    int port = 0;
};

/// Keeps one child running on a thread of its own: starts it (the thread that forks is
/// the one PR_SET_PDEATHSIG watches), waits until it ends, clears its process group, logs
/// the end with its status and starts it again after the RestartBackoff delay; a child
/// that cannot be started is retried the same way. A php-cgi slot binds its port once and
/// keeps it bound across restarts, so connections wait in the backlog for the next
/// worker instead of being refused while it starts.
/// Thread: start, requestStop, killNow and join from the owner's thread; the loop runs
/// on mThread; mMutex guards mRunning and mPid.
class ChildSupervisor {
public:
    ChildSupervisor(SupervisedChild child, SiteEventLog& log);
    ~ChildSupervisor();
    ChildSupervisor(const ChildSupervisor&) = delete;
    ChildSupervisor& operator=(const ChildSupervisor&) = delete;

    /// Starts the loop's thread: 0, or the errno when the thread cannot be made (then
    /// nothing runs and the object is as if stopped).
    [[nodiscard]] int start();
    /// The child's name in reports: "nginx" or "php-cgi on 127.0.0.1:PORT".
    [[nodiscard]] std::string name() const;
    /// Ends the loop: no further start, SIGTERM to the child's group.
    void requestStop();
    /// SIGKILL to the child's group (after requestStop, when it does not end in time).
    void killNow();
    /// Waits up to timeout for the loop to end; true when it has.
    [[nodiscard]] bool waitEnded(std::chrono::milliseconds timeout);
    void join();

private:
    void run();
    [[nodiscard]] bool openListeningSocket(int& error);
    /// Waits out a restart delay; false when a stop came meanwhile.
    [[nodiscard]] bool pause(std::chrono::milliseconds delay);

    SupervisedChild mChild;
    SiteEventLog& mLog;
    int mListenFd = -1;
    std::thread mThread;
    std::mutex mMutex;
    std::condition_variable mWake;
    bool mRunning = false;
    bool mEnded = false;
    pid_t mPid = 0;
};

} // namespace Vantrel::sitelauncher
