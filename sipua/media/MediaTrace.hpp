#pragma once

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

namespace Vantrel {

/// The media engine's trace: "<folder>/VantMedia.log", lines with a UTC time stamp and a
/// level, kept by a filter mask (0x0004 errors, 0x00FF the default set, 0x10FF with
/// information, 0xFFFF everything). Closed, it writes nothing.
/// Thread: any; mMutex guards the file.
class MediaTrace {
public:
    static constexpr unsigned kError = 0x0004;
    static constexpr unsigned kWarning = 0x0002;
    static constexpr unsigned kInfo = 0x1000;

    static MediaTrace& instance();

    bool open(const std::string& folder);
    void close();
    void setFilter(unsigned mask) { mFilter = mask; }
    [[nodiscard]] unsigned filter() const { return mFilter.load(); }
    [[nodiscard]] bool isOpen() const;
    void write(unsigned level, const char* format, ...) __attribute__((format(printf, 3, 4)));

private:
    MediaTrace() = default;
    mutable std::mutex mMutex;
    std::FILE* mFile = nullptr;
    std::atomic<unsigned> mFilter{0x00ff};
};

} // namespace Vantrel

#define VT_MEDIA_TRACE(level, ...) ::Vantrel::MediaTrace::instance().write((level), __VA_ARGS__)
