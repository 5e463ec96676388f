/*
 * Checks the settings record and its text form: the defaults, the key list, loading from rows,
 * storing by group and the mode names. Most checks start from rowsOf, which turns a record into a
 * complete set of rows; a test then alters or removes one row, loads the result and compares it
 * with the expected text. The round-trip and parse tests run once per entry of a case table, and a
 * separate test ties the round-trip table to the key list. A new setting therefore needs a case
 * there and new counts in several tests.
 */
#include "common/records/PbxSettings.hpp"
#include "common/records/SettingsText.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

using Vantrel::PbxSettings;
using Vantrel::SettingRows;
using Vantrel::SettingsGroup;
using Vantrel::SettingsTextResult;

// Gives a complete table for settingsFromRows, which needs a row for each key. Being a map it
// drops the key order, so two results can be compared by content alone.
SettingRows rowsOf(const PbxSettings& s)
{
    SettingRows rows;
    for (auto& [key, value] : Vantrel::settingsAllRows(s)) {
        rows.emplace(key, value);
    }
    return rows;
}

// Pins the values that a record has before anything is loaded. The other tests lean on them, as
// they build their rows from a fresh record.
TEST(PbxSettings, freshRecordHasTheDocumentedDefaults)
{
    const PbxSettings s;
    EXPECT_EQ(s.system.log_level, "NONE");
    EXPECT_EQ(s.system.client_nat_detection_mode, "ENABLED");
    EXPECT_EQ(s.system.outbound_version, 5626u);
    EXPECT_EQ(s.system.statistics_log_interval, 600u);
    EXPECT_EQ(s.system.dead_session_timeout, 300u);
    EXPECT_EQ(s.system.session_timer_duration, 120u);
    EXPECT_EQ(s.system.congestion_management_tolerance, 200u);
    EXPECT_EQ(s.system.tcp_connection_gc_age, 7200000u);
    EXPECT_EQ(s.system.message_session_linger_time, 300u);
    EXPECT_EQ(s.system.auto_clean_logs_days, 5u);
    EXPECT_TRUE(s.system.enable_ipv6);
    EXPECT_TRUE(s.system.enable_digest_auth);
    EXPECT_TRUE(s.system.enable_congestion_management);
    EXPECT_EQ(s.pickup.pick_ringing_call_prefix, "**");
    EXPECT_EQ(s.pickup.pick_held_call_prefix, "##");
    EXPECT_TRUE(s.pickup.enable_dialog_state_agent);
    // With no flag set, a fresh record stores nothing until a caller names the groups to write.
    EXPECT_FALSE(s.update_system || s.update_paging || s.update_blf);
}

TEST(SettingKeys, fortySixDistinctKeysInThreeGroups)
{
    const auto& keys = Vantrel::settingKeys();
    ASSERT_EQ(keys.size(), 46u);
    // A set drops repeated names, so a size of 46 below proves that no key occurs twice; the size
    // of the vector alone would not.
    std::set<std::string_view> names;
    int counts[3] = {0, 0, 0};
    for (const auto& [name, group] : keys) {
        names.insert(name);
        // The group's numeric value is the index, which works because the enumerators are 0, 1 and
        // 2. A fourth group would need a larger array.
        ++counts[static_cast<int>(group)];
    }
    EXPECT_EQ(names.size(), 46u);
    EXPECT_EQ(counts[0], 39);
    EXPECT_EQ(counts[1], 4);
    EXPECT_EQ(counts[2], 3);
    // The first and last keys fix the ends of the reading order. The test for a missing last key
    // relies on pick_held_call_prefix being last.
    EXPECT_EQ(keys.front().first, "enable_sip_message_log");
    EXPECT_EQ(keys.back().first, "pick_held_call_prefix");
}

// One round trip: a key and the exact text that must come back after loading and storing.
struct KeyCase {
    const char* key;
    const char* text;  // a value other than the default, in its stored form
};

// GoogleTest prints a parameter through this operator, so a failure shows the key and its text
// instead of raw bytes. It has to be in the same namespace as the type to be found.
std::ostream& operator<<(std::ostream& os, const KeyCase& c)
{
    return os << c.key << "=\"" << c.text << '"';
}

class SettingRoundTrip : public testing::TestWithParam<KeyCase> {};

