#pragma once

#include "conference/AudioConference.hpp"
#include "conference/ConferencePromptStore.hpp"
#include "conference/JoinTimer.hpp"
#include "conference/RoomCalls.hpp"
#include "conference/RoomConfig.hpp"
#include "conference/SipLibrary.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace Vantrel::conference {

/// The library's "#"-separated codec names (capitals, "Speex-WB") as the channel's codec
/// table spells them (AudioChannel::selectAudioCodec).
[[nodiscard]] std::string codecTableNames(const std::string& libraryNames);

/// The text of a participant state as the invite status reports it.
[[nodiscard]] const char* inviteStatusText(std::int32_t status);

/// The room-wide states a settings update sets. A state not asked for stays as the room
/// has it: an administrator may have locked the room or started its recording from the
/// key menu, which the room's record does not know of.
struct AskedStates {
    bool lock = true;
    bool recording = true;
};

/// One live conference room: its settings and its SIP account. A room is online while
/// its account is added to the library; its conference (the mixer of its calls) exists
/// once the account has registered and stays absent until the library's call manager
/// reports registrations, so a room here holds no participants yet.
/// Thread: the core's task thread and RPC threads, under the core's rooms lock and then
/// mMutex; the destructor takes the account offline.
class VantrelConference final : private RoomCallActions {
public:
    /// The most calls one room holds at once.
    static constexpr std::uint32_t kMaxLines = kMaxRoomLines;

    /// What the room needs of the core: server-wide participant slots, a join run soon
    /// (by session id, on the core's task thread: a caller whose join wait was replaced),
    /// the menu prompts.
    struct Owner {
        std::function<bool()> admitParticipant;
        std::function<void()> releaseLine;
        std::function<void(std::int32_t sessionId)> joinLater;
        const ConferencePromptStore* prompts = nullptr;
        std::string recordFolder = "../data/mcu/record/";
        /// How long after a failed registration the account registers again.
        std::chrono::milliseconds registerRetry = std::chrono::seconds(20);
    };

    VantrelConference() = default;
    ~VantrelConference() override;
    void setOwner(Owner owner) { mOwner = std::move(owner); }
    VantrelConference(const VantrelConference&) = delete;
    VantrelConference& operator=(const VantrelConference&) = delete;

    void setConferenceId(std::int32_t id) { mId = id; }
    void setUserAccount(const std::string& user, const std::string& password, const std::string& server,
                        std::uint32_t port);
    void setUserInfo(const std::string& displayName, const std::string& authName, const std::string& domain);
    void setRoomPin(const std::string& pin) { mRoomPin = pin; }
    void setAdminPin(const std::string& pin) { mAdminPin = pin; }
    void setTransportMode(bool tcp) { mTcp = tcp; }
    /// The most calls the room holds at once: 1 to kMaxLines (0 is taken as 1).
    void setMaxLines(std::uint32_t lines);
    void setLanguage(const std::string& language) { mLanguage = language; }
    void setConferenceMode(std::int32_t mode) { mMode = mode; }
    void setVideoResolution(std::int32_t resolution) { mResolution = resolution; }
    void setVideoLayout(const LayoutInfo& layout) { mLayout = layout; }
    void setVideoBitrate(std::int32_t bitrate) { mBitrate = bitrate; }
    void setVideoFramerate(std::int32_t framerate) { mFramerate = framerate; }

    /// Adds the room's account to the library; false when the library refuses it.
    bool online(SipLibrary& library);
    /// Applies a changed record (PINs, lines, language, video settings, requested mute
    /// state and, where `asked` says so, the lock and recording states) to the live room.
    void updateSettings(const MCURoom& room, AskedStates asked = {});
    /// The account's registration outcome: a success makes the room's conference (its
    /// audio mix), a failure ends it (the calls stay).
    void onRegistration(bool success);
    /// One library event of the room's account (the core's event thread): the
    /// registration outcome, the calls' progress, their DTMF and their end.
    void onSipEvent(const HostEvent& event);
    /// The room's calls, fed the library's call events (under the room's lock).
    [[nodiscard]] RoomCalls* calls() { return mCalls.get(); }
    bool joinToConference(std::int32_t sessionId);
    /// Registers the account again once the wait after a failed registration is over
    /// (the core's task thread calls it every turn).
    void retryRegistrationIfDue(std::chrono::steady_clock::time_point now);
    /// Joins the caller whose join wait is over at `now` (the room's task turn).
    void joinIfDue(std::chrono::steady_clock::time_point now);

