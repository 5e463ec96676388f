#include "media/file/FileSource.hpp"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace Vantrel::media {

FileSource::~FileSource()
{
    stop();
}

FileSourceResult FileSource::start(const std::string& path, int rawRate, bool loop, Finished finished, float scaling)
{
    stop();
    std::lock_guard lock(mMutex);
    mWav = path.size() >= 4 && strcasecmp(path.c_str() + path.size() - 4, ".wav") == 0;
    mAmr = path.size() >= 4 && strcasecmp(path.c_str() + path.size() - 4, ".amr") == 0;
    if (mAmr) {
        if (!mAmrReader.open(path))
            return FileSourceResult::CannotPlay;
        mFileRate = mAmrReader.sampleRate();
        mRawFrames = 0;
        mRawPosition = 0;
    } else if (mWav) {
        if (mWavReader.open(path) != WavResult::Ok)
            return FileSourceResult::CannotPlay;
        mFileRate = mWavReader.sampleRate();
    } else {
        // Raw 16-bit PCM.
        mRaw = std::fopen(path.c_str(), "rb");
        if (mRaw == nullptr)
            return FileSourceResult::CannotPlay;
        std::fseek(mRaw, 0, SEEK_END);
        mRawFrames = static_cast<std::size_t>(std::max(0L, std::ftell(mRaw))) / 2;
        std::fseek(mRaw, 0, SEEK_SET);
        mRawPosition = 0;
        mFileRate = rawRate == 8000 ? 8000 : rawRate == 32000 ? 32000 : 16000;
        if (mRawFrames == 0) {
            std::fclose(mRaw);
            mRaw = nullptr;
            return FileSourceResult::CannotPlay;
        }
    }
    mLoop = loop;
    mFinished = std::move(finished);
    mScaling = scaling;
    mActive = true;
    return FileSourceResult::Ok;
}

void FileSource::stop()
{
    std::lock_guard lock(mMutex);
    mActive = false;
    mWavReader.close();
    mAmrReader.close();
    if (mRaw != nullptr)
        std::fclose(mRaw);
    mRaw = nullptr;
    mFinished = nullptr;
    mPendingCount = 0;
}

bool FileSource::active() const
{
    std::lock_guard lock(mMutex);
    return mActive;
}

bool FileSource::position(std::uint32_t& positionMs, std::uint32_t& durationMs) const
{
    std::lock_guard lock(mMutex);
    if (!mActive)
        return false;
    const std::size_t position = mWav ? mWavReader.position() : mRawPosition;
    const std::size_t total = mWav ? mWavReader.totalFrames() : mAmr ? mAmrReader.totalSamples() : mRawFrames;
    positionMs = static_cast<std::uint32_t>(position * 1000 / static_cast<std::size_t>(mFileRate));
    durationMs = static_cast<std::uint32_t>(total * 1000 / static_cast<std::size_t>(mFileRate));
    return true;
}

bool FileSource::forward(std::uint32_t ms)
{
    std::lock_guard lock(mMutex);
    if (!mActive)
        return false;
    std::int16_t discard[1920];
    const std::size_t piece = static_cast<std::size_t>(mFileRate) / 100;
    mPendingCount = 0;
    for (; ms > 10; ms -= 10)
        if (readFile(discard, piece) < piece)
            break;
    return true;
}

std::size_t FileSource::readFile(std::int16_t* out, std::size_t samples)
{
    if (mAmr) {
        const std::size_t got = mAmrReader.read(out, samples);
        mRawPosition += got;
        return got;
    }
    if (mWav)
        return mWavReader.read(out, samples);
    const std::size_t frames = std::min(samples, mRawFrames - mRawPosition);
    const std::size_t got = std::fread(out, 2, frames, mRaw);
    mRawPosition += got;
    return got;
}

int FileSource::read(std::int16_t* out, std::size_t samples, int rate)
{
    Finished finished;
    int result;
    {
        std::lock_guard lock(mMutex);
        if (!mActive) {
            std::fill_n(out, samples, 0);
            return -1;
        }
        // The resampler streams: it takes what it needs of the pending file samples and
        // keeps the rest, so no sample is lost or made up at the block boundaries.
        std::size_t made = 0;
        bool ended = false;
        while (made < samples) {
            if (mPendingCount == 0) {
                if (ended)
                    break;
                const std::size_t need = std::min(
                    (samples - made) * static_cast<std::size_t>(mFileRate) / static_cast<std::size_t>(rate) + 1,
                    std::size(mPending));
                std::size_t got = readFile(mPending, need);
                if (got < need && mLoop) {
                    (void)(mAmr ? mAmrReader.rewind() : mWav ? mWavReader.rewind() : std::fseek(mRaw, 0, SEEK_SET) == 0);
                    mRawPosition = 0;
                    got += readFile(mPending + got, need - got);
                }
                ended = got < need && !mLoop;
                if (mScaling != 1.0f)
                    for (std::size_t i = 0; i < got; ++i)
                        mPending[i] = static_cast<std::int16_t>(std::clamp(mPending[i] * mScaling, -32768.0f, 32767.0f));
                mPendingCount = got;
                if (got == 0)
                    break;
            }
            std::size_t consumed = 0;
            const int written = mResampler.stream(mPending, mPendingCount, mFileRate, consumed, out + made,
                                                  samples - made, rate);
            if (written < 0 || (written == 0 && consumed == 0))
                break;
            std::memmove(mPending, mPending + consumed, (mPendingCount - consumed) * sizeof(std::int16_t));
            mPendingCount -= consumed;
            made += static_cast<std::size_t>(written);
        }
        std::fill(out + made, out + samples, std::int16_t{0});
        if (ended) {
            mActive = false;
            mPendingCount = 0;
            finished = std::move(mFinished);
            mFinished = nullptr;
        }
        result = static_cast<int>(samples);
    }
    if (finished)
        finished();
    return result;
}

} // namespace Vantrel::media
