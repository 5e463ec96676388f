#include "scheduler/Zipper.hpp"

#include "scheduler/ZipEntry.hpp"

#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zipper {

namespace {

constexpr std::size_t kCopyBuffer = 256 * 1024;
// Sizes from here on need the zip64 extra field (APPNOTE 4.3.9.2).
constexpr std::uint64_t kZip64From = 0xFFFFFFFFull;

/// A descriptor closed on every path.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

/// A folder as the file system knows it, whatever path or link leads to it.
struct FolderId {
    dev_t device;
    ino_t inode;
    bool operator==(const FolderId&) const = default;
};

/// Appends the regular files below `folder` to `files`. Links are followed, so that a
/// folder an administrator moved to another disk and linked in place is kept under the
/// link's name. `onPath` holds the folders from the top down to this one: a link back
/// to one of them would never end and is not followed; two links to one folder elsewhere
/// store it twice, a bounded cost. Dangling links are left out and appended to
/// `dangling` when it is given; so are FIFOs, sockets and devices, which hold no data
/// of their own to keep. False when a folder or an entry cannot be read.
bool collectFiles(const std::filesystem::path& folder, std::vector<FolderId>& onPath,
                  std::vector<std::filesystem::path>& files, std::vector<std::filesystem::path>* dangling)
{
    namespace fs = std::filesystem;
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        return false;
    }
    const FolderId id{info.st_dev, info.st_ino};
    if (std::find(onPath.begin(), onPath.end(), id) != onPath.end()) {
        return true;
    }
    onPath.push_back(id);
    std::error_code error;
    for (fs::directory_iterator walk(folder, error), end; !error && walk != end; walk.increment(error)) {
        const auto& path = walk->path();
        if (::stat(path.c_str(), &info) != 0) {
            // A link to nothing (or to a link that leads back to itself), or an entry
            // removed since it was listed; a target that cannot be read fails the walk.
            if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) {
                // An entry gone since the listing is no loss; a link that leads nowhere
                // is a file the caller should hear was not kept.
                if (dangling != nullptr && ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
                    dangling->push_back(path);
                }
                continue;
            }
            return false;
        }
        if (S_ISDIR(info.st_mode)) {
            if (!collectFiles(path, onPath, files, dangling)) {
                return false;
            }
        } else if (S_ISREG(info.st_mode)) {
            files.push_back(path);
        }
    }
    onPath.pop_back();
    return !error;
}

/// Opens `file` for reading; false (errno set) when it cannot be opened, or when it is
/// not a regular file (errno 0).
bool openRegular(const std::filesystem::path& file, Fd& in, struct stat& info)
{
    // O_NONBLOCK: a FIFO at the path must not hold the backup until some writer comes;
    // it is then refused below like any file that is not regular.
    in.fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in.fd < 0) {
        return false;
    }
    if (::fstat(in.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        errno = 0;
        return false;
    }
    return true;
}

} // namespace

struct Zipper::Impl {
    zipFile handle = nullptr;
    std::vector<char> buffer = std::vector<char>(kCopyBuffer);

    /// Stores the regular file open as `in` under `entryName`.
    ZipResult store(int in, const struct stat& info, const std::string& entryName);
};

Zipper::Zipper() : mImpl(std::make_unique<Impl>()) {}

Zipper::~Zipper()
{
    (void)close();
}

bool Zipper::isOpen() const
{
    return mImpl->handle != nullptr;
}

ZipResult Zipper::open(const std::filesystem::path& archive)
{
    if (mImpl->handle != nullptr) {
        return ZipResult::CreateFailed;
    }
    // O_EXCL: an archive in place is never appended to, and no link is followed.
    const int fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return errno == EEXIST ? ZipResult::AlreadyExists : ZipResult::CreateFailed;
    }
    ::close(fd);
    mImpl->handle = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
    if (mImpl->handle == nullptr) {
        ::unlink(archive.c_str());
        return ZipResult::CreateFailed;
    }
    return ZipResult::Ok;
}

