#include "certmaker/PemFileSet.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace Vantrel::certmaker {

namespace {

std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

std::string nameOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool writeAll(int fd, const std::string& contents)
{
    std::size_t done = 0;
    while (done < contents.size()) {
        const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

PemFileSet::PemFileSet() : PemFileSet(::rename) {}

PemFileSet::PemFileSet(Rename rename) : mRename(std::move(rename)) {}

PemFileSet::~PemFileSet()
{
    removeTemporaries();
}

void PemFileSet::add(std::string path, std::string contents, mode_t mode)
{
    mEntries.push_back({std::move(path), std::move(contents), mode, {}, {}});
}

bool PemFileSet::commit(std::string& reason)
{
    // A rename onto a folder would fail after the others had landed: refuse before any.
    for (const Entry& entry : mEntries) {
        struct stat info {};
        if (::lstat(entry.path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
            reason = entry.path + ": exists and is not a regular file";
            return false;
        }
    }
    for (Entry& entry : mEntries) {
        std::string pattern = folderOf(entry.path) + "/." + nameOf(entry.path) + ".XXXXXX";
        // mkstemp creates the file 0600, so a key is never readable by others, not even briefly.
        const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) {
            reason = entry.path + ": " + std::strerror(errno);
            removeTemporaries();
            return false;
        }
        entry.temporary = pattern;
        const bool written = ::fchmod(fd, entry.mode) == 0 && writeAll(fd, entry.contents) && ::fsync(fd) == 0;
        const int savedErrno = errno;
        if (::close(fd) != 0 || !written) {
            reason = entry.path + ": " + std::strerror(written ? errno : savedErrno);
            removeTemporaries();
            return false;
        }
    }
    // A hard link keeps each old target reachable while the new ones land, so a rename that
    // fails half way can put the set back as it was: readers never see a new certificate
    // beside an old key. Linking changes nothing a reader sees, so its failure needs no undo.
    for (Entry& entry : mEntries) {
        struct stat info {};
        if (::lstat(entry.path.c_str(), &info) != 0) {
            continue;
        }
        std::string backup = entry.temporary + ".old";
        if (::link(entry.path.c_str(), backup.c_str()) != 0) {
            reason = entry.path + ": cannot be kept for undo: " + std::strerror(errno);
            removeBackups();
            removeTemporaries();
            return false;
        }
        entry.backup = std::move(backup);
    }
    for (std::size_t i = 0; i < mEntries.size(); ++i) {
        Entry& entry = mEntries[i];
        if (mRename(entry.temporary.c_str(), entry.path.c_str()) != 0) {
            reason = entry.path + ": " + std::strerror(errno);
            undoRenames(i, reason);
            removeBackups();
            removeTemporaries();
            return false;
        }
        entry.temporary.clear();
    }
    removeBackups();
    return true;
}

void PemFileSet::undoRenames(std::size_t count, std::string& reason)
{
    for (std::size_t i = count; i-- > 0;) {
        Entry& entry = mEntries[i];
        const bool undone = entry.backup.empty() ? ::unlink(entry.path.c_str()) == 0
                                                 : ::rename(entry.backup.c_str(), entry.path.c_str()) == 0;
        if (!undone) {
            reason += "; " + entry.path + " left replaced: " + std::strerror(errno);
        } else {
            entry.backup.clear();
        }
    }
}

void PemFileSet::removeBackups()
{
    for (Entry& entry : mEntries) {
        if (!entry.backup.empty()) {
            ::unlink(entry.backup.c_str());
            entry.backup.clear();
        }
    }
}

void PemFileSet::removeTemporaries()
{
    for (Entry& entry : mEntries) {
        if (!entry.temporary.empty()) {
            ::unlink(entry.temporary.c_str());
            entry.temporary.clear();
        }
    }
}

} // namespace Vantrel::certmaker
