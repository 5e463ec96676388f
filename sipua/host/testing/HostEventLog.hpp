#pragma once
// What a test sees of a host's events: every HostEvent in delivery order and a wait for
// the one it expects.
#include "sipua/host/HostEvent.hpp"

#include "common/util/testing/WaitFor.hpp"

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

namespace Vantrel::test {

/// Thread: `record` on the library's delivery thread; the rest on the test's thread.
class HostEventLog {
public:
    void record(const HostEvent& event)
    {
        {
            std::lock_guard lock(mMutex);
            mEvents.push_back(event);
        }
        mWakeup.notify();
    }

    /// The events of a type so far, in delivery order.
    [[nodiscard]] std::vector<HostEvent> ofType(int type) const
    {
        std::lock_guard lock(mMutex);
        std::vector<HostEvent> found;
        for (const auto& event : mEvents)
            if (event.type == type)
                found.push_back(event);
        return found;
    }

    /// Waits until `count` events of the type came; the last of them, or nothing at the bound.
    [[nodiscard]] std::optional<HostEvent> waitFor(int type, std::size_t count = 1,
                                                   std::chrono::milliseconds bound = std::chrono::seconds(30))
    {
        std::optional<HostEvent> last;
        (void)test::waitFor(
            [&] {
                const auto found = ofType(type);
                if (found.size() < count)
                    return false;
                last = found[count - 1];
                return true;
            },
            bound, mWakeup);
        return last;
    }

private:
    mutable std::mutex mMutex;
    std::vector<HostEvent> mEvents;  // guarded by mMutex
    Wakeup mWakeup;
};

} // namespace Vantrel::test
