#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Vantrel::voicemail {

/// Result of a guarded change of a tenant's folders.
enum class [[nodiscard]] FolderChange : int { Done = 0, TenantDeleted = 1 };

/// What the data access answered when asked for the tenants it stores.
enum class Listing : int { Listed = 0, NotListed = 1, Unknown = 2 };

/// Keeps the uploads from making a tenant's folder again once its deletion was asked
/// for. A tenant is marked deleted when DeleteInstance arrives and served again with
/// the next CreateInstance; the short folder changes of an upload (making its folders
/// and opening its file, putting the file in place) run only while the tenant is not
/// marked and its folder is not being removed, and the removal waits for the changes
/// under way. Neither the changes nor the removal run under the mutex.
/// The marks outlive the process: with a mark folder, each marked tenant has a file
/// "<tenant>.mark" there (put in place whole by a rename and flushed with its folder),
/// which loadMarks reads at the next start. Only a tenant name that is one folder name
/// gets a file, so no name reaches outside the mark folder; any other name is marked in
/// memory alone (it names no folder an upload could make anyway).
/// A marked tenant comes back with a CreateInstance, or when the data access lists it
/// again (created anew while no CreateInstance reached this server): mayServe is the one
/// place that decides, for the start and for every path that makes an instance.
/// Thread: any thread; mMarkMutex keeps the mark files in the order of the marks (taken
/// before mMutex, never under it); mMutex guards mTenants.
class TenantFolderGuard {
public:
    /// `markFolder`: where the marks are kept across restarts; empty keeps them in memory only.
    explicit TenantFolderGuard(std::string markFolder = {});

    /// Marks every tenant whose mark file the folder holds; the tenants marked so, by
    /// name. A missing folder holds none; files of other names are passed over.
    std::vector<std::string> loadMarks();
    /// From now on changes of the tenant's folders are refused, also after a restart.
    void markDeleted(const std::string& tenant);
    /// The tenant is served again: changes are let through, and its mark file goes.
    void markServed(const std::string& tenant);
    /// Whether the tenant may have its instance and folder made. One not marked may; a
    /// marked one only when `listing` (asked only then) says the data access stores it
    /// again, and its mark goes then, unless a deletion came while the list was read.
    [[nodiscard]] bool mayServe(const std::string& tenant, const std::function<Listing()>& listing);
    /// A start found the marked tenant unlisted and nothing of its folder left: its mark
    /// file has done its work and goes, so that the marks do not pile up over the years.
    /// The mark in memory holds until this process ends (a late upload stays refused).
    void retireMark(const std::string& tenant);
    /// Runs `change` unless the tenant is marked deleted or its folder is being removed;
    /// TenantDeleted without running it then.
    FolderChange change(const std::string& tenant, const std::function<void()>& change);
    /// Runs `removal` once no change of the tenant is under way; changes asked for
    /// meanwhile are refused.
    void remove(const std::string& tenant, const std::function<void()>& removal);

private:
    struct State {
        bool deleted = false;
        std::uint64_t mark = 0; // which markDeleted set `deleted`
        unsigned changing = 0;
        unsigned removing = 0;
    };
    /// Drops the entry of a tenant that holds nothing any more; the caller holds mMutex.
    void forgetIdle(std::map<std::string, State>::iterator entry);
    /// The tenant's mark file put in place or taken away; what the disk refuses is said in
    /// the log (the mark in memory holds either way). The caller holds mMarkMutex.
    void keepMark(const std::string& tenant);
    void dropMark(const std::string& tenant, const char* what);
    /// markServed, or with `onlyMark` only while that mark holds: false when a later
    /// deletion marked the tenant again. Takes mMarkMutex.
    bool serveAgain(const std::string& tenant, const std::uint64_t* onlyMark);

    const std::string mMarkFolder; // ends with "/" unless empty
    std::mutex mMarkMutex;
    std::mutex mMutex;
    std::condition_variable mIdle;          // a change ended
    std::map<std::string, State> mTenants;  // guarded by mMutex; only tenants that hold something
    std::uint64_t mMarks = 0;               // guarded by mMutex: markDeleted calls so far
};

} // namespace Vantrel::voicemail
