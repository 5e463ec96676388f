#include "certmaker/PemFileSet.hpp"
#include "common/util/testing/FileText.hpp"
#include "common/util/testing/TempDir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <vector>

namespace Vantrel::certmaker {
namespace {

namespace fs = std::filesystem;
using Vantrel::test::filesIn;
using Vantrel::test::readFile;

mode_t modeOf(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

struct Target {
    int folder;          // 0 or 1
    const char* name;
    const char* old;     // nullptr: no such file before the commit
};

struct FailingCase {
    const char* name;
    std::vector<Target> targets;
    int failingRename;   // which rename into place fails (0 the first)
};

std::ostream& operator<<(std::ostream& out, const FailingCase& c)
{
    return out << c.name;
}

constexpr mode_t kOldMode = 0640;

class FailedCommit : public ::testing::TestWithParam<FailingCase> {
protected:
    Vantrel::test::TempDir mRoot{"pemfileset"};
    std::string folder(int index) const { return mRoot.file(index == 0 ? "a" : "b"); }
    std::string pathOf(const Target& target) const { return folder(target.folder) + "/" + target.name; }
};

TEST_P(FailedCommit, LeavesEveryTargetAsItWas)
{
    const FailingCase& c = GetParam();
    fs::create_directory(folder(0));
    fs::create_directory(folder(1));
    for (const Target& target : c.targets) {
        if (target.old != nullptr) {
            std::ofstream(pathOf(target)) << target.old;
            ASSERT_EQ(::chmod(pathOf(target).c_str(), kOldMode), 0);
        }
    }

    // The renames before the failing one really land, so the undo has real files to put back.
    int renames = 0;
    PemFileSet set([&](const char* from, const char* to) {
        if (renames++ == c.failingRename) {
            errno = EIO;
            return -1;
        }
        return ::rename(from, to);
    });
    for (const Target& target : c.targets) {
        set.add(pathOf(target), std::string("new ") + target.name, 0644);
    }
    std::string reason;
    EXPECT_FALSE(set.commit(reason));
    EXPECT_NE(reason.find(std::strerror(EIO)), std::string::npos) << reason;
    EXPECT_EQ(renames, c.failingRename + 1);

    std::set<std::string> expected[2];
    for (const Target& target : c.targets) {
        if (target.old == nullptr) {
            EXPECT_FALSE(fs::exists(pathOf(target))) << target.name << " was created";
            continue;
        }
        expected[target.folder].insert(target.name);
        EXPECT_EQ(readFile(pathOf(target)), target.old) << target.name;
        EXPECT_EQ(modeOf(pathOf(target)), kOldMode) << target.name;
    }
    // No temporary or backup file stays behind.
    for (int index = 0; index < 2; ++index) {
        EXPECT_EQ(filesIn(folder(index)), expected[index]) << "folder " << index;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedCommit,
    ::testing::Values(
        FailingCase{"firstRenameFails", {{0, "cert.pem", "old cert"}, {0, "key.pem", "old key"}}, 0},
        FailingCase{"secondRenameFailsAfterAReplace", {{0, "cert.pem", "old cert"}, {0, "key.pem", "old key"}}, 1},
        FailingCase{"lastRenameFailsAfterAReplaceAndACreate",
                    {{0, "cert.pem", "old cert"}, {0, "chain.pem", nullptr}, {1, "key.pem", "old key"}},
                    2}),
    [](const ::testing::TestParamInfo<FailingCase>& info) { return std::string(info.param.name); });

TEST(PemFileSet, ReplacesEveryTargetWithItsModeAndLeavesNothingElse)
{
    Vantrel::test::TempDir folder{"pemfileset"};
    std::ofstream(folder.file("cert.pem")) << "old cert";
    std::ofstream(folder.file("key.pem")) << "old key";

    PemFileSet set;
    set.add(folder.file("cert.pem"), "new cert", 0644);
    set.add(folder.file("key.pem"), "new key", 0600);
    set.add(folder.file("chain.pem"), "new chain", 0644);
    std::string reason;
    ASSERT_TRUE(set.commit(reason)) << reason;

    EXPECT_EQ(filesIn(folder.path()), (std::set<std::string>{"cert.pem", "chain.pem", "key.pem"}));
    EXPECT_EQ(readFile(folder.file("cert.pem")), "new cert");
    EXPECT_EQ(readFile(folder.file("key.pem")), "new key");
    EXPECT_EQ(readFile(folder.file("chain.pem")), "new chain");
    EXPECT_EQ(modeOf(folder.file("key.pem")), 0600u);
    EXPECT_EQ(modeOf(folder.file("cert.pem")), 0644u);
}

} // namespace
} // namespace Vantrel::certmaker
