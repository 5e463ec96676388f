#include "receptionist/PBXIVR.hpp"

#include "common/log/Logger.hpp"
#include "receptionist/TextUtil.hpp"

#include <filesystem>
#include <system_error>

namespace Vantrel::receptionist {

namespace {

constexpr int kFirstSipPort = 8922;
constexpr int kLastSipPort = 8927;
constexpr int kRegisterExpiry = 20;

} // namespace

PBXIVR::PBXIVR(std::uint32_t id, VantIVR_JSON::IVRRoom room, std::string mediaFolder)
    : mId(id), mMediaFolder(std::move(mediaFolder)), mRoom(std::move(room))
{
    mRoom.id = id;
}

PBXIVR::~PBXIVR()
{
    if (mLibrary != nullptr && mAccountId >= 0) {
        mLibrary->removeAccount(mAccountId);
    }
}

bool PBXIVR::online(SipLibrary& library, const std::string& sipServer, std::int32_t sipPort,
                    const std::string& transport)
{
    std::lock_guard lock(mMutex);
    SipAccount account;
    account.user = mRoom.getExtensionNumber();
    account.password = mRoom.getExtensionPassword();
    account.domain = mRoom.getDomain();
    account.sipServer = sipServer;
    account.sipPort = sipPort;
    const std::string name = transport == "tcp" ? "TCP:" : "UDP:";
    for (int port = kFirstSipPort; port <= kLastSipPort; ++port) {
        account.transports = name + std::to_string(port);
        const auto id = library.addAccount(account);
        if (id == kSipTransportBusy) {
            continue;
        }
        if (id < 0) {
            break;
        }
        if (library.registerAccount(id, kRegisterExpiry) != 0) {
            library.removeAccount(id);
            break;
        }
        mLibrary = &library;
        mAccountId = id;
        return true;
    }
    VT_LOG_WARN << "<PBXIVR " << mId << "> :" << "account of " << account.user << " refused";
    return false;
}

void PBXIVR::update(const VantIVR_JSON::IVRRoom& room)
{
    std::lock_guard lock(mMutex);
    const std::string old = mRoom.getPromptDiskName();
    mRoom = room;
    mRoom.id = mId;
    if (!old.empty() && old != room.getPromptDiskName() && isPlainFileName(old)) {
        std::error_code error;
        std::filesystem::remove(std::filesystem::path(mMediaFolder) / old, error);
    }
}

void PBXIVR::onTimerTick() {}

VantIVR_JSON::IVRRoom PBXIVR::room() const
{
    std::lock_guard lock(mMutex);
    return mRoom;
}

std::string PBXIVR::extensionNumber() const
{
    std::lock_guard lock(mMutex);
    return mRoom.getExtensionNumber();
}

} // namespace Vantrel::receptionist
