#include "receptionist/IVRChannel.hpp"

#include <algorithm>

namespace Vantrel::receptionist {

void IVRChannel::bind(int sessionId)
{
    std::lock_guard lock(mMutex);
    mSessionId = sessionId;
    mConnected = false;
    mPlaying = false;
}

void IVRChannel::reset()
{
    std::lock_guard lock(mMutex);
    mSessionId = -1;
    mConnected = false;
    mPlaying = false;
    mLoop = false;
    mPrompt.clear();
    mCursor = PromptCursor{};
}

int IVRChannel::sessionId() const
{
    std::lock_guard lock(mMutex);
    return mSessionId;
}

void IVRChannel::setConnected()
{
    std::lock_guard lock(mMutex);
    mConnected = true;
}

bool IVRChannel::connected() const
{
    std::lock_guard lock(mMutex);
    return mConnected;
}

void IVRChannel::startPrompt(const std::string& file, bool loop)
{
    auto buffer = VantIVRPromptCache::instance().acquire(file);
    std::lock_guard lock(mMutex);
    mPrompt = file;
    mLoop = loop;
    mCursor = PromptCursor{};
    mCursor.buffer = std::move(buffer);
    if (mCursor.buffer) {
        mCursor.buffer->rewind(mCursor);
    }
    mPlaying = true;
}

void IVRChannel::setPlaying(bool playing)
{
    std::lock_guard lock(mMutex);
    mPlaying = playing;
}

bool IVRChannel::playing() const
{
    std::lock_guard lock(mMutex);
    return mPlaying;
}

std::string IVRChannel::currentPrompt() const
{
    std::lock_guard lock(mMutex);
    return mPrompt;
}

void IVRChannel::produceFrame(int sessionId, std::int16_t* frame, std::size_t count, int rate)
{
    std::lock_guard lock(mMutex);
    if (sessionId != mSessionId || !mPlaying || rate <= 0 || frame == nullptr) {
        return;
    }
    if (!mCursor.buffer) {
        std::fill_n(frame, count, std::int16_t{0});
        return;
    }
    const int fileRate = mCursor.buffer->sampleRate();
    const std::size_t wanted =
        fileRate == rate ? count : (count * static_cast<std::size_t>(fileRate) + rate - 1) / static_cast<std::size_t>(rate);
    mInput.assign(wanted, 0);
    std::size_t got = mCursor.buffer->read(mInput.data(), wanted, mCursor);
    while (got < wanted && mLoop && mCursor.buffer->sampleCount() > 0) {
        mCursor.buffer->rewind(mCursor);
        got += mCursor.buffer->read(mInput.data() + got, wanted - got, mCursor);
    }
    if (got < wanted && !mLoop) {
        mPlaying = false;
    }
    if (fileRate == rate) {
        std::copy_n(mInput.begin(), count, frame);
        return;
    }
    // A block rounded up may give a sample more than the frame holds.
    mOutput.assign(count + 8, 0);
    const int made = mResampler.process(mInput.data(), wanted, fileRate, mOutput.data(), mOutput.size(), rate);
    std::fill_n(frame, count, std::int16_t{0});
    if (made > 0) {
        std::copy_n(mOutput.begin(), std::min<std::size_t>(count, static_cast<std::size_t>(made)), frame);
    }
}

} // namespace Vantrel::receptionist
