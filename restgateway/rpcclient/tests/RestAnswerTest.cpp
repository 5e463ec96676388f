#include "restgateway/rpcclient/RestAnswer.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using Vantrel::CommonServer::ServerRep;
using Vantrel::RestAnswer;

constexpr const char* kInternalError = R"({"err_code":"1050001","msg":"Internal server error"})";

struct AnswerCase {
    const char* name;
    int statusCode;
    bool hasReply;
    std::uint32_t retCode;
    const char* description;
    int httpStatus;
    const char* body;
};

std::ostream& operator<<(std::ostream& out, const AnswerCase& c)
{
    return out << c.name;
}

class ServerRepAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(ServerRepAnswer, mapsOutcomeToStatusAndBody)
{
    const auto& c = GetParam();
    ServerRep reply;
    reply.set_retcode(c.retCode);
    reply.set_description(c.description);
    const RestAnswer answer = Vantrel::answerFromServerRep(c.statusCode, c.hasReply ? &reply : nullptr);
    EXPECT_EQ(answer.httpStatus, c.httpStatus);
    EXPECT_EQ(answer.body, c.body);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ServerRepAnswer,
    ::testing::Values(
        AnswerCase{"deadlinePassedWithPartReply", 4, true, 0, "partly filled", 500, kInternalError},
        AnswerCase{"unavailable", 14, true, 7044001, "x", 500, kInternalError},
        AnswerCase{"noUsableClient", -1, false, 0, "", 500, kInternalError},
        AnswerCase{"okWithoutReplyObject", 0, false, 0, "", 500, kInternalError},
        AnswerCase{"applicationFailureObject", 0, true, 4294967295u, R"({"err_code":1043001,"msg":"Permission denied"})",
                   400, R"({"err_code":1043001,"msg":"Permission denied"})"},
        AnswerCase{"refusalWithEmptyText", 0, true, 1043006, "", 400, ""},
        AnswerCase{"successWithText", 0, true, 0, R"({"queue_number":"800"})", 200, R"({"queue_number":"800"})"},
        AnswerCase{"successEmpty", 0, true, 0, "", 200, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServerRepAnswerText, internalErrorBodyIs52Bytes)
{
    EXPECT_EQ(Vantrel::answerFromServerRep(14, nullptr).body.size(), 52u);
}

} // namespace
