#include "conference/AudioChannel.hpp"

#include <algorithm>
#include <sstream>

namespace Vantrel::conference {

bool AudioPacketPool::push(const std::int16_t* samples, std::size_t count, int rate)
{
    if (samples == nullptr || count == 0) {
        return false;
    }
    std::lock_guard lock(mMutex);
    if (mFrames.size() >= kCapacity) {
        return false;
    }
    mFrames.push_back(AudioFrame{rate, std::vector<std::int16_t>(samples, samples + count)});
    return true;
}

bool AudioPacketPool::pop(AudioFrame& out)
{
    std::lock_guard lock(mMutex);
    if (mFrames.empty()) {
        return false;
    }
    out = std::move(mFrames.front());
    mFrames.pop_front();
    return true;
}

void AudioPacketPool::clear()
{
    std::lock_guard lock(mMutex);
    mFrames.clear();
}

std::size_t AudioPacketPool::size() const
{
    std::lock_guard lock(mMutex);
    return mFrames.size();
}

void AudioChannel::selectAudioCodec(const std::string& codecList)
{
    static const struct {
        const char* name;
        int payload;
        int rate;
    } kCodecs[] = {{"g722", 9, 16000},  {"g729", 18, 8000},      {"amr", 98, 8000},    {"amr-wb", 99, 16000},
                   {"gsm", 3, 8000},    {"pcma", 8, 8000},       {"pcmu", 0, 8000},    {"speex", 100, 8000},
                   {"Speex-WB", 102, 16000}, {"ilbc", 97, 8000}, {"isac", 103, 16000}, {"opus", 105, 48000}};
    std::string first;
    std::istringstream names(codecList);
    for (std::string name; std::getline(names, name, '#');) {
        if (!name.empty()) {
            first = name;
            break;
        }
    }
    payloadType = 255;
    codecRate = 8000;
    for (const auto& codec : kCodecs) {
        if (first == codec.name) {
            payloadType = codec.payload;
            codecRate = codec.rate;
            return;
        }
    }
}

bool AudioChannel::pushVoice(const std::int16_t* samples, std::size_t count, int rate)
{
    return active && voice.push(samples, count, rate);
}

void AudioChannel::fillToSend(std::int16_t* samples, std::size_t count, int rate)
{
    if (samples == nullptr || count == 0 || !active) {
        return;
    }
    AudioFrame mix;
    if (!outgoing.pop(mix) || mix.rate != rate) {
        return;
    }
    const auto copied = std::min(count, mix.samples.size());
    std::copy_n(mix.samples.begin(), copied, samples);
    std::fill(samples + copied, samples + count, std::int16_t{0});
}

void AudioChannel::playPrompt(std::int32_t id, const ConferencePrompt* next)
{
    if (id != promptId || next != nullptr) {
        mPrompt = next;
    }
    mPosition = 0;
    promptId = id;
}

void AudioChannel::stopPrompt()
{
    mPrompt = nullptr;
    mPosition = 0;
    prompt.clear();
}

bool AudioChannel::feedPrompt()
{
    // Ids without a prompt of their own (0 in the conference, 8, 18, 20 menus left) feed nothing.
    if (mPrompt == nullptr || mPrompt->rate == 0 || promptId <= 0 || promptId == 8 || promptId == 18 ||
        promptId >= 20 || mPosition >= mPrompt->samples.size()) {
        return false;
    }
    const auto count = std::min<std::size_t>(80, mPrompt->samples.size() - mPosition);
    const auto* from = mPrompt->samples.data() + mPosition;
    mPosition += count;
    if (active) {
        (void)prompt.push(from, count, mPrompt->rate);
    }
    return true;
}

} // namespace Vantrel::conference
