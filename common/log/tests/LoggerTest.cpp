#include "common/log/LogPath.hpp"
#include "common/log/Logger.hpp"

#include "common/log/tests/TestClock.hpp"
#include "common/util/testing/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <filesystem>

namespace {

using namespace Vantrel;
using Vantrel::test::ManualClock;

/// Captures the lines of the front end with a fixed clock; no back end.
class LoggerLines : public testing::Test {
protected:
    void SetUp() override
    {
        mClock = std::make_shared<ManualClock>(test::kJan31At230405);
        setLogClock(mClock);
        auto& param = LoggerInstance::instance().param();
        mSavedOutput = param.outputFunction;
        param.outputFunction = [this](const char* text, std::size_t length, bool) { mLines.emplace_back(text, length); };
        param.level = static_cast<int>(LogLevel::Info);
        mThread = std::to_string(syscall(SYS_gettid));
    }
    void TearDown() override
    {
        LoggerInstance::instance().param().outputFunction = mSavedOutput;
        setLogClock(nullptr);
    }

    std::shared_ptr<ManualClock> mClock;
    std::vector<std::string> mLines;
    std::string mThread;
    LogParam::Output mSavedOutput;
};

TEST_F(LoggerLines, lineIsTimeThreadLevelTextFileAndLine)
{
    Logger(LogLevel::Info, "MOHServerBase", 729).stream() << "Register succeed!!!";
    ASSERT_EQ(mLines.size(), 1u);
    EXPECT_EQ(mLines[0], "20240131 23:04:05.123000Z " + mThread + " INFO  Register succeed!!! - MOHServerBase:729\n");
}

TEST_F(LoggerLines, timeIsUtcWhateverTheHostZoneSoTheZLabelIsTrue)
{
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    mClock->set(1706716800000000);   // 2024-01-31 16:00:00 UTC
    Logger(LogLevel::Warn, "a", 1).stream() << "x";
    unsetenv("TZ");
    tzset();
    ASSERT_EQ(mLines.size(), 1u);
    EXPECT_EQ(mLines[0].substr(0, 26), "20240131 16:00:00.000000Z ");
}

TEST_F(LoggerLines, macroNamesTheSourceFile)
{
    VT_LOG_ERROR << "failed " << 42;
    ASSERT_EQ(mLines.size(), 1u);
    const auto& line = mLines[0];
    EXPECT_NE(line.find(" ERROR failed 42 - LoggerTest.cpp:"), std::string::npos) << line;
}

struct LevelCase {
    LogLevel threshold;
    LogLevel statement;
    bool written;
};

std::ostream& operator<<(std::ostream& out, const LevelCase& c)
{
    return out << "threshold " << static_cast<int>(c.threshold) << " statement " << static_cast<int>(c.statement);
}

class LevelTest : public LoggerLines, public testing::WithParamInterface<LevelCase> {};

TEST_P(LevelTest, statementsBelowTheThresholdAreNotEvaluated)
{
    LoggerInstance::instance().setLevel(GetParam().threshold);
    int evaluated = 0;
    const auto piece = [&evaluated] {
        ++evaluated;
        return "x";
    };
    VT_LOG_AT(GetParam().statement) << piece();
    EXPECT_EQ(evaluated, GetParam().written ? 1 : 0);
    EXPECT_EQ(mLines.size(), GetParam().written ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Levels, LevelTest,
                         testing::Values(LevelCase{LogLevel::Info, LogLevel::Warn, true},
                                         LevelCase{LogLevel::Info, LogLevel::Info, true},
                                         LevelCase{LogLevel::Info, LogLevel::Debug, false},
                                         LevelCase{LogLevel::Trace, LogLevel::Trace, true},
                                         LevelCase{LogLevel::Error, LogLevel::Warn, false}));

struct EchoCase {
    bool echo;
    LogLevel from;
    LogLevel statement;
    bool echoed;
};

std::ostream& operator<<(std::ostream& out, const EchoCase& c)
{
    return out << "echo " << c.echo << " from " << static_cast<int>(c.from) << " statement "
               << static_cast<int>(c.statement);
}

class EchoTest : public LoggerLines, public testing::WithParamInterface<EchoCase> {
protected:
    void TearDown() override
    {
        LoggerInstance::instance().setEcho(false);
        LoggerInstance::instance().param().echoFrom = static_cast<int>(LogLevel::Fatal) + 1;
        LoggerLines::TearDown();
    }
};

TEST_P(EchoTest, linesFromTheEchoLevelReachTheConsoleWhateverTheEchoSwitch)
{
    const auto& c = GetParam();
    std::vector<bool> echoes;
    LoggerInstance::instance().param().outputFunction = [&echoes](const char*, std::size_t, bool echo) {
        echoes.push_back(echo);
    };
    LoggerInstance::instance().setLevel(LogLevel::Trace);
    LoggerInstance::instance().setEcho(c.echo);
    LoggerInstance::instance().setEchoFrom(c.from);
    VT_LOG_AT(c.statement) << "x";
    ASSERT_EQ(echoes.size(), 1u);
    EXPECT_EQ(echoes[0], c.echoed);
}

INSTANTIATE_TEST_SUITE_P(Levels, EchoTest,
                         testing::Values(EchoCase{false, LogLevel::Error, LogLevel::Error, true},
                                         EchoCase{false, LogLevel::Error, LogLevel::Warn, false},
                                         EchoCase{true, LogLevel::Error, LogLevel::Info, true},
                                         EchoCase{false, LogLevel::Info, LogLevel::Info, true},
                                         EchoCase{false, LogLevel::Trace, LogLevel::Debug, true}));

TEST_F(LoggerLines, levelNamesAreSixCharacters)
{
    const char* names[] = {"TRACE ", "DEBUG ", "INFO  ", "WARN  ", "ERROR "};
    LoggerInstance::instance().setLevel(LogLevel::Trace);
    for (int level = 0; level < 5; ++level) {
        Logger(static_cast<LogLevel>(level), "f", 1).stream() << "m";
    }
    ASSERT_EQ(mLines.size(), 5u);
    for (int level = 0; level < 5; ++level) {
        EXPECT_EQ(mLines[level].substr(26 + mThread.size() + 1, 7), std::string(names[level]) + "m");
    }
}

TEST_F(LoggerLines, aPieceThatDoesNotFitIsLeftOutWholeAndTheSuffixStays)
{
    const std::string huge(LogStream::kLineSize, 'h');
    Logger(LogLevel::Info, "f", 7).stream() << "a" << huge << "b";
    ASSERT_EQ(mLines.size(), 1u);
    EXPECT_EQ(mLines[0], "20240131 23:04:05.123000Z " + mThread + " INFO  ab - f:7\n");
}

TEST_F(LoggerLines, aFullLineDropsTheSuffixPiecesThatNoLongerFit)
{
    const std::string prefix = "20240131 23:04:05.123000Z " + mThread + " INFO  ";
    // Leave 5 bytes free: " - " fits (needs 4), "f" fits (needs 2), the rest does not.
    const std::string fill(LogStream::kLineSize - prefix.size() - 5, 'x');
    Logger(LogLevel::Info, "f", 7).stream() << fill;
    ASSERT_EQ(mLines.size(), 1u);
    EXPECT_EQ(mLines[0], prefix + fill + " - f");
}

TEST_F(LoggerLines, integersPrintExactly)
{
    Logger(LogLevel::Info, "f", 1).stream() << INT_MIN << " " << 0 << " " << 4294967295u << " " << -17L;
    ASSERT_EQ(mLines.size(), 1u);
    EXPECT_NE(mLines[0].find("INFO  -2147483648 0 4294967295 -17 - f:1\n"), std::string::npos) << mLines[0];
}

struct NameCase {
    const char* input;
    const char* base;
};

std::ostream& operator<<(std::ostream& out, const NameCase& c)
{
    return out << c.input;
}

class SourceBaseName : public testing::TestWithParam<NameCase> {};

TEST_P(SourceBaseName, isAfterTheLastBackslash)
{
    EXPECT_STREQ(Logger::baseName(GetParam().input), GetParam().base);
}

INSTANTIATE_TEST_SUITE_P(Paths, SourceBaseName,
                         testing::Values(NameCase{"C:\\src\\a", "a"}, NameCase{"src/a.cpp", "src/a.cpp"},
                                         NameCase{"a.cpp", "a.cpp"}, NameCase{"x\\", ""}));

struct DirCase {
    const char* path;
    int result;
    const char* dir;
};

std::ostream& operator<<(std::ostream& out, const DirCase& c)
{
    return out << c.path;
}

class DirName : public testing::TestWithParam<DirCase> {};

TEST_P(DirName, cutsAtTheLastSlashElseBackslash)
{
    std::string out = "stale";
    EXPECT_EQ(dirName(GetParam().path, out), GetParam().result);
    EXPECT_EQ(out, GetParam().dir);
}

INSTANTIATE_TEST_SUITE_P(Paths, DirName,
                         testing::Values(DirCase{"a/b\\c", 0, "a"}, DirCase{"a\\b\\c", 0, "a\\b"},
                                         DirCase{"abc", -1, ""}, DirCase{"", -1, ""},
                                         DirCase{"../data/log/VantMOHServer", 0, "../data/log"}));

TEST(Timestamp, formatsUtcWithMicroseconds)
{
    EXPECT_EQ(Timestamp(test::kJan31At230405).toFormattedString(), "20240131 23:04:05.123456");
    EXPECT_EQ(Timestamp(0).toFormattedString(), "19700101 00:00:00.000000");
}

TEST(Timestamp, nowHasMillisecondResolutionFromTheLogClock)
{
    setLogClock(std::make_shared<ManualClock>(test::kJan31At230405));
    EXPECT_EQ(Timestamp::now().micros(), 1706742245123000);
    setLogClock(nullptr);
}

TEST(LogPaths, makeDirectoriesCreatesEveryLevel)
{
    test::TempDir folder("logpath");
    const auto& base = folder.path();
    const auto deep = base + "/a/b\\c/d";
    EXPECT_EQ(makeDirectories(deep), 0);
    EXPECT_TRUE(pathExists(deep));
    EXPECT_TRUE(pathExists(base + "/a/b"));
    EXPECT_GT(diskFreeMegabytes(base), 0.0);
    EXPECT_LT(diskFreeMegabytes(base + "/missing"), 0.0);
}

} // namespace
