#pragma once

#include "pbx/b2bua/ResponsePriority.hpp"

namespace VantPBX {

/// The final response an incoming leg answers with once every fork has failed: the best
/// ranked failure seen so far (`mapResponseCode`), the earlier one on a tie.
/// Thread: owned by the leg, dialog thread only.
class BestFailure {
public:
    /// Status 0 (a fork that ended without a response) changes nothing; a 430 counts as 480.
    void offer(int status) noexcept
    {
        if (status == 0) {
            return;
        }
        // A 430 says the flow to that phone failed, a word between proxies that endpoints
        // never hear (RFC 5626 section 11.5): to its sender the phone is unreachable.
        if (status == 430) {
            status = 480;
        }
        const int priority = mapResponseCode(status);
        if (priority < mPriority) {
            mPriority = priority;
            mStatus = status;
        }
    }
    /// 0 while no fork has failed with a status.
    [[nodiscard]] int status() const noexcept { return mStatus; }
    [[nodiscard]] int priority() const noexcept { return mPriority; }

private:
    int mStatus = 0;
    int mPriority = kInitialFailurePriority;
};

} // namespace VantPBX
