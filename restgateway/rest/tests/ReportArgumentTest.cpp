// The stored argument of call-report definitions: what create keeps and refuses,
// how update falls back on stored members, and the dates taken to UTC.

#include "restgateway/rest/ReportArgument.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace Vantrel {
namespace {

constexpr const char* kZone = "China Standard Time"; // UTC+8, no daylight saving

rapidjson::Document parsed(const std::string& text)
{
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    return doc;
}

const std::string kValid = R"("date_from":"2026-12-15T09:30","date_to":"2026-12-16T09:30","mail_to":"a@example.test",)"
                           R"("format":"csv","call_status":"ALL","source":{"source_type":"ANY","source_value":""},)"
                           R"("destination":{"dest_type":"PREFIX","dest_value":"44"})";

struct CreateCase {
    const char* name;
    std::string body;
    bool accepted;
};

std::ostream& operator<<(std::ostream& out, const CreateCase& c)
{
    return out << c.name;
}

class CreateArgument : public testing::TestWithParam<CreateCase> {};

TEST_P(CreateArgument, acceptsOrRefuses)
{
    const auto body = parsed(GetParam().body);
    std::string out;
    EXPECT_EQ(ReportArgument::fromCreateBody(body, kZone, out), GetParam().accepted) << out;
}

std::string with(const std::string& extra)
{
    return "{" + kValid + "," + extra + "}";
}

std::string replaced(const std::string& from, const std::string& to)
{
    std::string text = "{" + kValid + "}";
    const auto at = text.find(from);
    return text.replace(at, from.size(), to);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CreateArgument,
    testing::Values(CreateCase{"valid", "{" + kValid + "}", true},
                    CreateCase{"emptyMailToMeansNoMail", replaced(R"("a@example.test")", R"("")"), true},
                    CreateCase{"emptySourceValue", replaced(R"("ANY","source_value":"")", R"("ANY","source_value":"")"),
                               true},
                    CreateCase{"spaceSeparatedDate", replaced("2026-12-15T09:30", "2026-12-15 09:30"), true},
                    CreateCase{"dateNotADate", replaced("2026-12-15T09:30", "yesterday"), false},
                    CreateCase{"dateMissing", replaced(R"("date_from":"2026-12-15T09:30",)", ""), false},
                    CreateCase{"emptyCallStatus", replaced(R"("ALL")", R"("")"), false},
                    CreateCase{"callStatusNumber", replaced(R"("ALL")", "1"), false},
                    CreateCase{"sourceAString", replaced(R"({"source_type":"ANY","source_value":""})", R"("ANY")"),
                               false},
                    CreateCase{"sourceWithoutValue", replaced(R"(,"source_value":"")", ""), false},
                    CreateCase{"emptyDestType", replaced(R"("PREFIX")", R"("")"), false},
                    CreateCase{"mailToCarriageReturn", replaced("a@example.test", R"(a@example.test\r\nBcc: x)"),
                               false},
                    CreateCase{"mailToLineFeed", replaced("a@example.test", R"(a@x\ny)"), false},
                    CreateCase{"mailToTwoAddresses", replaced("a@example.test", "a@x,b@y"), false},
                    CreateCase{"formatPath", replaced(R"("csv")", R"("../x")"), false},
                    CreateCase{"formatSemicolon", replaced(R"("csv")", R"("csv;")"), false},
                    CreateCase{"formatEmpty", replaced(R"("csv")", R"("")"), false},
                    CreateCase{"formatNineLetters", replaced(R"("csv")", R"("abcdefghi")"), false},
                    CreateCase{"mailTo129Bytes", replaced("a@example.test", std::string(129, 'm')), false}),
    [](const testing::TestParamInfo<CreateCase>& info) { return std::string(info.param.name); });

TEST(CreateArgumentText, keepsOtherMembersDropsTheTokenAndStoresUtc)
{
    const auto body = parsed(with(R"("access_token":"secret-token","tenant_id":"other","report_id":"x",)"
                                  R"("duration":{"duration_from":1,"duration_to":9})"));
    std::string out;
    ASSERT_TRUE(ReportArgument::fromCreateBody(body, kZone, out));
    const auto stored = parsed(out);
    ASSERT_TRUE(stored.IsObject()) << out;
    EXPECT_STREQ(stored["date_from"].GetString(), "2026-12-15 01:30:00");
    EXPECT_STREQ(stored["date_to"].GetString(), "2026-12-16 01:30:00");
    EXPECT_EQ(stored["duration"]["duration_to"].GetInt(), 9);
    EXPECT_FALSE(stored.HasMember("access_token"));
    EXPECT_FALSE(stored.HasMember("tenant_id")) << "a run would export that tenant's calls";
    EXPECT_FALSE(stored.HasMember("report_id"));
    EXPECT_EQ(out.find("secret-token"), std::string::npos);
    EXPECT_FALSE(ReportArgument::fromCreateBody(body, "Nowhere Standard Time", out));
}

TEST(UpdateArgument, fallsBackOnStoredMembersAndDropsAStoredDuration)
{
    const std::string stored =
        R"({"date_from":"2026-12-15 01:30:00","date_to":"2026-12-16 01:30:00","mail_to":"a@example.test",)"
        R"("format":"csv","call_status":"ALL","source":{"source_type":"PREFIX","source_value":"10"},)"
        R"("duration":{"duration_from":1,"duration_to":9},"destination":{"dest_type":"ANY","dest_value":""}})";
    const auto old = parsed(stored);
    std::string out;
    // Nothing given: every member kept, the duration dropped.
    ASSERT_TRUE(ReportArgument::fromUpdateBody(old, parsed(R"({"access_token":"t","report_id":"r"})"), kZone, out));
    EXPECT_EQ(out, R"({"date_from":"2026-12-15 01:30:00","date_to":"2026-12-16 01:30:00","mail_to":"a@example.test",)"
                   R"("format":"csv","call_status":"ALL","source":{"source_type":"PREFIX","source_value":"10"},)"
                   R"("destination":{"dest_type":"ANY","dest_value":""}})");
    // A half pair keeps the stored pair whole; a given date converts; a given duration stays.
    ASSERT_TRUE(ReportArgument::fromUpdateBody(
        old,
        parsed(R"({"source":{"source_type":"CONTAINS"},"date_to":"2026-12-20T08:00",)"
               R"("duration":{"duration_from":0,"duration_to":30},"destination":{"dest_type":"INTERNAL","dest_value":""}})"),
        kZone, out));
    EXPECT_EQ(out, R"({"date_from":"2026-12-15 01:30:00","date_to":"2026-12-20 00:00:00","mail_to":"a@example.test",)"
                   R"("format":"csv","call_status":"ALL","source":{"source_type":"PREFIX","source_value":"10"},)"
                   R"("duration":{"duration_from":0,"duration_to":30},)"
                   R"("destination":{"dest_type":"INTERNAL","dest_value":""}})");
    // Refused as at create.
    for (const char* body : {R"({"date_from":"yesterday"})", R"({"mail_to":"a@x\r\nb"})", R"({"mail_to":"a@x,b@y"})",
                             R"({"format":"../x"})", R"({"format":""})"})
        EXPECT_FALSE(ReportArgument::fromUpdateBody(old, parsed(body), kZone, out)) << body;
    // A stored argument lacking a member it falls back on.
    EXPECT_FALSE(ReportArgument::fromUpdateBody(parsed(R"({"mail_to":"a@x"})"), parsed("{}"), kZone, out));
}

} // namespace
} // namespace Vantrel
