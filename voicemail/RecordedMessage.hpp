#pragma once

#include <string>

namespace Vantrel::voicemail {

/// True when the file at `path` is a whole WAVE file: a RIFF header whose size is the
/// file's, and a data chunk that ends exactly at the end of the file. A recording the
/// recorder could not write out (a full disk) has a header of zeros or sizes that claim
/// more than the file holds, and is no message to keep.
/// Thread: any thread.
[[nodiscard]] bool isCompleteWave(const std::string& path);

} // namespace Vantrel::voicemail
