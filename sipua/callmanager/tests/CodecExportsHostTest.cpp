// The codec and media-setting exports of the built library, loaded by path as a host does.
#include "ExportedLibrary.hpp"
#include "VtTestPaths.hpp"
#include "sip/tests/support/SippProcess.hpp"
#include "common/util/testing/FileText.hpp"
#include "common/util/testing/TempDir.hpp"
#include "common/util/testing/WaitFor.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace Vantrel {
namespace {

using Initialize = void* (*)(void*, bool, int, const char*, const char*, int, const char*, const char*, int, int, int*);
using UnInitialize = void (*)(void*);
using OneInt = int (*)(void*, int);
using TwoInts = int (*)(void*, int, int);
using ThreeInts = int (*)(void*, int, int, int);
using FourInts = int (*)(void*, int, int, int, int);
using Query = bool (*)(void*);
using Clear = void (*)(void*);
using Parameter = int (*)(void*, int, const char*);
using SetUser = int (*)(void*, const char*, const char*, const char*, const char*, const char*, const char*,
                        const char*, int, const char*, int, const char*, int);
using Call = int (*)(void*, int, const char*, bool, bool, const char*, const char*);

using Vantrel::test::readFile;

// Gives each test a fresh library handle, so codec lists and settings do not carry over from one
// test to the next. Tests bind the exports they need themselves.
class CodecExports : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mLibrary.loaded()) << ::dlerror();
        auto* initialize = mLibrary.bind<Initialize>("Vantrel_initialize");
        ASSERT_NE(initialize, nullptr);
        // Bound before initialize is called, so that TearDown can release any handle that call
        // returns.
        mUnInitialize = mLibrary.bind<UnInitialize>("Vantrel_unInitialize");
        ASSERT_NE(mUnInitialize, nullptr);
        const std::string transports = "UDP:" + std::to_string(mPort);
        int error = 1;
        // No callback object is passed, so these tests judge by return codes and by what SIPp
        // receives, not by events. The 8 is the number of calls that the port range checks below
        // divide by.
        mHandle = initialize(nullptr, false, -1, "", transports.c_str(), 8, "", "127.0.0.1", 1, 1, &error);
        ASSERT_NE(mHandle, nullptr);
        ASSERT_EQ(error, 0);
    }
    void TearDown() override
    {
        if (mHandle != nullptr) {
            mUnInitialize(mHandle);
        }
    }

    // Uses EXPECT because the fatal assertions need a function returning void. A missing export is
    // named here, and the caller's ASSERT_TRUE then stops the test before a null pointer is
    // called.
    template <typename Function>
    Function bind(const char* name)
    {
        auto* function = mLibrary.bind<Function>(name);
        EXPECT_NE(function, nullptr) << name;
        return function;
    }

    test::LoadedLibrary mLibrary{test::productLibraryPath()};
    UnInitialize mUnInitialize = nullptr;
    void* mHandle = nullptr;
    std::uint16_t mPort = sip::test::freePort();
};

