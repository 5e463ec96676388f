#pragma once

#include "media/engine/Transport.hpp"
#include "media/engine/UdpTransport.hpp"
#include "media/engine/VoiceEngine.hpp"
#include "media/file/FileSource.hpp"

#include <memory>

namespace Vantrel {

/// The local speaker's two uses: a file played locally (on a channel of its own that
/// only plays out; with the null device it reaches the mixed playout signal) and the
/// loopback test (a channel sending L16 at 16 kHz over real UDP to its own port on
/// 127.0.0.1 and playing back what comes in).
/// Thread: the audio engine's, under its engine lock; received packets arrive on an I/O
/// thread and go to the voice engine.
/// Codes: 0; -1 when a channel cannot be made or started; -70011 for a file that does not play.
class PlayingFileLocally : public media::UdpTransportData {
public:
    explicit PlayingFileLocally(media::VoiceEngine& engine) : mEngine(engine) {}
    ~PlayingFileLocally() override;
    PlayingFileLocally(const PlayingFileLocally&) = delete;
    PlayingFileLocally& operator=(const PlayingFileLocally&) = delete;

    int playFileLocally(const char* file, bool loop);
    /// Stops the file and deletes the local-play channel.
    void stopPlayFileLocally();
    [[nodiscard]] bool playingLocally() const { return mLocalChannel >= 0 && mFile.active(); }
    [[nodiscard]] int localChannel() const { return mLocalChannel; }

    int startAudioPlayLoopbackTest();
    void stopAudioPlayLoopbackTest();
    [[nodiscard]] int loopbackChannel() const { return mLoopbackChannel; }
    [[nodiscard]] std::uint16_t loopbackPort() const { return mLoopback ? mLoopback->localRtpPort() : 0; }

    void IncomingRTPPacket(const std::uint8_t* data, std::size_t length, const char* fromIp,
                           std::uint16_t fromPort) override;
    void IncomingRTCPPacket(const std::uint8_t* data, std::size_t length, const char* fromIp,
                            std::uint16_t fromPort) override;

private:
    /// Undoes a loopback test that failed to start; -1.
    int failLoopbackTest();

    media::VoiceEngine& mEngine;
    int mLocalChannel = -1;
    media::FileSource mFile;
    int mLoopbackChannel = -1;
    std::unique_ptr<media::UdpTransport> mLoopback;
};

} // namespace Vantrel
