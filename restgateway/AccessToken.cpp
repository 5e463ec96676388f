#include "restgateway/AccessToken.hpp"

#include "restgateway/GatewayUtil.hpp"
#include "restgateway/PeriodicTicker.hpp"
#include "sip/message/Uri.hpp"

#include <boost/algorithm/string/erase.hpp>
#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace Vantrel {
namespace {

/// The host of an extension's sign-in name, lower case; empty when it has none.
std::string domainOfSignInName(const std::string& userName)
{
    sip::Uri uri;
    return checkSipUri(userName, uri) ? boost::algorithm::to_lower_copy(uri.host) : std::string();
}

} // namespace

AccessToken::AccessToken() : AccessToken(MonotonicClock::steady()) {}

AccessToken::AccessToken(const MonotonicClock& clock) : mIo(std::make_unique<boost::asio::io_context>())
{
    mAccounts.advance(clock); // notes the start
    mExtensions.advance(clock);
    mTicker = std::make_shared<PeriodicTicker>(*mIo, PeriodicTicker::checkInterval(kTick), [this, &clock] {
        mAccounts.advance(clock);
        mExtensions.advance(clock);
    });
    mTicker->start();
    mWorker = std::thread([io = mIo.get()] {
        auto work = boost::asio::make_work_guard(*io);
        io->run();
    });
}

AccessToken::AccessToken(ManualClock) {}

AccessToken::~AccessToken()
{
    if (mIo) {
        mIo->stop();
        if (mWorker.joinable())
            mWorker.join();
    }
    mAccounts.stop();
    mExtensions.stop();
}

AccessToken& AccessToken::instance()
{
    static AccessToken store;
    return store;
}

std::string AccessToken::issueToken(const std::string& account)
{
    return mAccounts.issue(account, boost::algorithm::iequals(account, "admin") ? "administrator" : "tenant");
}

std::string AccessToken::issueExtensionToken(const std::string& userName)
{
    return mExtensions.issue(userName, "extension", domainOfSignInName(userName));
}

bool AccessToken::verifyToken(const std::string& token) const
{
    AccessTokenInfo info;
    return mAccounts.find(token, info);
}

bool AccessToken::verifyExtensionToken(const std::string& token) const
{
    AccessTokenInfo info;
    return mExtensions.find(token, info);
}

std::string AccessToken::getTokenOwner(const std::string& token) const
{
    AccessTokenInfo info;
    return mAccounts.find(token, info) ? info.account : std::string();
}

std::string AccessToken::getExtensionOfToken(const std::string& token) const
{
    AccessTokenInfo info;
    return mExtensions.find(token, info) ? info.account : std::string();
}

std::string AccessToken::getTokenRole(const std::string& token) const
{
    AccessTokenInfo info;
    return mAccounts.find(token, info) ? info.role : std::string();
}

bool AccessToken::findAccountToken(std::string_view token, std::string& account, std::string& role) const
{
    return mAccounts.read(token, &account, &role);
}

bool AccessToken::findExtensionToken(std::string_view token, std::string& userName) const
{
    return mExtensions.read(token, &userName, nullptr);
}

bool AccessToken::refreshToken(const std::string& token) { return mAccounts.refresh(token); }

bool AccessToken::refreshExtensionToken(const std::string& token) { return mExtensions.refresh(token); }

bool AccessToken::switchAccount(const std::string& token, const std::string& account)
{
    return mAccounts.switchAccount(token, account);
}

void AccessToken::revokeToken(const std::string& token) { mAccounts.revoke(token); }

void AccessToken::revokeExtensionToken(const std::string& token) { mExtensions.revoke(token); }

void AccessToken::revokeAccountTokens(const std::string& account) { mAccounts.revokeIssuedTo(account); }

void AccessToken::revokeDomainTokens(const std::string& domain)
{
    if (!domain.empty())
        mExtensions.revokeDomain(boost::algorithm::to_lower_copy(domain));
}

void AccessToken::revokeExtensionTokens(const std::string& domain, const std::string& number)
{
    if (!domain.empty() && !number.empty())
        mExtensions.revokeExtension(boost::algorithm::to_lower_copy(domain), number);
}

