#include "restgateway/rest/TransferFile.hpp"

#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace Vantrel {

TransferFile::TransferFile(const std::filesystem::path& folder, const std::string& prefix, const std::string& suffix)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    std::string name = (folder / (prefix + "-XXXXXX" + suffix)).string();
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    // mkstemps creates the file exclusively with mode 0600.
    const int fd = ::mkstemps(buffer.data(), static_cast<int>(suffix.size()));
    if (fd < 0)
        return;
    ::close(fd);
    mPath = buffer.data();
}

TransferFile::~TransferFile()
{
    if (!mPath.empty())
        ::unlink(mPath.c_str());
}

} // namespace Vantrel
