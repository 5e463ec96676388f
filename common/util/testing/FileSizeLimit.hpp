#pragma once

#include <sys/resource.h>

#include <cstdint>

namespace Vantrel::test {

/// Lowers the process's file size limit (RLIMIT_FSIZE) while it lives, so that writes past
/// `bytes` fail with EFBIG the way they would on a full disk; SIGXFSZ is ignored meanwhile.
/// Children started while it lives inherit the limit. ok() is false when it could not be set.
/// Thread: the test's; the limit holds for every thread of the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    [[nodiscard]] bool ok() const { return mOk; }

private:
    rlimit mSaved{};
    void (*mSavedHandler)(int) = nullptr;  // SIG_ERR: nothing to restore
    bool mOk = false;
};

}  // namespace Vantrel::test
