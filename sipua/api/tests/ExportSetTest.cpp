#include "sipua/api/tests/ExportedLibrary.hpp"

#include "common/util/testing/DynamicSymbols.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace Vantrel::test {
namespace {

// Every exported function with its ordinal, as hosts are told them (no 4 and no 107).
const std::map<int, std::string> kExports = {
    {1, "releaseCallbackEvent"}, {2, "initialize"}, {3, "unInitialize"}, {5, "getNICNums"},
    {6, "getLocalIpAddress"}, {7, "setUser"}, {8, "removeUser"}, {9, "registerServer"}, {10, "unRegisterServer"},
    {11, "getVersion"}, {12, "enableReliableProvisional"}, {13, "setFeatureHeaderMode"}, {14, "setProfileFlag"},
    {15, "enableReceivedSignalingEvent"}, {16, "setEngineOption3"}, {17, "addAudioCodec"}, {18, "addVideoCodec"},
    {19, "isAudioCodecEmpty"}, {20, "isVideoCodecEmpty"}, {21, "setAudioCodecPayloadType"},
    {22, "setVideoCodecPayloadType"}, {23, "clearAudioCodec"}, {24, "clearVideoCodec"},
    {25, "setAudioCodecParameter"}, {26, "setVideoCodecParameter"}, {27, "setSrtpPolicy"}, {28, "setRtpPortRange"},
    {29, "setRtpPortRange2"}, {30, "enableCallForward"}, {31, "disableCallForward"}, {32, "enbaleSessionTimer"},
    {33, "disableSessionTimer"}, {34, "setDoNotDisturb"}, {35, "setRtpKeepAlive"}, {36, "setSipKeepAliveTime"},
    {37, "getSipMessageHeaderValue"}, {38, "addSipMessageHeader"}, {39, "clearAddedSipMessageHeaders"},
    {40, "modifySipMessageHeader"}, {41, "clearModifiedSipMessageHeaders"}, {42, "addSupportedMimeType"},
    {43, "setAudioPtime"}, {44, "setAudioDevice"}, {45, "setVideoDeviceId"}, {46, "setVideoResolution"},
    {47, "setVideoBitrate"}, {48, "setVideoFrameRate"}, {49, "sendVideo"}, {50, "setVideoOrientation"},
    {51, "muteMicrophone"}, {52, "muteSpeaker"}, {53, "getSpeechLevels"}, {54, "setLocalVideoWindow"},
    {55, "setRemoteVideoWindow"}, {56, "displayLocalVideo"}, {57, "setVideoNackStatus"}, {58, "call"},
    {59, "rejectCall"}, {60, "hangUp"}, {61, "answerCall"}, {62, "updateCall"}, {63, "hold"}, {64, "unHold"},
    {65, "refer"}, {66, "attendedRefer"}, {67, "acceptRefer"}, {68, "rejectRefer"}, {69, "muteSession"},
    {70, "forwardCall"}, {71, "sendDtmf"}, {72, "setSessionAudioOption"}, {73, "sendSessionAudioData"},
    {74, "setSessionVideoOption"}, {75, "sendSessionVideoData"}, {76, "enableAudioStreamCallback"},
    {77, "enableVideoStreamCallback"}, {78, "startRecord"}, {79, "stopRecord"}, {80, "playVideoFileToRemote"},
    {81, "stopPlayVideoFileToRemote"}, {82, "playAudioFileToRemote"}, {83, "stopPlayAudioFileToRemote"},
    {84, "playAudioFileToRemote2"}, {85, "stopPlayAudioFileToRemote2"}, {86, "setAudioSessionParameters"},
    {87, "setVideoSessionParameters"}, {88, "getNetworkStatistics"}, {89, "getAudioRtpStatistics"},
    {90, "getAudioRtcpStatistics"}, {91, "getVideoRtpStatistics"}, {92, "enableVAD"}, {93, "enableAEC"},
    {94, "enableCNG"}, {95, "enableAGC"}, {96, "enableANS"}, {97, "enableAudioQos"}, {98, "enableVideoQos"},
    {99, "sendOptions"}, {100, "sendInfo"}, {101, "sendMessage"}, {102, "sendOutOfDialogMessage"},
    {103, "presenceSubscribe"}, {104, "presenceAcceptSubscribe"}, {105, "presenceRejectSubscribe"},
    {106, "setPresenceStatus"}, {108, "getNumOfRecordingDevices"}, {109, "getNumOfPlayoutDevices"},
    {110, "getRecordingDeviceName"}, {111, "getPlayoutDeviceName"}, {112, "setSpeakerVolume"},
    {113, "getSpeakerVolume"}, {114, "setSystemOutputMute"}, {115, "getSystemOutputMute"}, {116, "setMicVolume"},
    {117, "getMicVolume"}, {118, "setSystemInputMute"}, {119, "getSystemInputMute"}, {120, "audioPlayLoopbackTest"},
    {121, "getNumOfVideoCaptureDevices"}, {122, "getVideoCaptureDeviceName"}, {123, "showVideoCaptureSettings"},
    {124, "setAudioCodecBitrate"}, {125, "CreateVideoRecorder"}, {126, "destroyVideoRecorder"},
    {127, "createVideoEncoder"}, {128, "destroyVideoEncoder"}, {129, "registerExternalEncoder"},
    {130, "unRegisterExternalEncoder"}, {131, "writeLog"}, {132, "callWithHeaders"}, {133, "updateCallMedia"},
};

std::set<std::string> exportedNames()
{
    std::set<std::string> names;
    for (const auto& [ordinal, name] : kExports) {
        names.insert("Vantrel_" + name);
    }
    return names;
}

std::set<std::string> exportedBy(const std::string& path)
{
    const auto symbols = dynamicSymbols(path);
    EXPECT_TRUE(symbols.ok) << "nm could not read " << path;
    return symbols.names;
}

TEST(ExportSet, theLibraryShowsExactlyItsExportedFunctions)
{
    EXPECT_EQ(kExports.size(), 131U);
    EXPECT_EQ(exportedBy(productLibraryPath()), exportedNames());
}

TEST(ExportSet, theTestBuildAddsOnlyItsHooks)
{
    auto expected = exportedNames();
    expected.insert({"VantrelTest_installCallManagerFactory", "VantrelTest_createStatusEvent", "VantrelTest_liveEvents"});
    EXPECT_EQ(exportedBy(testLibraryPath()), expected);
}

} // namespace
} // namespace Vantrel::test
