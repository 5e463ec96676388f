#pragma once
#include <cstdint>

namespace Vantrel {

class DialogSession;

/// The media commands, by the number the call manager posts.
enum MediaCommandType : std::int32_t {
    kCreateMediaEngine = 1,
    kReleaseMediaEngine = 2,
    kCreateAudioChannel = 3,
    kReleaseAudioChannel = 4,
    kCreateVideoChannel = 5,
    kReleaseVideoChannel = 6,
    kUpdateAudioChannel = 7,
    kUpdateVideoChannel = 8,
    kStartVideoCapture = 9,
    kStopVideoCapture = 10,
    kSelectCaptureDevice = 11,
    kNoMediaCommand = 12,
    kRestartVideoCapture = 13,
};

/// The result of a command that was not run: refused because the queue was full or the
/// thread is not running, left queued at shutdown, or a session command without a session.
inline constexpr std::int32_t kMediaCommandNotRun = -1;

/// One media command and, once run, its result.
/// Thread: filled by the poster; `result` written on the media thread before the poster
/// is woken, read by the poster after.
struct MediaManagerParameters {
    virtual ~MediaManagerParameters() = default;

    std::int32_t type = 0;
    bool synchronous = true;              // the poster waits for the result
    DialogSession* session = nullptr;     // commands 3 to 8; not owned
    std::int32_t argument = 0;            // the capture device of command 11
    std::int32_t result = 0;
    std::int32_t width = 352;             // not read by the thread
    std::int32_t height = 288;
};

}  // namespace Vantrel