ZipResult Zipper::add(const std::filesystem::path& file, const std::string& entryName)
{
    if (mImpl->handle == nullptr) {
        return ZipResult::NotOpen;
    }
    if (!isSafeEntryName(entryName)) {
        return ZipResult::BadEntryName;
    }
    Fd in;
    struct stat info {};
    if (!openRegular(file, in, info)) {
        return ZipResult::ReadFailed;
    }
    return mImpl->store(in.fd, info, entryName);
}

ZipResult Zipper::Impl::store(int in, const struct stat& info, const std::string& entryName)
{
    zip_fileinfo fileInfo{};
    std::tm local{};
    const std::time_t modified = info.st_mtime;
    if (::localtime_r(&modified, &local) != nullptr) {
        fileInfo.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
        fileInfo.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
        fileInfo.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
        fileInfo.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
        fileInfo.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
        fileInfo.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
    }
    const int zip64 = static_cast<std::uint64_t>(info.st_size) >= kZip64From ? 1 : 0;
    if (zipOpenNewFileInZip3_64(handle, entryName.c_str(), &fileInfo, nullptr, 0, nullptr, 0, nullptr,
                                Z_DEFLATED, 1, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                zip64) != ZIP_OK) {
        return ZipResult::AddFailed;
    }
    auto result = ZipResult::Ok;
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            result = ZipResult::ReadFailed;
            break;
        }
        if (got == 0) {
            break;
        }
        if (zipWriteInFileInZip(handle, buffer.data(), static_cast<unsigned>(got)) != ZIP_OK) {
            result = ZipResult::AddFailed;
            break;
        }
    }
    // The entry is closed either way so that the archive stays well-formed; the caller
    // throws away an archive whose add failed.
    if (zipCloseFileInZip(handle) != ZIP_OK && result == ZipResult::Ok) {
        result = ZipResult::AddFailed;
    }
    return result;
}

ZipResult Zipper::addFolder(const std::filesystem::path& folder, const std::string& prefix,
                            std::vector<std::filesystem::path>* danglingLinks)
{
    namespace fs = std::filesystem;
    struct stat top {};
    if (::stat(folder.c_str(), &top) != 0) {
        if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) {
            return ZipResult::ReadFailed;   // there, but not readable: not the same as not installed
        }
        // Not installed here. A link in its place that leads nowhere (a folder moved to a
        // disk that is not mounted) is named like one below it: its files are not kept.
        if (danglingLinks != nullptr && ::lstat(folder.c_str(), &top) == 0 && S_ISLNK(top.st_mode)) {
            danglingLinks->push_back(folder);
        }
        return ZipResult::Ok;
    }
    if (!S_ISDIR(top.st_mode)) {
        return ZipResult::ReadFailed;
    }
    std::vector<FolderId> onPath;
    std::vector<fs::path> files;
    if (!collectFiles(folder, onPath, files, danglingLinks)) {
        return ZipResult::ReadFailed;
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        const auto entryName = prefix + file.lexically_relative(folder).generic_string();
        if (!isSafeEntryName(entryName)) {
            return ZipResult::BadEntryName;
        }
        Fd in;
        struct stat info {};
        if (!openRegular(file, in, info)) {
            if (errno == ENOENT) {
                // Removed since it was listed (a voicemail deleted while the backup
                // runs): as if it had not been there, like an entry gone from the listing.
                continue;
            }
            return ZipResult::ReadFailed;
        }
        if (const auto result = mImpl->store(in.fd, info, entryName); result != ZipResult::Ok) {
            return result;
        }
    }
    return ZipResult::Ok;
}

ZipResult Zipper::close()
{
    if (mImpl == nullptr || mImpl->handle == nullptr) {
        return ZipResult::NotOpen;
    }
    const int closed = zipClose(mImpl->handle, nullptr);
    mImpl->handle = nullptr;
    return closed == ZIP_OK ? ZipResult::Ok : ZipResult::CreateFailed;
}

} // namespace zipper
