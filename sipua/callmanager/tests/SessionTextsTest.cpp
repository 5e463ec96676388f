#include "sipua/callmanager/SessionTexts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace Vantrel {
namespace {

TEST(ReasonPhraseTest, givesTheLibrarysTextAndUnknownForCodesItLacks)
{
    const std::pair<int, const char*> cases[] = {
        {100, "Trying"},          {180, "Ringing"},
        {183, "Session Progress"}, {200, "OK"},
        {404, "Not Found"},       {415, "Unsupported Media Type"},
        {480, "Temporarily Unavailable"}, {481, "Call/Transaction Does Not Exist"},
        {486, "Busy Here"},       {487, "Unknown"},
        {488, "Not Acceptable Here"}, {504, "Server Time-Out"},
        {606, "Not Acceptable"},  {0, "Unknown"},
        {-1, "Unknown"},          {699, "Unknown"},
    };
    for (const auto& [code, text] : cases) {
        EXPECT_EQ(reasonPhrase(code), text) << code;
    }
}

TEST(DtmfCharacterTest, mapsTheCodesAndMarksTheRestInvalid)
{
    std::string all;
    for (int code = -1; code <= 17; ++code) {
        all += dtmfCharacter(code);
    }
    EXPECT_EQ(all, "d0123456789*#ABCDFd");
}

}  // namespace
}  // namespace Vantrel
