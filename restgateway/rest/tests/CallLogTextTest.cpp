// Call-log texts: query decoding of call ids and end-reason names.

#include "restgateway/rest/CallLogText.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace Vantrel {
namespace {

// The expected value is a std::string because a decoded text may hold a NUL byte, which a C string
// would end at.
struct DecodeCase {
    const char* text;
    std::string decoded;
};

std::ostream& operator<<(std::ostream& os, const DecodeCase& c)
{
    return os << '"' << c.text << '"';
}

class UrlDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(UrlDecode, decodesEscapesAndPlus)
{
    EXPECT_EQ(urlDecode(GetParam().text), GetParam().decoded);
}

// Complete escapes decode with hex digits of either case, while a cut or non-hex escape stays as
// written: in "%41%" the first becomes "A" and the lone "%" remains. "%00a" needs the explicit
// length 2, or the expected string would be empty.
INSTANTIATE_TEST_SUITE_P(Texts, UrlDecode,
                         ::testing::Values(DecodeCase{"a%2Fb+c", "a/b c"}, DecodeCase{"%2f%2F", "//"},
                                           DecodeCase{"plain", "plain"}, DecodeCase{"%", "%"},
                                           DecodeCase{"x%4", "x%4"}, DecodeCase{"%zz1", "%zz1"},
                                           DecodeCase{"%00a", std::string("\0a", 2)}, DecodeCase{"", ""},
                                           DecodeCase{"%41%", "A%"}));

TEST(EndReasonName, namesTheKnownCodesAndNoneForTheRest)
{
    const std::pair<int, const char*> cases[] = {{0, "NONE"},       {1, "DISCONNECT"}, {2, "REPLACED"},
                                                 {3, "REFERRED"},   {4, "REDIRECTED"}, {5, "NONE"},
                                                 {7, "NONE"},       {-1, "NONE"}};
    // Codes 5, 7 and -1 share the name of code 0, so the code is printed to tell a failing entry
    // apart.
    for (const auto& [code, name] : cases)
        EXPECT_STREQ(endReasonName(code), name) << code;
}

} // namespace
} // namespace Vantrel
