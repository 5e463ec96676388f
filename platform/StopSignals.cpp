#include "platform/StopSignals.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Vantrel::platform {

StopSignals::StopSignals()
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigemptyset(&mOldMask);
    if (pthread_sigmask(SIG_BLOCK, &stop, &mOldMask) != 0) {
        return;
    }
    mFd = signalfd(-1, &stop, SFD_CLOEXEC);
}

void StopSignals::blockInThisThread()
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
}

StopSignals::~StopSignals()
{
    if (mFd >= 0) {
        close(mFd);
    }
    pthread_sigmask(SIG_SETMASK, &mOldMask, nullptr);
}

namespace {

/// Puts a terminal into single-key mode for as long as it lives.
class RawTerminal {
public:
    RawTerminal()
    {
        if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &mSaved) == 0) {
            termios raw = mSaved;
            raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
            raw.c_cc[VMIN] = 1;
            raw.c_cc[VTIME] = 0;
            mActive = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
        }
    }
    ~RawTerminal()
    {
        if (mActive) {
            tcsetattr(STDIN_FILENO, TCSANOW, &mSaved);
        }
    }
    [[nodiscard]] bool active() const { return mActive; }

private:
    termios mSaved{};
    bool mActive = false;
};

} // namespace

StopSignals::Reason StopSignals::wait(int wakeFd, bool watchKeys, int* signalNumber)
{
    if (mFd < 0) {
        return Reason::Error;
    }
    RawTerminal terminal;
    const bool keys = watchKeys && terminal.active();
    pollfd fds[3] = {{mFd, POLLIN, 0}, {wakeFd, POLLIN, 0}, {keys ? STDIN_FILENO : -1, POLLIN, 0}};
    for (;;) {
        const int ready = poll(fds, 3, -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Reason::Error;
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (read(mFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                if (signalNumber != nullptr) {
                    *signalNumber = static_cast<int>(info.ssi_signo);
                }
                return Reason::Signal;
            }
        }
        if (fds[1].revents != 0) {
            return Reason::Wake;
        }
        if (fds[2].revents != 0) {
            char key = 0;
            if (read(STDIN_FILENO, &key, 1) <= 0) {
                // The terminal went away: stop watching it rather than spin.
                fds[2].fd = -1;
                continue;
            }
            return Reason::Key;
        }
    }
}

} // namespace Vantrel::platform