    [[nodiscard]] std::int32_t id() const { return mId; }
    [[nodiscard]] std::int32_t accountId() const { return mAccountId; }
    [[nodiscard]] const std::string& getUserName() const { return mUser; }
    [[nodiscard]] const std::string& roomPin() const { return mRoomPin; }
    [[nodiscard]] const std::string& adminPin() const { return mAdminPin; }
    [[nodiscard]] std::int32_t mode() const { return mMode; }
    [[nodiscard]] std::uint32_t maxLines() const { return mMaxLines; }
    [[nodiscard]] const std::string& language() const { return mLanguage; }
    [[nodiscard]] std::int32_t resolution() const { return mResolution; }
    [[nodiscard]] const LayoutInfo& layout() const { return mLayout; }
    [[nodiscard]] std::int32_t bitrate() const { return mBitrate; }
    [[nodiscard]] std::int32_t framerate() const { return mFramerate; }
    [[nodiscard]] bool dnd() const { return mDnd; }
    /// What the room's mix does now (false without a mix): a state asked for before
    /// the mix existed, or held by a mix that has since ended, is not reported.
    [[nodiscard]] bool isMute() const;
    [[nodiscard]] bool recording() const;
    /// True once the account registered and the room's mixer exists.
    [[nodiscard]] bool conferenceCreated() const { return mConferenceCreated; }
    [[nodiscard]] std::int32_t getParticipantCount() const;
    /// Fills participant URI -> muted; the count.
    std::int32_t listParticipants(std::map<std::string, bool>& out) const;
    [[nodiscard]] std::int32_t getInviteStatus(const std::string& extension) const;

    /// Participant operations of the management service; false when the room has no
    /// such participant (or, for invite, cannot place the call).
    bool toggleMute(const std::string& extension);
    bool invite(const std::string& extension);
    bool removeAttendee(const std::string& extension);

private:
    void offline();
    void destroyConference();
    AudioChannel& channelOf(std::int32_t sessionId);
    [[nodiscard]] RoomCalls::Settings callSettings() const;
    /// The call's codec from the library's list, which names codecs in capitals.
    void applySessionCodecs(std::int32_t sessionId, const HostEvent& event);

    // The room's calls act through these.
    bool admitParticipant() override;
    void releaseLine() override;
    void rejectCall(std::int32_t sessionId, int code) override;
    int answerCall(std::int32_t sessionId) override;
    std::int32_t placeCall(const std::string& number) override;
    void hangUp(std::int32_t sessionId) override;
    void playFileToRemote(std::int32_t sessionId, const std::string& path) override;
    void stopPlayToRemote(std::int32_t sessionId) override;
    void playMenuPrompt(std::int32_t sessionId, std::int32_t menuState) override;
    void addToConference(std::int32_t sessionId) override;
    bool joinConference(std::int32_t sessionId) override;
    void leaveConference(std::int32_t sessionId) override;
    void armJoinTimer(std::int32_t sessionId) override;
    void setLocked(bool locked) override;
    void setRecording(bool recording) override;

    Owner mOwner;
    std::unique_ptr<RoomCalls> mCalls;                               // from online() on
    std::unique_ptr<AudioConference> mAudio;                         // while conference created
    std::map<std::int32_t, std::unique_ptr<AudioChannel>> mChannels; // session id -> its audio
    std::set<std::int32_t> mStreaming; // sessions whose audio flows through their channel

    mutable std::recursive_mutex mMutex;
    SipLibrary* mLibrary = nullptr;
    std::int32_t mId = 0;
    std::int32_t mAccountId = 0;
    std::string mUser;
    std::string mPassword;
    std::string mServer;
    std::uint32_t mPort = 0;
    std::string mDomain;
    std::string mRoomPin;
    std::string mAdminPin;
    bool mTcp = false;
    std::uint32_t mMaxLines = kMaxLines;
    std::string mLanguage = "ENGLISH";
    std::int32_t mMode = 1;
    std::int32_t mResolution = kDefaultResolution;
    LayoutInfo mLayout;
    std::int32_t mBitrate = 512;
    std::int32_t mFramerate = 15;
    bool mDnd = false;
    bool mConferenceCreated = false;
    bool mRegistered = false;
    std::optional<std::chrono::steady_clock::time_point> mRegisterAgainAt; // after a failure
    JoinTimer mJoinTimer;
};

} // namespace Vantrel::conference
