#pragma once

#include "common/records/TenantInfo.hpp"
#include "dataaccess/records/ExtensionRecord.hpp"

#include <string>
#include <string_view>

namespace Vantrel {
class DAO;
}

namespace Vantrel::voicemail {

/// Outcome of one notice; the values are part of the contract.
enum class [[nodiscard]] MailNoticeResult : int {
    Sent = 0,
    NoTenant = 1,    // the tenant could be read from neither the cache nor the database
    NoAddress = 2,   // the owner has no e-mail address: nothing sent, nothing logged
    SendFailed = 3,  // the SMTP exchange failed, or the stored SMTP password could not be read
};

[[nodiscard]] std::string_view toString(MailNoticeResult result);

/// The short e-mail that tells a mailbox owner a new voice message has arrived, sent over the
/// tenant's own SMTP server: one recipient, a greeting and one sentence, no attachment, in
/// Chinese for a tenant in China and in English otherwise, always as UTF-8 text.
/// Failures are logged (never with a password) and nothing is retried.
/// Thread: the calling worker's, which `send` blocks for the whole SMTP exchange (at most
/// kWaitLimitSeconds per reply); holds nothing between calls, so one object may serve
/// several threads.
class MailNotice {
public:
    explicit MailNotice(DAO& dao) : mDao(dao) {}

    /// Reads the tenant afresh (cache, else database) and mails `owner`.
    MailNoticeResult send(const std::string& tenantId, const ExtensionRecord& owner) const;

    /// The first half of `send`: the tenant afresh into `tenant` (NoTenant, logged, when
    /// it cannot be read; Sent otherwise).
    MailNoticeResult readTenant(const std::string& tenantId, const ExtensionRecord& owner, TenantInfo& tenant) const;

    /// The second half of `send`, which needs no data access: mails `owner` over the
    /// server of `tenant`, as read by `readTenant`.
    static MailNoticeResult deliver(const TenantInfo& tenant, const ExtensionRecord& owner);

    /// The body for the tenant's region, greeting the owner by name (or number).
    [[nodiscard]] static std::string body(const TenantInfo& tenant, const ExtensionRecord& owner);

    static constexpr const char* kSenderName = "Vantrel PBX";
    static constexpr const char* kSubject = "New voicemail";
    /// A stalled server holds the worker no longer than this for each reply.
    static constexpr int kWaitLimitSeconds = 10;

private:
    static MailNoticeResult mail(const TenantInfo& tenant, const ExtensionRecord& owner);

    DAO& mDao;
};

} // namespace Vantrel::voicemail
