#pragma once

#include "pbx/auth/AuthMessages.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace VantPBX {

/// What a credential thread runs; each thread has its own clone.
class Worker {
public:
    virtual ~Worker() = default;
    virtual void onStart() {}
    /// True when the message goes back to whoever asked.
    virtual bool process(AuthMessage& message) = 0;
    /// Several queued messages at once, in queue order, so that a worker can share one
    /// round trip among them; answers[i] is what process() would return for messages[i]
    /// (sized like messages, all false on entry). By default one at a time.
    virtual void processBatch(std::vector<AuthMessage>& messages, std::vector<char>& answers);
    [[nodiscard]] virtual std::unique_ptr<Worker> clone() const = 0;
};

/// Results of Dispatcher::post.
enum class [[nodiscard]] DispatchResult : int { Queued = 0, Full = 1, Stopped = 2 };

/// The credential look-up pool: a bounded queue and 1 to 10 threads (8 when asked for
/// more), each with a clone of the worker. A thread takes what is queued, up to kBatch
/// messages, and hands them to its worker together (one Redis round trip for all); the
/// answers go to the reply function in queue order on the worker's thread (the runner
/// posts them to the dialog layer). A full queue refuses at once, so the caller can
/// answer 503 with Retry-After instead of waiting.
/// Thread: post from any thread; the destructor stops and joins every thread and drops
/// what is still queued unanswered. Owns the threads and the worker clones.
class Dispatcher {
public:
    using Reply = std::function<void(AuthMessage&&)>;

    /// repliesDone, when set, runs on the worker's thread after the replies of each batch:
    /// replies may then leave their receiver asleep until the batch's last.
    Dispatcher(const Worker& prototype, int threads, std::size_t capacity, Reply reply,
               std::function<void()> repliesDone = {});
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    /// Messages a thread takes from the queue at once.
    static constexpr std::size_t kBatch = 64;

    DispatchResult post(AuthMessage message);
    /// As post(), but no thread is woken: the poster calls wake() once it has posted a
    /// batch, so that a worker sharing its core does not take the core for each message
    /// (and takes them together, in one round trip).
    DispatchResult postQuietly(AuthMessage message);
    void wake();
    [[nodiscard]] std::size_t threadCount() const noexcept { return mThreads.size(); }
    [[nodiscard]] static int threadCountFor(int setting) noexcept;

private:
    void run(Worker& worker);

    Reply mReply;
    std::function<void()> mRepliesDone;
    std::size_t mCapacity;
    std::mutex mMutex;
    std::condition_variable mWake;
    std::deque<AuthMessage> mQueue;   // guarded by mMutex
    bool mStopping = false;           // guarded by mMutex
    std::vector<std::unique_ptr<Worker>> mWorkers;
    std::vector<std::thread> mThreads;
};

} // namespace VantPBX
