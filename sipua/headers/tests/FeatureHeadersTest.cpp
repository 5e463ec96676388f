#include "sipua/headers/FeatureHeaders.hpp"

#include "sip/message/MessageParser.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace Vantrel {
namespace {

const char* const kInvite = "INVITE sip:bob@example.org SIP/2.0\r\n"
                            "Via: SIP/2.0/UDP 192.0.2.4:5060;branch=z9hG4bK776asdhds\r\n"
                            "Max-Forwards: 70\r\n"
                            "To: Bob <sip:bob@example.org>\r\n"
                            "From: Alice <sip:alice@example.com>;tag=1928301774\r\n"
                            "Call-ID: a84b4c76e66710@pc33.example.com\r\n"
                            "CSeq: 314159 INVITE\r\n"
                            "Contact: <sip:alice@192.0.2.4>\r\n"
                            "User-Agent: first\r\n"
                            "X-Tenant: t1\r\n"
                            "X-Tenant: t2\r\n"
                            "Content-Length: 0\r\n"
                            "\r\n";

sip::SipMessage parsed(const std::string& text)
{
    sip::SipMessage message;
    const auto result = sip::MessageParser::parse(text, message);
    EXPECT_TRUE(result.ok()) << text;
    return message;
}

constexpr int kCall = 774411;
constexpr int kOtherCall = -5;

struct Rule {
    enum Kind { Add, Modify } kind;
    int key;
    const char* name;
    const char* value;
};

struct ApplyCase {
    const char* name;
    std::vector<Rule> rules;
    int key;   // the message's dialog-set key
    std::vector<std::pair<const char*, std::vector<std::string>>> expected;   // header → its values
};

std::ostream& operator<<(std::ostream& os, const ApplyCase& c)
{
    return os << c.name;
}

class ApplyRules : public testing::TestWithParam<ApplyCase> {};

TEST_P(ApplyRules, toAParsedRequestThatEncodesAndParsesBack)
{
    const ApplyCase& c = GetParam();
    FeatureHeaders store;
    for (const Rule& r : c.rules) {
        const HeaderResult result =
            r.kind == Rule::Add ? store.addHeader(r.key, r.name, r.value) : store.modifyHeader(r.name, r.value);
        ASSERT_EQ(result, HeaderResult::Ok) << toString(result);
    }
    sip::SipMessage message = parsed(kInvite);
    store.applyTo(message, c.key);
    const sip::SipMessage again = parsed(message.encode());
    for (const auto& [header, values] : c.expected) {
        std::vector<std::string> got;
        for (std::string_view v : again.rawAll(std::string_view(header)))
            got.emplace_back(v);
        EXPECT_EQ(got, values) << header << " in\n" << message.encode();
    }
    // The request stays a request of the same dialog.
    EXPECT_EQ(again.callId(), "a84b4c76e66710@pc33.example.com");
    EXPECT_EQ(again.method(), "INVITE");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyRules,
    testing::Values(
        ApplyCase{"extensionAddedToEveryMessage",
                  {{Rule::Add, -1, "X-Account", "42"}},
                  kCall,
                  {{"X-Account", {"42"}}}},
        ApplyCase{"extensionPresentIsNotAddedAgain",
                  {{Rule::Add, -1, "X-Tenant", "t9"}},
                  kCall,
                  {{"X-Tenant", {"t1", "t2"}}}},
        ApplyCase{"knownHeaderAddedReplacesItsValues",
                  {{Rule::Add, -1, "User-Agent", "Vantrel AS"}, {Rule::Add, -1, "Subject", "hello"}},
                  kCall,
                  {{"User-Agent", {"Vantrel AS"}}, {"Subject", {"hello"}}}},
        ApplyCase{"perCallRuleOnlyForItsCall",
                  {{Rule::Add, kCall, "P-Asserted-Identity", "<sip:alice@example.com>"},
                   {Rule::Add, kOtherCall, "X-Other", "1"}},
                  kCall,
                  {{"P-Asserted-Identity", {"<sip:alice@example.com>"}}, {"X-Other", {}}}},
        ApplyCase{"callRuleWinsOverTheGeneralOne",
                  {{Rule::Add, kCall, "Subject", "own"}, {Rule::Add, -1, "Subject", "general"}},
                  kCall,
                  {{"Subject", {"own"}}}},
        ApplyCase{"messageOutsideAnyCallGetsOnlyTheGeneralRules",
                  {{Rule::Add, kCall, "X-Call", "1"}, {Rule::Add, -1, "X-All", "1"}},
                  -1,
                  {{"X-Call", {}}, {"X-All", {"1"}}}},
        ApplyCase{"modifiedReplacesEveryValueOfAPresentHeader",
                  {{Rule::Modify, -1, "X-Tenant", "t7"}, {Rule::Modify, -1, "User-Agent", "second"}},
                  kCall,
                  {{"X-Tenant", {"t7"}}, {"User-Agent", {"second"}}}},
        ApplyCase{"modifiedAbsentHeaderIsNotAdded",
                  {{Rule::Modify, -1, "X-Missing", "1"}, {Rule::Modify, -1, "Subject", "s"}},
                  kCall,
                  {{"X-Missing", {}}, {"Subject", {}}}},
        ApplyCase{"modifiedAppliesAfterAdded",
                  {{Rule::Add, -1, "X-New", "a"}, {Rule::Modify, -1, "X-New", "b"}},
                  kCall,
                  {{"X-New", {"b"}}}},
        ApplyCase{"namesInOtherCaseAreTwoRules",
                  {{Rule::Add, -1, "X-Case", "upper"}, {Rule::Add, -1, "x-case", "lower"}},
                  kCall,
                  {{"X-Case", {"upper"}}}}),
    [](const testing::TestParamInfo<ApplyCase>& info) { return info.param.name; });

struct RefusalCase {
    const char* name;
    std::string header;
    std::string value;
    HeaderResult expected;
};

std::ostream& operator<<(std::ostream& os, const RefusalCase& c)
{
    return os << c.name;
}

class RefuseRule : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefuseRule, withItsCodeAndNoRuleStored)
{
    const RefusalCase& c = GetParam();
    FeatureHeaders store;
    EXPECT_EQ(store.addHeader(-1, c.header, c.value), c.expected);
    EXPECT_EQ(store.modifyHeader(c.header, c.value), c.expected);
    EXPECT_TRUE(store.addedHeaders(-1).empty());
    EXPECT_TRUE(store.modifiedHeaders(-1).empty());
    sip::SipMessage message = parsed(kInvite);
    const std::string before = message.encode();
    store.applyTo(message, kCall);
    EXPECT_EQ(message.encode(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefuseRule,
    testing::Values(RefusalCase{"emptyName", "", "v", HeaderResult::BadName},
                    RefusalCase{"emptyValue", "X-A", "", HeaderResult::BadValue},
                    RefusalCase{"bothEmptyNameFirst", "", "", HeaderResult::BadName},
                    RefusalCase{"nameWithColon", "X-A: 1\r\nX-B", "v", HeaderResult::BadName},
                    RefusalCase{"nameWithBlank", "X A", "v", HeaderResult::BadName},
                    RefusalCase{"valueWithLineBreak", "X-A", "1\r\nVia: SIP/2.0/UDP evil", HeaderResult::BadValue},
                    RefusalCase{"valueWithBareLf", "X-A", "1\nX-B: 2", HeaderResult::BadValue},
                    RefusalCase{"valueWithNul", "X-A", std::string("1\0 2", 4), HeaderResult::BadValue}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST(FeatureHeaders, addingANameTwiceKeepsTheSecondValue)
{
    FeatureHeaders store;
    ASSERT_EQ(store.addHeader(-1, "X-A", "1"), HeaderResult::Ok);
    ASSERT_EQ(store.addHeader(-1, "X-A", "2"), HeaderResult::Ok);
    ASSERT_EQ(store.addHeader(-1, "x-a", "3"), HeaderResult::Ok);
    EXPECT_EQ(store.addedHeaders(-1), (FeatureHeaders::Rules{{"X-A", "2"}, {"x-a", "3"}}));
}

TEST(FeatureHeaders, clearingTouchesTheGeneralRulesOnly)
{
    FeatureHeaders store;
    ASSERT_EQ(store.addHeader(-1, "X-A", "1"), HeaderResult::Ok);
    ASSERT_EQ(store.addHeader(kCall, "Remote-Party-ID", "<sip:alice@example.com>"), HeaderResult::Ok);
    ASSERT_EQ(store.modifyHeader("User-Agent", "x"), HeaderResult::Ok);
    store.clearAddedHeaders();
    EXPECT_TRUE(store.addedHeaders(-1).empty());
    EXPECT_EQ(store.addedHeaders(kCall).size(), 1u);
    EXPECT_EQ(store.modifiedHeaders(-1).size(), 1u);
    store.clearModifiedHeaders();
    EXPECT_TRUE(store.modifiedHeaders(-1).empty());
    store.dropCall(-1);   // not a call: the general rules are not its to drop
    ASSERT_EQ(store.addHeader(-1, "X-B", "1"), HeaderResult::Ok);
    store.dropCall(-1);
    EXPECT_EQ(store.addedHeaders(-1).size(), 1u);
    store.dropCall(kCall);
    EXPECT_TRUE(store.addedHeaders(kCall).empty());
}

TEST(FeatureHeaders, serviceHeaderFlagStartsOff)
{
    FeatureHeaders store;
    EXPECT_FALSE(store.imsServiceHeaders());
    store.setImsServiceHeaders(true);
    EXPECT_TRUE(store.imsServiceHeaders());
    std::lock_guard held(store.lock());   // recursive: the store's own calls still run
    store.setImsServiceHeaders(false);
    EXPECT_FALSE(store.imsServiceHeaders());
}

} // namespace
} // namespace Vantrel
