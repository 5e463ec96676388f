// The codec and media-setting exports of the built library, loaded by path as a host does.
#include "ExportedLibrary.hpp"
#include "sip/tests/support/SippProcess.hpp"

#include <gtest/gtest.h>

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

class CodecExports : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mLibrary.loaded()) << ::dlerror();
        auto* initialize = mLibrary.bind<Initialize>("Vantrel_initialize");
        ASSERT_NE(initialize, nullptr);
        mUnInitialize = mLibrary.bind<UnInitialize>("Vantrel_unInitialize");
        ASSERT_NE(mUnInitialize, nullptr);
        const std::string transports = "UDP:" + std::to_string(sip::test::freePort());
        int error = 1;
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
};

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
    EXPECT_EQ(addAudio(mHandle, 0), -60075);
    EXPECT_FALSE(audioEmpty(mHandle));
    EXPECT_EQ(addVideo(mHandle, 8), -60074);
    EXPECT_EQ(addVideo(mHandle, 125), 0);
    EXPECT_FALSE(videoEmpty(mHandle));
    EXPECT_EQ(audioPayload(mHandle, 98, 128), -60076);
    EXPECT_EQ(audioPayload(mHandle, 98, 125), -60076);
    EXPECT_EQ(audioPayload(mHandle, 98, 110), 0);
    EXPECT_EQ(videoPayload(mHandle, 125, 110), -60076) << "AMR holds 110 now";
    EXPECT_EQ(videoPayload(mHandle, 5, 111), -60074);
    EXPECT_EQ(parameter(mHandle, 98, nullptr), 0);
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

    EXPECT_EQ(ptime(mHandle, 20, 40), 0);
    EXPECT_EQ(ptime(mHandle, 25, 0), -60060);
    EXPECT_EQ(ptime(mHandle, 70, 0), -60061);
    EXPECT_EQ(ptime(mHandle, 40, 20), -60061);
    // Eight calls: 31 ports give 3 each, 32 give 4.
    EXPECT_EQ(ports(mHandle, 10000, 10031, 20000, 30000), -60020);
    EXPECT_EQ(ports(mHandle, 10000, 10032, 20000, 30000), 0);
    EXPECT_EQ(ports(mHandle, 10001, 10100, 20000, 30000), -60078);
    EXPECT_EQ(ports2(mHandle, 0, 0, 0, 0), 0);
    EXPECT_EQ(bitrate(mHandle, 1, 98, 8), -60069);
    EXPECT_EQ(bitrate(mHandle, 1, 121, 40), -60069);
    EXPECT_EQ(bitrate(mHandle, 1, 98, 12), -60024);
    EXPECT_EQ(policy(mHandle, 2), 0);
    EXPECT_EQ(orientation(mHandle, 45), -80011);
}

} // namespace
} // namespace Vantrel
