#pragma once

#include "common/util/testing/FileText.hpp"
#include "conference/SipLibrary.hpp"
#include "media/file/WavFile.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Vantrel::conference::test {

/// A SIP library that accepts every account, for driving the room registry while the
/// real library's call manager is not there; it remembers the accounts it holds, the
/// numbers it called, the calls it hung up and the channel each call's audio flows through.
/// Thread: any thread (mMutex).
class AcceptingSipLibrary final : public SipLibrary {
public:
    struct State {
        std::mutex mutex;
        std::map<std::int32_t, Account> accounts; // live accounts by id
        int initializations = 0;
        std::vector<std::string> calls; // numbers called
        std::vector<std::int32_t> answered; // session ids answered
        std::map<std::int32_t, AudioChannel*> streams; // session id -> the channel its audio flows through
        std::vector<std::int32_t> hungUp; // session ids hung up
        bool refuseStreams = false; // enableAudioStreams fails, as for a call without an audio channel
    };
    explicit AcceptingSipLibrary(std::shared_ptr<State> state) : mState(std::move(state)) {}

    std::int32_t initialize() override
    {
        std::lock_guard lock(mState->mutex);
        ++mState->initializations;
        mInitialized = true;
        return 0;
    }
    std::int32_t setRtpPortRange(int, int, int, int) override { return 0; }
    void uninitialize() override { mInitialized = false; }
    [[nodiscard]] bool initialized() const override { return mInitialized; }
    std::int32_t addAccount(const Account& account) override
    {
        std::lock_guard lock(mState->mutex);
        mState->accounts[++mNextId] = account;
        return mNextId;
    }
    void removeAccount(std::int32_t id) override
    {
        std::lock_guard lock(mState->mutex);
        mState->accounts.erase(id);
    }

    std::int32_t answerCall(std::int32_t sessionId, bool) override
    {
        std::lock_guard lock(mState->mutex);
        mState->answered.push_back(sessionId);
        return 0;
    }
    std::int32_t rejectCall(std::int32_t, int) override { return 0; }
    std::int32_t placeCall(std::int32_t, const std::string& number, bool) override
    {
        std::lock_guard lock(mState->mutex);
        mState->calls.push_back(number);
        return 1000 + static_cast<std::int32_t>(mState->calls.size());
    }
    std::int32_t hangUp(std::int32_t sessionId) override
    {
        std::lock_guard lock(mState->mutex);
        mState->hungUp.push_back(sessionId);
        return 0;
    }
    std::int32_t playFileToRemote(std::int32_t, const std::string&) override { return 0; }
    std::int32_t stopPlayToRemote(std::int32_t) override { return 0; }
    std::int32_t enableAudioStreams(std::int32_t sessionId, AudioChannel& channel) override
    {
        std::lock_guard lock(mState->mutex);
        if (mState->refuseStreams) {
            return -70001;
        }
        mState->streams[sessionId] = &channel;
        return 0;
    }
    std::int32_t disableAudioStreams(std::int32_t sessionId) override
    {
        std::lock_guard lock(mState->mutex);
        mState->streams.erase(sessionId);
        return 0;
    }

private:
    std::shared_ptr<State> mState;
    bool mInitialized = false;
    std::int32_t mNextId = 0;
};

/// One room object of the configuration file with every required member.
inline std::string roomObject(const std::string& number, const std::string& tenant = "acme", int confMode = 2,
                              const std::string& roomPin = "1234")
{
    return R"({"conferenceRoom":")" + number + R"(","conferenceRoomPassword":"secret","theme":"Weekly","roomPin":")" +
           roomPin + R"(",)"
           R"("adminPin":"9999","authName":"","displayName":"","user":")" + tenant +
           R"(","autoAnswer":true,"dnd":false,"audioCodecs":"","videoCodecs":"","resolution":12,"stunPort":0,)"
           R"("outboundPort":0,"confMode":)" + std::to_string(confMode) +
           R"(,"maxLines":8,"stunServer":"","outboundServer":""})";
}

/// A whole configuration file: `rooms` maps a tenant to its room objects.
inline std::string configFile(const std::map<std::string, std::vector<std::string>>& rooms, int maxRooms = 20,
                              const std::string& sipServer = "10.0.0.1", int sipPort = 5060)
{
    std::string domains;
    std::string confRooms;
    for (const auto& [tenant, list] : rooms) {
        domains += (domains.empty() ? "" : ",") + ("\"" + tenant + "\":\"" + tenant + ".example\"");
        std::string items;
        for (const auto& room : list) {
            items += (items.empty() ? "" : ",") + room;
        }
        confRooms += (confRooms.empty() ? "" : ",") + ("\"" + tenant + "\":[" + items + "]");
    }
    return R"({"sipServer":")" + sipServer + R"(","sipPort":)" + std::to_string(sipPort) + R"(,"myselfport":9000,"max_rooms":)" +
           std::to_string(maxRooms) + R"(,"sipTransport":"udp","pbxConnectStr":"pbx","domains":{)" + domains +
           R"(},"confRooms":{)" + confRooms + "}}";
}

inline void writeFile(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

/// A prompt file: `samples` samples of `level` at 8000 Hz; false when it cannot be written.
inline bool writePrompt(const std::filesystem::path& path, std::size_t samples, std::int16_t level)
{
    std::filesystem::create_directories(path.parent_path());
    media::WavWriter writer;
    const std::vector<std::int16_t> data(samples, level);
    return writer.open(path.string(), 8000, 1) == media::WavResult::Ok &&
           writer.write(data.data(), data.size()) == media::WavResult::Ok && writer.close() == media::WavResult::Ok;
}

using Vantrel::test::readFile;

} // namespace Vantrel::conference::test
