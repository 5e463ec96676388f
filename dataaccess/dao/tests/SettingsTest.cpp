/*
 * Checks how the DAO reads and writes PbxSettings against the rows of table `setting`. The base
 * class copies the whole table into mSaved before a test and writes it back afterwards, so a test
 * may overwrite or delete rows. Tests prepare and inspect rows through the direct connection
 * sDirect and use the DAO for the call under test, so a write is judged by what the database
 * holds. The parameterised suite sends one stored text per case through the same read.
 */
#include "dataaccess/dao/tests/DaoFixture.hpp"

#include <algorithm>

namespace Vantrel::test {
namespace {

/// Table `setting` is shared by the tests of this program: each test puts it back.
class DaoSettings : public DaoTest {
protected:
    void SetUp() override
    {
        DaoTest::SetUp();
        // GoogleTest calls TearDown even after a skip in SetUp; mSaved is then still empty, which
        // TearDown relies on.
        if (IsSkipped())
            return;
        pqxx::nontransaction tx(*sDirect);
        for (const auto& row : tx.exec("SELECT name, value FROM setting"))
            mSaved.emplace(row[0].c_str(), row[1].c_str());
    }
    void TearDown() override
    {
        // Empty after a skipped SetUp: the DELETE would then wipe the table with nothing to put
        // back.
        if (!mSaved.empty()) {
            // Delete and insert instead of update, because a test may have removed rows that an
            // UPDATE could not bring back. Both run in one transaction, so a failing insert also
            // undoes the DELETE.
            pqxx::work tx(*sDirect);
            tx.exec("DELETE FROM setting");
            for (const auto& [name, value] : mSaved)
                tx.exec_params("INSERT INTO setting (name, value) VALUES ($1, $2)", name, value);
            tx.commit();
        }
        DaoTest::TearDown();
    }
    // Changes an existing row only: for a name without a row the UPDATE matches nothing and
    // reports no error.
    void store(const std::string& name, const std::string& value)
    {
        pqxx::work tx(*sDirect);
        tx.exec_params("UPDATE setting SET value = $2 WHERE name = $1", name, value);
        tx.commit();
    }
    std::string stored(const std::string& name)
    {
        return sql("SELECT value FROM setting WHERE name = " + sDirect->quote(name));
    }
    /// Rows whose value differs from the one saved at the start.
    int changedRows()
    {
        // Walks the saved names with one query each, so a row that a test adds under a new name is
        // not counted.
        int changed = 0;
        for (const auto& [name, value] : mSaved)
            changed += stored(name) != value ? 1 : 0;
        return changed;
    }

