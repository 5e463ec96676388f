#pragma once
// The exported functions that check only their handle and then hand every argument,
// unchanged, to the call manager operation of the same name. One row per function:
//   X(ordinal, result type, result for a handle that is no live instance, name,
//     (parameters after the handle), (the same names as arguments))
// The table declares the operations (ICallManager.hpp) and defines the exports
// (VantrelExports.cpp), so the two cannot drift apart. The exports with checks or
// arguments of their own are written out in VantrelExports.cpp.

#include "sipua/media/MediaResult.hpp"

#define VANTREL_FORWARDED_EXPORTS(X)                                                                                   \
    X(7, int, kNoInstance, setUser,                                                                                    \
      (const char* userName, const char* displayName, const char* authName, const char* password,                      \
       const char* transports, const char* userDomain, const char* sipServer, int sipServerPort,                       \
       const char* stunServer, int stunPort, const char* outboundServer, int outboundPort),                            \
      (userName, displayName, authName, password, transports, userDomain, sipServer, sipServerPort, stunServer,        \
       stunPort, outboundServer, outboundPort))                                                                        \
    X(9, int, kNoInstance, registerServer, (int userId, int expires, int retryTimes), (userId, expires, retryTimes))   \
    X(10, int, kNoInstance, unRegisterServer, (int userId), (userId))                                                  \
    X(11, int, kNoInstance, getVersion, (int* major, int* minor), (major, minor))                                      \
    X(12, int, kNoInstance, enableReliableProvisional, (bool enable), (enable))                                        \
    X(13, int, kNoInstance, setFeatureHeaderMode, (unsigned char mode), (mode))                                        \
    X(14, void, kNothing, setProfileFlag, (bool enable), (enable))                                                     \
    X(15, void, kNothing, enableReceivedSignalingEvent, (bool enable), (enable))                                       \
    X(16, int, kNoInstance, setEngineOption3,                                                                          \
      (void* user, ::Vantrel::RtpStreamCallback received, ::Vantrel::RtpStreamCallback sent), (user, received, sent))  \
    X(17, int, kNoInstance, addAudioCodec, (int codec), (codec))                                                       \
    X(18, int, kNoInstance, addVideoCodec, (int codec), (codec))                                                       \
    X(19, bool, true, isAudioCodecEmpty, (), ())                                                                       \
    X(20, bool, true, isVideoCodecEmpty, (), ())                                                                       \
    X(21, int, kNoInstance, setAudioCodecPayloadType, (int codec, int payloadType), (codec, payloadType))              \
    X(22, int, kNoInstance, setVideoCodecPayloadType, (int codec, int payloadType), (codec, payloadType))              \
    X(23, void, kNothing, clearAudioCodec, (), ())                                                                     \
    X(24, void, kNothing, clearVideoCodec, (), ())                                                                     \
    X(25, int, kNoInstance, setAudioCodecParameter, (int codec, const char* parameter), (codec, parameter))            \
    X(26, int, kNoInstance, setVideoCodecParameter, (int codec, const char* parameter), (codec, parameter))            \
    X(27, int, kNoInstance, setSrtpPolicy, (int policy), (policy))                                                     \
    X(28, int, kNoInstance, setRtpPortRange, (int audioMinimum, int audioMaximum, int videoMinimum, int videoMaximum), \
      (audioMinimum, audioMaximum, videoMinimum, videoMaximum))                                                        \
    X(29, int, kNoInstance, setRtpPortRange2,                                                                          \
      (int audioMinimum, int audioMaximum, int videoMinimum, int videoMaximum),                                        \
      (audioMinimum, audioMaximum, videoMinimum, videoMaximum))                                                        \
    X(30, int, kNoInstance, enableCallForward, (int userId, bool busyOnly, const char* forwardTo),                     \
      (userId, busyOnly, forwardTo))                                                                                   \
    X(31, int, kNoInstance, disableCallForward, (int userId), (userId))                                                \
    X(32, int, kNoInstance, enbaleSessionTimer, (int seconds, int refresher), (seconds, refresher))                    \
    X(33, int, kNoInstance, disableSessionTimer, (), ())                                                               \
    X(34, int, kNoInstance, setDoNotDisturb, (int userId, bool state), (userId, state))                                \
    X(35, int, kNoInstance, setRtpKeepAlive, (bool enable, int payloadType, int interval),                             \
      (enable, payloadType, interval))                                                                                 \
    X(36, int, kNoInstance, setSipKeepAliveTime, (int seconds), (seconds))                                             \
    X(37, int, kNoInstance, getSipMessageHeaderValue,                                                                  \
      (const char* message, const char* headerName, char* buffer, int size), (message, headerName, buffer, size))      \
    X(38, int, kNoInstance, addSipMessageHeader, (const char* headerName, const char* value), (headerName, value))     \
    X(39, int, kNoInstance, clearAddedSipMessageHeaders, (), ())                                                       \
    X(40, int, kNoInstance, modifySipMessageHeader, (const char* headerName, const char* value), (headerName, value))  \
    X(41, int, kNoInstance, clearModifiedSipMessageHeaders, (), ())                                                    \
    X(42, int, kNoInstance, addSupportedMimeType, (const char* method, const char* type, const char* subtype),         \
      (method, type, subtype))                                                                                         \
    X(43, int, kNoInstance, setAudioPtime, (int ptime, int maximumPtime), (ptime, maximumPtime))                       \
    X(44, int, kNoInstance, setAudioDevice, (int recordingDevice, int playoutDevice),                                  \
      (recordingDevice, playoutDevice))                                                                                \
    X(45, int, kNoInstance, setVideoDeviceId, (int deviceIndex), (deviceIndex))                                        \
    X(46, int, kNoInstance, setVideoResolution, (int width, int height), (width, height))                              \
    X(47, int, kNoInstance, setVideoBitrate, (int sessionId, int kbps), (sessionId, kbps))                             \
    X(48, int, kNoInstance, setVideoFrameRate, (int sessionId, int framesPerSecond), (sessionId, framesPerSecond))     \
    X(49, int, kNoInstance, sendVideo, (int sessionId, bool send), (sessionId, send))                                  \
    X(50, int, kNoInstance, setVideoOrientation, (int degrees), (degrees))                                             \
    X(51, void, kNothing, muteMicrophone, (bool mute), (mute))                                                         \
    X(52, void, kNothing, muteSpeaker, (bool mute), (mute))                                                            \
    X(53, void, kNothing, getSpeechLevels, (int* outputLevel, int* inputLevel), (outputLevel, inputLevel))             \
    X(54, void, kNothing, setLocalVideoWindow, (void* window), (window))                                               \
    X(55, int, kNoInstance, setRemoteVideoWindow, (int sessionId, void* window), (sessionId, window))                  \
    X(56, int, kNoInstance, displayLocalVideo, (bool state), (state))                                                  \
    X(57, int, kNoInstance, setVideoNackStatus, (bool enable), (enable))                                               \
    X(58, int, kNoInstance, call,                                                                                      \
      (int userId, const char* callee, bool sendSdp, bool videoCall, const char* remotePartyId,                        \
       const char* pAssertedIdentity),                                                                                 \
      (userId, callee, sendSdp, videoCall, remotePartyId, pAssertedIdentity))                                          \
    X(59, int, kNoInstance, rejectCall, (int sessionId, int statusCode), (sessionId, statusCode))                      \
    X(60, int, kNoInstance, hangUp, (int sessionId), (sessionId))                                                      \
    X(61, int, kNoInstance, answerCall, (int sessionId, bool videoCall), (sessionId, videoCall))                       \
    X(62, int, kNoInstance, updateCall, (int sessionId, bool audio, bool video), (sessionId, audio, video))            \
    X(63, int, kNoInstance, hold, (int sessionId), (sessionId))                                                        \
    X(64, int, kNoInstance, unHold, (int sessionId), (sessionId))                                                      \
    X(65, int, kNoInstance, refer, (int sessionId, const char* target), (sessionId, target))                           \
    X(66, int, kNoInstance, attendedRefer, (int sessionId, int replacedSessionId, const char* target),                 \
      (sessionId, replacedSessionId, target))                                                                          \
    X(67, int, kNoInstance, acceptRefer, (int userId, int referId, const char* referMessage),                          \
      (userId, referId, referMessage))                                                                                 \
    X(68, int, kNoInstance, rejectRefer, (int userId, int referId), (userId, referId))                                 \
    X(69, int, kNoInstance, muteSession,                                                                               \
      (int sessionId, bool muteIncomingAudio, bool muteOutgoingAudio, bool muteIncomingVideo, bool muteOutgoingVideo), \
      (sessionId, muteIncomingAudio, muteOutgoingAudio, muteIncomingVideo, muteOutgoingVideo))                         \
    X(70, int, kNoInstance, forwardCall, (int sessionId, const char* target), (sessionId, target))                     \
    X(71, int, kNoInstance, sendDtmf, (int sessionId, int method, int code, int duration, bool playLocally),           \
      (sessionId, method, code, duration, playLocally))                                                                \
    X(72, int, kNoInstance, setSessionAudioOption, (int sessionId, bool on, int samplingRate),                         \
      (sessionId, on, samplingRate))                                                                                   \
    X(73, int, kNoInstance, sendSessionAudioData, (int sessionId, const void* samples, int bytes),                     \
      (sessionId, samples, bytes))                                                                                     \
    X(74, int, kNoInstance, setSessionVideoOption, (int sessionId, bool on), (sessionId, on))                          \
    X(75, int, kNoInstance, sendSessionVideoData, (int sessionId, const void* picture, int bytes, int width, int height), \
      (sessionId, picture, bytes, width, height))                                                                      \
    X(76, int, kNoInstance, enableAudioStreamCallback,                                                                 \
      (int sessionId, bool on, int kind, void* user, ::Vantrel::AudioStreamCallback callback),                         \
      (sessionId, on, kind, user, callback))                                                                           \
    X(77, int, kNoInstance, enableVideoStreamCallback, (int sessionId, int direction, void* user, void* callback),     \
      (sessionId, direction, user, callback))                                                                          \
    X(78, int, kNoInstance, startRecord,                                                                               \
      (int sessionId, const char* folder, const char* fileName, bool appendTimeStamp, int audioFileFormat,             \
       int audioMode, int videoCodec, int videoMode),                                                                  \
      (sessionId, folder, fileName, appendTimeStamp, audioFileFormat, audioMode, videoCodec, videoMode))               \
    X(79, int, kNoInstance, stopRecord, (int sessionId), (sessionId))                                                  \
    X(80, int, kNoInstance, playVideoFileToRemote, (int sessionId, const char* file, bool loop, bool playAudio),       \
      (sessionId, file, loop, playAudio))                                                                              \
    X(81, int, kNoInstance, stopPlayVideoFileToRemote, (int sessionId), (sessionId))                                   \
    X(82, int, kNoInstance, playAudioFileToRemote, (int sessionId, const char* file, int samplingRate, bool loop),     \
      (sessionId, file, samplingRate, loop))                                                                           \
    X(83, int, kNoInstance, stopPlayAudioFileToRemote, (int sessionId), (sessionId))                                   \
    X(84, int, kNoInstance, playAudioFileToRemote2, (int sessionId, const char* file, int samplingRate),               \
      (sessionId, file, samplingRate))                                                                                 \
    X(85, int, kNoInstance, stopPlayAudioFileToRemote2, (int sessionId), (sessionId))                                  \
    X(86, int, kNoInstance, setAudioSessionParameters, (int sessionId, int rr, int rs, int as),                        \
      (sessionId, rr, rs, as))                                                                                         \
    X(87, int, kNoInstance, setVideoSessionParameters, (int sessionId, int rr, int rs, int as),                        \
      (sessionId, rr, rs, as))                                                                                         \
    X(88, int, kNoInstance, getNetworkStatistics,                                                                      \
      (int sessionId, int* currentBufferSize, int* preferredBufferSize, int* currentPacketLossRate,                    \
       int* currentDiscardRate, int* currentExpandRate, int* currentPreemptiveRate, int* currentAccelerateRate),        \
      (sessionId, currentBufferSize, preferredBufferSize, currentPacketLossRate, currentDiscardRate,                   \
       currentExpandRate, currentPreemptiveRate, currentAccelerateRate))                                               \
    X(89, int, kNoInstance, getAudioRtpStatistics,                                                                     \
      (int sessionId, int* averageJitter, int* maximumJitter, int* discardedPackets),                                  \
      (sessionId, averageJitter, maximumJitter, discardedPackets))                                                     \
    X(90, int, kNoInstance, getAudioRtcpStatistics,                                                                    \
      (int sessionId, int* out1, int* out2, int* out3, int* out4, int* out5, int* out6, int* out7, int* out8,          \
       int* out9),                                                                                                     \
      (sessionId, out1, out2, out3, out4, out5, out6, out7, out8, out9))                                               \
    X(91, int, kNoInstance, getVideoRtpStatistics,                                                                     \
      (int sessionId, int* bytesSent, int* packetsSent, int* bytesReceived, int* packetsReceived),                     \
      (sessionId, bytesSent, packetsSent, bytesReceived, packetsReceived))                                             \
    X(92, void, kNothing, enableVAD, (bool enable), (enable))                                                          \
    X(93, void, kNothing, enableAEC, (int mode), (mode))                                                               \
    X(94, void, kNothing, enableCNG, (bool enable), (enable))                                                          \
    X(95, void, kNothing, enableAGC, (int mode), (mode))                                                               \
    X(96, void, kNothing, enableANS, (int mode), (mode))                                                               \
    X(97, int, kNoInstance, enableAudioQos, (bool enable, int dscp, int priority), (enable, dscp, priority))           \
    X(98, int, kNoInstance, enableVideoQos, (bool enable, int value), (enable, value))                                 \
    X(99, int, kNoInstance, sendOptions, (int userId, const char* target, const char* body), (userId, target, body))   \
    X(100, int, kNoInstance, sendInfo, (int sessionId, const char* mimeType, const char* subtype, const char* body),   \
      (sessionId, mimeType, subtype, body))                                                                            \
    X(102, int, kNoInstance, sendOutOfDialogMessage,                                                                   \
      (int userId, const char* target, const char* mimeType, const char* subtype, const unsigned char* body,           \
       int length),                                                                                                    \
      (userId, target, mimeType, subtype, body, length))                                                               \
    X(103, int, kNoInstance, presenceSubscribe, (int userId, const char* target, const char* subject),                 \
      (userId, target, subject))                                                                                       \
    X(104, int, kNoInstance, presenceAcceptSubscribe, (int userId, int subscribeId), (userId, subscribeId))            \
    X(105, int, kNoInstance, presenceRejectSubscribe, (int userId, int subscribeId), (userId, subscribeId))            \
    X(108, int, kNoInstance, getNumOfRecordingDevices, (), ())                                                         \
    X(109, int, kNoInstance, getNumOfPlayoutDevices, (), ())                                                           \
    X(110, int, kNoInstance, getRecordingDeviceName, (int index, char* buffer, int size), (index, buffer, size))       \
    X(111, int, kNoInstance, getPlayoutDeviceName, (int index, char* buffer, int size), (index, buffer, size))         \
    X(112, int, kNoInstance, setSpeakerVolume, (int volume), (volume))                                                 \
    X(113, int, kNoInstance, getSpeakerVolume, (), ())                                                                 \
    X(114, int, kNoInstance, setSystemOutputMute, (bool mute), (mute))                                                 \
    X(115, bool, false, getSystemOutputMute, (), ())                                                                   \
    X(116, int, kNoInstance, setMicVolume, (int volume), (volume))                                                     \
    X(117, int, kNoInstance, getMicVolume, (), ())                                                                     \
    X(118, int, kNoInstance, setSystemInputMute, (bool mute), (mute))                                                  \
    X(119, bool, false, getSystemInputMute, (), ())                                                                    \
    X(120, void, kNothing, audioPlayLoopbackTest, (bool enable), (enable))                                             \
    X(121, int, kNoInstance, getNumOfVideoCaptureDevices, (), ())                                                      \
    X(122, int, kNoInstance, getVideoCaptureDeviceName,                                                                \
      (int index, char* uniqueId, int uniqueIdSize, char* name, int nameSize),                                         \
      (index, uniqueId, uniqueIdSize, name, nameSize))                                                                 \
    X(123, int, kNoInstance, showVideoCaptureSettings,                                                                 \
      (const char* uniqueId, int uniqueIdLength, const char* title, void* parentWindow, int x, int y),                 \
      (uniqueId, uniqueIdLength, title, parentWindow, x, y))                                                           \
    X(124, int, kNoInstance, setAudioCodecBitrate, (int sessionId, int payloadType, int kbps),                         \
      (sessionId, payloadType, kbps))                                                                                  \
    X(132, int, kNoInstance, callWithHeaders,                                                                          \
      (int userId, const char* requestUri, const char* callee, bool sendSdp, bool videoCall),                          \
      (userId, requestUri, callee, sendSdp, videoCall))

// The three exports that reach the instance's first interface instead (ISessionMediaControl).
#define VANTREL_MEDIA_CONTROL_EXPORTS(X)                                                                               \
    X(129, int, kNoInstance, registerExternalEncoder, (int sessionId, bool enable, void* encoder),                     \
      (sessionId, enable, encoder))                                                                                    \
    X(130, int, kNoInstance, unRegisterExternalEncoder, (int sessionId, int payloadType), (sessionId, payloadType))    \
    X(133, int, kNoInstance, updateCallMedia,                                                                          \
      (int sessionId, bool stopSendingAudio, bool stopReceivingAudio, bool stopSendingVideo, bool stopReceivingVideo), \
      (sessionId, stopSendingAudio, stopReceivingAudio, stopSendingVideo, stopReceivingVideo))

/// Expands a parenthesised list without its parentheses.
#define VANTREL_UNPAREN(...) __VA_ARGS__
/// A parameter list led by the handle: VANTREL_WITH_HANDLE (int a, int b).
#define VANTREL_WITH_HANDLE(...) void* handle __VA_OPT__(, ) __VA_ARGS__
