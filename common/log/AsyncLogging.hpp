#pragma once

#include "common/log/FixedBuffer.hpp"
#include "common/log/LogFile.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Vantrel {

/// The back end of the logger: logging threads copy finished lines into a large
/// buffer under one lock; the writer thread "Logging" takes whole buffers and writes
/// them to the rolling LogFile. More than 25 buffers waiting at one turn keep the
/// oldest two and lose the rest, with a notice on standard error and in the file.
/// Thread: append from any thread (guarded by mMutex); start and stop from the owner.
class AsyncLogging {
public:
    static constexpr std::size_t kBufferSize = 4000000;
    static constexpr std::size_t kMaxQueuedBuffers = 25;

    struct Options {
        std::uint64_t rollSize = LogFile::kDefaultRollSize;
        std::chrono::milliseconds flushInterval{2000};
        std::size_t bufferSize = kBufferSize;
        std::shared_ptr<const LogClock> clock;   // nullptr: the process log clock
        LogFile::DiskFree diskFree;              // nullptr: the real volume
        std::function<void()> afterTurn;         // called by the writer after each turn
        LogFile::Naming naming = LogFile::Naming::Rolling;
    };

    explicit AsyncLogging(std::string baseName);
    AsyncLogging(std::string baseName, Options options);
    ~AsyncLogging();
    AsyncLogging(const AsyncLogging&) = delete;
    AsyncLogging& operator=(const AsyncLogging&) = delete;

    void append(const char* text, std::size_t length);
    /// Sets running, starts the writer and returns once it runs.
    void start();
    /// Stops the writer after it has written everything taken and the current buffer.
    /// A stop from another thread while one is under way (a FATAL line during shutdown)
    /// also returns only once the writer has ended, so what it appended is written.
    void stop();

private:
    using BufferPtr = std::unique_ptr<FixedBuffer>;

    void threadFunc();
    void endWriter();
    [[nodiscard]] BufferPtr newBuffer() const { return std::make_unique<FixedBuffer>(mOptions.bufferSize); }

    const std::string mBaseName;
    const Options mOptions;
    std::atomic<bool> mRunning{false};
    std::latch mStarted{1};
    std::thread mThread;
    std::mutex mMutex;
    std::condition_variable mCondition;
    BufferPtr mCurrent;                  // guarded by mMutex
    BufferPtr mNext;                     // guarded by mMutex
    std::vector<BufferPtr> mFull;        // guarded by mMutex
    bool mWriterLive = false;            // guarded by mMutex: started and not yet ended
    std::condition_variable mEnded;      // signalled when mWriterLive turns false
};

} // namespace Vantrel
