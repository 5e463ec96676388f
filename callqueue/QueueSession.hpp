#pragma once

#include "callqueue/QueueSound.hpp"
#include "callqueue/SipLibrary.hpp"
#include "media/codec/Resampler.hpp"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Vantrel::callqueue {

/// One call of a queue: a caller it answered or a call it placed to its ring group, with
/// what the caller hears. The library's media threads pull the caller's outgoing frames
/// through `fill`: the hold music and announcements of its QueueSound, made at 8000 Hz
/// and resampled to the call's rate. Files are read by the queue's threads, never here.
/// Thread: the fields belong to the owning queue (under its lock); `fill` runs on the
/// library's media threads under mMediaMutex.
class QueueSession final : public AudioSource {
public:
    void fill(std::int16_t* samples, std::size_t count, int rate) override;

    /// Back to the state of a new session; the sound stops.
    void reset();

    std::int32_t id = 0;
    bool leg = false;          // placed to the ring group; else a caller
    bool connected = false;
    bool mediaStarted = false;
    std::string address;       // the caller's user@host, or the ring group's
    std::string targetUser;    // what a REFER to this address names: QueueAddress::referTarget
    std::string displayName;
    std::string callee;
    std::string calleeDisplayName;
    std::string remotePartyId;
    std::string assertedIdentity;
    std::int32_t handedTo = 0;  // a caller's: the agent's leg its REFER went on; a leg's: that caller
    std::int32_t waitLeftMs = 0;
    bool announces = false;     // a caller answered while announcements were on
    std::int32_t announceLeftMs = 0;
    std::int32_t announcePeriodMs = 0;
    QueueSound sound;

private:
    std::mutex mMediaMutex;
    media::Resampler mResampler;             // guarded by mMediaMutex
    std::vector<std::int16_t> mOut;          // guarded by mMediaMutex
};

} // namespace Vantrel::callqueue
