#pragma once

#include "common/util/testing/ServiceProgramProcess.hpp"

#include <filesystem>

namespace Vantrel::e2e {

/// The gateway program run as a child process from its own folder in "--console" mode.
/// Thread: the test's main thread.
class GatewayProcess : public test::ServiceProgramProcess {
public:
    /// Copies the program into `folder` (it works from its own folder).
    explicit GatewayProcess(std::filesystem::path folder);
};

} // namespace Vantrel::e2e
