#pragma once

#include <string>

namespace VantPBX {

/// How the PBX sets up the one process logger (common/log): its file "<base>.<time>.log"
/// rolled at 50 MiB, the SIP stack's lines written through it, errors always echoed to
/// standard output (the supervisor's console keeps them), and in console mode every line.
/// Thread: the starting thread, before the stack runs; the logger itself is shared.
class VantPBXLogger {
public:
    /// Opens the file once per process (later calls only set the echo); false when the
    /// log folder cannot be made.
    static bool open(const std::string& basePath, bool console);
    /// "DEBUG", "INFO" or "NONE" (any case; empty is "NONE"): the level of the file. NONE
    /// still writes warnings and errors, so faults stay visible. False, nothing changed,
    /// for any other text.
    static bool setLevel(const std::string& level);
};

} // namespace VantPBX