// Loading a table that differs from the defaults in one key changes that key alone,
// and storing gives back the very text that was loaded.
TEST_P(SettingRoundTrip, oneKeyThroughItsTextForm)
{
    const KeyCase& c = GetParam();
    const PbxSettings defaults;
    SettingRows rows = rowsOf(defaults);
    // This comes before any use of rows[c.key], because operator[] would insert a misspelt key
    // with an empty text and hide the mistake.
    ASSERT_EQ(rows.count(c.key), 1u) << "not a key";
    // A case equal to the default would pass even if the loader ignored the key. The comparison is
    // by content, since the left side is a std::string.
    ASSERT_NE(rows[c.key], c.text) << "the case must differ from the default";
    rows[c.key] = c.text;

    PbxSettings loaded;
    ASSERT_EQ(Vantrel::settingsFromRows(rows, loaded), SettingsTextResult::Ok);
    EXPECT_EQ(Vantrel::settingText(loaded, c.key), std::optional<std::string>(c.text));
    for (const auto& [key, value] : Vantrel::settingsAllRows(loaded)) {
        if (key != c.key) {
            // The key comes from settingsAllRows, so settingText is expected to know it and the
            // optional is dereferenced without a check.
            EXPECT_EQ(value, *Vantrel::settingText(defaults, key)) << key << " changed too";
        }
    }
    // All three flags are needed for the store to return every key; with one left out, the
    // comparison with the full set of rows would fail.
    loaded.update_system = loaded.update_paging = loaded.update_blf = true;
    SettingRows stored;
    for (auto& [key, value] : Vantrel::settingsRowsToStore(loaded)) {
        stored.emplace(key, value);
    }
    // Comparing whole maps catches a lost key, an extra key and a changed text at once.
    EXPECT_EQ(stored, rows);
}

// Each text differs from its key's default and is written just as the store writes it, without
// blanks or leading zeros, because the text must come back unchanged. Booleans are flipped:
// enable_ipv6 is true in a fresh record, so its case is "FALSE". The value 4294967295 is the
// largest unsigned 32-bit number, and -5 shows that a signed member keeps its sign.
const KeyCase kKeyCases[] = {
    KeyCase{"enable_sip_message_log", "TRUE"},
    KeyCase{"log_file_max_bytes", "10485760"},
    KeyCase{"log_level", "DEBUG"},
    KeyCase{"auto_clean_logs_days", "30"},
    KeyCase{"enable_ipv6", "FALSE"},
    KeyCase{"enable_auth_mid_dialog", "TRUE"},
    KeyCase{"enable_digest_auth", "FALSE"},
    KeyCase{"enable_digest_auth_int", "TRUE"},
    KeyCase{"enable_reject_bad_nonce", "TRUE"},
    KeyCase{"statistics_log_interval", "60"},
    KeyCase{"dead_session_timeout", "3600"},
    KeyCase{"enable_session_timer", "TRUE"},
    KeyCase{"session_timer_duration", "1800"},
    KeyCase{"enable_to_tag_in_register", "TRUE"},
    KeyCase{"enable_congestion_management", "FALSE"},
    KeyCase{"congestion_management_metric", "2"},
    KeyCase{"congestion_management_tolerance", "4294967295"},
    KeyCase{"presence_mode", "2"},
    KeyCase{"enable_create_non_exist_extension", "TRUE"},
    KeyCase{"primary_dns_server", "192.0.2.53"},
    KeyCase{"secondary_dns_server", "2001:db8::53"},
    KeyCase{"pbx_ipv4", "198.51.100.7"},
    KeyCase{"pbx_ipv6", "2001:db8::7"},
    KeyCase{"pbx_mode", "PUBLIC"},
    KeyCase{"enable_flow_routing", "TRUE"},
    KeyCase{"client_nat_detection_mode", "PRIVATE_TO_PUBLIC"},
    KeyCase{"outbound_version", "0"},
    KeyCase{"flow_timer", "25"},
    KeyCase{"stream_message_size_limit", "65536"},
    KeyCase{"tcp_connection_gc_age", "60000"},
    KeyCase{"tls_use_email_as_sip", "TRUE"},
    KeyCase{"disable_registrar", "TRUE"},
    KeyCase{"message_session_linger_time", "5"},
    KeyCase{"num_auth_grabber_worker_threads", "4"},
    KeyCase{"reg_sync_port", "8003"},
    KeyCase{"static_realm", "realm with blanks"},
    KeyCase{"timer_t1", "250"},
    KeyCase{"random_generator", "urandom"},
    KeyCase{"q_value_ms_fork_groups", "-5"},
    KeyCase{"dial_code", "*66"},
    KeyCase{"auto_answer_alert_info_header", "2"},
    KeyCase{"enable_auto_answer_call_info_header", "TRUE"},
    KeyCase{"enable_require_answer_mode", "TRUE"},
    KeyCase{"enable_dialog_state_agent", "FALSE"},
    KeyCase{"pick_ringing_call_prefix", "*8"},
    KeyCase{"pick_held_call_prefix", "*9"}};

