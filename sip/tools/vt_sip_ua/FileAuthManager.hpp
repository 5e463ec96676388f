#pragma once
#include "sip/dum/ServerAuthManager.hpp"

#include <map>
#include <optional>
#include <string>
#include <unordered_map>

namespace sip {

/// Digest credentials from a users file ("user password" per line, '#' comments). The
/// answer is posted to the dialog layer, as a database-backed look-up's would be, but
/// from the layer's own thread: the users are in memory, and a worker thread of its own
/// cost two thread switches per REGISTER on a shared core. Each user's H(A1) is worked
/// out once per realm and algorithm, when a credential of that algorithm first asks for
/// it. REGISTER is always challenged; other requests only when challengeAll is set.
/// Thread: the layer's thread.
class FileAuthManager final : public ServerAuthManager {
public:
    FileAuthManager(DialogUsageManager& dum, std::string realm, std::map<std::string, std::string> users,
                    bool challengeAll);

    /// Reads a users file; nullopt when it cannot be read or a line is malformed.
    [[nodiscard]] static std::optional<std::map<std::string, std::string>> readUsers(const std::string& path);

    AsyncBool requiresChallenge(const SipMessage& request) override;
    void requestCredential(const std::string& user, const std::string& realm, const SipMessage& request,
                           const Auth& authorization, const std::string& transactionId) override;

private:
    struct Secrets {
        std::string realm;      // the realm a1 and a1Sha256 were worked out for (empty: not yet)
        std::string a1;         // H(user:realm:password), MD5
        std::string a1Sha256;   // the same, SHA-256
    };

    DialogUsageManager& mDum;
    const std::map<std::string, std::string> mUsers;
    const bool mChallengeAll;
    std::unordered_map<std::string, Secrets> mSecrets;   // user -> H(A1) for the last realm asked
};

} // namespace sip
