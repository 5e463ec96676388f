#pragma once

#include "common/log/AsyncLogging.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace Vantrel {

/// The media engine's trace: "<folder>/VantMedia.log" (one file, appended to, never
/// rolled), lines "<UTC time>.<micro>Z <LEVEL> <text>" stamped by the log clock and kept by
/// a filter mask (0x0004 errors, 0x00FF the default set, 0x10FF with information, 0xFFFF
/// everything). The lines go through common/log's buffered writer thread; closed, the
/// trace writes nothing.
/// Thread: any; mMutex guards the writer, which close() stops after writing out what it holds.
class MediaTrace {
public:
    static constexpr unsigned kError = 0x0004;
    static constexpr unsigned kWarning = 0x0002;
    static constexpr unsigned kInfo = 0x1000;

    static MediaTrace& instance();

    /// Starts writing into "<folder>/VantMedia.log", making the folder when missing;
    /// false (and closed) when the folder cannot be made or written.
    bool open(const std::string& folder);
    void close();
    void setFilter(unsigned mask) { mFilter = mask; }
    [[nodiscard]] unsigned filter() const { return mFilter.load(); }
    [[nodiscard]] bool isOpen() const;
    void write(unsigned level, const char* format, ...) __attribute__((format(printf, 3, 4)));

private:
    MediaTrace() = default;
    mutable std::mutex mMutex;
    std::unique_ptr<AsyncLogging> mWriter;   // guarded by mMutex
    std::atomic<unsigned> mFilter{0x00ff};
};

} // namespace Vantrel

#define VT_MEDIA_TRACE(level, ...) ::Vantrel::MediaTrace::instance().write((level), __VA_ARGS__)
