#include "scheduler/Unzipper.hpp"

#include <minizip/unzip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace zipper {

namespace {

constexpr std::size_t kCopyBuffer = 256 * 1024;
// Room for any name the format can hold (a 16-bit length), so that a long one is seen
// whole and refused rather than cut.
constexpr std::size_t kNameBuffer = 65536;

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t wrote = ::write(fd, data, size);
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return true;
}

} // namespace

struct Unzipper::Impl {
    unzFile handle = nullptr;
    bool empty = false;   // an archive of its end record alone, which minizip does not open
    std::vector<char> buffer = std::vector<char>(kCopyBuffer);
    std::vector<char> name = std::vector<char>(kNameBuffer);

    ZipResult current(ZipEntry& entry)
    {
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(handle, &info, name.data(), static_cast<uLong>(name.size()), nullptr, 0,
                                    nullptr, 0) != UNZ_OK) {
            return ZipResult::OpenFailed;
        }
        // Copied at its own length: a listing of tens of thousands of entries must not
        // keep the whole name buffer once per entry.
        entry.name.assign(name.data(), std::min<std::size_t>(info.size_filename, name.size()));
        entry.compressedSize = info.compressed_size;
        entry.uncompressedSize = info.uncompressed_size;
        entry.dosDateTime = static_cast<std::uint32_t>(info.dosDate);
        return ZipResult::Ok;
    }
};

Unzipper::Unzipper() : mImpl(std::make_unique<Impl>()) {}

Unzipper::~Unzipper()
{
    close();
}

ZipResult Unzipper::open(const std::filesystem::path& archive)
{
    close();
    mImpl->handle = unzOpen64(archive.c_str());
    if (mImpl->handle != nullptr) {
        return ZipResult::Ok;
    }
    // APPNOTE 4.3.16: an archive without entries is the 22-byte end record, no comment.
    char record[23] = {};
    const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        const ssize_t got = ::read(fd, record, sizeof record);
        ::close(fd);
        static constexpr char kEmpty[22] = {'P', 'K', 5, 6};
        mImpl->empty = got == 22 && std::memcmp(record, kEmpty, 22) == 0;
    }
    return mImpl->empty ? ZipResult::Ok : ZipResult::OpenFailed;
}

void Unzipper::close()
{
    if (mImpl != nullptr && mImpl->handle != nullptr) {
        unzCloseCurrentFile(mImpl->handle);
        unzClose(mImpl->handle);
        mImpl->handle = nullptr;
    }
    if (mImpl != nullptr) {
        mImpl->empty = false;
    }
}

ZipResult Unzipper::entries(std::vector<ZipEntry>& out)
{
    out.clear();
    if (mImpl->empty) {
        return ZipResult::Ok;
    }
    if (mImpl->handle == nullptr) {
        return ZipResult::NotOpen;
    }
    int step = unzGoToFirstFile(mImpl->handle);
    if (step == UNZ_END_OF_LIST_OF_FILE) {
        return ZipResult::Ok;   // an archive without entries
    }
    while (step == UNZ_OK) {
        ZipEntry entry;
        if (const auto result = mImpl->current(entry); result != ZipResult::Ok) {
            return result;
        }
        out.push_back(std::move(entry));
        step = unzGoToNextFile(mImpl->handle);
    }
    return step == UNZ_END_OF_LIST_OF_FILE ? ZipResult::Ok : ZipResult::OpenFailed;
}

ZipResult Unzipper::extract(const std::filesystem::path& destination)
{
    namespace fs = std::filesystem;
    std::vector<ZipEntry> list;
    if (const auto result = entries(list); result != ZipResult::Ok) {
        return result;
    }
    // Every name is checked before anything is written: a bad archive writes nothing.
    for (const auto& entry : list) {
        if (!isSafeEntryName(entry.name)) {
            return ZipResult::BadEntryName;
        }
    }
    if (list.empty()) {
        return ZipResult::Ok;
    }
    int step = unzGoToFirstFile(mImpl->handle);
    for (const auto& entry : list) {
        if (step != UNZ_OK) {
            return ZipResult::OpenFailed;
        }
        std::string relative = entry.name;
        for (auto& c : relative) {
            if (c == '\\') {
                c = '/';
            }
        }
        const fs::path target = destination / relative;
        std::error_code error;
        fs::create_directories(target.parent_path(), error);
        if (error) {
            return ZipResult::WriteFailed;
        }
        // O_EXCL and O_NOFOLLOW: a repeated name or a planted link is refused, not followed.
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            return ZipResult::WriteFailed;
        }
        if (unzOpenCurrentFile(mImpl->handle) != UNZ_OK) {
            ::close(fd);
            return ZipResult::EntryReadFailed;
        }
        auto result = ZipResult::Ok;
        for (;;) {
            const int got = unzReadCurrentFile(mImpl->handle, mImpl->buffer.data(),
                                               static_cast<unsigned>(mImpl->buffer.size()));
            if (got == 0) {
                break;
            }
            if (got < 0) {
                result = got == UNZ_CRCERROR ? ZipResult::CrcError : ZipResult::EntryReadFailed;
                break;
            }
            if (!writeAll(fd, mImpl->buffer.data(), static_cast<std::size_t>(got))) {
                result = ZipResult::WriteFailed;
                break;
            }
        }
        if (::close(fd) != 0 && result == ZipResult::Ok) {
            result = ZipResult::WriteFailed;
        }
        // Closing an entry read to its end compares the CRC of what came out.
        const int closed = unzCloseCurrentFile(mImpl->handle);
        if (result == ZipResult::Ok && closed != UNZ_OK) {
            result = closed == UNZ_CRCERROR ? ZipResult::CrcError : ZipResult::EntryReadFailed;
        }
        if (result != ZipResult::Ok) {
            return result;
        }
        step = unzGoToNextFile(mImpl->handle);
    }
    return ZipResult::Ok;
}

} // namespace zipper
