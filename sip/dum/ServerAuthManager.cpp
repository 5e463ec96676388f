#include "sip/dum/ServerAuthManager.hpp"

#include "sip/dum/DialogUsageManager.hpp"
#include "sip/util/Text.hpp"

namespace sip {

ServerAuthManager::ServerAuthManager(DialogUsageManager& dum, std::string staticRealm)
    : mDum(dum), mStaticRealm(std::move(staticRealm)), mSigner(dum.random().hex(64))
{
}

ServerAuthManager::AsyncBool ServerAuthManager::requiresChallenge(const SipMessage& request)
{
    (void)request;
    return AsyncBool::True;
}

std::string ServerAuthManager::getChallengeRealm(const SipMessage& request)
{
    return mStaticRealm.empty() ? request.requestUri().host : mStaticRealm;
}

std::string ServerAuthManager::sign(std::string_view stamp) const { return mSigner.hexMac(stamp, 16); }

std::string ServerAuthManager::makeNonce() const
{
    const auto ms = std::chrono::duration_cast<Millis>(mDum.clock().now().time_since_epoch()).count();
    const std::string stamp = std::to_string(ms);
    return stamp + "." + sign(stamp);
}

bool ServerAuthManager::nonceStamp(std::string_view nonce, std::int64_t& ms)
{
    const auto dot = nonce.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot > 20)
        return false;
    ms = 0;
    for (const char c : nonce.substr(0, dot)) {
        if (c < '0' || c > '9')
            return false;
        ms = ms * 10 + (c - '0');
    }
    return true;
}

ServerAuthManager::NonceState ServerAuthManager::checkNonce(std::string_view nonce) const
{
    std::int64_t ms = 0;
    if (!nonceStamp(nonce, ms))
        return NonceState::Forged;
    const auto dot = nonce.find('.');
    if (sign(nonce.substr(0, dot)) != nonce.substr(dot + 1))
        return NonceState::Forged;
    const auto now = std::chrono::duration_cast<Millis>(mDum.clock().now().time_since_epoch()).count();
    // A nonce whose used responses were forgotten to make room can no longer tell a replay.
    if (now - ms > static_cast<std::int64_t>(nonceLifetimeSeconds) * 1000 || ms > now || ms <= mUsed.forgottenUpTo())
        return NonceState::Stale;
    return NonceState::Good;
}

void ServerAuthManager::challenge(TransactionId id, const SipMessage& request, bool stale)
{
    const bool registerRequest = request.methodType() == MethodType::Register;
    SipMessage response = mDum.makeResponse(request, registerRequest ? 401 : 407, {}, mDum.makeTag());
    const std::string realm = getChallengeRealm(request);
    const std::string nonce = makeNonce();
    const HeaderType header = registerRequest ? HeaderType::WWWAuthenticate : HeaderType::ProxyAuthenticate;
    auto add = [&](DigestAlgorithm algorithm) {
        std::string value = "Digest realm=\"" + realm + "\", nonce=\"" + nonce + "\", algorithm=" +
                            std::string(algorithmName(algorithm)) + ", qop=\"auth\"";
        if (stale)
            value += ", stale=TRUE";
        response.add(header, value);
    };
    if (offerSha256)
        add(DigestAlgorithm::Sha256);
    add(DigestAlgorithm::Md5);
    mDum.sendResponse(id, std::move(response));
}

void ServerAuthManager::fail(TransactionId id, const SipMessage& request, int status, std::string_view reason,
                             AuthFailureReason failure)
{
    mDum.sendResponse(id, mDum.makeResponse(request, status, reason, mDum.makeTag()));
    onAuthFailure(failure, request);
}

void ServerAuthManager::busy(TransactionId id, const SipMessage& request, std::string_view reason)
{
    // The layer's 503 carries Retry-After.
    mDum.sendResponse(id, mDum.makeResponse(request, 503, reason, mDum.makeTag()));
}

void ServerAuthManager::expire(const std::string& key)
{
    const auto it = mPending.find(key);
    if (it == mPending.end())
        return;
    const Pending pending = std::move(it->second);
    mPending.erase(it);
    busy(pending.id, pending.request, "Server Error.");
    onAuthFailure(AuthFailureReason::Error, pending.request);
}