void AccessToken::revokeTenantTokens(const std::string& tenant, const std::string& domain)
{
    revokeAccountTokens(tenant);
    revokeDomainTokens(domain);
}

void AccessToken::revokeAll()
{
    mAccounts.revokeAll();
    mExtensions.revokeAll();
}

void AccessToken::tick()
{
    mAccounts.tick();
    mExtensions.tick();
}

std::string AccessToken::Half::issue(const std::string& name, const std::string& role, const std::string& domain)
{
    auto info = std::make_shared<AccessTokenInfo>();
    info->token = boost::algorithm::erase_all_copy(createUuid(), "-");
    info->account = name;
    info->issuedTo = name;
    info->role = role;
    info->domain = domain;
    auto entry = mWheel.add(info, [this](const std::shared_ptr<AccessTokenInfo>& expired) { onExpired(expired); });
    std::lock_guard<std::mutex> lock(mMutex);
    mByToken[info->token] = Record{info, entry};
    return info->token;
}

bool AccessToken::Half::find(const std::string& token, AccessTokenInfo& out) const
{
    std::lock_guard<std::mutex> lock(mMutex);
    const auto it = mByToken.find(token);
    if (it == mByToken.end())
        return false;
    out = *it->second.info;
    return true;
}

bool AccessToken::Half::read(std::string_view token, std::string* account, std::string* role) const
{
    std::lock_guard<std::mutex> lock(mMutex);
    const auto it = mByToken.find(token);
    if (it == mByToken.end())
        return false;
    if (account != nullptr)
        *account = it->second.info->account;
    if (role != nullptr)
        *role = it->second.info->role;
    return true;
}

bool AccessToken::Half::refresh(const std::string& token)
{
    std::weak_ptr<WheelEntry<AccessTokenInfo>> entry;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        const auto it = mByToken.find(token);
        if (it == mByToken.end())
            return false;
        entry = it->second.entry;
    }
    // Touched outside the half's lock: should the entry fall off meanwhile, its
    // expiry action takes that lock.
    mWheel.touch(entry);
    return true;
}

bool AccessToken::Half::switchAccount(const std::string& token, const std::string& account)
{
    std::lock_guard<std::mutex> lock(mMutex);
    const auto it = mByToken.find(token);
    if (it == mByToken.end() || it->second.info->role != "administrator")
        return false;
    it->second.info->account = account;
    return true;
}

void AccessToken::Half::revoke(const std::string& token)
{
    std::shared_ptr<AccessTokenInfo> released;
    std::lock_guard<std::mutex> lock(mMutex);
    const auto it = mByToken.find(token);
    if (it == mByToken.end())
        return;
    released = std::move(it->second.info);
    mByToken.erase(it);
}

void AccessToken::Half::revokeIssuedTo(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mMutex);
    for (auto it = mByToken.begin(); it != mByToken.end();) {
        if (it->second.info->issuedTo == name)
            it = mByToken.erase(it);
        else
            ++it;
    }
}

void AccessToken::Half::revokeExtension(const std::string& domain, const std::string& number)
{
    std::lock_guard<std::mutex> lock(mMutex);
    std::erase_if(mByToken, [&](const auto& item) {
        const auto& info = *item.second.info;
        if (info.domain != domain)
            return false;
        std::string_view user = info.issuedTo;
        if (boost::algorithm::istarts_with(user, "sip:"))
            user.remove_prefix(4);
        user = user.substr(0, user.find('@'));
        return boost::algorithm::iequals(user, number);
    });
}

void AccessToken::Half::revokeDomain(const std::string& domain)
{
    std::lock_guard<std::mutex> lock(mMutex);
    std::erase_if(mByToken, [&](const auto& item) { return item.second.info->domain == domain; });
}

void AccessToken::Half::revokeAll()
{
    std::lock_guard<std::mutex> lock(mMutex);
    mByToken.clear();
}

void AccessToken::Half::onExpired(const std::shared_ptr<AccessTokenInfo>& info)
{
    std::lock_guard<std::mutex> lock(mMutex);
    const auto it = mByToken.find(info->token);
    if (it != mByToken.end() && it->second.info == info)
        mByToken.erase(it);
}

} // namespace Vantrel
