#include "common/log/LogFile.hpp"

#include "common/log/tests/LogFolder.hpp"
#include "common/log/tests/TestClock.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

using namespace Vantrel;
using test::LogFolder;
using test::ManualClock;

class LogFileRolls : public testing::Test {
protected:
    void SetUp() override
    {
        // File names carry the host's local time; pin the zone so they are known.
        setenv("TZ", "UTC", 1);
        tzset();
        mClock = std::make_shared<ManualClock>(test::kJan31At230405);
        mBase = mFolder.path() + "/log/VantMOHServer";
    }
    void TearDown() override
    {
        unsetenv("TZ");
        tzset();
    }

    std::unique_ptr<LogFile> makeFile(std::uint64_t rollSize, double freeMegabytes = 1000.0)
    {
        return std::make_unique<LogFile>(mBase, rollSize, mClock,
                                         [this, freeMegabytes](const std::string& folder) {
                                             mQueried = folder;
                                             return mFree >= -1.5 ? mFree : freeMegabytes;
                                         });
    }

    LogFolder mFolder;
    std::shared_ptr<ManualClock> mClock;
    std::string mBase;
    std::string mQueried;
    double mFree = -2.0;   // below -1.5: use the value given to makeFile
};

TEST_F(LogFileRolls, nameIsBaseLocalTimeAndLogSuffix)
{
    EXPECT_EQ(LogFile::getLogFileName("../data/log/VantMOHServer", 1706713445),
              "../data/log/VantMOHServer.20240131-150405.log");
}

TEST_F(LogFileRolls, firstRollCreatesTheFolderAndTheFile)
{
    auto file = makeFile(100);
    ASSERT_TRUE(file->rollFile());
    file->append("hello\n", 6);
    file->flush();
    EXPECT_EQ(mQueried, mFolder.path() + "/log");
    EXPECT_EQ(mFolder.files(), (std::set<std::string>{"log/VantMOHServer.20240131-230405.log"}));
    EXPECT_EQ(mFolder.read("log/VantMOHServer.20240131-230405.log"), "hello\n");
}

TEST_F(LogFileRolls, aBlockPastTheSizeStaysWholeAndTheNextGoesToANewFile)
{
    auto file = makeFile(100);
    ASSERT_TRUE(file->rollFile());
    const std::string first(60, 'a');
    const std::string second(60, 'b');
    file->append(first.data(), first.size());
    // Same second as the first roll: the file cannot roll yet and goes on.
    file->append(second.data(), second.size());
    mClock->advanceSeconds(1);
    const std::string third(60, 'c');
    file->append(third.data(), third.size());
    const std::string fourth(10, 'd');
    file->append(fourth.data(), fourth.size());
    file.reset();
    EXPECT_EQ(mFolder.read("log/VantMOHServer.20240131-230405.log"), first + second + third);
    EXPECT_EQ(mFolder.read("log/VantMOHServer.20240131-230406.log"), fourth);
}

TEST_F(LogFileRolls, aNewUtcDayStartsANewFileAtTheNextTimeCheck)
{
    mClock->set(1706745599000000);   // 2024-01-31 23:59:59 UTC
    auto file = makeFile(1 << 30);
    ASSERT_TRUE(file->rollFile());
    mClock->advanceSeconds(2);       // 2024-02-01 00:00:01
    // The time is checked on every 1026th block; the blocks before it stay in the old file.
    for (int block = 1; block <= 1026; ++block) {
        file->append("x", 1);
    }
    file->append("y", 1);
    file.reset();
    EXPECT_EQ(mFolder.files(), (std::set<std::string>{"log/VantMOHServer.20240131-235959.log",
                                                      "log/VantMOHServer.20240201-000001.log"}));
    EXPECT_EQ(mFolder.read("log/VantMOHServer.20240131-235959.log"), std::string(1026, 'x'));
    EXPECT_EQ(mFolder.read("log/VantMOHServer.20240201-000001.log"), "y");
}