// The steps build on each other: later results depend on the codecs and payload types that earlier
// lines have set.
TEST_F(CodecExports, listsAnswerWithTheirCodes)
{
    auto addAudio = bind<OneInt>("Vantrel_addAudioCodec");
    auto addVideo = bind<OneInt>("Vantrel_addVideoCodec");
    auto audioEmpty = bind<Query>("Vantrel_isAudioCodecEmpty");
    auto videoEmpty = bind<Query>("Vantrel_isVideoCodecEmpty");
    auto clearAudio = bind<Clear>("Vantrel_clearAudioCodec");
    auto audioPayload = bind<TwoInts>("Vantrel_setAudioCodecPayloadType");
    auto videoPayload = bind<TwoInts>("Vantrel_setVideoCodecPayloadType");
    auto parameter = bind<Parameter>("Vantrel_setAudioCodecParameter");
    ASSERT_TRUE(addAudio && addVideo && audioEmpty && videoEmpty && clearAudio && audioPayload && videoPayload &&
                parameter);

    EXPECT_TRUE(audioEmpty(mHandle));
    EXPECT_TRUE(videoEmpty(mHandle));
    EXPECT_EQ(addAudio(mHandle, 101), 0);
    EXPECT_TRUE(audioEmpty(mHandle)) << "telephone-event is always offered, never listed";
    EXPECT_EQ(addAudio(mHandle, 96), -60074);
    EXPECT_EQ(addAudio(mHandle, 0), 0);
    // A codec already in the list is refused with a code of its own, distinct from that of an
    // unknown one.
    EXPECT_EQ(addAudio(mHandle, 0), -60075);
    EXPECT_FALSE(audioEmpty(mHandle));
    // 8 is accepted as an audio codec in the offer test, but the video list refuses it as unknown.
    EXPECT_EQ(addVideo(mHandle, 8), -60074);
    EXPECT_EQ(addVideo(mHandle, 125), 0);
    EXPECT_FALSE(videoEmpty(mHandle));
    // RTP payload types have seven bits, so 127 is the highest and 128 is just outside.
    EXPECT_EQ(audioPayload(mHandle, 98, 128), -60076);
    // 125 belongs to the video codec added above: audio and video share one set of payload
    // numbers.
    EXPECT_EQ(audioPayload(mHandle, 98, 125), -60076);
    // Codec 98 was never added to the list, yet its payload type can be set.
    EXPECT_EQ(audioPayload(mHandle, 98, 110), 0);
    EXPECT_EQ(videoPayload(mHandle, 125, 110), -60076) << "AMR holds 110 now";
    EXPECT_EQ(videoPayload(mHandle, 5, 111), -60074);
    EXPECT_EQ(parameter(mHandle, 98, nullptr), 0);
    // Unlike the payload type setters, this one accepts a codec number it does not know, and a
    // null parameter string as well.
    EXPECT_EQ(parameter(mHandle, 4242, "x=1"), 0);
    clearAudio(mHandle);
    EXPECT_TRUE(audioEmpty(mHandle));
    EXPECT_EQ(addAudio(mHandle, 0), 0) << "a cleared list takes the codec again";
}

TEST_F(CodecExports, settingsRefuseBadValues)
{
    auto ptime = bind<TwoInts>("Vantrel_setAudioPtime");
    auto ports = bind<FourInts>("Vantrel_setRtpPortRange");
    auto ports2 = bind<FourInts>("Vantrel_setRtpPortRange2");
    auto bitrate = bind<ThreeInts>("Vantrel_setAudioCodecBitrate");
    auto policy = bind<OneInt>("Vantrel_setSrtpPolicy");
    auto orientation = bind<OneInt>("Vantrel_setVideoOrientation");
    ASSERT_TRUE(ptime && ports && ports2 && bitrate && policy && orientation);

    // The second value is the maximum: the offer test sets 20 and 60 and finds them as a=ptime and
    // a=maxptime.
    EXPECT_EQ(ptime(mHandle, 20, 40), 0);
    EXPECT_EQ(ptime(mHandle, 25, 0), -60060);
    EXPECT_EQ(ptime(mHandle, 70, 0), -60061);
    // Each value is a usable one, but the maximum of 20 lies below the packet time of 40.
    EXPECT_EQ(ptime(mHandle, 40, 20), -60061);
    // Eight calls: 31 ports give 3 each, 32 give 4.
    EXPECT_EQ(ports(mHandle, 10000, 10031, 20000, 30000), -60020);
    EXPECT_EQ(ports(mHandle, 10000, 10032, 20000, 30000), 0);
    // 99 ports would give each of the eight calls 12, so size is not the reason here; the range
    // starts on an odd port.
    EXPECT_EQ(ports(mHandle, 10001, 10100, 20000, 30000), -60078);
    EXPECT_EQ(ports2(mHandle, 0, 0, 0, 0), 0);
    // No call with id 1 exists in this test, yet the bitrate code comes back, so the value is
    // checked before the session is looked up.
    EXPECT_EQ(bitrate(mHandle, 1, 98, 8), -60069);
    EXPECT_EQ(bitrate(mHandle, 1, 121, 40), -60069);
    // 12 passes the bitrate check, and only then does the missing session count.
    EXPECT_EQ(bitrate(mHandle, 1, 98, 12), -60024);
    EXPECT_EQ(policy(mHandle, 2), 0);
    EXPECT_EQ(orientation(mHandle, 45), -80011);
}

