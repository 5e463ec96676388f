#include "voicemail/TenantFolderGuard.hpp"

namespace Vantrel::voicemail {

void TenantFolderGuard::markDeleted(const std::string& tenant)
{
    std::lock_guard lock(mMutex);
    mTenants[tenant].deleted = true;
}

void TenantFolderGuard::markServed(const std::string& tenant)
{
    std::lock_guard lock(mMutex);
    if (const auto entry = mTenants.find(tenant); entry != mTenants.end()) {
        entry->second.deleted = false;
        forgetIdle(entry);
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
        ++mTenants[tenant].changing;
    }
    change();
    {
        std::lock_guard lock(mMutex);
        const auto entry = mTenants.find(tenant);
        --entry->second.changing;
        forgetIdle(entry);
    }
    mIdle.notify_all();
    return FolderChange::Done;
}

void TenantFolderGuard::remove(const std::string& tenant, const std::function<void()>& removal)
{
    {
        std::unique_lock lock(mMutex);
        ++mTenants[tenant].removing;
        mIdle.wait(lock, [&] { return mTenants[tenant].changing == 0; });
    }
    removal();
    std::lock_guard lock(mMutex);
    const auto entry = mTenants.find(tenant);
    --entry->second.removing;
    forgetIdle(entry);
}

void TenantFolderGuard::forgetIdle(std::map<std::string, State>::iterator entry)
{
    const auto& state = entry->second;
    if (!state.deleted && state.changing == 0 && state.removing == 0) {
        mTenants.erase(entry);
    }
}

} // namespace Vantrel::voicemail
