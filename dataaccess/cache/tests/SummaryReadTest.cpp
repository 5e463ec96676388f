/*
 * Checks that the cache's short list-row reads depend on the hash fields they return and on
 * nothing else. Each case in the table writes a whole record, the test deletes one hash field the
 * row has no use for, and the summary read must still succeed with the expected members. The cases
 * carry their own write and read functions, so one test body serves every record type, and row()
 * turns the members into one text that can be compared and printed. A separate test covers the
 * read of many extension rows at once, where a missing or incomplete row is an empty entry and not
 * an error.
 */
#include "dataaccess/cache/tests/CacheTestSupport.hpp"
#include "dataaccess/cache/tests/SampleRecords.hpp"

#include <functional>
#include <sstream>

namespace Vantrel::test {
namespace {

/// The list-row members joined by "|", bools as 1/0.
template <class... T>
std::string row(const T&... members)
{
    // The stream keeps its default format, so a bool prints as 1 or 0. A member of a character
    // type such as std::uint8_t would print as a character and not as a number.
    std::ostringstream text;
    // Empty for the first member and "|" from then on, so no bar leads the text: row("7", "sales")
    // gives "7|sales", and an empty member still leaves its two bars side by side.
    const char* separator = "";
    ((text << separator << members, separator = "|"), ...);
    return text.str();
}

/// A list-row read: the record is written, one field that the list row does
/// not use is deleted, and the row must still be read, with these members.
struct SummaryCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores, as GoogleTest requires.
    std::string name;
    // Stores the whole record and returns the cache's code, 0 for success. The tenant is a
    // parameter because the table is built before any fixture object, and so before the test's
    // tenant name is at hand.
    std::function<int(Cache&, const std::string& tenant)> write;
    std::string key; // after the tenant key prefix; "mediasrc:" is system-wide
    // Name of the hash field to delete. It must belong to the stored record and stay out of the
    // row: if the summary starts to use this field, the case fails and needs another one.
    std::string unusedField;
    // Fills `members` whatever the code is. The test checks the code first, so the text of a
    // failed read is never compared.
    std::function<int(Cache&, const std::string& tenant, std::string& members)> read;
    // What row() must give, in the order of the arguments in `read`, which need not be the order
    // of the record's own members.
    std::string expected;
};

// GoogleTest prints the parameter of a failing case through this operator; without it the struct
// would appear as raw bytes.
std::ostream& operator<<(std::ostream& os, const SummaryCase& c) { return os << c.name; }

// Takes the parameter through WithParamInterface because CacheTest already brings the GoogleTest
// base class; TestWithParam would bring it in a second time.
class SummaryReadTest : public CacheTest, public ::testing::WithParamInterface<SummaryCase> {};

// Write, delete one field, read, compare. A summary read that fetched the whole hash and insisted
// on all its fields would return a miss here.
TEST_P(SummaryReadTest, readsOnlyTheListFields)
{
    const auto& c = GetParam();
    // A tenant's key is the prefix followed by the case's key: with the prefix "1277253607@" the
    // extension case works on "1277253607@ext@1001". The media server's key has no prefix and ends
    // in the server's name, for which the case uses the tenant's name.
    const std::string key = c.key == "mediasrc:" ? c.key + mTenant : mPrefix + c.key;
    ASSERT_EQ(c.write(mCache, mTenant), 0);
    // Has to come after the write, which would otherwise put the field back and leave the case
    // proving nothing.
    dropField(key, c.unusedField);
    std::string members;
    ASSERT_EQ(c.read(mCache, mTenant, members), 0);
    EXPECT_EQ(members, c.expected);
    // This key lies outside the tenant's prefix, so a clean-up that goes by the prefix would not
    // find it, and the test deletes it here.
    if (c.key == "mediasrc:")
        (void)raw(rediscpp::Command("DEL").arg(key));
}

// Builds one entry for each record type with a list row. The values inside a record mostly differ
// from each other, so a summary that picks a neighbouring field shows up in the compared text.
std::vector<SummaryCase> summaryCases()
{
    return {
        {"extension", [](Cache& c, const std::string& t) { return c.setExtension(t, sampleExtension("1001")); },
         "ext@1001", "0",
         [](Cache& c, const std::string& t, std::string& m) {
             // A fresh summary for every read, so a member that the cache leaves unset shows its
             // default and not a value from another case.
             ExtensionSummary r;
             const int rc = c.getExtensionSummary(t, "1001", r);
             m = row(r.number, r.firstName, r.lastName, r.gender, r.email);
             return rc;
         },
         "1001|Grace|Hopper|female|grace@example.org"},
        {"extensionGroup",
         [](Cache& c, const std::string& t) {
             // Only the first two members, "7" and "sales", come back in the row; the description
             // and the three flags do not.
             return c.setExtensionGroup(t, ExtensionGroupRecord{"7", "sales", "d", true, false, true});
         },
         "extgrp@7", "5",
         [](Cache& c, const std::string& t, std::string& m) {
             ExtensionGroupSummary r;
             const int rc = c.getExtensionGroupSummary(t, "7", r);
             m = row(r.id, r.name);
             return rc;
         },
         "7|sales"},
        {"ringGroup",
         [](Cache& c, const std::string& t) {
             // Of these members the row keeps "600", "support", 20 and 3. The flag, the 4 and the
             // "x" are left out of the expected text.
             return c.setRingGroup(t, RingGroupRecord{"600", "support", true, 20, 3, 4, "x"});
         },
         "ringgrp@600", "5",
         [](Cache& c, const std::string& t, std::string& m) {
             RingGroupSummary r;
             const int rc = c.getRingGroupSummary(t, "600", r);
             m = row(r.number, r.name, r.ringTime, r.ringStrategy);
             return rc;
         },
         "600|support|20|3"},
        {"callQueue",
         [](Cache& c, const std::string& t) {
             // The row's strategy is the 2 that follows the 30. It sits deep inside the record, so
             // the case also shows that the summary takes fields that are not next to each other.
             return c.setCallQueue(t, CallQueueRecord{"700", "queue", "p", "701", "r", true, 30, 2, 3, "v", "m", true,
                                                      false, "i", 0, 9, true, 15});
         },
         "cq@700", "16",
         [](Cache& c, const std::string& t, std::string& m) {
             CallQueueSummary r;
             const int rc = c.getCallQueueSummary(t, "700", r);
             m = row(r.number, r.name, r.ringStrategy);
             return rc;
         },
         "700|queue|2"},
        {"inboundRule",
         [](Cache& c, const std::string& t) {
             // The row skips the provider list "1;2" and the numbers 1 and 3, and keeps the two
             // values "1001" and "600" that follow those numbers. The false prints as 0 in the
             // expected text.
             return c.setInboundRule(t, InboundRuleRecord{"in", false, 2, "+1*", "1;2", 1, "1001", 3, "600"});
         },
         "inrule@in", "3",
         [](Cache& c, const std::string& t, std::string& m) {
             InboundRuleSummary r;
             const int rc = c.getInboundRuleSummary(t, "in", r);
             m = row(r.name, r.enabled, r.type, r.numberMask, r.officeHoursValue, r.outsideHoursValue);
             return rc;
         },
         "in|0|2|+1*|1001|600"},
        {"outboundRule",
         [](Cache& c, const std::string& t) {
             // The digits to strip (2, 0 and 4) and the texts to prepend stay out of the row; of
             // each route only the provider is kept.
             return c.setOutboundRule(
                 t, OutboundRuleRecord{"out", true, "00", 12, "1*", "p1", 2, "+", "p2", 0, "", "p3", 4, "00", "3;9"});
         },
         "outrule@out", "6",
         [](Cache& c, const std::string& t, std::string& m) {
             OutboundRuleSummary r;
             const int rc = c.getOutboundRuleSummary(t, "out", r);
             // The wildcard and the groups are joined before the prefix, unlike in the record,
             // where the groups come last. That is why the expected text runs "out|1|1*|3;9|00|12"
             // before the three providers.
             m = row(r.name, r.enabled, r.extWildcard, r.extGroups, r.numberPrefix, r.numberLength, r.routeProvider1,
                     r.routeProvider2, r.routeProvider3);
             return rc;
         },
         "out|1|1*|3;9|00|12|p1|p2|p3"},
        {"provider", [](Cache& c, const std::string& t) { return c.setProvider(t, sampleProvider("5")); }, "provider@5",
         "13",
         [](Cache& c, const std::string& t, std::string& m) {
             // The expected members come from sampleProvider, so a change to that sample has to be
             // repeated in this case's text. Its last two members are bools: 0 for requireRegister
             // and 1 for global.
             ProviderSummary r;
             const int rc = c.getProviderSummary(t, "5", r);
             m = row(r.id, r.name, r.hostName, r.port, r.authId, r.requireRegister, r.global);
             return rc;
         },
         "5|carrier|sip.carrier.example|5070|acct42|0|1"},
        {"confRoom",
         [](Cache& c, const std::string& t) {
             // Password, layout, bitrate and the other media settings are not in the row. The port
             // 8878 follows the addresses here but comes after the mode in the expected text,
             // because row() is called in that order.
             return c.setConfRoom(t, ConferenceRoomInfo{"800", "pw", "conf1", "10.0.0.5", "::5", 8878, "1234", "9999",
                                                        2, 40, 6, 768, 30, 3, true, "de", "weekly"});
         },
         "confroom@800", "0",
         [](Cache& c, const std::string& t, std::string& m) {
             ConferenceRoomSummary r;
             const int rc = c.getConfRoomSummary(t, "800", r);
             m = row(r.number, r.serverName, r.serverIpv4, r.serverIpv6, r.roomPin, r.adminPin, r.mode, r.serverPort,
                     r.maxAttendance, r.subject);
             return rc;
         },
         "800|conf1|10.0.0.5|::5|1234|9999|2|8878|40|weekly"},
        {"ivr", [](Cache& c, const std::string& t) { return c.setIvr(t, IvrRecord{"900", "menu", "pw"}); }, "ivr@900",
         "1",
         [](Cache& c, const std::string& t, std::string& m) {
             // The record's third member, "pw", must not be needed for the row, which has only the
             // number and the name.
             IvrSummary r;
             const int rc = c.getIvrSummary(t, "900", r);
             m = row(r.number, r.name);
             return rc;
         },
         "900|menu"},
        {"callReport",
         [](Cache& c, const std::string& t) { return c.setCallReport(t, CallReportRecord{"r1", "monthly", 3, "{}"}); },
         "call_report@r1", "3",
         [](Cache& c, const std::string& t, std::string& m) {
             // The report's argument, "{}" here, is the part the list row does without.
             CallReportSummary r;
             const int rc = c.getCallReportSummary(t, "r1", r);
             m = row(r.id, r.name, r.type);
             return rc;
         },
         "r1|monthly|3"},
        {"callDetail", [](Cache& c, const std::string& t) { return c.setCdr(t, sampleCdr("call-9", 2)); },
         "cdr_detail@call-9", "19",
         [](Cache& c, const std::string& t, std::string& m) {
             // This summary has no type of its own: it fills part of a full CdrDetailRecord, so
             // the case must also show which members stay as the caller passed them.
             CdrDetailRecord r;
             // A mark set before the read. It must come back unchanged, which proves that the
             // summary does not write trunkName, neither with the stored value nor with an empty
             // one.
             r.trunkName = "as passed";
             const int rc = c.getCdrSummary(t, "call-9", r);
             // After the marked trunk name come timeUnit and the number of targets. Both must
             // still have the values of a fresh record, 0 and 0, since the summary does not load
             // them.
             m = row(r.callId, r.caller, r.answerTime, r.cost, r.direction, r.trunkName, r.timeUnit, r.targets.size());
             return rc;
         },
         "call-9|1001|0|0.125|outbound|as passed|0|0"},
        {"mediaServer",
         [](Cache& c, const std::string& t) {
             // The call takes no tenant. The test's tenant name is used as the server's name,
             // which ties the shared key to this test.
             return c.setMediaServer(MediaServerRecord{t, 3, false, "10.0.0.8", "::8", 9001, 1500});
         },
         "mediasrc:", "5",
         [](Cache& c, const std::string& t, std::string& m) {
             MediaServerSummary r;
             const int rc = c.getMediaServerSummary(t, r);
             // The name is compared here because the expected text is fixed before the tenant's
             // name is known. A wrong name replaces the whole text, so the comparison fails and
             // its message shows the name that was read.
             m = r.name == t ? row(r.type, r.enabled, r.ipv4, r.ipv6, r.port) : "wrong name " + r.name;
             return rc;
         },
         "3|0|10.0.0.8|::8|9001"},
    };
}

class ExtensionPageReadTest : public CacheTest {};

// A page read in one command must keep every row at its number's position and
// tell a whole cached row from a missing or partly evicted one.
TEST_F(ExtensionPageReadTest, rowsKeepTheirPlacesAndIncompleteOnesAreMisses)
{
    // Three numbers are stored and 1002 is not. One of the three stays whole and the other two
    // lose a field each below.
    ASSERT_EQ(mCache.setExtension(mTenant, sampleExtension("1001")), 0);
    ASSERT_EQ(mCache.setExtension(mTenant, sampleExtension("1003")), 0);
    ASSERT_EQ(mCache.setExtension(mTenant, sampleExtension("1004")), 0);
    dropField(mPrefix + "ext@1004", "5"); // the e-mail: a row member
    dropField(mPrefix + "ext@1003", "0"); // not a row member: still a hit

    std::vector<std::optional<ExtensionSummary>> rows;
    // The numbers are neither sorted nor in the order they were written, so the checks below can
    // only pass if the rows follow the request. Misses do not change the code: it is 0 although
    // two of the four rows are absent.
    ASSERT_EQ(mCache.getExtensionSummaries(mTenant, {"1003", "1002", "1001", "1004"}, rows), 0);
    // Stops the test before the indexing below could run past the end of a shorter vector.
    ASSERT_EQ(rows.size(), 4U);
    // An empty optional must end the test here, since the next check dereferences it.
    ASSERT_TRUE(rows[0]);
    EXPECT_EQ(row(rows[0]->number, rows[0]->firstName, rows[0]->lastName, rows[0]->gender, rows[0]->email),
              "1003|Grace|Hopper|female|grace@example.org");
    EXPECT_FALSE(rows[1]) << "never cached";
    ASSERT_TRUE(rows[2]);
    // Position 2 holds 1001, although the row before it is missing: an absent row keeps its place
    // and does not move the later ones up.
    EXPECT_EQ(rows[2]->number, "1001");
    EXPECT_FALSE(rows[3]) << "a row member is gone";

    // `rows` still holds the four entries of the read before, so this also checks that an empty
    // request clears the caller's vector and counts as a success.
    ASSERT_EQ(mCache.getExtensionSummaries(mTenant, {}, rows), 0);
    EXPECT_TRUE(rows.empty());
}

// Names each test after its case, for example
// ListRows/SummaryReadTest.readsOnlyTheListFields/ringGroup, so one record type can be run alone
// with a filter.
INSTANTIATE_TEST_SUITE_P(ListRows, SummaryReadTest, ::testing::ValuesIn(summaryCases()),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace Vantrel::test