INSTANTIATE_TEST_SUITE_P(AllKeys, SettingRoundTrip, testing::ValuesIn(kKeyCases));

// Compares the case table with the key list in both directions: a new key without a case fails
// here, and so does a case for a key that no longer exists.
TEST(SettingRoundTrip, everyKeyIsCovered)
{
    std::set<std::string_view> covered;
    for (const KeyCase& c : kKeyCases) {
        covered.insert(c.key);
    }
    std::set<std::string_view> keys;
    for (const auto& [name, group] : Vantrel::settingKeys()) {
        keys.insert(name);
    }
    EXPECT_EQ(covered, keys);
}

// One text given to the loader and the expected outcome. For a failing case `loadsAs` is not
// looked at.
struct ParseCase {
    const char* key;
    const char* text;
    SettingsTextResult result;
    const char* loadsAs;  // the member's text after the load, when it succeeds
};

std::ostream& operator<<(std::ostream& os, const ParseCase& c)
{
    return os << c.key << "=\"" << c.text << '"';
}

class SettingParse : public testing::TestWithParam<ParseCase> {};

// Replaces one row in an otherwise valid table, so that a failure can only come from the text
// under test, and then checks either the loaded value or the reported key.
TEST_P(SettingParse, valueText)
{
    const ParseCase& c = GetParam();
    SettingRows rows = rowsOf(PbxSettings{});
    rows[c.key] = c.text;
    PbxSettings loaded;
    std::string failed;
    EXPECT_EQ(Vantrel::settingsFromRows(rows, loaded, &failed), c.result);
    if (c.result == SettingsTextResult::Ok) {
        EXPECT_EQ(Vantrel::settingText(loaded, c.key), std::optional<std::string>(c.loadsAs));
    } else {
        EXPECT_EQ(failed, c.key);
    }
}

// Booleans accept the exact text "TRUE" and nothing else; the empty text for enable_ipv6 shows
// that false is really written, as that member starts out true. Numbers are tried just past their
// limits: 65536 is 2^16, 4294967296 is 2^32 and 2147483648 is 2^31, one more than a signed 32-bit
// number holds. Blanks around a number are dropped, so " 500 " loads as 500, while "10s" fails
// because of the trailing letter.
INSTANTIATE_TEST_SUITE_P(Texts, SettingParse, testing::Values(
    ParseCase{"enable_ipv6", "TRUE", SettingsTextResult::Ok, "TRUE"},
    ParseCase{"enable_session_timer", "true", SettingsTextResult::Ok, "FALSE"},
    ParseCase{"enable_session_timer", "True", SettingsTextResult::Ok, "FALSE"},
    ParseCase{"enable_session_timer", "TRUE ", SettingsTextResult::Ok, "FALSE"},
    ParseCase{"enable_session_timer", "1", SettingsTextResult::Ok, "FALSE"},
    ParseCase{"enable_ipv6", "", SettingsTextResult::Ok, "FALSE"},
    ParseCase{"q_value_ms_fork_groups", "-5", SettingsTextResult::Ok, "-5"},
    ParseCase{"auto_answer_alert_info_header", "2", SettingsTextResult::Ok, "2"},
    ParseCase{"timer_t1", " 500 ", SettingsTextResult::Ok, "500"},
    ParseCase{"auto_answer_alert_info_header", "65536", SettingsTextResult::BadValue, ""},
    ParseCase{"timer_t1", "-1", SettingsTextResult::BadValue, ""},
    ParseCase{"timer_t1", "4294967296", SettingsTextResult::BadValue, ""},
    ParseCase{"flow_timer", "ten", SettingsTextResult::BadValue, ""},
    ParseCase{"flow_timer", "10s", SettingsTextResult::BadValue, ""},
    ParseCase{"log_file_max_bytes", "", SettingsTextResult::BadValue, ""},
    ParseCase{"q_value_ms_fork_groups", "2147483648", SettingsTextResult::BadValue, ""},
    ParseCase{"log_level", "INFO", SettingsTextResult::Ok, "INFO"}));

