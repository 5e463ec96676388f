#include "common/util/FileUtil.hpp"

#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Vantrel {
namespace {

bool report(const std::error_code& ec, std::error_code* error)
{
    if (error != nullptr) {
        *error = ec;
    }
    return !ec;
}

// The status of a path; "not found" is a plain answer, not a failure.
fs::file_status statusOf(const fs::path& p, std::error_code& ec)
{
    fs::file_status st = fs::symlink_status(p, ec);
    if (ec && (st.type() == fs::file_type::not_found || ec == std::errc::no_such_file_or_directory)) {
        ec.clear();
        st = fs::file_status(fs::file_type::not_found);
    }
    return st;
}

}  // namespace

bool removeFileIfExists(const std::string& path, std::error_code* error)
{
    std::error_code ec;
    fs::file_status st = statusOf(path, ec);
    if (!ec && st.type() == fs::file_type::regular) {
        fs::remove(path, ec);
    }
    return report(ec, error);
}

bool ensureDirectory(const std::string& path, std::error_code* error)
{
    std::error_code ec;
    fs::file_status st = statusOf(path, ec);
    if (!ec && st.type() == fs::file_type::not_found) {
        fs::create_directories(path, ec);
    }
    return report(ec, error);
}

bool ensureDirectoryLevel(const std::string& path, std::error_code* error)
{
    std::error_code ec;
    fs::file_status st = statusOf(path, ec);
    if (!ec && st.type() == fs::file_type::not_found) {
        fs::create_directory(path, ec);
    }
    return report(ec, error);
}

bool removeDirectoryTree(const std::string& path, std::error_code* error)
{
    std::error_code ec;
    // An entry another thread removes or renames during the walk stops remove_all with
    // ENOENT, the rest of the tree still there: the walk starts again, a few times.
    for (int attempt = 0; attempt < 5; ++attempt) {
        ec.clear();
        const fs::file_status st = statusOf(path, ec);
        if (ec || st.type() == fs::file_type::not_found) {
            break;
        }
        fs::remove_all(path, ec);
        if (ec != std::errc::no_such_file_or_directory) {
            break;
        }
    }
    return report(ec, error);
}

bool syncDirectory(const std::string& path, std::error_code* error)
{
    std::error_code ec;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        ec.assign(errno, std::generic_category());
        return report(ec, error);
    }
    if (::fsync(fd) != 0) {
        ec.assign(errno, std::generic_category());
    }
    ::close(fd);
    return report(ec, error);
}

std::uint32_t directorySize(const std::string& path, std::error_code* error)
{
    std::error_code ec;
    if (!fs::is_directory(path, ec)) {
        if (ec == std::errc::no_such_file_or_directory) {
            ec.clear();
        }
        report(ec, error);
        return 0;
    }
    std::uint64_t total = 0;
    fs::recursive_directory_iterator it(path, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code entryEc;
        if (it->is_directory(entryEc) || entryEc) {
            continue;
        }
        const std::uintmax_t size = it->file_size(entryEc);
        if (!entryEc) {
            total += size;
        }
    }
    if (!report(ec, error)) {
        return 0;
    }
    return static_cast<std::uint32_t>(total >> 20);
}

}  // namespace Vantrel
