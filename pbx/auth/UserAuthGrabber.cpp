/*
 * Answers the pool's two kinds of question: which digest hash belongs to a user, and whether a
 * user exists. Both go from the domain to its tenant, then from tenant and user to the extension's
 * record, trying the cache before the database and storing what the database gave. Throughout,
 * "not found" is kept apart from "failed", because the first denies the user and the second only
 * reports a server error. processBatch() gives credential requests the same checks and answers as
 * grab(), but shares the domain look-ups and the cache read among them.
 */
#include "pbx/auth/UserAuthGrabber.hpp"

#include "common/crypto/PasswordCipher.hpp"
#include "common/log/Logger.hpp"
#include "dataaccess/cache/Cache.hpp"
#include "dataaccess/cache/GuardedFill.hpp"
#include "dataaccess/dao/DAO.hpp"
#include "dataaccess/persistence/Persistence.hpp"
#include "sip/dum/DigestAuth.hpp"
#include "sip/util/Text.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>

namespace VantPBX {
namespace {

using Mode = sip::UserAuthInfo::Mode;

} // namespace

// Allows a tenant kPerMinute creations in a window that opens with the first one, not at a fixed
// minute. Refused tries are not counted and do not prolong the window.
bool AutoCreateLimiter::take(const std::string& tenant)
{
    const std::int64_t now = mClock();
    std::lock_guard lock(mMutex);
    auto& [start, count] = mWindows[tenant];
    // A count of 0 marks an entry just made, whose start of 0 means nothing yet. A window opened
    // at 5,000 still holds at 64,999 and is replaced at 65,000.
    if (count == 0 || now - start >= 60'000) {
        start = now;
        count = 0;
    }
    if (count >= kPerMinute)
        return false;
    ++count;
    return true;
}

// Asks the in-memory tenants, then the cache, then the database, and stops at the first that knows
// the domain. The key is in lower case for all three.
UserAuthGrabber::Lookup UserAuthGrabber::findTenantByDomain(const std::string& domain, Vantrel::TenantInfo& out) const
{
    const std::string key = sip::toLower(domain);
    if (mContext->tenantByDomain && mContext->tenantByDomain(key, out))
        return Lookup::Found;
    if (mContext->cache != nullptr && mContext->cache->getTenantByDomain(key, out) == Vantrel::Cache::kOk &&
        !out.name.empty())
        return Lookup::Found;
    // With no database to ask, a miss above proves nothing, so this is a failure and not an
    // unknown domain.
    if (mContext->persistence == nullptr)
        return Lookup::Failed;
    // The sources tried above were handed the same object and may have left something in it.
    out = Vantrel::TenantInfo{};
    switch (mContext->persistence->retrieveTenantByDomain(key, out)) {
    case Vantrel::PersistenceResult::Ok: break;
    case Vantrel::PersistenceResult::NotFound: return Lookup::NotFound;
    default: return Lookup::Failed;
    }
    if (out.name.empty())
        return Lookup::NotFound;
    if (mContext->cache != nullptr) {
        // The domain only named the tenant: the record stored is read again by name under
        // the tenant's change count, so that a change racing this read is not hidden.
        Vantrel::GuardedFill fill(*mContext->cache, out.name);
        Vantrel::TenantInfo named;
        // The second read counts only if the tenant still has this domain. Otherwise the first
        // read is returned and nothing is stored.
        if (fill.mayStore() &&
            mContext->persistence->retrieveTenant(out.name, named) == Vantrel::PersistenceResult::Ok &&
            sip::toLower(named.domain) == key) {
            (void)mContext->cache->setTenant(named);
            fill.settle([&] { return mContext->cache->removeTenant(named.name); });
            out = std::move(named);
        }
    }
    return Lookup::Found;
}

// Reads one extension's record. Pass tryCache as false when the cache has just been asked for it
// and had nothing; a record read from the database is still stored.
UserAuthGrabber::Lookup UserAuthGrabber::readCredentials(const Vantrel::TenantInfo& tenant, const std::string& user,
                                                         Vantrel::ExtensionAuthRecord& record, bool tryCache) const
{
    if (tryCache && mContext->cache != nullptr &&
        mContext->cache->getExtensionAuth(tenant.name, user, record) == Vantrel::Cache::kOk)
        return Lookup::Found;
    if (mContext->persistence == nullptr)
        return Lookup::Failed;
    // Opened before the database read, since a guard opened afterwards could not notice a change
    // made during it. It stays empty when there is no cache.
    std::optional<Vantrel::GuardedFill> fill;
    if (mContext->cache != nullptr)
        fill.emplace(*mContext->cache, tenant.name);
    switch (mContext->persistence->retrieveExtensionAuth(tenant.name, user, record)) {
    case Vantrel::PersistenceResult::Ok: break;
    // Absence is not stored, so an extension created later is not hidden by an old answer.
    case Vantrel::PersistenceResult::NotFound: return Lookup::NotFound;
    default: return Lookup::Failed;
    }
    // A password changed while this read ran must not be hidden behind the old one.
    if (fill && fill->mayStore()) {
        (void)mContext->cache->setExtensionAuth(tenant.name, user, record);
        fill->settle([&] { return mContext->cache->removeExtension(tenant.name, user); });
    }
    return Lookup::Found;
}

// The plain password is needed because the digest hash covers the realm, which comes with the
// request.
UserAuthGrabber::Lookup UserAuthGrabber::decipher(const Vantrel::TenantInfo& tenant, const std::string& user,
                                                  const Vantrel::ExtensionAuthRecord& record, std::string& plain) const
{
    if (Vantrel::decryptPassword(record.password, plain) != Vantrel::PasswordCipherResult::Ok) {
        VT_LOG_WARN << "UserAuthGrabber: the stored password of " << user << "@" << tenant.domain
                    << " cannot be deciphered.";
        return Lookup::Failed;
    }
    return Lookup::Found;
}

// Creates an extension for an unknown number, and returns true only once it is stored. The limiter
// is asked after the other conditions, so that a request refused by them does not use up the
// tenant's allowance; a failure to encrypt or store after that does.
bool UserAuthGrabber::createExtension(const Vantrel::TenantInfo& tenant, const std::string& user) const
{
    const auto& c = *mContext;
    // An empty configured password turns creation off.
    if (c.newExtensionPassword.empty() || c.dao == nullptr)
        return false;
    // Only digits make an extension number; anything else is no phone of ours.
    if (user.empty() || user.size() > 32 || !std::all_of(user.begin(), user.end(), ::isdigit))
        return false;
    Vantrel::PrivateUsage usage;
    // Usage that cannot be read counts as full. With a limit of 100, the tenant may create at 99
    // extensions but not at 100.
    if (c.dao->getPrivateUsageChecked(tenant.name, usage) != Vantrel::DaoResult::Ok ||
        usage.extensions >= tenant.max_extensions) {
        VT_LOG_INFO << "UserAuthGrabber: no room for a new extension in " << tenant.name;
        return false;
    }
    if (!c.limiter || !c.limiter->take(tenant.name)) {
        VT_LOG_INFO << "UserAuthGrabber: extensions of " << tenant.name << " are created too fast; refused.";
        return false;
    }
    Vantrel::ExtensionRecord record;
    record.number = user;
    record.enabled = true;
    if (Vantrel::encryptPassword(c.newExtensionPassword, record.password) != Vantrel::PasswordCipherResult::Ok)
        return false;
    if (c.dao->createExtension(tenant.name, record) != Vantrel::DaoResult::Ok)
        return false;
    VT_LOG_INFO << "UserAuthGrabber: created extension " << user << " of " << tenant.name;
    return true;
}

bool UserAuthGrabber::admitSource(VantUserAuthInfo& info)
{
    if (info.sourceBlocked) {
        info.mode = Mode::Error;
        VT_LOG_INFO << "The IP was blocked.";
        return false;
    }
    return true;
}

// Turns the outcome of the tenant look-up into the request's mode, and returns true when its
// credentials should be read. The tenant is looked at only when it was found, so the caller may
// pass an empty one otherwise.
bool UserAuthGrabber::admitTenant(VantUserAuthInfo& info, Lookup found, const Vantrel::TenantInfo& tenant)
{
    switch (found) {
    case Lookup::Found: break;
    case Lookup::NotFound: info.mode = Mode::UserUnknown; return false;
    case Lookup::Failed: info.mode = Mode::Error; return false;
    }
    if (!tenant.enabled) {
        info.mode = Mode::Error;
        VT_LOG_INFO << "The tenant has been disabled.";
        return false;
    }
    return true;
}

bool UserAuthGrabber::admit(VantUserAuthInfo& info, Vantrel::TenantInfo& tenant) const
{
    // A blocked source is turned away before any look-up. The tenant goes to admitTenant() by
    // reference, so it sees what findTenantByDomain() wrote, whatever the order in which the
    // arguments are evaluated.
    return admitSource(info) && admitTenant(info, findTenantByDomain(info.domain, tenant), tenant);
}

// Finishes a request whose tenant was admitted: sets the mode, and the hashes if the user may be
// checked. Every path sets a mode, as the dialog layer is waiting for one.
void UserAuthGrabber::answer(VantUserAuthInfo& info, const Vantrel::TenantInfo& tenant, Lookup found,
                             const Vantrel::ExtensionAuthRecord& record) const
{
    std::string password;
    switch (found) {
    case Lookup::Found:
        // Deciphering comes before the enabled check, so a disabled extension with an unreadable
        // password ends as Error, not as DigestNotAccepted.
        if (decipher(tenant, info.user, record, password) != Lookup::Found) {
            info.mode = Mode::Error;
            return;
        }
        if (!record.enabled) {
            info.mode = Mode::DigestNotAccepted;
            VT_LOG_INFO << "The extension has been disabled.";
            return;
        }
        break;
    case Lookup::Failed: info.mode = Mode::Error; return;
    case Lookup::NotFound: {
        const auto settings = mContext->settings ? mContext->settings() : nullptr;
        if (settings && settings->system.enable_create_non_exist_extension) {
            if (!createExtension(tenant, info.user)) {
                info.mode = Mode::Error;
                return;
            }
            // The new record holds this very password, so the current request can be checked
            // without reading it back.
            password = mContext->newExtensionPassword;
            break;
        }
        info.mode = Mode::UserUnknown;
        return;
    }
    }
    // The dialog layer checks the digest with the credentials' algorithm only.
    if (info.algorithm != sip::DigestAlgorithm::Sha256)
        info.a1 = sip::digestHa1(sip::DigestAlgorithm::Md5, info.user, info.realm, password);
    // Two separate tests, not an either-or: an algorithm that is neither of the two gets both
    // hashes.
    if (info.algorithm != sip::DigestAlgorithm::Md5)
        info.a1Sha256 = sip::digestHa1(sip::DigestAlgorithm::Sha256, info.user, info.realm, password);
    info.mode = Mode::RetrievedA1;
}

void UserAuthGrabber::grab(VantUserAuthInfo& info) const
{
    Vantrel::TenantInfo tenant;
    if (!admit(info, tenant))
        return;
    Vantrel::ExtensionAuthRecord record;
    const Lookup found = readCredentials(tenant, info.user, record, true);
    answer(info, tenant, found, record);
}

void UserAuthGrabber::answerExists(PresenceUserExists& question) const
{
    Vantrel::TenantInfo tenant;
    Vantrel::ExtensionAuthRecord record;
    // A directory that cannot be read proves no user absent: told "no such user", the
    // watcher would stop asking for one that exists.
    Lookup found = findTenantByDomain(question.domain, tenant);
    // For a disabled tenant the record is not read; found stays Found, and the tenant's flag below
    // makes the answer "does not exist" without marking it failed.
    if (found == Lookup::Found && tenant.enabled)
        found = readCredentials(tenant, question.user, record, true);
    question.failed = found == Lookup::Failed;
    question.exists = found == Lookup::Found && tenant.enabled && record.enabled;
    VT_LOG_DEBUG << "Checking existence for " << question.user << "@" << question.domain << " : user "
                 << (question.failed ? "unknown, the look-up failed"
                                     : (question.exists ? "exists" : "does not exist"));
}

bool UserAuthGrabber::process(AuthMessage& message)
{
    if (auto* info = std::get_if<VantUserAuthInfo>(&message)) {
        grab(*info);
        return true;
    }
    if (auto* question = std::get_if<PresenceUserExists>(&message)) {
        answerExists(*question);
        return true;
    }
    VT_LOG_WARN << "Did not recognize message type...";
    return false;
}

// Works in two passes: the first settles tenants and collects the requests that may go on, the
// second reads their credentials and answers them. An exception from either pass reaches
// Dispatcher::run(), which fails the whole batch.
void UserAuthGrabber::processBatch(std::vector<AuthMessage>& messages, std::vector<char>& answers)
{
    // The requests that get as far as their credentials, with their tenants' places in
    // `tenants`; the rest are answered on the way, each as process() would. Each domain is
    // looked up once a batch: a tenant's record is large to copy, and a batch of REGISTERs
    // mostly names a few domains.
    struct Waiting {
        std::size_t index;
        std::size_t tenant;
    };
    struct DomainLookup {
        Lookup found;
        std::size_t tenant;   // in `tenants` when found
    };
    std::vector<Vantrel::TenantInfo> tenants;
    std::unordered_map<std::string, DomainLookup> domains;
    std::vector<Waiting> waiting;
    waiting.reserve(messages.size());
    static const Vantrel::TenantInfo kNone;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        auto* info = std::get_if<VantUserAuthInfo>(&messages[i]);
        if (info == nullptr) {
            answers[i] = process(messages[i]) ? 1 : 0;
            continue;
        }
        // Set before the checks, because a refused request must go back to the dialog layer too.
        answers[i] = 1;
        if (!admitSource(*info))
            continue;
        // Failures are remembered as well: fifty requests for a domain that cannot be read cost
        // one look-up, not fifty.
        auto [at, fresh] = domains.try_emplace(sip::toLower(info->domain), DomainLookup{Lookup::Failed, 0});
        if (fresh) {
            Vantrel::TenantInfo tenant;
            at->second.found = findTenantByDomain(at->first, tenant);
            if (at->second.found == Lookup::Found) {
                // A position is kept, not a pointer, since push_back may move the tenants.
                at->second.tenant = tenants.size();
                tenants.push_back(std::move(tenant));
            }
        }
        const DomainLookup& lookup = at->second;
        if (admitTenant(*info, lookup.found, lookup.found == Lookup::Found ? tenants[lookup.tenant] : kNone))
            waiting.push_back({i, lookup.tenant});
    }
    if (waiting.empty())
        return;
    // numbers, cached and waiting run in parallel: place k means the same request in all three.
    std::vector<std::pair<std::string, std::string>> numbers;
    numbers.reserve(waiting.size());
    for (const auto& entry : waiting)
        numbers.emplace_back(tenants[entry.tenant].name, std::get<VantUserAuthInfo>(messages[entry.index]).user);
    // Filled only when more than one request waits; a lone one gains nothing from a batch read.
    // The size is checked too, so that cached[k] below stays in range.
    std::vector<std::optional<Vantrel::ExtensionAuthRecord>> cached;
    // Redis unreadable: every request goes the single way (Redis once more, then PostgreSQL).
    const bool batchRead = mContext->cache != nullptr && waiting.size() > 1 &&
                           mContext->cache->getExtensionAuths(numbers, cached) == Vantrel::Cache::kOk &&
                           cached.size() == waiting.size();
    for (std::size_t k = 0; k < waiting.size(); ++k) {
        auto& info = std::get<VantUserAuthInfo>(messages[waiting[k].index]);
        Vantrel::ExtensionAuthRecord record;
        Lookup found = Lookup::Found;
        // After a good batch read, a missing entry goes straight to the database without asking
        // the cache again. With ten requests waiting and eight of them cached, that is one batch
        // read and two database reads.
        if (batchRead && cached[k])
            record = *cached[k];
        else
            found = readCredentials(tenants[waiting[k].tenant], info.user, record, !batchRead);
        answer(info, tenants[waiting[k].tenant], found, record);
    }
}

} // namespace VantPBX
