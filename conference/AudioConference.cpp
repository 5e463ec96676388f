#include "conference/AudioConference.hpp"

#include "common/log/Logger.hpp"

#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <unistd.h>

namespace Vantrel::conference {

AudioConference::AudioConference(std::int32_t conferenceId, std::string recordFolder)
    : mId(conferenceId), mRecordFolder(std::move(recordFolder))
{
}

AudioConference::~AudioConference()
{
    stop();
    std::unique_lock lock(mLock);
    // The calls outlive the mix (a failed registration): what it queued for them and what
    // they said into it would otherwise be the first thing the next mix plays.
    for (auto& [id, channel] : mParticipants) {
        channel->active = false;
        channel->voice.clear();
        channel->prompt.clear();
        channel->outgoing.clear();
    }
    mParticipants.clear();
    if (mRecording) {
        lock.unlock();
        stopRecord();
    }
}

void AudioConference::join(std::int32_t sessionId, AudioChannel* channel)
{
    std::unique_lock lock(mLock);
    if (channel != nullptr && mParticipants.emplace(sessionId, channel).second) {
        channel->active = true;
        mSlots[sessionId] = std::make_unique<Slots>();
    }
}

void AudioConference::leave(std::int32_t sessionId)
{
    std::unique_lock lock(mLock);
    const auto found = mParticipants.find(sessionId);
    if (found == mParticipants.end()) {
        return;
    }
    found->second->active = false;
    found->second->voice.clear();
    found->second->prompt.clear();
    found->second->outgoing.clear();
    mParticipants.erase(found);
    mSlots.erase(sessionId);
}

std::size_t AudioConference::participantCount() const
{
    std::shared_lock lock(mLock);
    return mParticipants.size();
}

bool AudioConference::playPrompt(std::int32_t sessionId, std::int32_t id, const ConferencePrompt* prompt)
{
    std::unique_lock lock(mLock);
    const auto found = mParticipants.find(sessionId);
    if (found == mParticipants.end()) {
        return false;
    }
    found->second->playPrompt(id, prompt);
    return true;
}

bool AudioConference::stopPrompt(std::int32_t sessionId)
{
    std::unique_lock lock(mLock);
    const auto found = mParticipants.find(sessionId);
    if (found == mParticipants.end()) {
        return false;
    }
    found->second->stopPrompt();
    return true;
}

bool AudioConference::selectAudioCodec(std::int32_t sessionId, const std::string& codecList)
{
    std::unique_lock lock(mLock);
    const auto found = mParticipants.find(sessionId);
    if (found == mParticipants.end()) {
        return false;
    }
    found->second->selectAudioCodec(codecList);
    return true;
}

void AudioConference::muteAll()
{
    std::unique_lock lock(mLock);
    mMuteAll = true;
}

void AudioConference::unmuteAll()
{
    std::unique_lock lock(mLock);
    mMuteAll = false;
}

bool AudioConference::isMuteAll() const
{
    std::shared_lock lock(mLock);
    return mMuteAll;
}

std::string AudioConference::reserveRecordFile(const std::string& base)
{
    // The stamp is to the second: a recording stopped and started again within it must not
    // overwrite the earlier file. O_EXCL makes taking the name and testing for it one step.
    for (int n = 1; n <= kMaxRecordSuffix; ++n) {
        std::string path = base + (n == 1 ? "" : "-" + std::to_string(n)) + ".wav";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) {
            return {};
        }
    }
    return {};
}

void AudioConference::startRecord(const std::string& stamp)
{
    std::unique_lock lock(mLock);
    if (mRecording) {
        return;
    }
    mRecording = true;
    if (!mWav) {
        const std::string base = mRecordFolder + "AudioConference_" + std::to_string(mId) + "_" + stamp;
        mRecordPath = reserveRecordFile(base);
        auto writer = std::make_unique<media::WavWriter>();
        if (mRecordPath.empty() || writer->open(mRecordPath, 8000, 1) != media::WavResult::Ok) {
            VT_LOG_ERROR << "<Conference id " << mId << "> :cannot create the record file "
                         << (mRecordPath.empty() ? base + ".wav" : mRecordPath);
            return;
        }
        mWav = std::move(writer);
        VT_LOG_INFO << "<Conference id " << mId << "> :Succeed to start audio conference record: File Name:"
                    << mRecordPath << ", Sample Rate: 8K";
    }
}

void AudioConference::stopRecord()
{
    std::unique_lock lock(mLock);
    mRecording = false;
    if (mWav) {
        (void)mWav->close();
        mWav.reset();
    }
}

bool AudioConference::isRecording() const
{
    std::shared_lock lock(mLock);
    return mRecording;
}

std::string AudioConference::recordPath() const
{
    std::shared_lock lock(mLock);
    return mRecordPath;
}

std::int16_t AudioConference::mixSample(std::int32_t sum)
{
    if (sum > 32767) {
        return 32767;
    }
    if (sum < -32767) {
        return -32767;
    }
    return static_cast<std::int16_t>(sum);
}

