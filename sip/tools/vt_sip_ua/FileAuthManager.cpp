#include "sip/tools/vt_sip_ua/FileAuthManager.hpp"

#include "sip/dum/DialogUsageManager.hpp"
#include "sip/dum/DigestAuth.hpp"

#include <fstream>
#include <sstream>

namespace sip {

FileAuthManager::FileAuthManager(DialogUsageManager& dum, std::string realm, std::map<std::string, std::string> users,
                                 bool challengeAll)
    : ServerAuthManager(dum, std::move(realm)), mDum(dum), mUsers(std::move(users)), mChallengeAll(challengeAll)
{
}

std::optional<std::map<std::string, std::string>> FileAuthManager::readUsers(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::map<std::string, std::string> users;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line.front() == '#')
            continue;
        std::istringstream fields(line);
        std::string user;
        std::string password;
        if (!(fields >> user >> password))
            return std::nullopt;
        users[user] = password;
    }
    return users;
}

ServerAuthManager::AsyncBool FileAuthManager::requiresChallenge(const SipMessage& request)
{
    return request.methodType() == MethodType::Register || mChallengeAll ? AsyncBool::True : AsyncBool::False;
}

void FileAuthManager::requestCredential(const std::string& user, const std::string& realm, const SipMessage& request,
                                        const Auth& authorization, const std::string& transactionId)
{
    (void)request;
    UserAuthInfo info;
    info.user = user;
    info.realm = realm;
    info.transactionId = transactionId;
    const auto it = mUsers.find(user);
    if (it == mUsers.end()) {
        info.mode = UserAuthInfo::Mode::UserUnknown;
    } else {
        Secrets& secrets = mSecrets[user];
        if (secrets.realm != realm) {
            secrets.realm = realm;
            secrets.a1.clear();
            secrets.a1Sha256.clear();
        }
        // Only the hash the credential's algorithm uses (an unknown one was refused before).
        const bool sha256 = algorithmOf(authorization.params.get("algorithm")) == DigestAlgorithm::Sha256;
        std::string& a1 = sha256 ? secrets.a1Sha256 : secrets.a1;
        if (a1.empty())
            a1 = digestHa1(sha256 ? DigestAlgorithm::Sha256 : DigestAlgorithm::Md5, user, realm, it->second);
        info.a1 = secrets.a1;
        info.a1Sha256 = secrets.a1Sha256;
    }
    // Posted, not called: the layer is inside authorize() for this very request.
    (void)mDum.post(info);
}

} // namespace sip