bool ServerAuthManager::authorize(TransactionId id, const SipMessage& request, const Tuple& local)
{
    if (request.methodType() == MethodType::Ack || request.methodType() == MethodType::Cancel)
        return true;
    if (requiresChallengeFrom(request, mDum.requestSource(id)) == AsyncBool::False)
        return true;
    const bool registerRequest = request.methodType() == MethodType::Register;
    const std::string realm = getChallengeRealm(request);
    const HeaderType header = registerRequest ? HeaderType::Authorization : HeaderType::ProxyAuthorization;
    // Only credentials for our realm count (RFC 3261 section 22.3). They are read from the
    // message's parse cache, which the layer's check filled.
    const Auth* ours = nullptr;
    bool malformed = false;
    request.forEachValue<Auth>(header, [&](const Auth* auth) {
        if (!auth) {
            malformed = true;
            return false;
        }
        if (iequals(auth->scheme, "Digest") && auth->params.get("realm") == realm)
            ours = auth;
        return true;
    });
    if (malformed) {
        fail(id, request, 400, "Malformed authorization", AuthFailureReason::InvalidRequest);
        return false;
    }
    if (const int status = rejectBeforeChallenge(request); status >= 400 && status <= 699) {
        fail(id, request, status, {}, AuthFailureReason::InvalidRequest);
        return false;
    }
    if (!ours) {
        challenge(id, request, false);
        return false;
    }
    DigestCredentials credentials;
    if (!DigestCredentials::from(*ours, credentials)) {
        fail(id, request, 400, "Malformed authorization", AuthFailureReason::InvalidRequest);
        return false;
    }
    // RFC 3261 section 22.4: the digest covers this very Request-URI.
    Uri digestUri;
    if (!Uri::parse(credentials.uri, digestUri) || !digestUri.equals(request.requestUri())) {
        fail(id, request, 400, "Digest uri differs from the Request-URI", AuthFailureReason::InvalidRequest);
        return false;
    }
    // A nonce not of this run, or past its time, is still checked against the
    // credentials: only a client that knows the password is told stale=TRUE (RFC 7616
    // section 3.3), and a wrong one counts as any bad password does.
    const bool unusableNonce = checkNonce(credentials.nonce) != NonceState::Good;
    if (mPending.size() >= maxPending) {
        busy(id, request, {});
        return false;
    }
    const std::string key = std::to_string(++mLastLookup) + "." + std::to_string(id);
    // The look-up may answer at once and so end the pending record: the user is kept apart.
    const std::string user = credentials.username;
    const std::uint64_t deadline = mDum.scheduleTimer(credentialTimeout, [self = std::weak_ptr(mSelf), key] {
        if (const auto alive = self.lock())
            (*alive)->expire(key);
    });
    mPending.emplace(key, Pending{id, request, local, std::move(credentials), deadline, unusableNonce});
    requestCredential(user, realm, request, *ours, key);
    return false;
}

void ServerAuthManager::onUserAuthInfo(const UserAuthInfo& info)
{
    const auto it = mPending.find(info.transactionId);
    if (it == mPending.end())
        return;
    const Pending pending = std::move(it->second);
    mPending.erase(it);
    mDum.cancelTimer(pending.deadline);
    const SipMessage& request = pending.request;
    switch (info.mode) {
    case UserAuthInfo::Mode::UserUnknown:
        fail(pending.id, request, 404, "User unknown.", AuthFailureReason::BadCredentials);
        return;
    case UserAuthInfo::Mode::Stale: challenge(pending.id, request, true); return;
    case UserAuthInfo::Mode::DigestNotAccepted:
        fail(pending.id, request, 403, "Invalid password provided", AuthFailureReason::BadCredentials);
        return;
    case UserAuthInfo::Mode::Error: {
        busy(pending.id, request, "Server Error.");
        onAuthFailure(AuthFailureReason::Error, request);
        return;
    }
    case UserAuthInfo::Mode::RetrievedA1: {
        const std::string& ha1 = pending.credentials.algorithm == DigestAlgorithm::Sha256 ? info.a1Sha256 : info.a1;
        if (ha1.empty() || digestResponse(pending.credentials.algorithm, ha1, request.method(), pending.credentials) !=
                               pending.credentials.response) {
            fail(pending.id, request, 403, "Invalid password provided", AuthFailureReason::BadCredentials);
            return;
        }
        break;
    }
    case UserAuthInfo::Mode::DigestAccepted: break;
    }
    // The digest user must be the one the request speaks for.
    const NameAddr& subject = request.methodType() == MethodType::Register ? request.to() : request.from();
    if (subject.uri.userDecoded() != pending.credentials.username) {
        fail(pending.id, request, 403, "Invalid user name provided", AuthFailureReason::BadCredentials);
        return;
    }
    // Right for credentials but not for a nonce this run accepts: the client knows the
    // password and only needs a fresh nonce.
    if (pending.unusableNonce) {
        challenge(pending.id, request, true);
        return;
    }
    // The same response again is the same request sent anew, by whoever captured it
    // (RFC 7616 section 5.5); a client of its own answers the fresh challenge.
    std::int64_t stamp = 0;
    const auto now = std::chrono::duration_cast<Millis>(mDum.clock().now().time_since_epoch()).count();
    if (!nonceStamp(pending.credentials.nonce, stamp) ||
        !mUsed.accept(stamp, pending.credentials.nonce + ":" + pending.credentials.response,
                      now - static_cast<std::int64_t>(nonceLifetimeSeconds) * 1000)) {
        challenge(pending.id, request, true);
        return;
    }
    onAuthSuccess(request);
    mDum.resumeRequest(pending.id, request, pending.local, pending.credentials.username);
}

} // namespace sip
