#include "conference/VantrelConference.hpp"

#include "common/log/Logger.hpp"

namespace Vantrel::conference {

const char* inviteStatusText(std::int32_t status)
{
    static const char* const kTexts[] = {"INVITE_FAILED", "RINNING", "ANSWED", "CONNECTED", "PASSWORD_FAILED",
                                         "INCONFERENCE"};
    return status >= 0 && status <= 5 ? kTexts[status] : "NOT_FOUND";
}

VantrelConference::~VantrelConference()
{
    offline();
}

void VantrelConference::setUserAccount(const std::string& user, const std::string& password, const std::string& server,
                                       std::uint32_t port)
{
    mUser = user;
    mPassword = password;
    mServer = server;
    mPort = port;
}

void VantrelConference::setUserInfo(const std::string&, const std::string&, const std::string& domain)
{
    mDomain = domain;
}

bool VantrelConference::online(SipLibrary& library)
{
    std::lock_guard lock(mMutex);
    SipLibrary::Account account;
    account.user = mUser;
    account.password = mPassword;
    account.domain = mDomain;
    account.server = mServer;
    account.port = mPort;
    account.tcp = mTcp;
    const auto id = library.addAccount(account);
    if (id <= 0) {
        VT_LOG_ERROR << "<Conference id " << mId << "> :account " << mUser << " refused by the SIP library (" << id
                     << ")";
        return false;
    }
    mLibrary = &library;
    mAccountId = id;
    return true;
}

void VantrelConference::offline()
{
    std::lock_guard lock(mMutex);
    if (mLibrary != nullptr && mAccountId > 0) {
        mLibrary->removeAccount(mAccountId);
    }
    mLibrary = nullptr;
    mAccountId = 0;
    mConferenceCreated = false;
    mParticipants.clear();
}

void VantrelConference::updateSettings(const MCURoom& room)
{
    std::lock_guard lock(mMutex);
    mRoomPin = room.roomPin;
    mAdminPin = room.adminPin;
    mMaxLines = room.maxLines;
    mLanguage = room.language;
    mResolution = room.getResolution();
    mLayout = room.layoutInfo;
    mBitrate = room.bitrate;
    mFramerate = room.framerate;
    mDnd = room.locked;
    mMuted = room.muted;
    mRecording = room.recording && mConferenceCreated;
}

std::int32_t VantrelConference::getParticipantCount() const
{
    std::lock_guard lock(mMutex);
    return static_cast<std::int32_t>(mParticipants.size());
}

std::int32_t VantrelConference::listParticipants(std::map<std::string, bool>& out) const
{
    std::lock_guard lock(mMutex);
    out = mParticipants;
    return static_cast<std::int32_t>(out.size());
}

std::int32_t VantrelConference::getInviteStatus(const std::string&) const
{
    return kInviteNotFound;
}

bool VantrelConference::toggleMute(const std::string& extension)
{
    std::lock_guard lock(mMutex);
    for (auto& [uri, muted] : mParticipants) {
        if (uri == extension || uri.rfind("sip:" + extension + "@", 0) == 0) {
            muted = !muted;
            return true;
        }
    }
    return false;
}

bool VantrelConference::invite(const std::string& extension)
{
    // Placing a call needs the library's call manager; until then the invite is refused.
    VT_LOG_WARN << "<Conference id " << mId << "> :cannot invite " << extension << ": no call manager";
    return false;
}

bool VantrelConference::removeAttendee(const std::string& extension)
{
    std::lock_guard lock(mMutex);
    for (auto it = mParticipants.begin(); it != mParticipants.end(); ++it) {
        if (it->first == extension || it->first.rfind("sip:" + extension + "@", 0) == 0) {
            mParticipants.erase(it);
            return true;
        }
    }
    return false;
}

} // namespace Vantrel::conference
