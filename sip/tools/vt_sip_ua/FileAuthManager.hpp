#pragma once
#include "sip/dum/ServerAuthManager.hpp"
#include "sip/util/Fifo.hpp"

#include <map>
#include <optional>
#include <string>
#include <thread>

namespace sip {

/// Digest credentials from a users file ("user password" per line, '#' comments),
/// looked up on a worker thread of its own and posted back to the dialog layer, as a
/// database-backed look-up would be. REGISTER is always challenged; other requests
/// only when challengeAll is set.
/// Thread: the layer's thread, except the worker, which owns nothing but its queue.
class FileAuthManager final : public ServerAuthManager {
public:
    FileAuthManager(DialogUsageManager& dum, std::string realm, std::map<std::string, std::string> users,
                    bool challengeAll);
    ~FileAuthManager() override;

    /// Reads a users file; nullopt when it cannot be read or a line is malformed.
    [[nodiscard]] static std::optional<std::map<std::string, std::string>> readUsers(const std::string& path);

    AsyncBool requiresChallenge(const SipMessage& request) override;
    void requestCredential(const std::string& user, const std::string& realm, const SipMessage& request,
                           const Auth& authorization, const std::string& transactionId) override;

private:
    DialogUsageManager& mDum;
    const std::map<std::string, std::string> mUsers;
    const bool mChallengeAll;
    BoundedFifo<UserAuthInfo> mJobs{1024};
    std::atomic<bool> mStop{false};
    std::thread mWorker;
};

} // namespace sip
