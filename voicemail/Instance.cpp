/*
 * Keeps one tenant's calls in a map by session id, which owns them until takeSession() hands one
 * over, and runs the tenant's mailbox expiry beside them. create() checks the tenant name and
 * makes its folder before an instance exists. Teardown goes in a fixed order: expiry stops, the
 * sessions close, and only then may destroy() remove the folder.
 */
#include "voicemail/Instance.hpp"

#include "common/log/Logger.hpp"
#include "common/util/FileUtil.hpp"
#include "voicemail/InstanceSettings.hpp"

#include <algorithm>

namespace Vantrel::voicemail {

Instance::Instance(const TenantInfo& tenant, DAO* dao, WorkerPool& pool, const MailboxStore& store,
                   std::int32_t accountId, std::shared_ptr<ExpiryDue> expiryDue, std::chrono::milliseconds expiryPeriod)
    : mTenant(tenant), mAccountId(accountId), mStore(store)
{
    // Without a data access there is no expiry, so mExpiry stays null and the destructor has to
    // test it.
    if (dao != nullptr) {
        mExpiry = std::make_shared<MailboxExpiry>(*dao, pool, store, tenant.name, retentionDaysOf(tenant),
                                                  MailboxExpiry::systemSeconds, expiryPeriod, std::move(expiryDue));
        mExpiry->start();
    }
}

Instance::~Instance()
{
    if (mExpiry) {
        mExpiry->stop();
    }
    closeAllSessions();
}

std::unique_ptr<Instance> Instance::create(const TenantInfo& tenant, DAO* dao, WorkerPool& pool,
                                           const MailboxStore& store, std::int32_t accountId,
                                           std::shared_ptr<ExpiryDue> expiryDue, std::chrono::milliseconds expiryPeriod)
{
    // The name becomes a folder that destroy() may later remove with everything in it, so it is
    // checked before any path is built from it.
    if (!MailboxStore::isPathComponent(tenant.name)) {
        VT_LOG_ERROR << "Create new instance failed. Tenant name is no folder name.";
        return nullptr;
    }
    std::error_code error;
    if (!ensureDirectoryLevel(store.tenantFolder(tenant.name), &error)) {
        VT_LOG_ERROR << "Create new instance failed. " << error.message();
        return nullptr;
    }
    return std::unique_ptr<Instance>(
        new Instance(tenant, dao, pool, store, accountId, std::move(expiryDue), expiryPeriod));
}

void Instance::destroy(std::unique_ptr<Instance> instance, bool removeFolder)
{
    if (!instance) {
        return;
    }
    // The path is built before the instance goes.
    const std::string folder = instance->mStore.tenantFolder(instance->mTenant.name);
    // Runs the destructor now: closing a session can still finish a recording in the tenant
    // folder, so the tree must not go first.
    instance.reset();
    if (removeFolder) {
        std::error_code error;
        if (!removeDirectoryTree(folder, &error)) {
            VT_LOG_ERROR << "Remove tenant voicemail folder failed. " << error.message();
        }
    }
}

bool Instance::insertSession(std::int32_t sessionId, std::unique_ptr<Session> session)
{
    // A taken id keeps its present session: the result is false and the new one is destroyed on
    // return, without close().
    return session != nullptr && mSessions.try_emplace(sessionId, std::move(session)).second;
}

Session* Instance::findSession(std::int32_t sessionId) const
{
    const auto found = mSessions.find(sessionId);
    return found == mSessions.end() ? nullptr : found->second.get();
}

std::unique_ptr<Session> Instance::takeSession(std::int32_t sessionId)
{
    const auto found = mSessions.find(sessionId);
    if (found == mSessions.end()) {
        return nullptr;
    }
    // Ownership moves out before the erase, which would otherwise destroy the session; closing it
    // is left to the caller.
    auto session = std::move(found->second);
    mSessions.erase(found);
    return session;
}

std::vector<std::int32_t> Instance::sessionIds() const
{
    std::vector<std::int32_t> ids;
    for (const auto& [id, session] : mSessions) {
        ids.push_back(id);
    }
    return ids;
}

void Instance::closeAllSessions()
{
    // std::map walks in ascending session id.
    for (auto& [id, session] : mSessions) {
        session->close();
    }
    mSessions.clear();
}

} // namespace Vantrel::voicemail
