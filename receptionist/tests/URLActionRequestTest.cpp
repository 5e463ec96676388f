// What a URL action sends to a tenant's endpoint and how its answer is judged.
#include "receptionist/URLActionRequest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace Vantrel::receptionist;

VantIVR_JSON::URLAction action(const std::string& url, const std::string& user = {}, const std::string& password = {})
{
    VantIVR_JSON::URLAction made;
    made.requestUrl = url;
    made.username = user;
    made.password = password;
    return made;
}

URLActionCall call(const std::string& fromName = "Ann")
{
    return {"1001", "8000", "12", fromName, "Front"};
}

struct GetCase {
    const char* name;
    VantIVR_JSON::URLAction action;
    URLActionCall call;
    const char* url;
};

class UrlActionGet : public testing::TestWithParam<GetCase> {};

TEST_P(UrlActionGet, carriesTheCallAsEscapedParameters)
{
    EXPECT_EQ(urlActionGetUrl(GetParam().action, GetParam().call), GetParam().url);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlActionGet,
    testing::Values(
        GetCase{"noQueryYet", action("http://h/a"), call(),
                "http://h/a?from=1001&to=8000&input=12&from_name=Ann&account_name=Front"},
        GetCase{"queryAlready", action("http://h/a?k=v"), call(),
                "http://h/a?k=v&from=1001&to=8000&input=12&from_name=Ann&account_name=Front"},
        GetCase{"userOnly", action("http://h/a", "desk"), call(),
                "http://h/a?from=1001&username=desk&to=8000&input=12&from_name=Ann&account_name=Front"},
        GetCase{"userAndPassword", action("http://h/a", "desk", "pw"), call(),
                "http://h/a?from=1001&username=desk&password=pw&to=8000&input=12&from_name=Ann&account_name=Front"},
        GetCase{"spacesAndHighBytes", action("http://h/a"), call("Ann \xE4"),
                "http://h/a?from=1001&to=8000&input=12&from_name=Ann%20%E4&account_name=Front"},
        GetCase{"aValueCannotAddParameters", action("http://h/a"), call("x&account_name=evil"),
                "http://h/a?from=1001&to=8000&input=12&from_name=x%26account_name%3Devil&account_name=Front"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UrlActionLog, neverCarriesThePassword)
{
    const auto secret = action("http://h/a", "desk", "pw-secret");
    EXPECT_EQ(urlActionGetUrl(secret, call(), true).find("pw-secret"), std::string::npos);
    EXPECT_EQ(urlActionPostBody(secret, call(), true).find("pw-secret"), std::string::npos);
}

TEST(UrlActionPost, sendsEveryMemberInOrderWithEmptyInputKept)
{
    auto noInput = call("A \"quoted\" name");
    noInput.input.clear();
    EXPECT_EQ(urlActionPostBody(action("http://h/a", "desk", "pw"), noInput),
              R"({"from":"1001","to":"8000","input":"","from_name":"A \"quoted\" name","account_name":"Front",)"
              R"("username":"desk","password":"pw"})");
}

TEST(UrlActionMethod, postInAnyCaseElseGet)
{
    for (const auto& [method, post] : {std::pair{"POST", true}, {"Post", true}, {"post", true}, {"", false},
                                       {"get", false}, {"PUT", false}}) {
        VantIVR_JSON::URLAction made;
        made.method = method;
        EXPECT_EQ(isPostAction(made), post) << method;
    }
}

struct ReplyCase {
    const char* name;
    const char* body;
    bool valid;
    const char* action;
    const char* destination;
};

class UrlActionReply : public testing::TestWithParam<ReplyCase> {};

TEST_P(UrlActionReply, isJudged)
{
    const auto reply = parseUrlActionReply(GetParam().body);
    EXPECT_EQ(reply.valid, GetParam().valid);
    if (reply.valid) {
        EXPECT_EQ(reply.action, GetParam().action);
        EXPECT_EQ(reply.destination, GetParam().destination);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlActionReply,
    testing::Values(ReplyCase{"numberTwoHundred", R"({"status_code":200,"action":"hangup"})", true, "hangup", ""},
                    ReplyCase{"textTwoHundred", R"({"status_code":"200","action":"repeat"})", true, "repeat", ""},
                    ReplyCase{"transfer", R"({"status_code":200,"action":"go","destination":"101"})", true, "go",
                              "101"},
                    ReplyCase{"numberOtherThanTwoHundred", R"({"status_code":404,"action":"hangup"})", false, "", ""},
                    ReplyCase{"textOtherThanTwoHundred", R"({"status_code":"201","action":"hangup"})", false, "", ""},
                    ReplyCase{"emptyAction", R"({"status_code":200,"action":""})", false, "", ""},
                    ReplyCase{"actionNotText", R"({"status_code":200,"action":1})", false, "", ""},
                    ReplyCase{"noStatus", R"({"action":"hangup"})", false, "", ""},
                    ReplyCase{"notAnObject", R"([{"status_code":200,"action":"hangup"}])", false, "", ""},
                    ReplyCase{"notJson", "<html>404</html>", false, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
