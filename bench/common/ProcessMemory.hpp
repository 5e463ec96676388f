#pragma once

namespace Vantrel::bench {

/// The most memory a process has held resident so far (VmHWM), in MiB; 0 when it
/// cannot be read.
[[nodiscard]] double peakResidentMb(int pid);

} // namespace Vantrel::bench
