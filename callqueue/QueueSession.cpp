/*
 * Takes one 8000 Hz frame of the session's sound per request, hands it to the media thread
 * resampled where the call's rate differs, and returns a used session to its starting state.
 */
#include "callqueue/QueueSession.hpp"

#include <algorithm>
#include <array>

namespace Vantrel::callqueue {

void QueueSession::fill(std::int16_t* samples, std::size_t count, int rate)
{
    // The sound moves on by kFrameSamples per call, whatever `count` is.
    std::array<std::int16_t, QueueSound::kFrameSamples> frame{};
    sound.nextFrame(frame);
    if (rate == 8000 || rate <= 0) {
        const auto n = std::min(count, frame.size());
        std::copy_n(frame.begin(), n, samples);
        // A request longer than the frame ends in silence; a shorter one drops the frame's tail.
        std::fill(samples + n, samples + count, std::int16_t{0});
        return;
    }
    std::lock_guard lock(mMediaMutex);
    mOut.assign(count, 0);
    const int made = mResampler.process(frame.data(), frame.size(), 8000, mOut.data(), mOut.size(), rate);
    // A pair of rates the resampler refuses leaves the frame silent.
    std::fill(samples, samples + count, std::int16_t{0});
    if (made > 0) {
        std::copy_n(mOut.begin(), std::min(count, static_cast<std::size_t>(made)), samples);
    }
}

void QueueSession::reset()
{
    id = 0;
    leg = false;
    connected = false;
    mediaStarted = false;
    address.clear();
    targetUser.clear();
    displayName.clear();
    callee.clear();
    calleeDisplayName.clear();
    remotePartyId.clear();
    assertedIdentity.clear();
    handedTo = 0;
    waitLeftMs = 0;
    announces = false;
    announceLeftMs = 0;
    announcePeriodMs = 0;
    sound.stop();
}

} // namespace Vantrel::callqueue
