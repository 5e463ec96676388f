#include "rpc/support/ReplyCodes.hpp"

#include <gtest/gtest.h>

namespace {

using namespace Vantrel::rpc::replycode;

struct ErrorCase {
    std::uint32_t code;
    const char* msg;
    const char* json;
};

std::ostream& operator<<(std::ostream& os, const ErrorCase& c) { return os << c.code; }

const ErrorCase kErrors[] = {
    {kPermissionDenied, "Permission denied", R"({"err_code":1043001,"msg":"Permission denied"})"},
    {kConferenceRoomExtensionIncorrect, "Conference Room Extension incorrect",
     R"({"err_code":5044001,"msg":"Conference Room Extension incorrect"})"},
    {kAppFailure, "quote \" and back\\slash", R"({"err_code":4294967295,"msg":"quote \" and back\\slash"})"},
    {kParameterIncorrect, "line\nbreak", R"({"err_code":1040001,"msg":"line\nbreak"})"},
};

class ErrorObject : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorObject, isCompactJsonWithANumericCodeAndAnEscapedText)
{
    EXPECT_EQ(errorObject(GetParam().code, GetParam().msg), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(RpcCodes, ErrorObject, ::testing::ValuesIn(kErrors));

} // namespace
