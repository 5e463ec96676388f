#include "sitelauncher/StrayReaper.hpp"

#include "sitelauncher/ChildProcess.hpp"

#include <system_error>

namespace Vantrel::sitelauncher {

StrayReaper::~StrayReaper()
{
    stop();
}

int StrayReaper::start()
{
    try {
        mThread = std::thread([this] {
            do {
                reapStrays();
            } while (!mStop.restUntil(std::chrono::steady_clock::now() + kPeriod));
            reapStrays();
        });
    } catch (const std::system_error& e) {
        return e.code().value();
    }
    return 0;
}

void StrayReaper::stop()
{
    mStop.signal();
    if (mThread.joinable()) {
        mThread.join();
    }
}

} // namespace Vantrel::sitelauncher
