/*
 * Checks mayCallExternal and mayUseIntercom, which decide from an extension's groups whether it
 * may call outside or use the intercom. Both work through ExtensionGroupReads, a pair of
 * functions: the first lists the groups of an extension, the second reads one group's record by
 * its id. The tests put lambdas in their place that answer from the table row, so a failed list, a
 * vanished group or an unreadable record can be set at will, and compare the resulting
 * OutsideRight.
 */
#include "pbx/b2bua/OutsideCallRight.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>

namespace VantPBX {
namespace {

/// One extension group as the reads find it: nullopt stands for a record the database
/// could not read.
struct Group {
    Vantrel::ExtensionGroupSummary summary;
    std::optional<bool> enableExternal;   // nullopt: the record read fails
    bool deleted = false;                 // listed, but gone when its record is read
};

struct RightCase {
    std::string name;
    // Returned by the list read as it stands, after the row's groups have been handed out.
    RecordRead listRead;
    std::vector<Group> groups;
    OutsideRight expected;
};
std::ostream& operator<<(std::ostream& os, const RightCase& c)
{
    return os << c.name << " -> " << static_cast<int>(c.expected);
}

// An empty id gives an empty name as well, which makes the group that has to be passed over. With
// std::nullopt for external the record read fails; with deleted set it answers NotFound whatever
// external holds.
Group group(std::string id, std::optional<bool> external, bool deleted = false)
{
    Vantrel::ExtensionGroupSummary summary;
    summary.id = id;
    summary.name = id.empty() ? "" : "group " + id;
    return Group{summary, external, deleted};
}

class OutsideCallRightTable : public ::testing::TestWithParam<RightCase> {};

TEST_P(OutsideCallRightTable, answersAsTheGroupsSay)
{
    const auto& c = GetParam();
    std::vector<std::string> asked;
    ExtensionGroupReads reads{
        [&](const std::string& tenant, const std::string& number, std::vector<Vantrel::ExtensionGroupSummary>& out) {
            EXPECT_EQ(tenant, "t1");
            EXPECT_EQ(number, "101");
            for (const auto& g : c.groups)
                out.push_back(g.summary);
            return c.listRead;
        },
        [&](const std::string& tenant, const std::string& id, Vantrel::ExtensionGroupRecord& out) {
            EXPECT_EQ(tenant, "t1");
            asked.push_back(id);
            for (const auto& g : c.groups) {
                if (g.summary.id != id)
                    continue;
                // Comes before the test of enableExternal, so group("1", true, true) is gone
                // although its switch is on; counting it would allow the call.
                if (g.deleted)
                    return RecordRead::NotFound;
                if (!g.enableExternal)
                    return RecordRead::Failed;
                out.id = id;
                out.enableExternal = *g.enableExternal;
                return RecordRead::Found;
            }
            return RecordRead::NotFound;
        }};
    EXPECT_EQ(mayCallExternal(reads, "t1", "101"), c.expected);
    // Reading the empty id would find the group in groupWithoutIdPassedOver, whose switch is on,
    // and allow the call. This check names that cause beside the wrong result.
    for (const auto& id : asked)
        EXPECT_FALSE(id.empty()) << "a group without an id was read";
}

// Groups are taken in list order and the first that allows decides. With group 1 allowing, the
// unreadable group 2 does no harm; with group 1 unreadable, the answer is Failed although group 2
// would allow. An extension in no group is allowed, but one whose groups all refuse is not.
INSTANTIATE_TEST_SUITE_P(
    Groups, OutsideCallRightTable,
    ::testing::Values(
        RightCase{"inNoGroup", RecordRead::Found, {}, OutsideRight::Allowed},
        RightCase{"noGroupListed", RecordRead::NotFound, {}, OutsideRight::Allowed},
        RightCase{"oneGroupAllows", RecordRead::Found, {group("1", false), group("2", true)}, OutsideRight::Allowed},
        RightCase{"everyGroupRefuses", RecordRead::Found, {group("1", false), group("2", false)},
                  OutsideRight::Forbidden},
        RightCase{"groupWithoutIdPassedOver", RecordRead::Found, {group("", true), group("2", false)},
                  OutsideRight::Forbidden},
        RightCase{"deletedGroupPassedOver", RecordRead::Found, {group("1", true, true), group("2", false)},
                  OutsideRight::Forbidden},
        // A right that cannot be checked is not granted: the caller hears 503, not a way out.
        RightCase{"groupListUnreadable", RecordRead::Failed, {}, OutsideRight::Failed},
        RightCase{"groupRecordUnreadable", RecordRead::Found, {group("1", std::nullopt), group("2", true)},
                  OutsideRight::Failed},
        RightCase{"allowedBeforeAnUnreadableGroup", RecordRead::Found, {group("1", true), group("2", std::nullopt)},
                  OutsideRight::Allowed}),
    [](const auto& info) { return info.param.name; });

// Being in no group means Allowed, so absent read functions must not be taken for an empty list.
TEST(OutsideCallRightTable, withoutReadsRefusesAsUnavailable)
{
    EXPECT_EQ(mayCallExternal(ExtensionGroupReads{}, "t1", "101"), OutsideRight::Failed);
}

// The intercom right asks the same groups for their intercom switch, not the outside one.
struct IntercomRightCase {
    std::string name;
    RecordRead recordRead;
    bool enableIntercom;
    bool enableExternal;
    OutsideRight expected;
};
std::ostream& operator<<(std::ostream& os, const IntercomRightCase& c) { return os << c.name; }

class IntercomRightTable : public ::testing::TestWithParam<IntercomRightCase> {};

TEST_P(IntercomRightTable, answersByTheIntercomSwitch)
{
    const auto& c = GetParam();
    ExtensionGroupReads reads{
        [](const std::string&, const std::string&, std::vector<Vantrel::ExtensionGroupSummary>& out) {
            // Only the summary is used, so the true passed to group() has no effect; the switches
            // come from the record read below.
            out.push_back(group("1", true).summary);
            return RecordRead::Found;
        },
        [&](const std::string&, const std::string& id, Vantrel::ExtensionGroupRecord& out) {
            // The record is filled in even when the read reports Failed. In recordUnreadable both
            // switches are on, so the expected Failed shows that the return value is checked
            // before the contents.
            out.id = id;
            out.enableIntercom = c.enableIntercom;
            out.enableExternal = c.enableExternal;
            return c.recordRead;
        }};
    EXPECT_EQ(mayUseIntercom(reads, "t1", "101"), c.expected);
}

// The first two rows set the switches to opposite values, so reading enableExternal by mistake
// would fail both of them.
INSTANTIATE_TEST_SUITE_P(
    Groups, IntercomRightTable,
    ::testing::Values(IntercomRightCase{"intercomOn", RecordRead::Found, true, false, OutsideRight::Allowed},
                      IntercomRightCase{"onlyOutsideOn", RecordRead::Found, false, true, OutsideRight::Forbidden},
                      IntercomRightCase{"recordUnreadable", RecordRead::Failed, true, true, OutsideRight::Failed}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace VantPBX
