#pragma once
#include "sip/dum/DigestAuth.hpp"
#include "sip/dum/UsedCredentials.hpp"
#include "sip/message/SipMessage.hpp"
#include "sip/transaction/TransactionUser.hpp"
#include "sip/transport/Tuple.hpp"
#include "sip/util/Clock.hpp"
#include "sip/util/EvpDigest.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sip {

class DialogUsageManager;

/// A credential look-up's answer, built on a worker thread and posted back to the layer
/// (DialogUsageManager::post). Modes by number as call control counts them.
struct UserAuthInfo {
    enum class Mode : int {
        UserUnknown = 0,        // 404 "User unknown."
        RetrievedA1 = 1,        // a1 (and a1Sha256) hold H(user:realm:password)
        Stale = 2,              // a fresh challenge
        DigestAccepted = 3,     // the worker checked the digest itself
        DigestNotAccepted = 4,  // 403 "Invalid password provided"
        Error = 5,              // 503 "Server Error." with Retry-After
    };
    std::string user;
    std::string realm;
    std::string transactionId;
    std::string a1;             // MD5 of user:realm:password, lower-case hex
    std::string a1Sha256;       // SHA-256 of the same (only for SHA-256 credentials)
    Mode mode = Mode::RetrievedA1;
};

/// Server digest authentication (RFC 3261 section 22, RFC 7616) in front of the
/// layer's handlers. REGISTER is challenged 401 with WWW-Authenticate, every other
/// request 407 with Proxy-Authenticate. The nonce is a time stamp signed with a key
/// of this process, good for nonceLifetime. A nonce past its time, or one that does
/// not verify (made by another run of this process, a phone refreshing after a restart,
/// or by nobody): the credentials are looked up all the same, and a digest right for
/// them gets a fresh challenge with stale=TRUE (the phone retries without asking its
/// user), a wrong one 403 as with a good nonce. The digest uri must be
/// the Request-URI (else 400); the secret comes from requestCredential, answered
/// later by a UserAuthInfo posted from any thread; the digest user must be the To
/// user for REGISTER, the From user otherwise (403 "Invalid user name provided").
/// A response accepted once is not accepted again: a replay gets a fresh challenge.
/// Pending look-ups are bounded: beyond maxPending, 503 with Retry-After; one not
/// answered within credentialTimeout is answered 503 with Retry-After, so that a lost
/// answer frees its place.
/// Thread: dialog layer (requestCredential's answer is posted there).
class ServerAuthManager {
public:
    enum class AsyncBool : unsigned char { True, False, Async };
    enum class AuthFailureReason : int { InvalidRequest = 0, BadCredentials = 1, Error = 2 };

    explicit ServerAuthManager(DialogUsageManager& dum, std::string staticRealm = {});
    virtual ~ServerAuthManager() = default;

    /// Whether the request must carry credentials (default: every request).
    virtual AsyncBool requiresChallenge(const SipMessage& request);
    /// The same, knowing where the request came from (the transport's own view, not the
    /// Via, which the sender writes); by default the answer of requiresChallenge.
    virtual AsyncBool requiresChallengeFrom(const SipMessage& request, const Tuple& source)
    {
        (void)source;
        return requiresChallenge(request);
    }
    /// Whether a request inside a dialog goes through the challenge too (then as a new
    /// request does, through requiresChallenge); by default it does not.
    virtual bool challengesInDialog(const SipMessage& request)
    {
        (void)request;
        return false;
    }
    /// The realm of the challenge: the static realm, else the Request-URI host.
    virtual std::string getChallengeRealm(const SipMessage& request);
    /// A status (400..699) that answers the request at once, before any challenge or look-up
    /// (for instance 404 for a domain nobody serves); 0 lets it go on. Asked only of
    /// requests that requiresChallenge would challenge.
    virtual int rejectBeforeChallenge(const SipMessage& request)
    {
        (void)request;
        return 0;
    }
    /// Starts the look-up; the answer is dum.post(UserAuthInfo) with this transactionId.
    virtual void requestCredential(const std::string& user, const std::string& realm, const SipMessage& request,
                                   const Auth& authorization, const std::string& transactionId) = 0;
    virtual void onAuthSuccess(const SipMessage& request) { (void)request; }
    virtual void onAuthFailure(AuthFailureReason reason, const SipMessage& request)
    {
        (void)reason;
        (void)request;
    }

    std::uint32_t nonceLifetimeSeconds = 3000;
    std::size_t maxPending = 1000;
    Millis credentialTimeout{8000};   // well inside a client transaction's 32 s
    bool offerSha256 = false;   // challenge with SHA-256 first, then MD5

    // The layer's side.
    /// True when the request may go on now; false when it was answered or waits.
    [[nodiscard]] bool authorize(TransactionId id, const SipMessage& request, const Tuple& local);
    void onUserAuthInfo(const UserAuthInfo& info);
    /// Exposed for tests: a nonce made now and its check.
    [[nodiscard]] std::string makeNonce() const;
    enum class NonceState : unsigned char { Good, Stale, Forged };
    [[nodiscard]] NonceState checkNonce(std::string_view nonce) const;

private:
    struct Pending {
        TransactionId id;
        SipMessage request;
        Tuple local;
        DigestCredentials credentials;
        std::uint64_t deadline = 0;   // the layer's timer that answers a look-up never answered
        bool unusableNonce = false;   // not made by this run, or past its time
    };
    void expire(const std::string& key);
    void busy(TransactionId id, const SipMessage& request, std::string_view reason);
    void challenge(TransactionId id, const SipMessage& request, bool stale);
    void fail(TransactionId id, const SipMessage& request, int status, std::string_view reason,
              AuthFailureReason failure);
    [[nodiscard]] std::string sign(std::string_view stamp) const;
    /// The time a nonce was made (ms), from its stamp; false when it has none.
    [[nodiscard]] static bool nonceStamp(std::string_view nonce, std::int64_t& ms);

    DialogUsageManager& mDum;
    std::string mStaticRealm;
    mutable HmacSha256 mSigner;   // keyed at random per process: nonces do not outlive it
    std::map<std::string, Pending> mPending;
    UsedCredentials mUsed;
    std::uint64_t mLastLookup = 0;
    // The deadlines hold it weakly: one due after the manager went finds nothing.
    std::shared_ptr<ServerAuthManager*> mSelf = std::make_shared<ServerAuthManager*>(this);
};

} // namespace sip
