#pragma once

#include "common/records/PbxSettings.hpp"
#include "common/records/TenantInfo.hpp"
#include "pbx/auth/Dispatcher.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Vantrel {
class Cache;
class DAO;
class Persistence;
struct ExtensionAuthRecord;
} // namespace Vantrel

namespace VantPBX {

/// Paces the extensions created on first registration: at most kPerMinute per tenant in
/// any minute. Shared by every credential thread.
/// Thread: any thread (guarded by mMutex).
class AutoCreateLimiter {
public:
    static constexpr int kPerMinute = 10;
    using Clock = std::function<std::int64_t()>;   // milliseconds, monotonic
    explicit AutoCreateLimiter(Clock clock) : mClock(std::move(clock)) {}
    /// True (and counted) when the tenant may create one more now.
    [[nodiscard]] bool take(const std::string& tenant);

private:
    Clock mClock;
    std::mutex mMutex;
    std::map<std::string, std::pair<std::int64_t, int>> mWindows;   // tenant -> (window start, count)
};

/// What the credential threads read, all of it shared and safe from any thread.
struct GrabberContext {
    /// The runner's tenants in memory: true and the record when one owns the domain.
    std::function<bool(const std::string& domain, Vantrel::TenantInfo& out)> tenantByDomain;
    /// Whether a tenant owns the domain, from memory without blocking; unset: every domain.
    std::function<bool(const std::string& domain)> servesDomain;
    std::function<std::shared_ptr<const Vantrel::PbxSettings>()> settings;
    Vantrel::Cache* cache = nullptr;
    Vantrel::Persistence* persistence = nullptr;
    Vantrel::DAO* dao = nullptr;
    /// The initial password of extensions created on first registration; empty: never.
    std::string newExtensionPassword;
    std::shared_ptr<AutoCreateLimiter> limiter;
};

/// The credential worker. For a request it finds the tenant owning the request's domain
/// (runner's memory, Redis, PostgreSQL), refuses a disabled tenant (503) or extension
/// (403), reads the stored password from Redis or PostgreSQL and gives the dialog layer
/// A1 = H(user:realm:password) for the realm that was challenged. Unknown users are 404;
/// with enable_create_non_exist_extension, an initial password, room under the tenant's
/// max_extensions and the tenant's pace, the extension is created. Any database or Redis
/// failure answers 503 (fail closed); only a definite "not found" gives 404. A blocked
/// source is answered without a look-up. A batch reads the stored passwords of all its
/// requests from Redis in one round trip; only those Redis does not hold go to PostgreSQL.
/// Thread: one clone per credential thread.
class UserAuthGrabber final : public Worker {
public:
    explicit UserAuthGrabber(std::shared_ptr<const GrabberContext> context) : mContext(std::move(context)) {}
    bool process(AuthMessage& message) override;
    void processBatch(std::vector<AuthMessage>& messages, std::vector<char>& answers) override;
    [[nodiscard]] std::unique_ptr<Worker> clone() const override { return std::make_unique<UserAuthGrabber>(mContext); }

    enum class [[nodiscard]] Lookup : int { Found = 0, NotFound = 1, Failed = 2 };
    [[nodiscard]] Lookup findTenantByDomain(const std::string& domain, Vantrel::TenantInfo& out) const;

private:
    void grab(VantUserAuthInfo& info) const;
    /// The tenant that owns the request's domain; false when the request is answered already.
    [[nodiscard]] bool admit(VantUserAuthInfo& info, Vantrel::TenantInfo& tenant) const;
    /// admit's two steps: the source, before any look-up; the tenant found (or not) for the domain.
    [[nodiscard]] static bool admitSource(VantUserAuthInfo& info);
    [[nodiscard]] static bool admitTenant(VantUserAuthInfo& info, Lookup found, const Vantrel::TenantInfo& tenant);
    /// Answers the request from its stored credentials (or their absence).
    void answer(VantUserAuthInfo& info, const Vantrel::TenantInfo& tenant, Lookup found,
                const Vantrel::ExtensionAuthRecord& record) const;
    void answerExists(PresenceUserExists& question) const;
    /// The stored credentials: Redis (unless `tryCache` is false: just read there), then
    /// PostgreSQL, whose answer goes into Redis.
    [[nodiscard]] Lookup readCredentials(const Vantrel::TenantInfo& tenant, const std::string& user,
                                         Vantrel::ExtensionAuthRecord& record, bool tryCache) const;
    [[nodiscard]] Lookup decipher(const Vantrel::TenantInfo& tenant, const std::string& user,
                                  const Vantrel::ExtensionAuthRecord& record, std::string& plain) const;
    [[nodiscard]] bool createExtension(const Vantrel::TenantInfo& tenant, const std::string& user) const;

    std::shared_ptr<const GrabberContext> mContext;
};

} // namespace VantPBX
