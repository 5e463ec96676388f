/*
 * Keeps a table of tenants in memory, backed by one small file for each deleted tenant, and lets
 * folder work through or refuses it by that table. A deletion sets the flag before it writes the
 * file; serving again removes the file before it clears the flag, and mMarkMutex is held over both
 * steps so that file and flag change in the same order. change and remove count themselves into
 * the table, run their callback without a lock and count themselves out; a removal sleeps on mIdle
 * until the changes are gone. loadMarks fills the table from the files.
 */
#include "voicemail/TenantFolderGuard.hpp"

#include "common/log/Logger.hpp"
#include "common/util/FileUtil.hpp"
#include "voicemail/MailboxStore.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace Vantrel::voicemail {

namespace {

constexpr std::string_view kMarkSuffix = ".mark";
/// mkostemp's pattern after "<tenant>.mark": never a mark file's name, which ends in the suffix.
constexpr std::string_view kPartSuffix = ".XXXXXX";

// write may take fewer bytes than asked, so the rest is sent again until nothing is left. A call
// broken by a signal is repeated; a result of 0 counts as a failure, which keeps the loop from
// spinning. Empty input succeeds without a write.
bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

bool endsWith(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

/// A part file a write cut short left: "<tenant>.mark" and six more characters.
bool isLeftPart(std::string_view name)
{
    // The two suffixes take 5 + 7 = 12 characters, so a longer name has at least one character for
    // the tenant: "a.mark.Ab12Cd" has 13 and goes on, ".mark.Ab12Cd" has 12 and is no part file.
    if (name.size() <= kMarkSuffix.size() + kPartSuffix.size()) {
        return false;
    }
    const auto stem = name.substr(0, name.size() - kPartSuffix.size());
    return name[stem.size()] == '.' && endsWith(stem, kMarkSuffix);
}

std::string markFileName(const std::string& tenant)
{
    return tenant + std::string(kMarkSuffix);
}

} // namespace

// The slash lets file names simply be appended. An empty folder must stay empty: it is the sign
// for marks in memory only, and "/" would put the files in the root folder.
TenantFolderGuard::TenantFolderGuard(std::string markFolder)
    : mMarkFolder(markFolder.empty() || markFolder.back() == '/' ? std::move(markFolder) : markFolder + "/")
{
}

std::vector<std::string> TenantFolderGuard::loadMarks()
{
    std::vector<std::string> marked;
    if (mMarkFolder.empty()) {
        return marked;
    }
    namespace fs = std::filesystem;
    std::error_code error;
    fs::directory_iterator walk(mMarkFolder, error);
    if (error) {
        // A missing folder is the normal case before the first deletion and is not logged.
        if (error != std::errc::no_such_file_or_directory) {
            VT_LOG_ERROR << "Read deleted tenants failed: " << mMarkFolder << ": " << error.message() << ".";
        }
        return marked;
    }
    // Held for the whole walk, so that a part file keepMark is still writing is not taken for a
    // leftover and unlinked.
    std::lock_guard markLock(mMarkMutex);
    // A failed increment turns the iterator into the end one, so the loop stops and the error is
    // logged below; the marks read until then still count.
    for (const fs::directory_iterator end; walk != end; walk.increment(error)) {
        const std::string name = walk->path().filename().string();
        std::error_code kind;
        if (!walk->is_regular_file(kind)) {
            continue;
        }
        // A mark's name ends in the suffix; a part file's random end never does.
        if (!endsWith(name, kMarkSuffix)) {
            if (isLeftPart(name)) {
                (void)::unlink((mMarkFolder + name).c_str());
            }
            continue;
        }
        // The name was a folder name when its file was made; one put there otherwise
        // names nothing this server would touch.
        const std::string tenant = name.substr(0, name.size() - kMarkSuffix.size());
        if (!MailboxStore::isPathComponent(tenant)) {
            VT_LOG_WARN << "Deleted tenant mark passed over: " << name << " names no tenant folder.";
            continue;
        }
        marked.push_back(tenant);
    }
    if (error) {
        VT_LOG_ERROR << "Read deleted tenants failed: " << mMarkFolder << ": " << error.message() << ".";
    }
    std::sort(marked.begin(), marked.end());
    std::lock_guard lock(mMutex);
    for (const auto& tenant : marked) {
        auto& state = mTenants[tenant];
        state.deleted = true;
        state.mark = ++mMarks;
    }
    return marked;
}

// The flag comes first, so changes are refused from then on even if the disk is slow or refuses
// the file. Marking a tenant again gives it a new number, by which serveAgain tells a later
// deletion from the one it was asked about.
void TenantFolderGuard::markDeleted(const std::string& tenant)
{
    std::lock_guard markLock(mMarkMutex);
    {
        std::lock_guard lock(mMutex);
        auto& state = mTenants[tenant];
        state.deleted = true;
        state.mark = ++mMarks;
    }
    if (!mMarkFolder.empty() && MailboxStore::isPathComponent(tenant)) {
        keepMark(tenant);
    }
}

void TenantFolderGuard::markServed(const std::string& tenant)
{
    (void)serveAgain(tenant, nullptr);
}

bool TenantFolderGuard::mayServe(const std::string& tenant, const std::function<Listing()>& listing)
{
    std::uint64_t mark = 0;
    {
        std::lock_guard lock(mMutex);
        const auto entry = mTenants.find(tenant);
        if (entry == mTenants.end() || !entry->second.deleted) {
            return true;
        }
        // Remembered before the list is read: if this is 4 and a deletion during listing() makes
        // it 5, serveAgain finds 5 instead of 4 and the tenant stays refused.
        mark = entry->second.mark;
    }
    // The list is read without the mutexes: a deletion or creation meanwhile is seen below.
    if (listing() == Listing::Listed) {
        return serveAgain(tenant, &mark);
    }
    // Unknown is handled like NotListed: without a clear answer the mark stays, and only a
    // markServed that came meanwhile lets the tenant through.
    std::lock_guard lock(mMutex);
    const auto entry = mTenants.find(tenant);
    return entry == mTenants.end() || !entry->second.deleted; // created meanwhile
}

bool TenantFolderGuard::serveAgain(const std::string& tenant, const std::uint64_t* onlyMark)
{
    // mMutex is released between the check and the clearing below. The mark cannot move in that
    // gap, because markDeleted needs this mutex too.
    std::lock_guard markLock(mMarkMutex);
    if (onlyMark != nullptr) {
        std::lock_guard lock(mMutex);
        const auto entry = mTenants.find(tenant);
        if (entry == mTenants.end() || !entry->second.deleted) {
            return true; // created meanwhile
        }
        if (entry->second.mark != *onlyMark) {
            return false; // deleted again after the list was read: that deletion holds
        }
    }
    if (!mMarkFolder.empty() && MailboxStore::isPathComponent(tenant)) {
        dropMark(tenant, "Serve deleted tenant again");
    }
    std::lock_guard lock(mMutex);
    if (const auto entry = mTenants.find(tenant); entry != mTenants.end()) {
        entry->second.deleted = false;
        // A removal still running keeps the entry, so change goes on refusing until that removal
        // has ended.
        forgetIdle(entry);
    }
    return true;
}

void TenantFolderGuard::retireMark(const std::string& tenant)
{
    std::lock_guard markLock(mMarkMutex);
    {
        std::lock_guard lock(mMutex);
        const auto entry = mTenants.find(tenant);
        if (entry == mTenants.end() || !entry->second.deleted) {
            return; // served again: markServed took the file already
        }
    }
    if (!mMarkFolder.empty() && MailboxStore::isPathComponent(tenant)) {
        dropMark(tenant, "Retire deleted tenant mark");
    }
}

// Writes a part file, flushes it and renames it over the target, so the mark's name never stands
// for a half-written file and an older mark is simply replaced. loadMarks goes by the file name
// alone; the text inside is not read back.
void TenantFolderGuard::keepMark(const std::string& tenant)
{
    const std::string target = mMarkFolder + markFileName(tenant);
    std::error_code error;
    if (!ensureDirectory(mMarkFolder, &error)) {
        VT_LOG_ERROR << "Keep deleted tenant failed: " << mMarkFolder << ": " << error.message() << ".";
        return;
    }
    std::string part = target + std::string(kPartSuffix);
    // mkostemp puts the random characters into `part` itself, so the rename and the unlink below
    // use the real name.
    const int fd = ::mkostemp(part.data(), O_CLOEXEC);
    if (fd < 0) {
        VT_LOG_ERROR << "Keep deleted tenant failed: " << target << ": " << std::strerror(errno) << ".";
        return;
    }
    bool written = writeAll(fd, tenant + "\n") && ::fsync(fd) == 0;
    // close stands first in the expression so that the descriptor is closed after a failed write
    // as well.
    written = ::close(fd) == 0 && written;
    if (!written || std::rename(part.c_str(), target.c_str()) != 0) {
        VT_LOG_ERROR << "Keep deleted tenant failed: " << target << ": " << std::strerror(errno) << ".";
        (void)::unlink(part.c_str());
        return;
    }
    // The rename is an entry in the folder, which needs its own flush to last through a power
    // loss. The file is in place already, so a failure is only a warning.
    if (std::error_code error; !syncDirectory(mMarkFolder, &error)) {
        VT_LOG_WARN << "Keep deleted tenant: " << mMarkFolder << " not flushed: " << error.message() << ".";
    }
}

void TenantFolderGuard::dropMark(const std::string& tenant, const char* what)
{
    const std::string target = mMarkFolder + markFileName(tenant);
    if (::unlink(target.c_str()) != 0) {
        // No file is a normal case, as for a tenant whose mark could not be written; nothing
        // changed, so nothing is flushed.
        if (errno == ENOENT) {
            return;
        }
        VT_LOG_ERROR << what << " failed: " << target << ": " << std::strerror(errno) << ".";
        return;
    }
    if (std::error_code error; !syncDirectory(mMarkFolder, &error)) {
        VT_LOG_WARN << what << ": " << mMarkFolder << " not flushed: " << error.message() << ".";
    }
}

FolderChange TenantFolderGuard::change(const std::string& tenant, const std::function<void()>& change)
{
    {
        std::lock_guard lock(mMutex);
        const auto entry = mTenants.find(tenant);
        if (entry != mTenants.end() && (entry->second.deleted || entry->second.removing > 0)) {
            return FolderChange::TenantDeleted;
        }
        // Counted under the same lock as the check, so a removal either is seen above or sees this
        // change and waits for it.
        ++mTenants[tenant].changing;
    }
    change();
    {
        std::lock_guard lock(mMutex);
        // The entry is still there: forgetIdle erases none whose count is above 0.
        const auto entry = mTenants.find(tenant);
        --entry->second.changing;
        forgetIdle(entry);
    }
    // Removals of different tenants wait on the same condition, so all are woken and each checks
    // its own tenant's count.
    mIdle.notify_all();
    return FolderChange::Done;
}

void TenantFolderGuard::remove(const std::string& tenant, const std::function<void()>& removal)
{
    {
        std::unique_lock lock(mMutex);
        // Counted before the wait, so new changes are refused and the wait can end. It is a count
        // because removals may overlap: when the first of two ends, 2 becomes 1 and changes stay
        // refused.
        ++mTenants[tenant].removing;
        mIdle.wait(lock, [&] { return mTenants[tenant].changing == 0; });
    }
    removal();
    std::lock_guard lock(mMutex);
    const auto entry = mTenants.find(tenant);
    --entry->second.removing;
    forgetIdle(entry);
}

// The caller's iterator is invalid afterwards if the entry went. Its mark number goes too, but
// mMarks counts on, so a later mark never repeats an old number.
void TenantFolderGuard::forgetIdle(std::map<std::string, State>::iterator entry)
{
    const auto& state = entry->second;
    if (!state.deleted && state.changing == 0 && state.removing == 0) {
        mTenants.erase(entry);
    }
}

} // namespace Vantrel::voicemail
