#include "sipua/dialoginfo/BlfSubscription.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace Vantrel {
namespace {

using IdState = std::pair<std::string, std::string>;

/// A dialog-info body as a phone's notifier writes it (RFC 4235 section 4).
std::string body(const std::string& entity, unsigned version, const char* state, const std::string& dialogs)
{
    return "<?xml version=\"1.0\"?>\n<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" version=\""
        + std::to_string(version) + "\" state=\"" + state + "\" entity=\"" + entity + "\">\n" + dialogs
        + "</dialog-info>\n";
}

std::string dialog(const char* id, const char* state, const char* direction = "initiator")
{
    return std::string("  <dialog id=\"") + id + "\" call-id=\"a84b4c76e66710\" local-tag=\"1928301774\" direction=\""
        + direction + "\">\n    <state>" + state + "</state>\n  </dialog>\n";
}

const std::string kAlice = "sip:alice@example.com";

std::vector<IdState> idStates(const std::vector<sip::DialogInfoDialog>& dialogs)
{
    std::vector<IdState> out;
    for (const auto& d : dialogs)
        out.emplace_back(d.id, d.state);
    return out;
}

struct Step {
    std::string body;
    BlfResult result;
    std::vector<IdState> reported;
    std::vector<IdState> held;
    unsigned version;
};

struct SequenceCase {
    const char* name;
    std::vector<Step> steps;
};

std::ostream& operator<<(std::ostream& os, const SequenceCase& c)
{
    return os << c.name;
}

class BlfSequence : public testing::TestWithParam<SequenceCase> {};

TEST_P(BlfSequence, reportsAndKeepsTheDialogsOfTheEntity)
{
    BlfSubscription table;
    const auto& steps = GetParam().steps;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        std::vector<sip::DialogInfoDialog> report{sip::DialogInfoDialog{}};
        const BlfResult result = table.applyBody(steps[i].body, report);
        EXPECT_EQ(result, steps[i].result) << toString(result);
        EXPECT_EQ(idStates(report), steps[i].reported);
        const VantDialogInfo* held = table.find(kAlice);
        if (steps[i].held.empty() && held == nullptr)
            continue;
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(held->entity, kAlice);
        EXPECT_EQ(idStates(held->dialogs), steps[i].held);
        EXPECT_EQ(held->version, steps[i].version);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlfSequence,
    testing::Values(
        SequenceCase{"callThroughTheStates",
                     {{body(kAlice, 0, "full", ""), BlfResult::Accepted, {}, {}, 0},
                      {body(kAlice, 1, "partial", dialog("as7d900as8", "trying")), BlfResult::Accepted,
                       {{"as7d900as8", "trying"}}, {{"as7d900as8", "trying"}}, 1},
                      {body(kAlice, 2, "partial", dialog("as7d900as8", "proceeding")), BlfResult::Accepted,
                       {{"as7d900as8", "proceeding"}}, {{"as7d900as8", "proceeding"}}, 2},
                      {body(kAlice, 3, "partial", dialog("as7d900as8", "early")), BlfResult::Accepted,
                       {{"as7d900as8", "early"}}, {{"as7d900as8", "early"}}, 3},
                      {body(kAlice, 4, "partial", dialog("as7d900as8", "confirmed")), BlfResult::Accepted,
                       {{"as7d900as8", "confirmed"}}, {{"as7d900as8", "confirmed"}}, 4},
                      {body(kAlice, 5, "partial", dialog("as7d900as8", "terminated")), BlfResult::Accepted,
                       {{"as7d900as8", "terminated"}}, {}, 5}}},
        SequenceCase{"updateMovesTheDialogToTheEnd",
                     {{body(kAlice, 7, "full", dialog("a", "early") + dialog("b", "confirmed")), BlfResult::Accepted,
                       {{"a", "early"}, {"b", "confirmed"}}, {{"a", "early"}, {"b", "confirmed"}}, 7},
                      {body(kAlice, 8, "partial", dialog("A", "confirmed")), BlfResult::Accepted,
                       {{"A", "confirmed"}}, {{"b", "confirmed"}, {"A", "confirmed"}}, 8}}},
        SequenceCase{"terminatingAnUnknownDialogChangesNothing",
                     {{body(kAlice, 1, "full", dialog("a", "confirmed")), BlfResult::Accepted, {{"a", "confirmed"}},
                       {{"a", "confirmed"}}, 1},
                      {body(kAlice, 2, "partial", dialog("zz", "terminated")), BlfResult::Accepted,
                       {{"zz", "terminated"}}, {{"a", "confirmed"}}, 2},
                      {body(kAlice, 3, "partial", dialog("a-longer", "terminated")), BlfResult::Accepted,
                       {{"a-longer", "terminated"}}, {{"a", "confirmed"}}, 3}}},
        SequenceCase{"staleAndRepeatedVersionsAreIgnored",
                     {{body(kAlice, 5, "full", dialog("a", "early")), BlfResult::Accepted, {{"a", "early"}},
                       {{"a", "early"}}, 5},
                      {body(kAlice, 5, "partial", dialog("a", "confirmed")), BlfResult::VersionNotNext, {},
                       {{"a", "early"}}, 5},
                      {body(kAlice, 4, "full", dialog("a", "confirmed")), BlfResult::VersionNotNext, {},
                       {{"a", "early"}}, 5}}},
        SequenceCase{"gapInPartialAsksForRefreshThenFullResyncs",
                     {{body(kAlice, 1, "full", dialog("a", "confirmed") + dialog("b", "early")), BlfResult::Accepted,
                       {{"a", "confirmed"}, {"b", "early"}}, {{"a", "confirmed"}, {"b", "early"}}, 1},
                      {body(kAlice, 3, "partial", dialog("c", "early")), BlfResult::VersionNotNext, {},
                       {{"a", "confirmed"}, {"b", "early"}}, 1},
                      // The refreshed subscription's full state: b ended while we were not told.
                      {body(kAlice, 4, "full", dialog("a", "confirmed") + dialog("c", "early")), BlfResult::Accepted,
                       {{"b", "terminated"}, {"a", "confirmed"}, {"c", "early"}},
                       {{"a", "confirmed"}, {"c", "early"}}, 4}}},
        SequenceCase{"versionAfterTheHighestIsZero",
                     {{body(kAlice, 4294967295u, "full", dialog("a", "early")), BlfResult::Accepted, {{"a", "early"}},
                       {{"a", "early"}}, 4294967295u},
                      {body(kAlice, 0, "partial", dialog("a", "confirmed")), BlfResult::Accepted,
                       {{"a", "confirmed"}}, {{"a", "confirmed"}}, 0}}},
        SequenceCase{"malformedBodiesChangeNothing",
                     {{body(kAlice, 1, "full", dialog("a", "early")), BlfResult::Accepted, {{"a", "early"}},
                       {{"a", "early"}}, 1},
                      {body(kAlice, 2, "partial", dialog("a", "ringing")), BlfResult::Malformed, {}, {{"a", "early"}}, 1},
                      {"<dialog-info", BlfResult::Malformed, {}, {{"a", "early"}}, 1},
                      {"", BlfResult::Malformed, {}, {{"a", "early"}}, 1},
                      {body(kAlice, 2, "sometimes", dialog("a", "confirmed")), BlfResult::Malformed, {},
                       {{"a", "early"}}, 1},
                      {body(kAlice, 2, "partial", dialog("a", "confirmed")), BlfResult::Accepted,
                       {{"a", "confirmed"}}, {{"a", "confirmed"}}, 2}}}),
    [](const testing::TestParamInfo<SequenceCase>& info) { return info.param.name; });

TEST(BlfSubscription, entitiesAreKeptApart)
{
    BlfSubscription table;
    std::vector<sip::DialogInfoDialog> report;
    ASSERT_EQ(table.applyBody(body(kAlice, 3, "full", dialog("a", "early")), report), BlfResult::Accepted);
    ASSERT_EQ(table.applyBody(body("sip:bob@example.com", 9, "full", dialog("a", "confirmed")), report),
              BlfResult::Accepted);
    ASSERT_EQ(table.applyBody(body(kAlice, 4, "partial", dialog("a", "terminated")), report), BlfResult::Accepted);
    EXPECT_TRUE(table.find(kAlice)->dialogs.empty());
    ASSERT_NE(table.find("sip:bob@example.com"), nullptr);
    EXPECT_EQ(idStates(table.find("sip:bob@example.com")->dialogs), (std::vector<IdState>{{"a", "confirmed"}}));
    EXPECT_EQ(table.find("sip:bob@example.com")->version, 9u);
}

TEST(BlfSubscription, aNewSubscriptionAfterForgettingStartsItsVersionsAgain)
{
    BlfSubscription table;
    std::vector<sip::DialogInfoDialog> report;
    ASSERT_EQ(table.applyBody(body(kAlice, 40, "full", dialog("a", "early")), report), BlfResult::Accepted);
    table.forget(kAlice);
    EXPECT_EQ(table.find(kAlice), nullptr);
    EXPECT_EQ(table.applyBody(body(kAlice, 0, "full", dialog("b", "confirmed")), report), BlfResult::Accepted);
    EXPECT_EQ(idStates(table.find(kAlice)->dialogs), (std::vector<IdState>{{"b", "confirmed"}}));
}

TEST(BlfSubscription, heldDialogIsACopyOfTheWholeElement)
{
    const std::string dialogs = R"(  <dialog id="123456" call-id="7x8y9z" local-tag="9876" remote-tag="abcd" direction="recipient">
    <state event="replaced">confirmed</state>
    <duration>274</duration>
    <local>
      <identity display="Alice">sip:alice@example.com</identity>
      <target uri="sip:alice@pc33.example.com"><param pname="+sip.rendering" pvalue="yes"/></target>
    </local>
    <remote>
      <identity display="Bob">sip:bob@example.org</identity>
      <target uri="sip:bob@phone.example.org"/>
    </remote>
  </dialog>
)";
    BlfSubscription table;
    std::vector<sip::DialogInfoDialog> report;
    ASSERT_EQ(table.applyBody(body(kAlice, 1, "full", dialogs), report), BlfResult::Accepted);
    ASSERT_EQ(report.size(), 1u);
    const VantDialogInfo copy = *table.find(kAlice);
    ASSERT_EQ(copy.dialogs.size(), 1u);
    const sip::DialogInfoDialog& d = copy.dialogs.front();
    EXPECT_EQ(d, report.front());
    EXPECT_EQ(d.callId, "7x8y9z");
    EXPECT_EQ(d.localTag, "9876");
    EXPECT_EQ(d.remoteTag, "abcd");
    EXPECT_EQ(d.direction, "recipient");
    EXPECT_EQ(d.stateEvent, "replaced");
    EXPECT_EQ(d.duration, "274");
    EXPECT_EQ(d.remote.identity, "sip:bob@example.org");
    EXPECT_EQ(d.remote.identityDisplay, "Bob");
    EXPECT_EQ(d.local.target, "sip:alice@pc33.example.com");
    ASSERT_EQ(d.local.targetParams.size(), 1u);
    EXPECT_EQ(d.local.targetParams.front().first, "+sip.rendering");
}

TEST(BlfSubscription, updateAndRemoveOnARecord)
{
    VantDialogInfo record;
    sip::DialogInfoDialog a;
    a.id = "Dlg1";
    a.state = "early";
    sip::DialogInfoDialog b;
    b.id = "dlg2";
    b.state = "confirmed";
    BlfSubscription::updateDialog(record, a);
    BlfSubscription::updateDialog(record, b);
    a.id = "DLG1";
    a.state = "confirmed";
    BlfSubscription::updateDialog(record, a);
    EXPECT_EQ(idStates(record.dialogs), (std::vector<IdState>{{"dlg2", "confirmed"}, {"DLG1", "confirmed"}}));
    BlfSubscription::removeDialog(record, "nope");
    BlfSubscription::removeDialog(record, "dlg");
    EXPECT_EQ(record.dialogs.size(), 2u);
    BlfSubscription::removeDialog(record, "dLg1");
    EXPECT_EQ(idStates(record.dialogs), (std::vector<IdState>{{"dlg2", "confirmed"}}));
}

} // namespace
} // namespace Vantrel
