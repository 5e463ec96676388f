#pragma once

#include "common/util/testing/ServiceProgramProcess.hpp"

#include <filesystem>

namespace Vantrel::e2e {

/// The PBX program run as a child process from its own folder in "--console" mode.
/// Thread: the test's main thread.
class PbxProcess : public test::ServiceProgramProcess {
public:
    /// Copies the program into `folder` (it works from its own folder).
    explicit PbxProcess(std::filesystem::path folder);
    /// Waits until the console says "PBX is running..."; false when the child ended first.
    [[nodiscard]] bool waitRunning(std::chrono::milliseconds deadline)
    {
        return waitForConsole("PBX is running...", deadline);
    }
};

} // namespace Vantrel::e2e
