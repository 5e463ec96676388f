#include "pbx/auth/UserAuthGrabber.hpp"

#include "common/crypto/PasswordCipher.hpp"
#include "common/log/Logger.hpp"
#include "dataaccess/cache/Cache.hpp"
#include "dataaccess/dao/DAO.hpp"
#include "dataaccess/persistence/Persistence.hpp"
#include "sip/dum/DigestAuth.hpp"

#include <algorithm>

namespace VantPBX {
namespace {

using Mode = sip::UserAuthInfo::Mode;

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

bool AutoCreateLimiter::take(const std::string& tenant)
{
    const std::int64_t now = mClock();
    std::lock_guard lock(mMutex);
    auto& [start, count] = mWindows[tenant];
    if (count == 0 || now - start >= 60'000) {
        start = now;
        count = 0;
    }
    if (count >= kPerMinute)
        return false;
    ++count;
    return true;
}

UserAuthGrabber::Lookup UserAuthGrabber::findTenantByDomain(const std::string& domain, Vantrel::TenantInfo& out) const
{
    const std::string key = lower(domain);
    if (mContext->tenantByDomain && mContext->tenantByDomain(key, out))
        return Lookup::Found;
    if (mContext->cache != nullptr && mContext->cache->getTenantByDomain(key, out) == Vantrel::Cache::kOk &&
        !out.name.empty())
        return Lookup::Found;
    if (mContext->persistence == nullptr)
        return Lookup::Failed;
    out = Vantrel::TenantInfo{};
    switch (mContext->persistence->retrieveTenantByDomain(key, out)) {
    case Vantrel::PersistenceResult::Ok:
        if (mContext->cache != nullptr)
            (void)mContext->cache->setTenant(out);
        return out.name.empty() ? Lookup::NotFound : Lookup::Found;
    case Vantrel::PersistenceResult::NotFound: return Lookup::NotFound;
    default: return Lookup::Failed;
    }
}

UserAuthGrabber::Lookup UserAuthGrabber::readPassword(const Vantrel::TenantInfo& tenant, const std::string& user,
                                                      std::string& plain, bool& enabled) const
{
    Vantrel::ExtensionAuthRecord record;
    bool found = mContext->cache != nullptr &&
                 mContext->cache->getExtensionAuth(tenant.name, user, record) == Vantrel::Cache::kOk;
    if (!found) {
        if (mContext->persistence == nullptr)
            return Lookup::Failed;
        switch (mContext->persistence->retrieveExtensionAuth(tenant.name, user, record)) {
        case Vantrel::PersistenceResult::Ok: break;
        case Vantrel::PersistenceResult::NotFound: return Lookup::NotFound;
        default: return Lookup::Failed;
        }
        if (mContext->cache != nullptr)
            (void)mContext->cache->setExtensionAuth(tenant.name, user, record);
    }
    enabled = record.enabled;
    if (Vantrel::decryptPassword(record.password, plain) != Vantrel::PasswordCipherResult::Ok) {
        VT_LOG_WARN << "UserAuthGrabber: the stored password of " << user << "@" << tenant.domain
                    << " cannot be deciphered.";
        return Lookup::Failed;
    }
    return Lookup::Found;
}

bool UserAuthGrabber::createExtension(const Vantrel::TenantInfo& tenant, const std::string& user) const
{
    const auto& c = *mContext;
    if (c.newExtensionPassword.empty() || c.dao == nullptr)
        return false;
    // Only digits make an extension number; anything else is no phone of ours.
    if (user.empty() || user.size() > 32 || !std::all_of(user.begin(), user.end(), ::isdigit))
        return false;
    Vantrel::PrivateUsage usage;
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

void UserAuthGrabber::grab(VantUserAuthInfo& info) const
{
    if (info.sourceBlocked) {
        info.mode = Mode::Error;
        VT_LOG_INFO << "The IP was blocked.";
        return;
    }
    Vantrel::TenantInfo tenant;
    switch (findTenantByDomain(info.domain, tenant)) {
    case Lookup::Found: break;
    case Lookup::NotFound: info.mode = Mode::UserUnknown; return;
    case Lookup::Failed: info.mode = Mode::Error; return;
    }
    if (!tenant.enabled) {
        info.mode = Mode::Error;
        VT_LOG_INFO << "The tenant has been disabled.";
        return;
    }
    std::string password;
    bool enabled = true;
    switch (readPassword(tenant, info.user, password, enabled)) {
    case Lookup::Found: break;
    case Lookup::Failed: info.mode = Mode::Error; return;
    case Lookup::NotFound: {
        const auto settings = mContext->settings ? mContext->settings() : nullptr;
        if (settings && settings->system.enable_create_non_exist_extension) {
            if (!createExtension(tenant, info.user)) {
                info.mode = Mode::Error;
                return;
            }
            password = mContext->newExtensionPassword;
            break;
        }
        info.mode = Mode::UserUnknown;
        return;
    }
    }
    if (!enabled) {
        info.mode = Mode::DigestNotAccepted;
        VT_LOG_INFO << "The extension has been disabled.";
        return;
    }
    info.a1 = sip::digestHa1(sip::DigestAlgorithm::Md5, info.user, info.realm, password);
    info.a1Sha256 = sip::digestHa1(sip::DigestAlgorithm::Sha256, info.user, info.realm, password);
    info.mode = Mode::RetrievedA1;
}

void UserAuthGrabber::answerExists(PresenceUserExists& question) const
{
    Vantrel::TenantInfo tenant;
    std::string password;
    bool enabled = false;
    question.exists = findTenantByDomain(question.domain, tenant) == Lookup::Found && tenant.enabled &&
                      readPassword(tenant, question.user, password, enabled) == Lookup::Found && enabled;
    VT_LOG_DEBUG << "Checking existence for " << question.user << "@" << question.domain << " : user "
                 << (question.exists ? "exists" : "does not exist");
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

} // namespace VantPBX
