/*
 * Moves credential messages from the posting threads to the pool's threads and back. Posting puts
 * a message in the bounded queue under mMutex; run() takes up to kBatch of them, lets the worker
 * fill them in place with the lock released, and passes them on to mReply. The queue and mStopping
 * are the state the threads share, and both are touched only under the mutex.
 */
#include "pbx/auth/Dispatcher.hpp"

#include "common/log/Logger.hpp"

namespace VantPBX {

int Dispatcher::threadCountFor(int setting) noexcept
{
    if (setting <= 0)
        return 1;
    // 10 stays 10, but 11 gives 8.
    return setting > 10 ? 8 : setting;
}

Dispatcher::Dispatcher(const Worker& prototype, int threads, std::size_t capacity, Reply reply,
                       std::function<void()> repliesDone)
    : mReply(std::move(reply)), mRepliesDone(std::move(repliesDone)), mCapacity(capacity == 0 ? 1 : capacity)
{
    const int count = threadCountFor(threads);
    for (int i = 0; i < count; ++i)
        mWorkers.push_back(prototype.clone());
    // Threads start only once every clone exists; run() uses neither mWorkers nor mThreads, which
    // this loop is still filling.
    for (auto& worker : mWorkers)
        mThreads.emplace_back([this, w = worker.get()] { run(*w); });
}

Dispatcher::~Dispatcher()
{
    {
        // Set under the lock, so that a thread between testing its wait condition and falling
        // asleep cannot miss the notification.
        std::lock_guard lock(mMutex);
        mStopping = true;
    }
    mWake.notify_all();
    for (auto& thread : mThreads)
        thread.join();
}

DispatchResult Dispatcher::postQuietly(AuthMessage message)
{
    std::lock_guard lock(mMutex);
    if (mStopping)
        return DispatchResult::Stopped;
    // Only waiting messages count; those already taken into a batch have freed their places.
    if (mQueue.size() >= mCapacity)
        return DispatchResult::Full;
    mQueue.push_back(std::move(message));
    return DispatchResult::Queued;
}

DispatchResult Dispatcher::post(AuthMessage message)
{
    const DispatchResult result = postQuietly(std::move(message));
    if (result == DispatchResult::Queued)
        mWake.notify_one();
    return result;
}

void Dispatcher::wake() { mWake.notify_one(); }

void Worker::processBatch(std::vector<AuthMessage>& messages, std::vector<char>& answers)
{
    for (std::size_t i = 0; i < messages.size(); ++i)
        answers[i] = process(messages[i]) ? 1 : 0;
}

void Dispatcher::run(Worker& worker)
{
    try {
        worker.onStart();
    } catch (const std::exception& e) {
        VT_LOG_ERROR << "Dispatcher: worker start failed: " << e.what();
    }
    std::vector<AuthMessage> batch;
    std::vector<char> answers;
    for (;;) {
        batch.clear();
        {
            std::unique_lock lock(mMutex);
            mWake.wait(lock, [this] { return mStopping || !mQueue.empty(); });
            // Tested before the queue, so stopping does not drain it.
            if (mStopping)
                return;
            // With 150 messages queued, successive takes get 64, 64 and 22.
            while (!mQueue.empty() && batch.size() < kBatch) {
                batch.push_back(std::move(mQueue.front()));
                mQueue.pop_front();
            }
            // A batch posted quietly woke one thread: what it leaves goes to the next.
            if (!mQueue.empty())
                mWake.notify_one();
        }
        answers.assign(batch.size(), 0);
        try {
            worker.processBatch(batch, answers);
        } catch (const std::exception& e) {
            // A request left unanswered would wait for ever: the batch fails as a server error.
            VT_LOG_ERROR << "Dispatcher: credential look-up failed: " << e.what();
            // Messages answered before the throw are failed too, as nothing records how far the
            // worker got.
            for (std::size_t i = 0; i < batch.size(); ++i) {
                if (auto* info = std::get_if<VantUserAuthInfo>(&batch[i]))
                    info->mode = sip::UserAuthInfo::Mode::Error;
                else if (auto* question = std::get_if<PresenceUserExists>(&batch[i]))
                    question->failed = true;
                answers[i] = 1;
            }
        }
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (answers[i])
                mReply(std::move(batch[i]));
            else
                VT_LOG_DEBUG << "Dispatcher: discarding a message";
        }
        if (mRepliesDone)
            mRepliesDone();
    }
}

} // namespace VantPBX
