#include "common/util/FileUtil.hpp"
#include "common/util/testing/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class FileUtil : public testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(mTemp.path().empty()); }
    std::string path(const std::string& rel) const { return (mDir / rel).string(); }
    void writeFile(const std::string& rel, std::size_t bytes) const
    {
        std::ofstream out(mDir / rel, std::ios::binary);
        out << std::string(bytes, 'x');
    }
    Vantrel::test::TempDir mTemp{"fileutil"};
    fs::path mDir{mTemp.path()};
};

TEST_F(FileUtil, removeFileIfExistsRemovesOnlyRegularFiles)
{
    writeFile("f", 3);
    fs::create_directory(path("d"));
    EXPECT_TRUE(Vantrel::removeFileIfExists(path("f")));
    EXPECT_FALSE(fs::exists(path("f")));
    EXPECT_TRUE(Vantrel::removeFileIfExists(path("d")));
    EXPECT_TRUE(fs::is_directory(path("d")));
    EXPECT_TRUE(Vantrel::removeFileIfExists(path("missing")));
}

TEST_F(FileUtil, ensureDirectoryCreatesEveryMissingLevel)
{
    fs::create_directory(path("a"));
    writeFile("a/keep", 1);
    EXPECT_TRUE(Vantrel::ensureDirectory(path("a/b/c")));
    EXPECT_TRUE(fs::is_directory(path("a/b/c")));
    EXPECT_TRUE(Vantrel::ensureDirectory(path("a")));
    EXPECT_TRUE(fs::exists(path("a/keep")));
}

TEST_F(FileUtil, ensureDirectoryLevelNeedsTheParent)
{
    EXPECT_TRUE(Vantrel::ensureDirectoryLevel(path("one")));
    EXPECT_TRUE(fs::is_directory(path("one")));
    std::error_code ec;
    EXPECT_FALSE(Vantrel::ensureDirectoryLevel(path("x/y"), &ec));
    EXPECT_TRUE(ec);
    EXPECT_FALSE(fs::exists(path("x")));
}

TEST_F(FileUtil, removeDirectoryTreeRemovesEverythingBelow)
{
    fs::create_directories(path("t/u/v"));
    writeFile("t/u/v/f", 10);
    EXPECT_TRUE(Vantrel::removeDirectoryTree(path("t")));
    EXPECT_FALSE(fs::exists(path("t")));
    EXPECT_TRUE(Vantrel::removeDirectoryTree(path("t")));
}

// A regular file in the middle of the path fails even for root.
TEST_F(FileUtil, failureIsReportedNotThrown)
{
    writeFile("plain", 1);
    std::error_code ec;
    EXPECT_FALSE(Vantrel::ensureDirectory(path("plain/sub"), &ec));
    EXPECT_TRUE(ec);
    ec.clear();
    EXPECT_FALSE(Vantrel::ensureDirectoryLevel(path("plain/sub"), &ec));
    EXPECT_TRUE(ec);
    EXPECT_TRUE(fs::is_regular_file(path("plain")));
}

TEST_F(FileUtil, syncDirectoryNeedsAFolder)
{
    fs::create_directories(path("d"));
    writeFile("plain", 1);
    EXPECT_TRUE(Vantrel::syncDirectory(path("d")));
    for (const char* other : {"plain", "missing"}) {
        std::error_code ec;
        EXPECT_FALSE(Vantrel::syncDirectory(path(other), &ec)) << other;
        EXPECT_TRUE(ec) << other;
    }
}

TEST_F(FileUtil, directorySizeCountsWholeMebibytesBelow)
{
    fs::create_directories(path("box/inner"));
    writeFile("box/a", 600 * 1024);
    writeFile("box/inner/b", 500 * 1024);
    EXPECT_EQ(Vantrel::directorySize(path("box")), 1u);

    fs::create_directory(path("empty"));
    EXPECT_EQ(Vantrel::directorySize(path("empty")), 0u);
    EXPECT_EQ(Vantrel::directorySize(path("box/a")), 0u);
    EXPECT_EQ(Vantrel::directorySize(path("missing")), 0u);

    fs::create_directory(path("edge"));
    writeFile("edge/f", 1048575);
    EXPECT_EQ(Vantrel::directorySize(path("edge")), 0u);
    writeFile("edge/g", 1);
    EXPECT_EQ(Vantrel::directorySize(path("edge")), 1u);
}

}  // namespace
