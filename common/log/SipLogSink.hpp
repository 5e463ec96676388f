#pragma once

namespace Vantrel {

/// Installs the process logger as the SIP stack's external logger: every line the
/// stack logs goes through common/log with its UTC stamp, level mapped, subsystem
/// and call context in front, and is no longer also written to standard error.
/// The stack's critical level maps to ERROR: only the program decides to abort.
/// Thread: call once at start-up, before the stack runs.
void installSipLogSink();

} // namespace Vantrel
