#include "sipua/media/MediaTrace.hpp"
#include "sipua/media/VantMedia.hpp"

#include "common/util/testing/TempDir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <regex>
#include <sstream>
#include <sys/stat.h>

namespace Vantrel {
namespace {

struct TraceCase {
    const char* name;
    int level;
    bool fileMade;
    bool errorKept;
    bool warningKept;
    bool infoKept;
};

std::ostream& operator<<(std::ostream& out, const TraceCase& c)
{
    return out << c.name;
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class TraceLevels : public testing::TestWithParam<TraceCase> {
protected:
    void SetUp() override
    {
        MediaTrace::instance().close();
        // A filter other than any level's, so that a level that keeps it shows.
        MediaTrace::instance().setFilter(MediaTrace::kError | MediaTrace::kInfo);
    }
    void TearDown() override
    {
        MediaTrace::instance().close();
        MediaTrace::instance().setFilter(0x00ff);
    }
};

TEST_P(TraceLevels, levelChoosesTheFileAndTheLinesKept)
{
    const TraceCase& c = GetParam();
    test::TempDir dir("media-trace");
    const std::string folder = dir.file("trace");
    {
        VantMedia media;
        ASSERT_EQ(media.initialize(1, 1, folder.c_str(), c.level), 0);
        VT_MEDIA_TRACE(MediaTrace::kError, "probe error %d", 7);
        VT_MEDIA_TRACE(MediaTrace::kWarning, "probe warning %s", "w");
        VT_MEDIA_TRACE(MediaTrace::kInfo, "probe info");
        // Stopping the writer writes out every line it was given.
        MediaTrace::instance().close();
    }
    struct stat info{};
    const std::string path = folder + "/VantMedia.log";
    ASSERT_EQ(::stat(path.c_str(), &info) == 0, c.fileMade);
    if (!c.fileMade)
        return;
    const std::string text = readAll(path);
    const auto has = [&](const char* level, const char* body) {
        const std::regex line(std::string("(^|\n)[0-9]{8} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}Z ") + level + " " +
                              body + "\n");
        return std::regex_search(text, line);
    };
    EXPECT_EQ(has("ERROR", "probe error 7"), c.errorKept) << text;
    EXPECT_EQ(has("WARN", "probe warning w"), c.warningKept) << text;
    EXPECT_EQ(has("INFO", "probe info"), c.infoKept) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Levels, TraceLevels,
    testing::Values(TraceCase{"off", -1, false, false, false, false},
                    TraceCase{"errors", 1, true, true, false, false},
                    TraceCase{"defaultSet", 2, true, true, true, false},
                    TraceCase{"withInformation", 3, true, true, true, true},
                    TraceCase{"everything", 4, true, true, true, true},
                    // Level 5 makes the file but keeps the filter set before (errors and information).
                    TraceCase{"unknownKeepsTheFilter", 5, true, true, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MediaTraceFile, isAppendedToAcrossOpensAndCutsAnOverlongLine)
{
    test::TempDir dir("media-trace");
    MediaTrace& trace = MediaTrace::instance();
    trace.setFilter(0xffff);
    ASSERT_TRUE(trace.open(dir.path()));
    VT_MEDIA_TRACE(MediaTrace::kError, "first");
    ASSERT_TRUE(trace.open(dir.path()));
    VT_MEDIA_TRACE(MediaTrace::kError, "%s", std::string(5000, 'x').c_str());
    trace.close();
    VT_MEDIA_TRACE(MediaTrace::kError, "after close");
    trace.setFilter(0x00ff);

    std::istringstream lines(readAll(dir.file("VantMedia.log")));
    std::string first, second, rest;
    ASSERT_TRUE(std::getline(lines, first));
    ASSERT_TRUE(std::getline(lines, second));
    EXPECT_FALSE(std::getline(lines, rest)) << rest;
    EXPECT_NE(first.find("Z ERROR first"), std::string::npos);
    EXPECT_LT(second.size(), 2048u);
    EXPECT_EQ(second.substr(second.size() - 10), std::string(10, 'x'));
}

TEST(MediaTraceFile, aFolderThatCannotBeMadeLeavesTheTraceClosed)
{
    test::TempDir dir("media-trace");
    std::ofstream(dir.file("plain")) << "a file, not a folder";
    EXPECT_FALSE(MediaTrace::instance().open(dir.file("plain") + "/sub"));
    EXPECT_FALSE(MediaTrace::instance().isOpen());
}

} // namespace
} // namespace Vantrel
