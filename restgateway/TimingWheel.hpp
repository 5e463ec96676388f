#pragma once

#include "common/util/MonotonicClock.hpp"

#include <boost/circular_buffer.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Vantrel {

/// One registration in a TimingWheel: a weak reference to the object and the
/// action to run when the last bucket holding the entry lets go of it.
/// Thread: the destructor runs on whichever thread drops the last reference.
template <typename T>
class WheelEntry {
public:
    using Action = std::function<void(const std::shared_ptr<T>&)>;

    WheelEntry(const std::shared_ptr<T>& object, Action action)
        : mObject(object), mAction(std::move(action)) {}

    WheelEntry(const WheelEntry&) = delete;
    WheelEntry& operator=(const WheelEntry&) = delete;

    ~WheelEntry()
    {
        if (auto object = mObject.lock(); object && mAction) {
            try {
                mAction(object);
            } catch (...) {
                // An expiry action runs from a destructor; nothing may escape it.
            }
        }
    }

private:
    std::weak_ptr<T> mObject;
    Action mAction;
};

/// Idle expiry for many objects with one ring of buckets. An object registered
/// with add() or touched with touch() sits in the newest bucket; tick() opens a
/// new bucket and, once the ring is full, drops the oldest one. An entry that
/// was not touched for kBuckets ticks is dropped and its action runs (outside
/// the wheel's lock) when its object still exists. The wheel has no clock of
/// its own: its owner calls tick() from a periodic timer (a steady one), or
/// advance() with a monotonic clock, or a test calls either.
/// Thread: any thread; guarded by mMutex.
template <typename T>
class TimingWheel {
public:
    static constexpr std::size_t kBuckets = 10;
    using Entry = WheelEntry<T>;
    using Action = typename Entry::Action;

    TimingWheel() : mRing(kBuckets) { tick(); }

    ~TimingWheel() { stop(); }

    TimingWheel(const TimingWheel&) = delete;
    TimingWheel& operator=(const TimingWheel&) = delete;

    /// Registers the object in the newest bucket; keep the weak reference to touch it.
    std::weak_ptr<Entry> add(const std::shared_ptr<T>& object, Action action)
    {
        // A refused entry must never be built: its destruction would run the action.
        std::lock_guard<std::mutex> lock(mMutex);
        if (!mRunning)
            return {};
        auto entry = std::make_shared<Entry>(object, std::move(action));
        mRing.back().insert(entry);
        return entry;
    }

    /// Moves a live entry into the newest bucket; a dropped entry stays dropped.
    void touch(const std::weak_ptr<Entry>& weakEntry)
    {
        std::shared_ptr<Entry> entry = weakEntry.lock();
        if (!entry)
            return;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (mRunning)
                mRing.back().insert(entry);
        }
        // If the entry fell off meanwhile, releasing `entry` here runs its action
        // on this thread, outside the lock.
    }

    /// Advances the ring by one bucket.
    void tick()
    {
        Bucket dropped;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (!mRunning)
                return;
            if (mRing.full())
                dropped.swap(mRing.front());
            // Sized like the bucket before it, so a steady stream of adds
            // does not rehash the new bucket over and over as it fills.
            Bucket fresh;
            if (!mRing.empty())
                fresh.reserve(mRing.back().size());
            mRing.push_back(std::move(fresh));
        }
        // `dropped` is released here, after the lock: actions may take their
        // owner's lock, and owners call touch() while holding theirs.
    }

    /// Runs one tick for each whole `period` of `clock` passed since the last
    /// call (the first call only notes the time), at most kBuckets at once:
    /// more would only empty the ring again. For owners whose timer may fire
    /// late, early or in bursts. The clock is monotonic, so a step of the wall
    /// clock neither expires every entry nor holds expiry back. Returns the
    /// number of ticks run.
    std::size_t advance(const MonotonicClock& clock, std::chrono::milliseconds period)
    {
        const auto now = clock.now();
        std::size_t due = 0;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (!mRunning || period.count() <= 0)
                return 0;
            if (!mLastAdvance) {
                mLastAdvance = now;
                return 0;
            }
            const auto whole = (now - *mLastAdvance) / period;
            if (whole <= 0)
                return 0;
            *mLastAdvance += whole * period;
            due = static_cast<std::size_t>(std::min<decltype(whole)>(whole, kBuckets));
        }
        for (std::size_t i = 0; i < due; ++i)
            tick();
        return due;
    }

    /// Empties the ring and runs the action of every entry whose object lives.
    void stop()
    {
        std::vector<Bucket> dropped;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (!mRunning)
                return;
            mRunning = false;
            for (auto& bucket : mRing)
                dropped.push_back(std::move(bucket));
            mRing.clear();
        }
    }

    [[nodiscard]] bool running() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mRunning;
    }

private:
    using Bucket = std::unordered_set<std::shared_ptr<Entry>>;

    mutable std::mutex mMutex;
    boost::circular_buffer<Bucket> mRing;
    bool mRunning = true;
    std::optional<MonotonicClock::TimePoint> mLastAdvance; // guarded by mMutex
};

} // namespace Vantrel
