#pragma once

#include <cstdint>
#include <string>
#include <thread>

namespace Vantrel::platform {

/// What a supervised program writes on its standard output and error, copied into
/// a file that cannot fill the disk: once a write would take the file past
/// `maxBytes`, the file is renamed "<file>.1" (an older ".1" to ".2", and so on up to
/// `keep`; the oldest goes) and a fresh one is begun, as the logs roll. One pipe serves
/// every run of the program: the supervisor hands its write end to each child.
/// Thread: open() and close() on the supervisor's thread; owns one copying thread
/// between them. open() returns false when the pipe, the file or the thread cannot
/// be made (the program then writes into /dev/null).
class OutputCapture {
public:
    static constexpr std::uint64_t kDefaultMaxBytes = 10 * 1024 * 1024;
    static constexpr unsigned kDefaultKeep = 3;

    explicit OutputCapture(std::string path, std::uint64_t maxBytes = kDefaultMaxBytes, unsigned keep = kDefaultKeep);
    ~OutputCapture();
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    [[nodiscard]] bool open();
    /// The pipe's write end for a child's descriptors 1 and 2 (close-on-exec, so dup2 it); -1 before open().
    [[nodiscard]] int writeEnd() const { return mWriteEnd; }
    /// Copies what is still in the pipe and ends the thread. Writers that still hold
    /// the pipe (a program's own children) are not waited for.
    void close();

private:
    void copy();
    void write(const char* data, std::size_t size);
    void roll();
    [[nodiscard]] bool openFile();

    const std::string mPath;
    const std::uint64_t mMaxBytes;
    const unsigned mKeep;
    int mReadEnd = -1;
    int mWriteEnd = -1;
    int mStop = -1;     // eventfd that ends the copying thread
    int mFile = -1;     // copying thread only, between open() and close()
    std::uint64_t mSize = 0; // copying thread only
    std::thread mThread;
};

} // namespace Vantrel::platform
