#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace Vantrel::voicemail {

/// Result of a guarded change of a tenant's folders.
enum class [[nodiscard]] FolderChange : int { Done = 0, TenantDeleted = 1 };

/// Keeps the uploads from making a tenant's folder again once its deletion was asked
/// for. A tenant is marked deleted when DeleteInstance arrives and served again with
/// the next CreateInstance; the short folder changes of an upload (making its folders
/// and opening its file, putting the file in place) run only while the tenant is not
/// marked and its folder is not being removed, and the removal waits for the changes
/// under way. Neither the changes nor the removal run under the mutex.
/// Thread: any thread; mMutex guards mTenants.
class TenantFolderGuard {
public:
    /// From now on changes of the tenant's folders are refused.
    void markDeleted(const std::string& tenant);
    /// The tenant is served again: changes are let through.
    void markServed(const std::string& tenant);
    /// Runs `change` unless the tenant is marked deleted or its folder is being removed;
    /// TenantDeleted without running it then.
    FolderChange change(const std::string& tenant, const std::function<void()>& change);
    /// Runs `removal` once no change of the tenant is under way; changes asked for
    /// meanwhile are refused.
    void remove(const std::string& tenant, const std::function<void()>& removal);

private:
    struct State {
        bool deleted = false;
        unsigned changing = 0;
        unsigned removing = 0;
    };
    /// Drops the entry of a tenant that holds nothing any more; the caller holds mMutex.
    void forgetIdle(std::map<std::string, State>::iterator entry);

    std::mutex mMutex;
    std::condition_variable mIdle;          // a change ended
    std::map<std::string, State> mTenants;  // guarded by mMutex; only tenants that hold something
};

} // namespace Vantrel::voicemail
