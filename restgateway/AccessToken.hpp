#pragma once

#include "restgateway/TimingWheel.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace boost::asio {
class io_context;
}

namespace Vantrel {

class PeriodicTicker;

/// The gateway's process-wide store of access tokens, in memory only. Account
/// tokens (the system administrator "admin" or a tenant) and extension tokens
/// live in two separate halves; a token of one half is never valid in the
/// other. Disabling or destroying a tenant ends its tokens of both halves. A token lives more than 9 and at most 10 ticks (80 s each) after its
/// issue or last refresh, or until it is revoked.
/// Thread: any thread. Each half is guarded by its own mutex, taken before the
/// wheel's; the ticks run on the store's own thread, or on the caller's when
/// the store was built with a manual clock.
class AccessToken {
public:
    static constexpr std::chrono::seconds kTick{80};

    struct AccessTokenInfo {
        std::string account; ///< name the token acts for; changed by switchAccount
        std::string issuedTo; ///< name given at issue
        std::string role; ///< "administrator", "tenant" or "extension"
        std::string token; ///< 32 upper-case hexadecimal digits
        std::string domain; ///< extension tokens: host of the sign-in name, lower case
    };

    /// Tag for a store whose time advances only through tick().
    struct ManualClock {};

    AccessToken();
    explicit AccessToken(ManualClock);
    /// A store whose own thread advances the wheels by `clock` (which must outlive it).
    explicit AccessToken(const MonotonicClock& clock);
    ~AccessToken();

    AccessToken(const AccessToken&) = delete;
    AccessToken& operator=(const AccessToken&) = delete;

    static AccessToken& instance();

    /// Role "administrator" when `account` is "admin" in any letter case, else "tenant".
    [[nodiscard]] std::string issueToken(const std::string& account);
    [[nodiscard]] std::string issueExtensionToken(const std::string& userName);

    [[nodiscard]] bool verifyToken(const std::string& token) const;
    [[nodiscard]] bool verifyExtensionToken(const std::string& token) const;
    /// Empty when the token is not a current token of that half.
    [[nodiscard]] std::string getTokenOwner(const std::string& token) const;
    [[nodiscard]] std::string getExtensionOfToken(const std::string& token) const;
    [[nodiscard]] std::string getTokenRole(const std::string& token) const;
    /// The account and role of a current account token in one look-up; false, with
    /// both left alone, for any other text.
    [[nodiscard]] bool findAccountToken(std::string_view token, std::string& account, std::string& role) const;
    /// The sign-in name of a current extension token; false, left alone, otherwise.
    [[nodiscard]] bool findExtensionToken(std::string_view token, std::string& userName) const;

    /// Restarts the idle period of a current token; false for any other text,
    /// also for a revoked token.
    [[nodiscard]] bool refreshToken(const std::string& token);
    [[nodiscard]] bool refreshExtensionToken(const std::string& token);

    /// Lets an administrator token act for `account`; false for other tokens.
    [[nodiscard]] bool switchAccount(const std::string& token, const std::string& account);

    void revokeToken(const std::string& token);
    void revokeExtensionToken(const std::string& token);
    /// Ends every account token issued to `account` (at once, not at expiry).
    void revokeAccountTokens(const std::string& account);
    /// Ends every extension token whose sign-in name has `domain` as its host
    /// (letter case ignored); nothing for the empty text.
    void revokeDomainTokens(const std::string& domain);
    /// Ends every extension token of extension `number` (letter case ignored) of
    /// the tenant whose SIP domain is `domain`, whatever form its sign-in name took.
    void revokeExtensionTokens(const std::string& domain, const std::string& number);
    /// Ends every token of a tenant: the account tokens issued to `tenant` and the
    /// extension tokens of its SIP domain.
    void revokeTenantTokens(const std::string& tenant, const std::string& domain);
    /// Ends every account and extension token at once (after a restore: what they
    /// named may no longer exist).
    void revokeAll();

    /// Advances both halves by one tick (the manual clock of tests).
    void tick();

private:
    /// One half of the store. Thread: guarded by mMutex.
    class Half {
    public:
        std::string issue(const std::string& name, const std::string& role, const std::string& domain = {});
        [[nodiscard]] bool find(const std::string& token, AccessTokenInfo& out) const;
        /// Copies only the members asked for (null pointers are skipped).
        [[nodiscard]] bool read(std::string_view token, std::string* account, std::string* role) const;
        bool refresh(const std::string& token);
        bool switchAccount(const std::string& token, const std::string& account);
        void revoke(const std::string& token);
        void revokeIssuedTo(const std::string& name);
        void revokeDomain(const std::string& domain);
        void revokeAll();
        void revokeExtension(const std::string& domain, const std::string& number);
        void tick() { mWheel.tick(); }
        void advance(const MonotonicClock& clock) { (void)mWheel.advance(clock, kTick); }
        void stop() { mWheel.stop(); }

    private:
        struct Record {
            std::shared_ptr<AccessTokenInfo> info;
            std::weak_ptr<WheelEntry<AccessTokenInfo>> entry;
        };
        void onExpired(const std::shared_ptr<AccessTokenInfo>& info);

        /// Hashes texts and views alike, so that a token is looked up without a copy.
        struct TokenHash {
            using is_transparent = void;
            std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
        };

        mutable std::mutex mMutex;
        std::unordered_map<std::string, Record, TokenHash, std::equal_to<>> mByToken;
        TimingWheel<AccessTokenInfo> mWheel;
    };

    Half mAccounts;
    Half mExtensions;
    std::unique_ptr<boost::asio::io_context> mIo;
    std::shared_ptr<PeriodicTicker> mTicker;
    std::thread mWorker;
};

} // namespace Vantrel