// What an outgoing INVITE carries to SIPp: the codecs in the order added under the payload
// types set, both crypto suites of the optional SRTP policy, a port of the set range.
TEST_F(CodecExports, anOutgoingCallOffersTheListAsSet)
{
    ASSERT_EQ(::access(sip::test::kSipp.c_str(), X_OK), 0) << "sip-tester is a test dependency";
    auto addAudio = bind<OneInt>("Vantrel_addAudioCodec");
    auto audioPayload = bind<TwoInts>("Vantrel_setAudioCodecPayloadType");
    auto parameter = bind<Parameter>("Vantrel_setAudioCodecParameter");
    auto ptime = bind<TwoInts>("Vantrel_setAudioPtime");
    auto policy = bind<OneInt>("Vantrel_setSrtpPolicy");
    auto ports = bind<FourInts>("Vantrel_setRtpPortRange");
    auto setUser = bind<SetUser>("Vantrel_setUser");
    auto call = bind<Call>("Vantrel_call");
    ASSERT_TRUE(addAudio && audioPayload && parameter && ptime && policy && ports && setUser && call);

    // The order is deliberately not numeric, so that a sorted offer would fail the comparison of
    // the m= line below.
    for (const int codec : {8, 98, 0, 9}) {
        ASSERT_EQ(addAudio(mHandle, codec), 0);
    }
    // From here on the offer must show 112 where codec 98 stands.
    ASSERT_EQ(audioPayload(mHandle, 98, 112), 0);
    // The parameter is addressed by the codec number 98, not by the new payload type, and still
    // has to come out as the fmtp line of 112.
    ASSERT_EQ(parameter(mHandle, 98, "octet-align=1"), 0);
    ASSERT_EQ(ptime(mHandle, 20, 60), 0);
    ASSERT_EQ(policy(mHandle, 2), 0);
    // All settings are made before the call, because the offer is built from them. The first pair
    // is the audio range, checked below against the m=audio port.
    ASSERT_EQ(ports(mHandle, 41000, 41100, 42000, 42100), 0);
    const int userId = setUser(mHandle, "host", "Host", "host", "secret", "", "", "", 0, "", 0, "", 0);
    ASSERT_GT(userId, 0);

    test::TempDir dir("sipua-offer");
    ASSERT_FALSE(dir.path().empty());
    const std::string offerFile = dir.path() + "/offer.txt";
    const std::uint16_t sippPort = sip::test::freePort();
    // The scenario receives the path as its offer_file key and writes the offer there, which is
    // how the test gets to see it.
    sip::test::Sipp peer({"-sf", std::string(VT_SOURCE_DIR) + "/sipua/callmanager/tests/data/sipp/called_offer_kept.xml",
                          "-m", "1", "-t", "u1", "-i", "127.0.0.1", "-p", std::to_string(sippPort), "-key",
                          "offer_file", offerFile, "-timeout", "30", "-timeout_error"});
    const std::string target = "callee@127.0.0.1:" + std::to_string(sippPort);
    // The last two strings may be null; the calls host test passes empty ones.
    ASSERT_GT(call(mHandle, userId, target.c_str(), true, false, nullptr, nullptr), 0);
    // Text in the file shows only that writing has begun. The wait for SIPp to exit comes next,
    // and the file is read again after it, so the checks see the whole offer.
    ASSERT_TRUE(test::waitFor([&] { return !readFile(offerFile).empty(); })) << peer.output();
    EXPECT_EQ(peer.wait(), 0) << peer.output();

    // The match results point into this string, so it must stay alive and unchanged while they are
    // used.
    const std::string offer = readFile(offerFile);
    std::smatch line;
    ASSERT_TRUE(std::regex_search(offer, line, std::regex("m=audio ([0-9]+) RTP/SAVP ([0-9 ]+)"))) << offer;
    const int port = std::stoi(line[1]);
    EXPECT_GE(port, 41000) << offer;
    EXPECT_LE(port, 41100) << offer;
    // RTP takes an even port by convention, leaving the odd one above it for RTCP.
    EXPECT_EQ(port % 2, 0) << offer;
    // The 13 characters are exactly the expected list, so whatever follows is not compared. 101
    // closes it although it was never added, as telephone-event is always offered.
    EXPECT_EQ(line[2].str().substr(0, 13), "8 112 0 9 101") << offer;
    // The crypto entries end at "inline:" because the key after it is not known in advance.
    for (const char* wanted : {"a=rtpmap:112 AMR/8000", "a=fmtp:112 octet-align=1", "a=rtpmap:9 G722/8000",
                               "a=ptime:20", "a=maxptime:60", "AES_CM_128_HMAC_SHA1_80 inline:",
                               "AES_CM_128_HMAC_SHA1_32 inline:"}) {
        EXPECT_NE(offer.find(wanted), std::string::npos) << wanted << " in\n" << offer;
    }
}

} // namespace
} // namespace Vantrel
