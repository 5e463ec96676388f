#include "sipua/media/AudioConference.hpp"

#include "sipua/media/AudioChannel.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace Vantrel {

void AudioConference::start()
{
    std::lock_guard lock(mMutex);
    mRunning = true;
}

void AudioConference::stop()
{
    std::lock_guard lock(mMutex);
    mRunning = false;
    mMembers.clear();
}

bool AudioConference::running() const
{
    std::lock_guard lock(mMutex);
    return mRunning;
}

void AudioConference::addMember(int channel, AudioChannel& member)
{
    std::lock_guard lock(mMutex);
    mMembers[channel] = &member;
}

void AudioConference::removeMember(int channel)
{
    std::lock_guard lock(mMutex);
    mMembers.erase(channel);
}

std::size_t AudioConference::memberCount() const
{
    std::lock_guard lock(mMutex);
    return mMembers.size();
}

void AudioConference::mixFrames(const std::int16_t* local, const std::int16_t* const* others, std::size_t count,
                                std::int16_t* out, std::size_t samples)
{
    for (std::size_t i = 0; i < samples; ++i) {
        int sum = local != nullptr ? local[i] : 0;
        for (std::size_t j = 0; j < count; ++j)
            sum += others[j][i];
        out[i] = static_cast<std::int16_t>(std::clamp(sum, -32767, 32767));
    }
}

void AudioConference::mix(const std::int16_t* local, std::size_t samples)
{
    std::lock_guard lock(mMutex);
    if (!mRunning || mMembers.empty() || samples != kFrame)
        return;
    // Each member's latest received frame (silence when none came).
    std::vector<std::array<std::int16_t, kFrame>> frames(mMembers.size());
    std::size_t index = 0;
    for (auto& [channel, member] : mMembers) {
        frames[index].fill(0);
        (void)member->pullConference(frames[index].data(), kFrame);
        ++index;
    }
    std::vector<const std::int16_t*> others;
    std::int16_t out[kFrame];
    index = 0;
    for (auto& [channel, member] : mMembers) {
        others.clear();
        for (std::size_t j = 0; j < frames.size(); ++j)
            if (j != index)
                others.push_back(frames[j].data());
        mixFrames(local, others.data(), others.size(), out, kFrame);
        member->player().pushData(out, kFrame);
        ++index;
    }
}

} // namespace Vantrel
