#include "pbx/runner/SettingsStore.hpp"

#include "dataaccess/dao/tests/DaoFixture.hpp"

#include <functional>
#include <thread>

// This program's Redis database index (the data-access programs use 12 to 14).
int Vantrel::test::DaoTest::sRedisDatabase = 11;

namespace VantPBX {
namespace {

using Vantrel::PbxSettings;

/// One stored text and what the member must read after a load, as text.
struct ConversionCase {
    const char* name;
    const char* key;
    const char* stored;
    std::string (*member)(const PbxSettings&);
    const char* expected;
    bool warns;
};

std::ostream& operator<<(std::ostream& out, const ConversionCase& c) { return out << c.name; }

std::string flag(bool value) { return value ? "true" : "false"; }

/// Each test works on its own copy of the schema database, so it may change table `setting`.
class PbxSettingsLoad : public Vantrel::test::DaoTest, public testing::WithParamInterface<ConversionCase> {
protected:
    void store(const std::string& name, const std::string& value)
    {
        pqxx::work tx(*sDirect);
        tx.exec_params("UPDATE setting SET value = $2 WHERE name = $1", name, value);
        tx.commit();
    }
    void restoreSettings()
    {
        // Puts back the seeded rows: each case sees the schema's own values.
        pqxx::work tx(*sDirect);
        tx.exec("DELETE FROM setting");
        for (const auto& row : mSeeded)
            tx.exec_params("INSERT INTO setting (name, value) VALUES ($1, $2)", row.first, row.second);
        tx.commit();
    }
    void SetUp() override
    {
        DaoTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        pqxx::nontransaction tx(*sDirect);
        for (const auto& row : tx.exec("SELECT name, value FROM setting"))
            mSeeded.emplace_back(row[0].c_str(), row[1].c_str());
    }
    void TearDown() override
    {
        if (!mSeeded.empty())
            restoreSettings();
        DaoTest::TearDown();
    }

    std::vector<std::pair<std::string, std::string>> mSeeded;
};

TEST_P(PbxSettingsLoad, convertsPerType)
{
    const ConversionCase& c = GetParam();
    store(c.key, c.stored);
    SettingsStore snapshots;
    const SettingsLoad load = snapshots.loadAtStart(*mDao);
    EXPECT_EQ(load.result, SettingsLoadResult::Ok);
    EXPECT_EQ(c.member(*snapshots.current()), c.expected);
    if (c.warns)
        EXPECT_EQ(load.notNumbers, std::vector<std::string>{c.key});
    else
        EXPECT_TRUE(load.notNumbers.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, PbxSettingsLoad,
    testing::Values(
        ConversionCase{"upperTrueIsTrue", "enable_ipv6", "TRUE",
                       [](const PbxSettings& s) { return flag(s.system.enable_ipv6); }, "true", false},
        ConversionCase{"lowerTrueIsFalse", "enable_ipv6", "true",
                       [](const PbxSettings& s) { return flag(s.system.enable_ipv6); }, "false", false},
        ConversionCase{"falseIsFalse", "enable_dialog_state_agent", "FALSE",
                       [](const PbxSettings& s) { return flag(s.pickup.enable_dialog_state_agent); }, "false", false},
        ConversionCase{"number", "session_timer_duration", "1800",
                       [](const PbxSettings& s) { return std::to_string(s.system.session_timer_duration); }, "1800",
                       false},
        ConversionCase{"wordKeepsInitialValue", "statistics_log_interval", "often",
                       [](const PbxSettings& s) { return std::to_string(s.system.statistics_log_interval); }, "600",
                       true},
        ConversionCase{"emptyNumberKeepsInitialValue", "dead_session_timeout", "",
                       [](const PbxSettings& s) { return std::to_string(s.system.dead_session_timeout); }, "300", true},
        ConversionCase{"sixteenBitOverflowKeepsInitialValue", "auto_answer_alert_info_header", "70000",
                       [](const PbxSettings& s) { return std::to_string(s.auto_answer_alert_info_header); }, "0",
                       true},
        ConversionCase{"sixteenBitLimit", "auto_answer_alert_info_header", "65535",
                       [](const PbxSettings& s) { return std::to_string(s.auto_answer_alert_info_header); }, "65535",
                       false},
        ConversionCase{"textAsStored", "pick_ringing_call_prefix", "*8",
                       [](const PbxSettings& s) { return s.pickup.pick_ringing_call_prefix; }, "*8", false},
        ConversionCase{"emptyText", "log_level", "", [](const PbxSettings& s) { return s.system.log_level; }, "",
                       false}),
    [](const testing::TestParamInfo<ConversionCase>& info) { return std::string(info.param.name); });

TEST_F(PbxSettingsLoad, missingKeyAtStartKeepsInitialValuesFromThatKeyOn)
{
    store("log_level", "DEBUG");
    store("enable_ipv6", "FALSE");
    store("timer_t1", "750");
    sql("DELETE FROM setting WHERE name = 'enable_ipv6'");
    SettingsStore snapshots;
    EXPECT_EQ(snapshots.loadAtStart(*mDao).result, SettingsLoadResult::MissingKey);
    const auto settings = snapshots.current();
    EXPECT_EQ(settings->system.log_level, "DEBUG");
    EXPECT_TRUE(settings->system.enable_ipv6);
    EXPECT_EQ(settings->system.timer_t1, 0U);
}

TEST_F(PbxSettingsLoad, reloadPublishesOnlyACompleteRead)
{
    SettingsStore snapshots;
    ASSERT_EQ(snapshots.loadAtStart(*mDao).result, SettingsLoadResult::Ok);
    snapshots.publish([&] {
        PbxSettings s = *snapshots.current();
        s.system.pbx_ipv4 = "10.0.0.1";
        return s;
    }());
    const auto before = snapshots.current();

    sql("DELETE FROM setting WHERE name = 'pick_held_call_prefix'");
    store("pbx_ipv4", "10.0.0.2");
    EXPECT_EQ(snapshots.reload(*mDao).result, SettingsLoadResult::MissingKey);
    EXPECT_EQ(snapshots.current(), before);
    EXPECT_EQ(snapshots.current()->system.pbx_ipv4, "10.0.0.1");

    restoreSettings();
    store("pbx_ipv4", "10.0.0.2");
    EXPECT_EQ(snapshots.reload(*mDao).result, SettingsLoadResult::Ok);
    EXPECT_EQ(snapshots.current()->system.pbx_ipv4, "10.0.0.2");
    // The old snapshot stays whole for whoever still holds it.
    EXPECT_EQ(before->system.pbx_ipv4, "10.0.0.1");
}

TEST(PbxSettingsSnapshot, readersNeverSeeAHalfWrittenRecord)
{
    SettingsStore snapshots;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done.load()) {
            const auto s = snapshots.current();
            // Every published record keeps the two addresses equal.
            if (s->system.pbx_ipv4 != s->system.pbx_ipv6)
                torn.fetch_add(1);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        PbxSettings s;
        s.system.pbx_ipv4 = s.system.pbx_ipv6 = std::string(static_cast<std::size_t>(i % 97), 'x');
        snapshots.publish(std::move(s));
    }
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

} // namespace
} // namespace VantPBX
