#include "mediaserver/UringLoop.hpp"
#include "mediaserver/tests/RelayHarness.hpp"

#include <gtest/gtest.h>

#include <string>

namespace Vantrel::test {
namespace {

/// Skips the whole run when it asks for io_uring and this system refuses it (a container
/// whose seccomp profile forbids io_uring, an old kernel): the epoll run covers the same
/// tests there.
class BackendEnvironment final : public testing::Environment {
public:
    void SetUp() override {
        std::string why;
        if (testBackend() == IoBackend::IoUring && !UringLoop::available(why)) {
            GTEST_SKIP() << "io_uring not available: " << why;
        }
    }
};

[[maybe_unused]] testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new BackendEnvironment);

} // namespace
} // namespace Vantrel::test
