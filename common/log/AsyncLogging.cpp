/*
 * Passes log text from many threads to one writer thread by exchanging whole buffers. append fills
 * the current buffer and queues it when the next piece does not fit; the writer takes the queue
 * and the current buffer under the lock, leaves empty ones in their place and writes to the file
 * with the lock released. Written buffers are reused as the next spares. stop clears mRunning,
 * after which the writer drains what is left and reports its end through mWriterLive.
 */
#include "common/log/AsyncLogging.hpp"

#include "common/log/Timestamp.hpp"

#include <pthread.h>

#include <cstdio>

namespace Vantrel {

AsyncLogging::AsyncLogging(std::string baseName) : AsyncLogging(std::move(baseName), Options{}) {}

// newBuffer reads mOptions.bufferSize, so mOptions must stay declared before the buffers.
AsyncLogging::AsyncLogging(std::string baseName, Options options)
    : mBaseName(std::move(baseName)), mOptions(std::move(options)), mCurrent(newBuffer()), mNext(newBuffer())
{
    mFull.reserve(16);
}

AsyncLogging::~AsyncLogging()
{
    stop();
}

void AsyncLogging::append(const char* text, std::size_t length)
{
    std::lock_guard guard(mMutex);
    // The same strict test as in FixedBuffer::append: a piece of 10 bytes needs at least 11 free.
    if (mCurrent->available() > length) {
        mCurrent->append(text, length);
        return;
    }
    mFull.push_back(std::move(mCurrent));
    mCurrent = mNext ? std::move(mNext) : newBuffer();
    mCurrent->append(text, length);
    mCondition.notify_one();
}

void AsyncLogging::start()
{
    if (mThread.joinable()) {
        return;
    }
    // Set before the thread exists, because threadFunc gives up at once when it finds mRunning
    // false.
    mRunning = true;
    {
        std::lock_guard guard(mMutex);
        mWriterLive = true;
    }
    mThread = std::thread([this] { threadFunc(); });
    mStarted.wait();
}

void AsyncLogging::stop()
{
    // Only the caller that turns mRunning from true to false joins the thread. If the writer was
    // never started, mWriterLive is false and the wait ends at once.
    if (!mRunning.exchange(false)) {
        // Another thread is stopping the writer: wait until it has written everything.
        std::unique_lock lock(mMutex);
        mEnded.wait(lock, [this] { return !mWriterLive; });
        return;
    }
    {
        // Under the lock, the notice cannot fall between the writer's test of the condition and
        // its sleep, where it would be lost. The join comes after the lock is released, as the
        // writer needs it to drain.
        std::lock_guard guard(mMutex);
        mCondition.notify_one();
    }
    if (mThread.joinable()) {
        mThread.join();
    }
}

void AsyncLogging::threadFunc()
{
    if (!mRunning) {
        mStarted.count_down();
        endWriter();
        return;
    }
    pthread_setname_np(pthread_self(), "Logging");
    mStarted.count_down();
    LogFile output(mBaseName, mOptions.rollSize, mOptions.clock, mOptions.diskFree, mOptions.naming);
    output.rollFile();
    auto spareA = newBuffer();
    auto spareB = newBuffer();
    std::vector<BufferPtr> toWrite;
    toWrite.reserve(16);
    while (mRunning) {
        {
            std::unique_lock lock(mMutex);
            // The stop is part of the condition: one that came between the loop's test and
            // this wait would otherwise be noticed only a flush interval later.
            mCondition.wait_for(lock, mOptions.flushInterval, [this] { return !mFull.empty() || !mRunning; });
            // The current buffer is taken even when partly filled, so quiet periods reach the file
            // too, and toWrite holds at least one buffer.
            mFull.push_back(std::move(mCurrent));
            mCurrent = std::move(spareA);
            toWrite.swap(mFull);
            if (!mNext) {
                mNext = std::move(spareB);
            }
        }
        // With 30 buffers waiting, the first 2 are kept and 28 dropped; the notice goes into the
        // file ahead of the kept ones.
        if (toWrite.size() > kMaxQueuedBuffers) {
            char notice[256];
            std::snprintf(notice, sizeof notice, "Dropped log messages at %s, %zd larger buffers\n",
                          Timestamp::now().toFormattedString().c_str(), static_cast<ssize_t>(toWrite.size() - 2));
            std::fputs(notice, stderr);
            output.append(notice, std::strlen(notice));
            toWrite.erase(toWrite.begin() + 2, toWrite.end());
        }
        for (const auto& buffer : toWrite) {
            output.append(buffer->data(), buffer->length());
        }
        if (toWrite.size() > 2) {
            toWrite.resize(2);
        }
        // If mNext was used up, toWrite holds at least two buffers: the last becomes spareA and
        // the one before it spareB, without a new allocation.
        spareA = std::move(toWrite.back());
        toWrite.pop_back();
        spareA->reset();
        if (!spareB) {
            if (toWrite.empty()) {
                spareB = newBuffer();
            } else {
                spareB = std::move(toWrite.back());
                toWrite.pop_back();
                spareB->reset();
            }
        }
        toWrite.clear();
        output.flush();
        if (mOptions.afterTurn) {
            mOptions.afterTurn();
        }
    }
    {
        // Buffers that filled while the last turn was writing are written too, in order.
        std::lock_guard guard(mMutex);
        for (const auto& buffer : mFull) {
            output.append(buffer->data(), buffer->length());
        }
        mFull.clear();
        if (mCurrent->length() > 0) {
            output.append(mCurrent->data(), mCurrent->length());
            mCurrent->reset();
        }
    }
    output.flush();
    endWriter();
}

void AsyncLogging::endWriter()
{
    {
        std::lock_guard guard(mMutex);
        mWriterLive = false;
    }
    mEnded.notify_all();
}

} // namespace Vantrel
