#pragma once

#include <chrono>
#include <optional>

#include <sys/types.h>

namespace Vantrel::test {

/// Waits, blocked on a pidfd (no polling loop), until the child process `pid` ends or
/// `limit` passes, and reaps it: its exit code (128 + the signal when a signal ended
/// it), or nothing when it still runs at the limit (it is then left running).
[[nodiscard]] std::optional<int> waitChildExit(pid_t pid, std::chrono::milliseconds limit);

} // namespace Vantrel::test
