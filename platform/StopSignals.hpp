#pragma once

#include <signal.h>

namespace Vantrel::platform {

/// Turns SIGTERM and SIGINT into readable events instead of handlers: construction
/// blocks both in the calling thread (threads created afterwards inherit the mask) and
/// opens a signalfd; destruction closes it and restores the previous mask.
/// Thread: owned by the thread that built it (the program's main thread).
class StopSignals {
public:
    enum class Reason { Signal, Key, Wake, Error };

    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    [[nodiscard]] bool valid() const { return mFd >= 0; }

    /// Blocks SIGTERM and SIGINT in the calling thread for good. A program calls it
    /// first in main when it starts threads before a StopSignals exists, so that no
    /// thread meets a stop signal with the default action (ending the process).
    static void blockInThisThread();

    /// Blocks until SIGTERM or SIGINT arrives (Signal, with its number in *signalNumber),
    /// a key is pressed on standard input when watchKeys is set and it is a terminal
    /// (Key), or wakeFd (when not negative) becomes readable (Wake).
    Reason wait(int wakeFd, bool watchKeys, int* signalNumber = nullptr);

private:
    int mFd = -1;
    sigset_t mOldMask{};
};

} // namespace Vantrel::platform