TEST_F(LogFileRolls, aFixedNameIsAppendedToAndNeverRolled)
{
    {
        LogFile earlier(mBase, 10, mClock, [](const std::string&) { return 1000.0; }, LogFile::Naming::Fixed);
        ASSERT_TRUE(earlier.rollFile());
        earlier.append("old\n", 4);
    }
    LogFile file(mBase, 10, mClock, [](const std::string&) { return 1000.0; }, LogFile::Naming::Fixed);
    ASSERT_TRUE(file.rollFile());
    const std::string big(30, 'a');
    file.append(big.data(), big.size());
    mClock->advanceSeconds(86400 * 2);
    for (int block = 1; block <= 1100; ++block) {
        file.append("x", 1);
    }
    EXPECT_FALSE(file.rollFile());
    file.flush();
    EXPECT_EQ(file.currentFileName(), mBase);
    EXPECT_EQ(mFolder.files(), (std::set<std::string>{"log/VantMOHServer"}));
    EXPECT_EQ(mFolder.read("log/VantMOHServer"), "old\n" + big + std::string(1100, 'x'));
}

TEST_F(LogFileRolls, aNearlyFullDiskOpensNoFileAtStart)
{
    auto file = makeFile(100, 50.0);
    EXPECT_FALSE(file->rollFile());
    file->append("lost\n", 5);
    EXPECT_TRUE(file->currentFileName().empty());
    EXPECT_FALSE(std::filesystem::exists(mFolder.path() + "/log"));
}

TEST_F(LogFileRolls, aNearlyFullDiskKeepsTheOldFileAtARoll)
{
    auto file = makeFile(10);
    ASSERT_TRUE(file->rollFile());
    mFree = 12.5;
    mClock->advanceSeconds(5);
    file->append("0123456789AB", 12);   // past the roll size: a roll is refused
    file->append("more", 4);
    file.reset();
    EXPECT_EQ(mFolder.files(), (std::set<std::string>{"log/VantMOHServer.20240131-230405.log"}));
    EXPECT_EQ(mFolder.read("log/VantMOHServer.20240131-230405.log"), "0123456789ABmore");
}

TEST_F(LogFileRolls, anUnknownFreeSpaceDoesNotStopLogging)
{
    auto file = makeFile(100, -1.0);
    EXPECT_TRUE(file->rollFile());
    EXPECT_FALSE(file->currentFileName().empty());
}

TEST_F(LogFileRolls, aRestartWithinTheSameSecondAppendsToTheSameFile)
{
    {
        auto file = makeFile(100);
        ASSERT_TRUE(file->rollFile());
        file->append("one\n", 4);
    }
    auto again = makeFile(100);
    ASSERT_TRUE(again->rollFile());
    again->append("two\n", 4);
    again.reset();
    EXPECT_EQ(mFolder.read("log/VantMOHServer.20240131-230405.log"), "one\ntwo\n");
}

struct ZoneCase {
    const char* name;
    const char* tz;          // POSIX zone: no zone database needed
    const char* stamp;       // local time of 2024-01-31 23:04:05 UTC
};

std::ostream& operator<<(std::ostream& out, const ZoneCase& c)
{
    return out << c.name;
}

/// File names under zones other than UTC: the stamp is the host's local time, and
/// the roll creates in a new folder exactly the file whose name it reports.
class LogFileZones : public testing::TestWithParam<ZoneCase> {
protected:
    void SetUp() override
    {
        setenv("TZ", GetParam().tz, 1);
        tzset();
    }
    void TearDown() override
    {
        unsetenv("TZ");
        tzset();
    }
    LogFolder mFolder;
};

TEST_P(LogFileZones, rollCreatesTheLocallyStampedFileItNames)
{
    const auto& c = GetParam();
    const std::string base = mFolder.path() + "/new/folder/VantAdminServer";
    const std::string expected = std::string("new/folder/VantAdminServer.") + c.stamp + ".log";
    EXPECT_EQ(LogFile::getLogFileName(base, test::kJan31At230405 / 1000000), mFolder.path() + "/" + expected);

    LogFile file(base, 100, std::make_shared<ManualClock>(test::kJan31At230405), [](const std::string&) {
        return 1000.0;
    });
    ASSERT_TRUE(file.rollFile());
    EXPECT_EQ(file.currentFileName(), mFolder.path() + "/" + expected);
    file.append("line\n", 5);
    file.flush();
    EXPECT_EQ(mFolder.files(), (std::set<std::string>{expected}));
    EXPECT_EQ(mFolder.read(expected), "line\n");
}

INSTANTIATE_TEST_SUITE_P(Zones, LogFileZones,
                         testing::Values(ZoneCase{"utc", "UTC0", "20240131-230405"},
                                         ZoneCase{"fiveThirtyEast", "IST-5:30", "20240201-043405"},
                                         ZoneCase{"eightWest", "PST8", "20240131-150405"},
                                         ZoneCase{"thirteenEast", "NZDT-13", "20240201-120405"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
