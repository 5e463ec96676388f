#pragma once

#include <atomic>
#include <string>

namespace Vantrel::moh {

/// Makes every missing folder on the way to the file `path` (the last component is the
/// file and is not made). False when a folder cannot be made.
[[nodiscard]] bool makePathDirectories(const std::string& path);

/// Result of turning a downloaded file into hold music.
enum class [[nodiscard]] ConvertResult : int { Ok = 0, NotAudio = 1, WriteFailed = 2 };

/// Writes `source` (a WAV file: 16-bit PCM, A-law or µ-law, mono or stereo, any rate) to
/// `target` as 16-bit mono PCM at 8000 Hz, which is what the SIP library plays. Stereo
/// is mixed down, other rates resampled; a source that gives not one sample at 8000 Hz
/// is NotAudio. The target appears whole or not at all (it is
/// written beside, under a name no file had, and renamed); on failure the target is as
/// it was.
ConvertResult convertToHoldMusic(const std::string& source, const std::string& target);

/// Fetches `url` (http or https, certificate and host name verified, 5 s for the whole
/// transfer) into a new file beside `target`, converts it into `target` and removes the
/// download. No other file of the folder is touched.
/// A failed transfer, an answer that is not 2xx or a body that is not audio leaves the
/// target as it was; the outcome goes to the log only. True when the target was written.
/// A transfer in progress, or not yet begun, ends within about 50 ms once `abandon` is set,
/// and so leaves the target as it was.
bool fetchMusicFile(const std::string& url, const std::string& target,
                    const std::atomic<bool>* abandon = nullptr);

} // namespace Vantrel::moh
