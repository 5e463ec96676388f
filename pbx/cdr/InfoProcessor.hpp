#pragma once

#include "common/util/CommandThread.hpp"
#include "pbx/cdr/CDRManager.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace VantPBX {

/// The call-record thread: runs the call events, direction updates and billing changes
/// the legs and the management side post, in order, against the CDR manager it owns the
/// use of; writes the closed calls in batches (kWriteDelay after the first of a batch
/// closed), and gives failed record writes another try about once a second. A full queue (10000) refuses the event, which is
/// counted and logged at most every 10 s.
/// Thread: post from any thread; everything else on its own thread, joined in stop();
/// events still queued at stop are run first, so calls ending during a stop keep their
/// records.
class InfoProcessor {
public:
    using Command = std::function<void(CDRManager&)>;
    static constexpr std::size_t kCapacity = 10000;
    static constexpr std::chrono::milliseconds kTurnWait{100};
    static constexpr std::chrono::milliseconds kRetryEvery{1000};
    static constexpr std::chrono::milliseconds kWriteDelay{50};

    explicit InfoProcessor(CDRManager& cdr, std::size_t capacity = kCapacity);
    ~InfoProcessor();
    InfoProcessor(const InfoProcessor&) = delete;
    InfoProcessor& operator=(const InfoProcessor&) = delete;

    void start() { mThread.start(); }
    void stop();
    [[nodiscard]] bool post(Command command);
    [[nodiscard]] std::uint64_t refused() const noexcept { return mThread.refused(); }
    /// Events waiting to run now (any thread).
    [[nodiscard]] std::size_t queued() const { return mThread.queued(); }

private:
    void afterTurn();

    CDRManager& mCdr;
    std::chrono::steady_clock::time_point mLastRetry; // processor thread only
    std::optional<std::chrono::steady_clock::time_point> mClosedSince;   // processor thread only
    Vantrel::CommandThread mThread;
};

} // namespace VantPBX
