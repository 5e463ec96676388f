#pragma once

namespace Vantrel {

/// Results of the audio side of the media engine; the values are the library's codes.
enum MediaResult : int {
    kMediaOk = 0,
    kNoChannel = -70001,
    kRecorderNotStarted = -70002,
    kRecordTapFailed = -70003,
    kPlaybackTapFailed = -70004,
    kStatisticsFailed = -70005,
    kPlayerBusy = -70006,
    kNoFileInterface = -70007,
    kExternalInputOff = -70008,
    kStreamCallbackFailed = -70009,
    kConferenceFailed = -70010,
    kFileCannotPlay = -70011,
    kBadPlayer = -70012,
    kNoFilePlayer = -70013,
    kSecondPlayerRefused = -70014,
    kRecordPathFailed = -70015,
    kCodecUnsupported = -70016,
    kNotPlaying = -70017,
    kPositionUnreadable = -70018,
    kVolumeOutOfRange = -70020,
    kVideoChannelFailed = -80004,
    kRotationInvalid = -80011,
    kMtuInvalid = -80014,
};

/// The video packet sizes the engine accepts, bytes.
inline constexpr int kSmallestMtu = 512;
inline constexpr int kLargestMtu = 65507;

/// Host callbacks of the media engine (called on media threads with no engine lock held).
using AudioStreamCallback = void (*)(void* user, int sessionId, int kind, const short* samples, int bytes, int rate);
using DtmfCallback = void (*)(void* user, int sessionId, unsigned char code, int reserved);
using FileFinishedCallback = void (*)(void* user, int sessionId, const char* file);
using RecordCallback = void (*)(void* user, int tag, int reserved, const short* samples, int bytes, int rate);
using RtpStreamCallback = void (*)(void* user, int sessionId, unsigned char mediaType, const unsigned char* packet,
                                   int length);

} // namespace Vantrel
