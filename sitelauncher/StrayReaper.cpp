#include "sitelauncher/StrayReaper.hpp"

#include "sitelauncher/ChildProcess.hpp"

namespace Vantrel::sitelauncher {

StrayReaper::~StrayReaper()
{
    stop();
}

void StrayReaper::start()
{
    mThread = std::thread([this] {
        do {
            reapStrays();
        } while (!mStop.restUntil(std::chrono::steady_clock::now() + kPeriod));
        reapStrays();
    });
}

void StrayReaper::stop()
{
    mStop.signal();
    if (mThread.joinable()) {
        mThread.join();
    }
}

} // namespace Vantrel::sitelauncher
