#pragma once

#include "common/records/TenantInfo.hpp"
#include "voicemail/MailboxExpiry.hpp"
#include "voicemail/MailboxStore.hpp"
#include "voicemail/Session.hpp"
#include "voicemail/WorkerPool.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace Vantrel {
class DAO;
}

namespace Vantrel::voicemail {

/// One tenant's voicemail: a copy of the tenant record as it was when the instance was
/// made, the id of the tenant's voicemail account in the SIP library, and the calls in
/// progress, keyed by the library's session id. Creating it makes the tenant's folder of
/// the mailbox store and, with a data-access object, starts the hourly expiry of the
/// tenant's old messages.
/// Thread: guarded by the instance manager's instanceMutex.
class Instance {
public:
    /// Makes the instance and the tenant's folder (one level under the store's root,
    /// which must exist); nullptr when the folder cannot be made. The expiry runs every
    /// `expiryPeriod`, first at the time `expiryDue` holds (kept by the caller across the
    /// tenant's instances), or one period from now when it holds none.
    [[nodiscard]] static std::unique_ptr<Instance> create(const TenantInfo& tenant, DAO* dao, WorkerPool& pool,
                                                          const MailboxStore& store, std::int32_t accountId,
                                                          std::shared_ptr<ExpiryDue> expiryDue = nullptr,
                                                          std::chrono::milliseconds expiryPeriod =
                                                              MailboxExpiry::kPeriod);
    /// Closes every session; with `removeFolder` also removes the tenant's whole folder
    /// (every mailbox and greeting).
    static void destroy(std::unique_ptr<Instance> instance, bool removeFolder);

    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    [[nodiscard]] const TenantInfo& tenant() const { return mTenant; }
    [[nodiscard]] std::int32_t accountId() const { return mAccountId; }
    [[nodiscard]] bool isReady() const { return mReady; }
    void setReady() { mReady = true; }

    /// Adds a session under its id; false (and nothing changes) when the id is taken.
    bool insertSession(std::int32_t sessionId, std::unique_ptr<Session> session);
    [[nodiscard]] Session* findSession(std::int32_t sessionId) const;
    /// Removes the session from the table and hands it over; nullptr for an unknown id.
    [[nodiscard]] std::unique_ptr<Session> takeSession(std::int32_t sessionId);
    /// Closes every session in ascending id and empties the table.
    void closeAllSessions();
    [[nodiscard]] std::size_t sessionCount() const { return mSessions.size(); }
    /// The ids of the sessions, ascending.
    [[nodiscard]] std::vector<std::int32_t> sessionIds() const;

private:
    Instance(const TenantInfo& tenant, DAO* dao, WorkerPool& pool, const MailboxStore& store, std::int32_t accountId,
             std::shared_ptr<ExpiryDue> expiryDue, std::chrono::milliseconds expiryPeriod);

    TenantInfo mTenant;
    std::int32_t mAccountId;
    std::map<std::int32_t, std::unique_ptr<Session>> mSessions;
    MailboxStore mStore;
    std::shared_ptr<MailboxExpiry> mExpiry; // none without a data-access object
    bool mReady = false;
};

} // namespace Vantrel::voicemail