    std::map<std::string, std::string> mSaved;
};

TEST_F(DaoSettings, storeAndLoadEveryGroup)
{
    PbxSettings s;
    ASSERT_EQ(mDao->getSystemSettings(s), DaoResult::Ok);
    s.update_system = s.update_paging = s.update_blf = true;
    // Flipped instead of set, so the written value differs from the stored one whatever the table
    // held.
    s.system.enable_sip_message_log = !s.system.enable_sip_message_log;
    s.system.log_level = "DEBUG";
    s.system.session_timer_duration = 1800;
    s.system.q_value_ms_fork_groups = -3;
    s.dial_code = "*77";
    s.auto_answer_alert_info_header = 2;
    s.pickup.pick_held_call_prefix = "#9";
    ASSERT_EQ(mDao->updateSystemSettings(s), DaoResult::Ok);

    PbxSettings back;
    ASSERT_EQ(mDao->getSystemSettings(back), DaoResult::Ok);
    // The flags ask for a write and are not part of what a read returns, so they are cleared
    // before the whole records are compared.
    s.update_system = s.update_paging = s.update_blf = false;
    EXPECT_EQ(back, s);
    // The stored text matters as well as the round trip: a flag has to be written as upper-case
    // TRUE, since the read takes "true" as false.
    EXPECT_EQ(stored("q_value_ms_fork_groups"), "-3");
    EXPECT_EQ(stored("enable_sip_message_log"), s.system.enable_sip_message_log ? "TRUE" : "FALSE");
}

TEST_F(DaoSettings, missingKeyStopsTheReadWithTheKeysBeforeItApplied)
{
    store("pick_ringing_call_prefix", "*8");
    sql("DELETE FROM setting WHERE name = 'pick_held_call_prefix'");
    PbxSettings s;
    s.pickup.pick_held_call_prefix = "untouched";
    // NotReady does not mean an untouched record: the ringing prefix is read before the missing
    // key and is already applied, while the held prefix keeps the caller's text.
    EXPECT_EQ(mDao->getSystemSettings(s), DaoResult::NotReady);
    EXPECT_EQ(s.pickup.pick_ringing_call_prefix, "*8");
    EXPECT_EQ(s.pickup.pick_held_call_prefix, "untouched");
}

/// A stored text and what the record reads from it.
struct StoredValue {
    std::string name;
    std::string key;
    std::string stored;
    // Picks one field and turns it into text, so flags, numbers and strings share one comparison.
    std::function<std::string(const PbxSettings&)> read;
    std::string expected;
};

// GoogleTest prints a parameter with this operator; without it a failure would show the raw bytes
// of the struct.
std::ostream& operator<<(std::ostream& os, const StoredValue& c) { return os << c.name; }

const auto kFlagOf = [](const PbxSettings& s) { return std::string(s.system.enable_ipv6 ? "true" : "false"); };

// The expected 300, 120 and 0 are the defaults of a new PbxSettings, which the test leaves alone
// except for static_realm. 4294967296 is 2^32, one more than a 32-bit unsigned number can hold.
const StoredValue kStoredValues[] = {
    {"upperCaseFlagIsTrue", "enable_ipv6", "TRUE", kFlagOf, "true"},
    {"lowerCaseFlagIsFalse", "enable_ipv6", "true", kFlagOf, "false"},
    {"flagWithTrailingBlankIsFalse", "enable_ipv6", "TRUE ", kFlagOf, "false"},
    {"textOfTwoWordsGivesTheFirst", "static_realm", "pbx example", [](const PbxSettings& s) { return s.system.static_realm; },
     "pbx"},
    {"emptyTextGivesEmpty", "static_realm", "", [](const PbxSettings& s) { return s.system.static_realm; }, ""},
    {"numberInDecimal", "timer_t1", "500", [](const PbxSettings& s) { return std::to_string(s.system.timer_t1); },
     "500"},
    {"negativeSignedNumber", "q_value_ms_fork_groups", "-7",
     [](const PbxSettings& s) { return std::to_string(s.system.q_value_ms_fork_groups); }, "-7"},
    // Stream extraction would take these as the unsigned type's wrap (4294967295, 65531).
    {"negativeUnsignedKeepsTheDefault", "dead_session_timeout", "-1",
     [](const PbxSettings& s) { return std::to_string(s.system.dead_session_timeout); }, "300"},
    {"negativeAfterBlanksKeepsTheDefault", "session_timer_duration", "  -5",
     [](const PbxSettings& s) { return std::to_string(s.system.session_timer_duration); }, "120"},
    {"negativeSixteenBitKeepsTheDefault", "auto_answer_alert_info_header", "-5",
     [](const PbxSettings& s) { return std::to_string(s.auto_answer_alert_info_header); }, "0"},
    {"unsignedOutOfRangeKeepsTheDefault", "dead_session_timeout", "4294967296",
     [](const PbxSettings& s) { return std::to_string(s.system.dead_session_timeout); }, "300"},
};

class DaoStoredValues : public DaoSettings, public ::testing::WithParamInterface<StoredValue> {};

TEST_P(DaoStoredValues, readAsTheRecordsTypeSays)
{
    const auto& c = GetParam();
    store(c.key, c.stored);
    PbxSettings s;
    // Preset to a known text, so the static_realm cases pass only if the read really replaces the
    // field.
    s.system.static_realm = "old";
    ASSERT_EQ(mDao->getSystemSettings(s), DaoResult::Ok);
    EXPECT_EQ(c.read(s), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Values, DaoStoredValues, ::testing::ValuesIn(kStoredValues),
                         [](const auto& info) { return info.param.name; });

TEST_F(DaoSettings, negativeUnsignedTextIsReportedAndNotWrittenBackAsItsWrap)
{
    store("dead_session_timeout", "-1");
    PbxSettings s;
    std::vector<std::string> notNumbers;
    // A text that is no valid number does not fail the read: the result is Ok, the key goes into
    // the list and the field keeps its default.
    ASSERT_EQ(mDao->getSystemSettings(s, &notNumbers), DaoResult::Ok);
    EXPECT_NE(std::find(notNumbers.begin(), notNumbers.end(), "dead_session_timeout"), notNumbers.end());
    s.update_system = true;
    ASSERT_EQ(mDao->updateSystemSettings(s), DaoResult::Ok);
    // The flagged group is written from the record, so the default 300 replaces the stored "-1"; a
    // wrapped value would have shown up here as 4294967295.
    EXPECT_EQ(stored("dead_session_timeout"), "300");
}

TEST_F(DaoSettings, onlyTheFlaggedGroupIsWritten)
{
    PbxSettings s;
    ASSERT_EQ(mDao->getSystemSettings(s), DaoResult::Ok);
    s.system.log_level = "INFO-CHANGED";
    s.dial_code = "changed";
    s.pickup.enable_dialog_state_agent = !s.pickup.enable_dialog_state_agent;
    s.pickup.pick_ringing_call_prefix = "changed1";
    s.pickup.pick_held_call_prefix = "changed2";
    // Only this group is asked for, so the new log level and dial code must stay out of the table.
    s.update_blf = true;
    ASSERT_EQ(mDao->updateSystemSettings(s), DaoResult::Ok);
    // One row for each of the three changed pickup fields.
    EXPECT_EQ(changedRows(), 3);

    PbxSettings none;
    ASSERT_EQ(mDao->getSystemSettings(none), DaoResult::Ok);
    none.system.log_level = "ignored";
    EXPECT_EQ(mDao->updateSystemSettings(none), DaoResult::Ok) << "an empty map is written as well";
    // Still the three rows of the first update: without a flag the second one writes no row,
    // although its log level differs.
    EXPECT_EQ(changedRows(), 3);
}

TEST_F(DaoSettings, addressAndModeUpdatesWriteOneRow)
{
    ASSERT_EQ(mDao->updatePbxIp("192.0.2.10", false), DaoResult::Ok);
    EXPECT_EQ(stored("pbx_ipv4"), "192.0.2.10");
    // If the table already held this address no row differs, otherwise one does; the test does not
    // depend on the configured value.
    EXPECT_EQ(changedRows(), mSaved["pbx_ipv4"] == "192.0.2.10" ? 0 : 1);
    // The second argument chooses the row: false writes pbx_ipv4, true writes pbx_ipv6.
    ASSERT_EQ(mDao->updatePbxIp("2001:db8::10", true), DaoResult::Ok);
    EXPECT_EQ(stored("pbx_ipv6"), "2001:db8::10");
    ASSERT_EQ(mDao->updatePbxMode("PRIVATE"), DaoResult::Ok);
    EXPECT_EQ(stored("pbx_mode"), "PRIVATE");
}

} // namespace
} // namespace Vantrel::test
