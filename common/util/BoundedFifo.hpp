#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

namespace Vantrel {

/// A FIFO of pointers with a fixed capacity: `add` refuses an item when full or closed
/// (the caller keeps it), `getNext` waits a bounded time for the oldest item; closing
/// or interrupting wakes every waiter. An item added without waking is taken when the
/// waiting consumer's wait ends (or another add wakes it).
/// Thread: any thread; guarded by mMutex. Items are not owned: whoever takes one owns it.
template <typename T>
class BoundedFifo {
public:
    explicit BoundedFifo(std::size_t capacity) : mCapacity(capacity) {}

    [[nodiscard]] bool add(T* item, bool wake = true) {
        {
            std::lock_guard lock(mMutex);
            if (mClosed || mItems.size() >= mCapacity) {
                return false;
            }
            mItems.push_back(item);
        }
        if (wake) {
            mWake.notify_one();
        }
        return true;
    }

    /// The oldest item, or null when none came within `wait`, the FIFO is closed or its
    /// waits are interrupted.
    [[nodiscard]] T* getNext(std::chrono::milliseconds wait) {
        std::unique_lock lock(mMutex);
        if (!mWake.wait_for(lock, wait, [this] { return !mItems.empty() || mClosed || mInterrupted; }) ||
            mItems.empty()) {
            return nullptr;
        }
        T* item = mItems.front();
        mItems.pop_front();
        return item;
    }

    /// Refuses every later `add` and hands over what is queued, oldest first.
    [[nodiscard]] std::vector<T*> closeAndTakeAll() {
        std::vector<T*> items;
        {
            std::lock_guard lock(mMutex);
            mClosed = true;
            items.assign(mItems.begin(), mItems.end());
            mItems.clear();
        }
        mWake.notify_all();
        return items;
    }

    /// Every wait, now and until `reopen`, returns at once, while `add` still takes items:
    /// a consumer that is stopping is not held for the rest of its wait.
    void interruptWaits() {
        {
            std::lock_guard lock(mMutex);
            mInterrupted = true;
        }
        mWake.notify_all();
    }

    void reopen() {
        std::lock_guard lock(mMutex);
        mClosed = false;
        mInterrupted = false;
    }

    [[nodiscard]] bool closed() const {
        std::lock_guard lock(mMutex);
        return mClosed;
    }

    [[nodiscard]] std::size_t size() const {
        std::lock_guard lock(mMutex);
        return mItems.size();
    }
    [[nodiscard]] std::size_t capacity() const { return mCapacity; }

private:
    const std::size_t mCapacity;
    mutable std::mutex mMutex;
    std::condition_variable mWake;
    std::deque<T*> mItems;  // guarded by mMutex
    bool mClosed = false;   // guarded by mMutex
    bool mInterrupted = false;  // guarded by mMutex
};

} // namespace Vantrel
