#include "sipua/agent/VantDialogSetFactory.hpp"

#include "TestMessages.hpp"

#include "sip/dum/DialogUsageManager.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace Vantrel {
namespace {

using test::request;

struct AccountSpec {
    int id;
    const char* address;      // the account's name-address
    const char* sipServer;    // empty: none
    const char* contact;      // the registration's contact; empty: the address
};

struct ChoiceCase {
    const char* name;
    std::vector<AccountSpec> accounts;
    const char* requestUri;
    const char* to;
    const char* transport;
    std::optional<int> want;
};
std::ostream& operator<<(std::ostream& os, const ChoiceCase& c) { return os << c.name; }

class NoChoice : public IncomingProfileSource {
public:
    std::shared_ptr<sip::UserProfile> getIncomingUserProfile(const sip::SipMessage&) override { return chosen; }
    std::shared_ptr<sip::UserProfile> chosen;
};

AccountTable tableOf(const std::vector<AccountSpec>& specs)
{
    AccountTable table;
    const auto master = std::make_shared<sip::MasterProfile>();
    for (const AccountSpec& spec : specs) {
        auto account = std::make_shared<UserInfo>(master);
        sip::NameAddr address;
        EXPECT_TRUE(sip::NameAddr::parse(spec.address, address)) << spec.address;
        account->profile->address = address;
        account->profile->defaultFrom = address;
        account->profile->sipServer = spec.sipServer;
        // Without a live registration the account's contacts are its default From.
        if (*spec.contact) {
            EXPECT_TRUE(sip::NameAddr::parse(spec.contact, account->profile->defaultFrom)) << spec.contact;
        }
        account->userId = spec.id;
        table[spec.id] = account;
    }
    return table;
}

class AccountChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(AccountChoiceTest, findsTheAccountOfTheRequest)
{
    const ChoiceCase& c = GetParam();
    const AccountTable accounts = tableOf(c.accounts);
    NoChoice owner;
    VantDialogSetFactory factory(accounts, owner);
    const sip::SipMessage invite = request("INVITE", c.requestUri, c.to, {}, c.transport);
    EXPECT_EQ(factory.chooseAccount(invite), c.want);
}

const AccountSpec kAlice{1, "<sip:alice@pbx.example.com>", "10.0.0.5", ""};
const AccountSpec kBob{2, "<sip:bob@pbx.example.com:5070>", "10.0.0.5", ""};
const AccountSpec kCarol{3, "<sip:carol@other.example.com:5060>", "10.0.0.5", ""};
const AccountSpec kCarolElsewhere{1, "<sip:carol@other.example.com:7000>", "10.0.0.5", ""};
const AccountSpec kSeven{7, "<sip:dave@pbx.example.com>", "10.0.0.5", "<sip:dave@192.0.2.77:5080;transport=udp>"};

INSTANTIATE_TEST_SUITE_P(
    Steps, AccountChoiceTest,
    ::testing::Values(
        ChoiceCase{"loneAccountWithoutServerTakesAll", {{4, "<sip:x@a.example>", "", ""}}, "sip:y@b.example",
                   "<sip:z@c.example>", "UDP", 4},
        ChoiceCase{"toAddressOfRecord", {kAlice, kBob}, "sip:bob@192.0.2.1", "<sip:bob@pbx.example.com:5070;user=phone>",
                   "UDP", 2},
        ChoiceCase{"requestUriWithTheDefaultPortLeftOut", {kCarolElsewhere, kCarol}, "sip:carol@other.example.com",
                   "<sip:nobody@x.example>", "UDP", 3},
        // Over TLS 5060 is no default port: only user@host matches, and account 1 comes first.
        ChoiceCase{"defaultPortOfTlsIsNotThatOfUdp", {kCarolElsewhere, kCarol}, "sip:carol@other.example.com",
                   "<sip:nobody@x.example>", "TLS", 1},
        ChoiceCase{"requestUriAddressOfRecord", {kAlice, kBob}, "sip:bob@pbx.example.com:5070;transport=tcp",
                   "<sip:nobody@x.example>", "TCP", 2},
        ChoiceCase{"registeredContactOfAccountSeven", {kAlice, kBob, kSeven}, "sip:dave@192.0.2.77:5080;transport=udp",
                   "<sip:someone@x.example>", "UDP", 7},
        ChoiceCase{"toUserAndHostWithoutPort", {kAlice, kBob}, "sip:x@y.example", "<sip:bob@pbx.example.com>", "UDP", 2},
        ChoiceCase{"requestUriUserAndHost", {kAlice, kBob}, "sip:bob@pbx.example.com:9999", "<sip:x@y.example>", "UDP",
                   2},
        ChoiceCase{"firstAccountInIdOrderWins", {kBob, {5, "<sip:bob@pbx.example.com:5070>", "s", ""}},
                   "sip:bob@pbx.example.com:5070", "<sip:bob@pbx.example.com:5070>", "UDP", 2},
        ChoiceCase{"earlierStepWinsOverLowerId", {kAlice, {9, "<sip:bob@pbx.example.com>", "s", ""}},
                   "sip:alice@pbx.example.com", "<sip:bob@pbx.example.com>", "UDP", 9},
        ChoiceCase{"loneAccountOnTheHost", {kAlice}, "sip:9999@pbx.example.com", "<sip:8888@x.example>", "UDP", 1},
        ChoiceCase{"loneAccountOnAnotherHost", {kAlice}, "sip:9999@x.example", "<sip:8888@x.example>", "UDP",
                   std::nullopt},
        ChoiceCase{"twoAccountsAndNoMatch", {kAlice, kBob}, "sip:9999@pbx.example.com", "<sip:8888@x.example>", "UDP",
                   std::nullopt},
        ChoiceCase{"noAccounts", {}, "sip:bob@pbx.example.com", "<sip:bob@pbx.example.com>", "UDP", std::nullopt}));

TEST(VantDialogSetFactory, givesTheAccountsDialogSetOrThePlainOne)
{
    const AccountTable accounts = tableOf({kAlice, kBob});
    NoChoice owner;
    VantDialogSetFactory factory(accounts, owner);
    sip::DialogUsageManager dum;
    const auto mine = factory.createAppDialogSet(dum, request("INVITE", "sip:bob@pbx.example.com:5070",
                                                               "<sip:bob@pbx.example.com:5070>"));
    const auto* set = dynamic_cast<UserAppDialogSet*>(mine.get());
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->accountId(), 2);
    EXPECT_EQ(set->account(), accounts.at(2));

    const auto plain = factory.createAppDialogSet(dum, request("INVITE", "sip:x@y.example", "<sip:x@y.example>"));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(dynamic_cast<UserAppDialogSet*>(plain.get()), nullptr);
}

TEST(UserAppDialogSet, servesWithTheCallManagersProfileElseTheAccounts)
{
    AccountTable accounts = tableOf({kAlice});
    NoChoice owner;
    sip::DialogUsageManager dum;
    UserAppDialogSet set(dum, accounts.at(1), owner, 1);
    const sip::SipMessage invite = request("INVITE", "sip:alice@pbx.example.com", "<sip:alice@pbx.example.com>");
    EXPECT_EQ(set.selectUASUserProfile(invite), accounts.at(1)->profile);
    owner.chosen = std::make_shared<sip::UserProfile>();
    EXPECT_EQ(set.selectUASUserProfile(invite), owner.chosen);
    owner.chosen = nullptr;
    accounts.clear();   // the host removed the account
    EXPECT_EQ(set.account(), nullptr);
    EXPECT_EQ(set.selectUASUserProfile(invite), sip::AppDialogSet(dum).selectUASUserProfile(invite));
}

}  // namespace
}  // namespace Vantrel