void AudioConference::convert(Slots& slots, std::map<int, AudioFrame>& frames, int sourceRate, int rate)
{
    if (frames.count(sourceRate) == 0 || frames.count(rate) != 0) {
        return;
    }
    const auto& source = frames[sourceRate];
    AudioFrame out;
    out.rate = rate;
    out.samples.resize(static_cast<std::size_t>(rate / 100));
    const int written = slots.resampler.process(source.samples.data(), source.samples.size(), source.rate,
                                                out.samples.data(), out.samples.size(), rate);
    if (written == static_cast<int>(out.samples.size())) {
        frames[rate] = std::move(out);
    }
}

void AudioConference::tick()
{
    std::shared_lock lock(mLock);
    std::set<int> rates;
    for (auto& [id, channel] : mParticipants) {
        auto& slots = *mSlots[id];
        slots.voice.clear();
        slots.prompt.clear();
        AudioFrame frame;
        slots.hasVoice = channel->voice.pop(frame);
        slots.voiceRate = slots.hasVoice ? frame.rate : 0;
        if (slots.hasVoice) {
            slots.voice[frame.rate] = std::move(frame);
        }
        slots.hasPrompt = channel->prompt.pop(frame);
        slots.promptRate = slots.hasPrompt ? frame.rate : 0;
        if (slots.hasPrompt) {
            slots.prompt[frame.rate] = std::move(frame);
        }
        rates.insert(channel->codecRate);
    }
    if (mRecording) {
        rates.insert(8000);
    }
    for (auto& [id, slots] : mSlots) {
        for (const int rate : rates) {
            convert(*slots, slots->voice, slots->voiceRate, rate);
            convert(*slots, slots->prompt, slots->promptRate, rate);
        }
    }
    std::vector<std::int32_t> sum;
    for (auto& [listenerId, listener] : mParticipants) {
        const auto samples = static_cast<std::size_t>(listener->codecRate / 100);
        sum.assign(samples, 0);
        bool any = false;
        const auto add = [&sum, &any, samples](const std::map<int, AudioFrame>& frames, int rate) {
            const auto found = frames.find(rate);
            if (found == frames.end()) {
                return;
            }
            for (std::size_t i = 0; i < samples && i < found->second.samples.size(); ++i) {
                sum[i] += found->second.samples[i];
            }
            any = true;
        };
        const auto& own = *mSlots[listenerId];
        if (listener->active && own.hasPrompt) {
            add(own.prompt, listener->codecRate);
        }
        if (!mMuteAll) {
            for (auto& [speakerId, speaker] : mParticipants) {
                if (speakerId != listenerId && !speaker->muted && speaker->active && mSlots[speakerId]->hasVoice) {
                    add(mSlots[speakerId]->voice, listener->codecRate);
                }
            }
        }
        if (any && listener->active) {
            std::vector<std::int16_t> mix(samples);
            for (std::size_t i = 0; i < samples; ++i) {
                mix[i] = mixSample(sum[i]);
            }
            (void)listener->outgoing.push(mix.data(), mix.size(), listener->codecRate);
        }
    }
    if (mRecording) {
        writeRecordFrame();
    }
}

void AudioConference::writeRecordFrame()
{
    std::int32_t sum[80] = {};
    bool any = false;
    for (auto& [id, channel] : mParticipants) {
        const auto& slots = *mSlots[id];
        const auto found = slots.voice.find(8000);
        if (!channel->active || !slots.hasVoice || found == slots.voice.end()) {
            continue;
        }
        for (std::size_t i = 0; i < 80 && i < found->second.samples.size(); ++i) {
            sum[i] += found->second.samples[i];
        }
        any = true;
    }
    if (!any || !mWav) {
        return;
    }
    std::int16_t out[80];
    for (std::size_t i = 0; i < 80; ++i) {
        out[i] = mixSample(sum[i]);
    }
    (void)mWav->write(out, 80);
}

void AudioConference::feedPrompts()
{
    std::shared_lock lock(mLock);
    for (auto& [id, channel] : mParticipants) {
        (void)channel->feedPrompt();
    }
}

void AudioConference::runEvery10ms(void (AudioConference::*step)())
{
    // A due time that advances by exactly 10 ms: a late step is followed by catch-up steps.
    auto due = std::chrono::steady_clock::now();
    while (mRunning) {
        due += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(due);
        (this->*step)();
    }
}

std::int32_t AudioConference::start()
{
    if (mRunning.exchange(true)) {
        return 0;
    }
    mProcess = std::thread([this] { runEvery10ms(&AudioConference::tick); });
    mMenu = std::thread([this] { runEvery10ms(&AudioConference::feedPrompts); });
    VT_LOG_INFO << "<Conference id " << mId << "> :Succeed to start audio conference process thread";
    return 0;
}

void AudioConference::stop()
{
    if (!mRunning.exchange(false)) {
        return;
    }
    if (mProcess.joinable()) {
        mProcess.join();
    }
    if (mMenu.joinable()) {
        mMenu.join();
    }
    VT_LOG_INFO << "<Conference id " << mId << "> :the audio conference process exit normally!";
}

} // namespace Vantrel::conference
