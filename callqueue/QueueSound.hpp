#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace Vantrel::callqueue {

/// What the disk says of a file: enough to tell a file written or replaced since it was
/// read (or found missing) from the one that was read.
struct FileStamp {
    bool present = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;

    /// One stat of the path; a path that cannot be looked at is not present.
    [[nodiscard]] static FileStamp of(const std::string& path);
    bool operator==(const FileStamp&) const = default;
};

/// The samples of a WAV file at 8000 Hz, shared by the sessions playing it; never empty.
using SharedSamples = std::shared_ptr<const std::vector<std::int16_t>>;

/// One look at the disk per hold-music file for one turn of a queue's worker: each file
/// is looked at once and, when a session finds it changed (or due for another try after
/// a failed read), read once, however many callers play it.
/// Thread: one turn of the queue's worker thread.
class HoldFileCheck {
public:
    [[nodiscard]] const FileStamp& stamp(const std::string& path);
    /// The file's samples; null when it cannot be read (logged once for this turn).
    [[nodiscard]] SharedSamples load(const std::string& path);

private:
    struct Seen {
        FileStamp stamp;
        bool read = false;
        SharedSamples samples;
    };
    std::map<std::string, Seen> mSeen;
};

/// What a waiting caller hears, 10 ms at a time at 8000 Hz: the queue's hold music in a
/// loop with the announcement files (the position: "your_at_position.wav", then the
/// number) mixed over it, one file after the other. A file that cannot be read plays as
/// silence and is passed over; samples are added with saturation. Files are read when
/// they are named and, for the hold music, again when the queue's worker finds the file
/// written since or not read yet (`refreshHold`), so taking a frame never touches the disk.
/// Thread: the library's media threads pull frames; the queue sets music and
/// announcements and refreshes the music from its own threads; everything under mMutex,
/// files are read outside it.
class QueueSound {
public:
    static constexpr std::size_t kFrameSamples = 80;
    /// The most looks (worker turns) between two tries of a hold file that cannot be read.
    static constexpr std::uint32_t kMaxRetryLooks = 8;

    /// Loops this file from its start; an unreadable file means no music until it can be
    /// read (see `refreshHold`).
    void playLooping(const std::string& path);
    /// Looks at the looping file again: a file missing or unreadable until now is played
    /// at once, a file changed on disk from the end of the current loop. A file that
    /// cannot be read (or is gone) leaves the music as it was. A file gone is read again
    /// once it is back; a file on disk that could not be read is tried again at the next
    /// look, then at looks further apart (up to every `kMaxRetryLooks`) while it stays
    /// unreadable and unchanged; a file read fine is read again only once it changed.
    void refreshHold(HoldFileCheck& check);
    /// Speaks these files, one after the other, instead of what is still to be spoken.
    void announce(const std::deque<std::string>& files);
    /// Speaks the position (from 1) with the prompt files of `folder`.
    void announcePosition(std::uint32_t position, const std::string& folder = "../data/callqueue/");
    /// The next 10 ms frame.
    void nextFrame(std::span<std::int16_t, kFrameSamples> out);
    /// True once the hold music has come to its end (it then starts again); cleared by reading.
    [[nodiscard]] bool takeHoldFinished();
    /// True while an announcement is being spoken or waits.
    [[nodiscard]] bool announcing() const;
    /// No music and no announcement any more.
    void stop();

private:
    /// Starts the next pending file; false when none is left.
    bool startNextAnnouncement();
    /// Notes the outcome of a read of the hold file at `stamp`; `retried`: the file was
    /// unchanged since the last failed read. Called under mMutex.
    void noteHoldRead(const FileStamp& stamp, bool readFine, bool retried);

    mutable std::mutex mMutex;
    SharedSamples mHold;                       // guarded by mMutex; null: no music
    std::size_t mHoldAt = 0;                   // guarded by mMutex
    bool mHoldFinished = false;                // guarded by mMutex
    std::string mHoldPath;                     // guarded by mMutex; empty: no music named
    FileStamp mHoldStamp;                      // guarded by mMutex; the file as last read or found missing
    bool mHoldUnread = false;                  // guarded by mMutex; on disk at mHoldStamp but not read
    std::uint32_t mRetryGap = 1;               // guarded by mMutex; looks between tries while unread
    std::uint32_t mRetryIn = 1;                // guarded by mMutex; looks left to the next try
    SharedSamples mNextHold;                   // guarded by mMutex; the changed file, from the loop's end
    SharedSamples mRetired;                    // guarded by mMutex; left by the frame path, freed by refreshHold
    std::vector<std::int16_t> mSpeaking;       // guarded by mMutex
    std::size_t mSpeakingAt = 0;               // guarded by mMutex
    std::deque<std::vector<std::int16_t>> mPending; // guarded by mMutex
};

} // namespace Vantrel::callqueue
