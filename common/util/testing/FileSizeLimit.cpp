#include "common/util/testing/FileSizeLimit.hpp"

#include <csignal>

namespace Vantrel::test {

FileSizeLimit::FileSizeLimit(std::uint64_t bytes)
{
    if (::getrlimit(RLIMIT_FSIZE, &mSaved) != 0) {
        mSavedHandler = SIG_ERR;
        return;
    }
    // Without this the first write past the limit ends the process.
    mSavedHandler = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limited{static_cast<rlim_t>(bytes), mSaved.rlim_max};
    mOk = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    if (mOk) {
        (void)::setrlimit(RLIMIT_FSIZE, &mSaved);
    }
    if (mSavedHandler != SIG_ERR) {
        (void)std::signal(SIGXFSZ, mSavedHandler);
    }
}

}  // namespace Vantrel::test
