#include "pbx/auth/ReproServerAuthManager.hpp"

#include "common/log/Logger.hpp"
#include "pbx/auth/Dispatcher.hpp"
#include "sip/dum/DialogUsageManager.hpp"
#include "sip/transport/Tuple.hpp"
#include "sip/util/Text.hpp"


namespace VantPBX {

ReproServerAuthManager::ReproServerAuthManager(sip::DialogUsageManager& dum, Dispatcher& dispatcher,
                                               const AclSet& acl, SettingsSource settings, BlockList::Clock clock,
                                               std::int64_t blockMs)
    : sip::ServerAuthManager(dum, settings ? settings()->system.static_realm : std::string()),
      mDumRef(dum),
      mDispatcher(dispatcher),
      mAcl(acl),
      mSettings(std::move(settings)),
      mBlockList(std::move(clock), blockMs)
{
}

std::string ReproServerAuthManager::credentialDomain(const sip::SipMessage& request)
{
    return sip::toLower(request.methodType() == sip::MethodType::Register ? request.to().uri.host
                                                                           : request.from().uri.host);
}

bool ReproServerAuthManager::isRequestTrusted(const sip::SipMessage& request) const
{
    return isSourceTrusted(RequestSource::of(request));
}

bool ReproServerAuthManager::isSourceTrusted(const RequestSource& source) const
{
    const bool trusted = !source.ip.empty() && mAcl.contains(source.ip);
    VT_LOG_DEBUG << "AclStore - source address " << (trusted ? "IS" : "NOT") << " trusted: " << source.ip << ":"
                 << source.port << " " << source.transport;
    return trusted;
}

bool ReproServerAuthManager::challengesInDialog(const sip::SipMessage& request)
{
    (void)request;
    const auto settings = mSettings ? mSettings() : nullptr;
    return settings && settings->system.enable_auth_mid_dialog;
}

sip::ServerAuthManager::AsyncBool ReproServerAuthManager::requiresChallenge(const sip::SipMessage& request)
{
    return challengeFor(request, RequestSource::of(request));
}

sip::ServerAuthManager::AsyncBool ReproServerAuthManager::requiresChallengeFrom(const sip::SipMessage& request,
                                                                                const sip::Tuple& source)
{
    return challengeFor(request, RequestSource::of(request, source));
}

sip::ServerAuthManager::AsyncBool ReproServerAuthManager::challengeFor(const sip::SipMessage& request,
                                                                       const RequestSource& source)
{
    // A capability query reveals nothing an attacker could use, and phones and trunks
    // probe with it as a keep-alive; a challenge would only break them.
    if (request.methodType() == sip::MethodType::Options)
        return AsyncBool::False;
    if (mTrust.isOwnTransport && mTrust.isOwnTransport(source))
        return AsyncBool::False;
    if (mTrust.isTrunkFlow && mTrust.isTrunkFlow(source))
        return AsyncBool::False;
    if (mTrust.isNonRegisteringTrunkHost && !source.ip.empty() && mTrust.isNonRegisteringTrunkHost(source.ip))
        return AsyncBool::False;
    if (isSourceTrusted(source))
        return AsyncBool::False;
    // A REGISTER is never inside a dialog: where a To tag is taken in it
    // (enable_to_tag_in_register), the tag exempts nothing.
    const auto settings = mSettings ? mSettings() : nullptr;
    if (request.to().tag().empty() || request.methodType() == sip::MethodType::Register ||
        (settings && settings->system.enable_auth_mid_dialog))
        return AsyncBool::True;
    return AsyncBool::False;
}

std::string ReproServerAuthManager::getChallengeRealm(const sip::SipMessage& request)
{
    const auto settings = mSettings ? mSettings() : nullptr;
    if (settings && !settings->system.static_realm.empty())
        return settings->system.static_realm;
    const std::string domain = credentialDomain(request);
    return domain.empty() ? request.requestUri().host : domain;
}

int ReproServerAuthManager::rejectBeforeChallenge(const sip::SipMessage& request)
{
    // An address names no domain: phones set up with the PBX's address, and strangers
    // claiming a trunk's host, are challenged as before.
    const std::string domain = credentialDomain(request);
    if (!mServed || domain.empty() || sip::hostAddress(domain) || mServed(domain))
        return 0;
    VT_LOG_INFO << "ReproServerAuthManager: no tenant owns the domain of " << request.brief() << "; 404.";
    return 404;
}

void ReproServerAuthManager::answerNow(const std::string& user, const std::string& realm,
                                       const std::string& transactionId, sip::UserAuthInfo::Mode mode)
{
    sip::UserAuthInfo info;
    info.user = user;
    info.realm = realm;
    info.transactionId = transactionId;
    info.mode = mode;
    // Posted, not called: the layer is inside authorize() for this very request.
    (void)mDumRef.post(info);
}

void ReproServerAuthManager::requestCredential(const std::string& user, const std::string& realm,
                                               const sip::SipMessage& request, const sip::Auth& authorization,
                                               const std::string& transactionId)
{
    const RequestSource source = RequestSource::of(request);
    if (mBlockList.isBlocked(source.ip)) {
        VT_LOG_INFO << "The IP was blocked.";
        answerNow(user, realm, transactionId, sip::UserAuthInfo::Mode::DigestNotAccepted);
        return;
    }
    VantUserAuthInfo info;
    info.user = user;
    info.realm = realm;
    info.transactionId = transactionId;
    info.domain = credentialDomain(request);
    info.algorithm = sip::algorithmOf(authorization.params.get("algorithm"));
    // Posted quietly and the pool woken at the batch's end: its thread, on this core,
    // then takes the batch's look-ups together in one round trip to Redis instead of
    // taking the core for each.
    switch (mDispatcher.postQuietly(AuthMessage(std::move(info)))) {
    case DispatchResult::Queued:
        if (!mDispatcherWakeDue) {
            mDispatcherWakeDue = true;
            mDumRef.atBatchEnd([this] {
                mDispatcherWakeDue = false;
                mDispatcher.wake();
            });
        }
        return;
    case DispatchResult::Full:
        ++mRefusedLookups;
        VT_LOG_WARN << "ReproServerAuthManager: the credential queue is full; " << request.brief() << " refused.";
        break;
    case DispatchResult::Stopped: break;
    }
    answerNow(user, realm, transactionId, sip::UserAuthInfo::Mode::Error);
}

void ReproServerAuthManager::onAuthSuccess(const sip::SipMessage& request)
{
    mBlockList.onSuccess(RequestSource::of(request).ip);
}

void ReproServerAuthManager::onAuthFailure(AuthFailureReason reason, const sip::SipMessage& request)
{
    if (reason != AuthFailureReason::BadCredentials)
        return;
    const RequestSource source = RequestSource::of(request);
    // The PBX's own requests are never blocked; any other source is, loopback included:
    // a guesser on this host is as unwelcome as one elsewhere.
    if (source.ip.empty() || (mTrust.isOwnTransport && mTrust.isOwnTransport(source)))
        return;
    if (mBlockList.onFailure(source.ip)) {
        VT_LOG_INFO << "The IP: " << source.ip << " is blocked.";
    }
}

} // namespace VantPBX