// Removing the last key shows that a failed load is not rolled back: the members read earlier have
// the new values, while the one without a row keeps "kept".
TEST(SettingLoad, missingLastKeyFailsAfterFillingTheRest)
{
    PbxSettings source;
    source.system.timer_t1 = 400;
    source.pickup.pick_ringing_call_prefix = "*7";
    SettingRows rows = rowsOf(source);
    rows.erase("pick_held_call_prefix");
    PbxSettings loaded;
    loaded.pickup.pick_held_call_prefix = "kept";
    std::string failed;
    EXPECT_EQ(Vantrel::settingsFromRows(rows, loaded, &failed), SettingsTextResult::MissingKey);
    EXPECT_EQ(failed, "pick_held_call_prefix");
    EXPECT_EQ(loaded.system.timer_t1, 400u);
    EXPECT_EQ(loaded.pickup.pick_ringing_call_prefix, "*7");
    EXPECT_EQ(loaded.pickup.pick_held_call_prefix, "kept");
}

// A combination of flags with the expected number of rows and the key of the first row, which is
// not compared when no rows are expected.
struct StoreCase {
    bool system, paging, blf;
    std::size_t rows;
    const char* first;
};

// Booleans print as digits, so a case with only the system flag appears as "flags 100".
std::ostream& operator<<(std::ostream& os, const StoreCase& c)
{
    return os << "flags " << c.system << c.paging << c.blf;
}

class SettingStore : public testing::TestWithParam<StoreCase> {};

TEST_P(SettingStore, writesOnlyFlaggedGroups)
{
    const StoreCase& c = GetParam();
    PbxSettings s;
    s.update_system = c.system;
    s.update_paging = c.paging;
    s.update_blf = c.blf;
    const auto rows = Vantrel::settingsRowsToStore(s);
    // An assertion that ends the test here, since front() on an empty vector is undefined; the
    // condition below skips the case that expects no rows.
    ASSERT_EQ(rows.size(), c.rows);
    if (c.rows > 0) {
        EXPECT_EQ(rows.front().first, c.first);
    }
}

// Each group is tried alone, then all together, where 39 + 4 + 3 gives 46 rows and the system
// group's first key leads.
INSTANTIATE_TEST_SUITE_P(Flags, SettingStore, testing::Values(
    StoreCase{false, false, false, 0, ""},
    StoreCase{true, false, false, 39, "enable_sip_message_log"},
    StoreCase{false, true, false, 4, "dial_code"},
    StoreCase{false, false, true, 3, "enable_dialog_state_agent"},
    StoreCase{true, true, true, 46, "enable_sip_message_log"}));

// Checks names, order and default texts together. The size is asserted first so that the indexing
// stays in range, and the parentheses around each pair keep the macro from splitting it at its
// commas.
TEST(SettingStore, blfGroupWritesExactlyItsThreeKeys)
{
    PbxSettings s;
    s.update_blf = true;
    const auto rows = Vantrel::settingsRowsToStore(s);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (std::pair<std::string, std::string>{"enable_dialog_state_agent", "TRUE"}));
    EXPECT_EQ(rows[1], (std::pair<std::string, std::string>{"pick_ringing_call_prefix", "**"}));
    EXPECT_EQ(rows[2], (std::pair<std::string, std::string>{"pick_held_call_prefix", "##"}));
}

TEST(PbxSettings, modeNames)
{
    EXPECT_EQ(Vantrel::congestionMetricName(0), "SIZE");
    EXPECT_EQ(Vantrel::congestionMetricName(1), "WAIT_TIME");
    EXPECT_EQ(Vantrel::congestionMetricName(2), "TIME_DEPTH");
    // 3 is past the last named metric and falls back to the name for 0.
    EXPECT_EQ(Vantrel::congestionMetricName(3), "SIZE");
    EXPECT_EQ(Vantrel::presenceModeName(0), "P2P");
    EXPECT_EQ(Vantrel::presenceModeName(2), "PRESENCE_AGENT");
    EXPECT_EQ(Vantrel::settingText(PbxSettings{}, "no_such_key"), std::nullopt);
}

}  // namespace
