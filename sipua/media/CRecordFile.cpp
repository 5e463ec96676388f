#include "sipua/media/CRecordFile.hpp"

#include <algorithm>
#include <cstring>

namespace Vantrel {

CRecordFile::~CRecordFile()
{
    stop();
}

int CRecordFile::start(const std::string& path, int format, int sendRate, int mixMode, int callbackId, void* user,
                       RecordCallback callback)
{
    stop();
    std::lock_guard lock(mMutex);
    mFormat = format;
    mMixMode = mixMode;
    mFill = 0;
    mSamplesWritten = 0;
    if (format == 1) {
        if (path.size() >= 260 || mWriter.open(path, kRate) != media::WavResult::Ok)
            return -1;
        mPath = path;
    } else if (format == 2) {
        if (path.size() >= 260 || !mAmrWriter.open(path, sendRate == 16000))
            return -1;
        mPath = path;
    } else if (format == 4) {
        if (callback == nullptr)
            return -1;
        mCallbackId = callbackId;
        mUser = user;
        mCallback = callback;
        mPath.clear();
    } else {
        return -1;
    }
    mRecording = true;
    return 0;
}

void CRecordFile::stop()
{
    std::lock_guard lock(mMutex);
    if (mWriter.isOpen())
        (void)mWriter.close();
    mAmrWriter.close();
    mCallback = nullptr;
    mUser = nullptr;
    mCallbackId = -1;
    mRecording = false;
}

bool CRecordFile::recording() const
{
    std::lock_guard lock(mMutex);
    return mRecording;
}

void CRecordFile::pushReceived(const std::int16_t* samples, std::size_t count, int rate)
{
    std::lock_guard lock(mMutex);
    if (!mRecording)
        return;
    std::int16_t frame[kRate / 100 * 3];
    const int n = mReceivedResampler.process(samples, count, rate, frame, std::size(frame), kRate);
    if (n <= 0)
        return;
    // More than 100 ms ahead of the sent side: start the buffer over.
    if (mFill + static_cast<std::size_t>(n) > kBufferSamples)
        mFill = 0;
    std::memcpy(mReceived + mFill, frame, static_cast<std::size_t>(n) * sizeof(std::int16_t));
    mFill += static_cast<std::size_t>(n);
}

void CRecordFile::writeMixed(const std::int16_t* samples, std::size_t count, int rate)
{
    std::int16_t frame[kRate / 100 * 3];
    RecordCallback callback;
    void* user;
    int tag;
    int n;
    {
        std::lock_guard lock(mMutex);
        if (!mRecording)
            return;
        n = mSentResampler.process(samples, count, rate, frame, std::size(frame), kRate);
        if (n <= 0)
            return;
        const auto length = static_cast<std::size_t>(n);
        const std::size_t take = std::min(length, mFill);
        if (mMixMode == 3) {
            if (mFill >= length)
                for (std::size_t i = 0; i < length; ++i)
                    frame[i] = static_cast<std::int16_t>(std::clamp(frame[i] + mReceived[i], -32767, 32767));
        } else if (mMixMode != 2) {
            // Mode 1: the received audio; what has not arrived is silence, never stale bytes.
            std::memcpy(frame, mReceived, take * sizeof(std::int16_t));
            std::fill(frame + take, frame + length, 0);
        }
        if (mMixMode != 2 && (mMixMode != 3 || mFill >= length)) {
            std::memmove(mReceived, mReceived + take, (mFill - take) * sizeof(std::int16_t));
            mFill -= take;
        }
        mSamplesWritten += length;
        if (mFormat == 1) {
            (void)mWriter.write(frame, length);
            return;
        }
        if (mFormat == 2) {
            std::int16_t amr[kRate / 100 * 3];
            const int m = mAmrResampler.process(frame, length, kRate, amr, std::size(amr), mAmrWriter.sampleRate());
            if (m > 0)
                (void)mAmrWriter.write(amr, static_cast<std::size_t>(m));
            return;
        }
        callback = mCallback;
        user = mUser;
        tag = mCallbackId;
    }
    if (callback != nullptr)
        callback(user, tag, 0, frame, n * 2, kRate);
}

int CRecordFile::getRecordFileInfo(char* buffer, int size, int* durationMs) const
{
    if (buffer == nullptr || durationMs == nullptr || size <= 0)
        return -60003;
    std::lock_guard lock(mMutex);
    if (!mRecording) {
        buffer[0] = '\0';
        *durationMs = 0;
        return 0;
    }
    const std::size_t n = std::min(mPath.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, mPath.data(), n);
    buffer[n] = '\0';
    *durationMs = static_cast<int>(mSamplesWritten * 1000 / kRate);
    return 0;
}

} // namespace Vantrel
