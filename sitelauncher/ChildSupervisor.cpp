#include "sitelauncher/ChildSupervisor.hpp"

#include "common/util/MonotonicClock.hpp"
#include "sitelauncher/RestartBackoff.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace Vantrel::sitelauncher {

namespace {
constexpr int kListenBacklog = 1024;
} // namespace

ChildSupervisor::ChildSupervisor(SupervisedChild child, SiteEventLog& log) : mChild(std::move(child)), mLog(log) {}

ChildSupervisor::~ChildSupervisor()
{
    requestStop();
    join();
    if (mListenFd >= 0) {
        // php-cgi's children inherit its standard input, this socket, and a page may leave
        // one running past the launcher. Shutting the socket down (not only closing our
        // descriptor) ends its listening for every holder, so the port is free again.
        (void)::shutdown(mListenFd, SHUT_RDWR);
        ::close(mListenFd);
    }
}

int ChildSupervisor::start()
{
    std::lock_guard lock(mMutex);
    mRunning = true;
    mEnded = false;
    try {
        mThread = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
        mRunning = false;
        mEnded = true;
        return e.code().value();
    }
    return 0;
}

void ChildSupervisor::requestStop()
{
    std::lock_guard lock(mMutex);
    mRunning = false;
    if (mPid > 0) {
        (void)::kill(-mPid, SIGTERM);
    }
    mWake.notify_all();
}

void ChildSupervisor::killNow()
{
    std::lock_guard lock(mMutex);
    if (mPid > 0) {
        (void)::kill(-mPid, SIGKILL);
    }
}

bool ChildSupervisor::waitEnded(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mMutex);
    return mWake.wait_for(lock, timeout, [this] { return mEnded || !mThread.joinable(); });
}

void ChildSupervisor::join()
{
    if (mThread.joinable()) {
        mThread.join();
    }
}

std::string ChildSupervisor::name() const
{
    if (mChild.kind == SupervisedChild::Kind::Nginx) {
        return "nginx";
    }
    return "php-cgi on 127.0.0.1:" + std::to_string(mChild.port);
}

bool ChildSupervisor::openListeningSocket(int& error)
{
    if (mListenFd >= 0) {
        return true;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno;
        return false;
    }
    const int on = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(mChild.port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, kListenBacklog) != 0) {
        error = errno;
        ::close(fd);
        return false;
    }
    mListenFd = fd;
    return true;
}

bool ChildSupervisor::pause(std::chrono::milliseconds delay)
{
    std::unique_lock lock(mMutex);
    mWake.wait_for(lock, delay, [this] { return !mRunning; });
    return mRunning;
}

void ChildSupervisor::run()
{
    const bool worker = mChild.kind == SupervisedChild::Kind::PhpCgi;
    const char* failure = worker ? "Create process for php-cgi failed." : "Create process for nginx failed.";
    RestartBackoff backoff;
    for (;;) {
        int error = 0;
        pid_t pid = 0;
        {
            std::lock_guard lock(mMutex);
            if (!mRunning) {
                break;
            }
            if (!worker || openListeningSocket(error)) {
                mChild.spec.standardInput = mListenFd;
                pid = spawnChild(mChild.spec, error);
            }
            mPid = pid;
        }
        if (pid == 0) {
            const auto delay = backoff.next(RestartBackoff::Duration::zero(), false);
            mLog.error(failure, error);
            if (!pause(delay)) {
                break;
            }
            continue;
        }
        const auto& clock = MonotonicClock::steady();
        const auto startedAt = clock.now();
        const int status = reapGroup(pid);
        const auto life = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - startedAt);
        bool running = false;
        {
            std::lock_guard lock(mMutex);
            mPid = 0;
            running = mRunning;
        }
        if (!running) {
            break;
        }
        const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        const auto delay = backoff.next(life, clean);
        if (worker) {
            mLog.warning("Vantrel web server php-cgi lifespan exceeded.");
        }
        mLog.warning(name() + " (pid " + std::to_string(pid) + ") ended with " + describeWaitStatus(status) +
                     " after " + std::to_string(life.count()) + " ms; starting it again in " +
                     std::to_string(delay.count()) + " ms.");
        if (!pause(delay)) {
            break;
        }
    }
    std::lock_guard lock(mMutex);
    mEnded = true;
    mWake.notify_all();
}

} // namespace Vantrel::sitelauncher
