#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <type_traits>

namespace sip {

/// A bounded first-in first-out queue between threads. push() refuses (returns false)
/// when the queue is full: the producer decides what to drop.
/// Thread: any thread (guarded by mMutex).
template <class T>
class BoundedFifo {
public:
    explicit BoundedFifo(std::size_t capacity) : mCapacity(capacity) {}

    [[nodiscard]] bool push(T item)
    {
        {
            std::lock_guard lock(mMutex);
            if (mItems.size() >= mCapacity)
                return false;
            mItems.push_back(std::move(item));
        }
        mReady.notify_one();
        return true;
    }

    /// As push(), but wakes no waiter: the producer calls wakeWaiter() once it has queued
    /// a batch, so that a consumer on the producer's core is not switched to per item.
    [[nodiscard]] bool pushQuietly(T item)
    {
        std::lock_guard lock(mMutex);
        if (mItems.size() >= mCapacity)
            return false;
        mItems.push_back(std::move(item));
        return true;
    }
    void wakeWaiter() { mReady.notify_one(); }

    [[nodiscard]] std::optional<T> tryPop()
    {
        std::lock_guard lock(mMutex);
        return popLocked();
    }

    /// Waits until an item arrives or the deadline passes.
    [[nodiscard]] std::optional<T> popUntil(std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock lock(mMutex);
        mReady.wait_until(lock, deadline, [this] { return !mItems.empty(); });
        return popLocked();
    }

    /// Waits, taking nothing, until an item is queued, nudge() is called or the deadline
    /// passes. A nudge given while nobody waited ends the next wait at once.
    void waitUntil(std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock lock(mMutex);
        mReady.wait_until(lock, deadline, [this] { return !mItems.empty() || mNudged; });
        mNudged = false;
    }
    /// Ends the current or next waitUntil() without an item (popUntil() waits on).
    void nudge()
    {
        {
            std::lock_guard lock(mMutex);
            mNudged = true;
        }
        mReady.notify_all();
    }

    /// f applied to the oldest item under the lock, without taking it; nullopt when empty.
    template <class F>
    [[nodiscard]] auto peekFront(F&& f) const -> std::optional<std::invoke_result_t<F, const T&>>
    {
        std::lock_guard lock(mMutex);
        if (mItems.empty())
            return std::nullopt;
        return f(mItems.front());
    }

    [[nodiscard]] std::size_t size() const
    {
        std::lock_guard lock(mMutex);
        return mItems.size();
    }
    [[nodiscard]] std::size_t capacity() const noexcept { return mCapacity; }

private:
    std::optional<T> popLocked()
    {
        if (mItems.empty())
            return std::nullopt;
        std::optional<T> item(std::move(mItems.front()));
        mItems.pop_front();
        return item;
    }

    const std::size_t mCapacity;
    mutable std::mutex mMutex;
    std::condition_variable mReady;
    std::deque<T> mItems;
    bool mNudged = false;
};

} // namespace sip
