#include "sipua/media/VantAudioCodecImp.hpp"

#include <gtest/gtest.h>

#include <string>

namespace Vantrel {
namespace {

TEST(VantAudioCodecImp, nameOf255IsKeptAnd256Ignored)
{
    VantAudioCodecImp codec("PCMU", 0, 0, 0);
    const std::string fits(255, 'a');
    codec.setName(fits.c_str());
    EXPECT_EQ(std::string(codec.getName()), fits);
    codec.setName(std::string(256, 'b').c_str());
    EXPECT_EQ(std::string(codec.getName()), fits);
    codec.setName(nullptr);
    EXPECT_EQ(std::string(codec.getName()), fits);
    VantAudioCodecImp tooLong(std::string(256, 'c').c_str(), 0, 0, 0);
    EXPECT_EQ(std::string(tooLong.getName()), "");
}

TEST(VantAudioCodecImp, speexAndIsacNamesFollowTheRate)
{
    VantAudioCodecImp speex("SPEEX", 100, 100, 102);
    EXPECT_EQ(speex.getSampleRate(), 8000);
    EXPECT_EQ(std::string(speex.getName()), "SPEEX");
    speex.setSampleRate(16000);
    EXPECT_EQ(std::string(speex.getName()), "Speex-WB");
    VantAudioCodecImp isac("isac", 104, 104, 104);
    isac.setSampleRate(32000);
    EXPECT_EQ(std::string(isac.getName()), "iSAC-SWB");
}

TEST(VantAudioCodecImp, resetClearsEverythingToItsResetValues)
{
    VantAudioCodecImp codec("AMR", 98, 97, 98);
    codec.setFmtp("octet-align=1");
    codec.getFmtpValues()[0] = 1;
    codec.setBitrate(12200);
    codec.reset();
    EXPECT_EQ(codec.getSampleRate(), 0);
    EXPECT_EQ(codec.getSendPayloadType(), -1);
    EXPECT_EQ(codec.getReceivedPayloadType(), -1);
    EXPECT_EQ(codec.getCodecId(), -1);
    EXPECT_EQ(codec.getBitrate(), 0);
    EXPECT_EQ(std::string(codec.getFmtp()), "");
    EXPECT_EQ(codec.getFmtpValues()[0], 0);
    codec.setFmtp(std::string(512, 'x').c_str());
    EXPECT_EQ(std::string(codec.getFmtp()), "");
}

TEST(VantVideoCodecImp, keepsItsValuesAndResets)
{
    VantVideoCodecImp codec("H264", 125, 125, 125);
    EXPECT_EQ(std::string(codec.getName()), "H264");
    codec.getFmtpValues()[29] = 7;
    codec.reset();
    EXPECT_EQ(codec.getCodecId(), -1);
    EXPECT_EQ(codec.getFmtpValues()[29], 0);
}

} // namespace
} // namespace Vantrel
