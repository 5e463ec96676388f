#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace Vantrel::voicemail {

/// Result of a greeting write; the values travel as the upload's RetCode.
enum class [[nodiscard]] GreetingResult : int { Ok = 0, Failed = 501 };

/// Writes one uploaded greeting without ever leaving a part of it under its name: the
/// pieces go to a temporary file in the same folder, and only commit() flushes it to disk
/// and renames it over the greeting (atomic within one file system), then flushes the
/// folder, so that not even a crash leaves an empty or partial greeting in place. A
/// writer destroyed before commit, or whose open or write failed, removes its temporary
/// file, so a failed or cut-off upload leaves the old greeting as it was; so does a
/// commit of no bytes at all, which would only replace a greeting with silence.
/// Thread: the one that owns it (an RPC handler's thread).
class GreetingWriter {
public:
    GreetingWriter() = default;
    ~GreetingWriter();
    GreetingWriter(const GreetingWriter&) = delete;
    GreetingWriter& operator=(const GreetingWriter&) = delete;

    /// Opens a temporary file beside `target` (whose folder must exist).
    GreetingResult open(const std::string& target);
    /// Appends `size` bytes; Failed when the file is not open or the write fails.
    GreetingResult append(const char* data, std::size_t size);
    /// Bytes appended since open.
    [[nodiscard]] std::uint64_t written() const { return mWritten; }
    /// Flushes and closes the file and renames it over the target; Failed when nothing was
    /// appended or writing out or the rename fails (the temporary file is removed then).
    GreetingResult commit();
    /// Closes and removes the temporary file; the target is left alone.
    void abandon();

private:
    std::FILE* mFile = nullptr;
    std::string mTarget;
    std::string mTemporary;
    std::uint64_t mWritten = 0;
};

} // namespace Vantrel::voicemail
