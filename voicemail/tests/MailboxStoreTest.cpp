/*
 * Checks the path rules and the disk usage count of MailboxStore, and how GreetingWriter replaces
 * a greeting file. The path tests compare plain strings, while the usage test writes files of
 * known sizes into a temporary folder. The writer tests share a fixture with a folder and a target
 * name, and call open, append and commit in that order. They then read the target or count the
 * folder's entries, so that a leftover part file shows up.
 */
#include "rpc/testing/TestCertificate.hpp"
#include "voicemail/GreetingWriter.hpp"
#include "voicemail/MailboxStore.hpp"
#include "voicemail/tests/TestFiles.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

namespace {

using namespace Vantrel::voicemail;
namespace fs = std::filesystem;

using Vantrel::voicemail::test::readAll;
using Vantrel::voicemail::test::writeFile;

// Counts direct entries only, files and folders alike. The folder has to exist, since
// directory_iterator throws otherwise.
std::size_t entriesIn(const fs::path& folder)
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

struct NameCase {
    const char* name;
    // A std::string rather than a C string, so that a case can hold a NUL in the middle of its
    // text.
    std::string text;
    bool component;
};

std::ostream& operator<<(std::ostream& out, const NameCase& c)
{
    return out << c.name;
}

class PathComponent : public testing::TestWithParam<NameCase> {};

TEST_P(PathComponent, onlyOneComponentPasses)
{
    EXPECT_EQ(MailboxStore::isPathComponent(GetParam().text), GetParam().component);
}

// The NUL text needs its length of 3: without it the string would end at the NUL and test plain
// "a" instead. Three dots and a leading dot pass, as only "." and ".." have a meaning of their own
// in a path.
INSTANTIATE_TEST_SUITE_P(
    Names, PathComponent,
    testing::Values(NameCase{"empty", "", false}, NameCase{"dot", ".", false}, NameCase{"dotDot", "..", false},
                    NameCase{"slash", "a/b", false}, NameCase{"backslash", "a\\b", false},
                    NameCase{"leadingSlash", "/etc", false}, NameCase{"nul", std::string("a\0b", 3), false},
                    NameCase{"number", "101", true}, NameCase{"wave", "hello.wav", true},
                    NameCase{"threeDots", "...", true}, NameCase{"hiddenName", ".greeting", true}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

TEST(MailboxStore, everyPathLiesInItsTenantsFolder)
{
    // The root is given without a trailing slash and comes back with one. tenantFolder is the one
    // folder path here that ends without a slash.
    const MailboxStore store("../data/voicemail");
    EXPECT_EQ(store.root(), "../data/voicemail/");
    EXPECT_EQ(store.tenantFolder("acme"), "../data/voicemail/acme");
    EXPECT_EQ(store.extensionFolder("acme", "101"), "../data/voicemail/acme/101/");
    EXPECT_EQ(store.mailsFolder("acme", "101"), "../data/voicemail/acme/101/mails/");
    EXPECT_EQ(store.greetingFile("acme", "101", "hello.wav"), "../data/voicemail/acme/101/greetings/hello.wav");
    EXPECT_EQ(store.mailFile("acme", "102", "0f8fad5b-d9cb-469f-a165-70867728950e"),
              "../data/voicemail/acme/102/mails/0f8fad5b-d9cb-469f-a165-70867728950e.wav");
}

// The sum is rounded down once, not file by file: 2 MiB plus 1 MiB and 100 bytes gives 3, and 1
// MiB less 100 bytes more makes exactly 4. Rounding each file down would give 2 + 1 + 0 and stay
// at 3.
TEST(MailboxStore, usageCountsWholeMebibytesOfEveryMailbox)
{
    Vantrel::rpc::testkit::TempFolder folder("vmstore");
    const MailboxStore store(folder.path().string());
    EXPECT_EQ(store.tenantUsageMiB("acme"), 0u) << "a tenant without a folder uses nothing";
    writeFile(folder.path() / "acme/101/mails/a.wav", std::string(2u << 20, 'a'));
    writeFile(folder.path() / "acme/102/greetings/b.wav", std::string((1u << 20) + 100, 'b'));
    EXPECT_EQ(store.tenantUsageMiB("acme"), 3u);
    writeFile(folder.path() / "acme/102/greetings/c.wav", std::string((1u << 20) - 100, 'c'));
    EXPECT_EQ(store.tenantUsageMiB("acme"), 4u);
}

class Writer : public testing::Test {
protected:
    Vantrel::rpc::testkit::TempFolder mFolder{"vmgreeting"};
    // Has to stay below mFolder, because its initialiser reads that member.
    fs::path mTarget = mFolder.path() / "hello.wav";
};

TEST_F(Writer, committedGreetingReplacesTheOldOne)
{
    writeFile(mTarget, "old greeting");
    GreetingWriter writer;
    ASSERT_EQ(writer.open(mTarget.string()), GreetingResult::Ok);
    ASSERT_EQ(writer.append("new ", 4), GreetingResult::Ok);
    EXPECT_EQ(readAll(mTarget), "old greeting") << "nothing shows under the name before the end";
    ASSERT_EQ(writer.append("one", 3), GreetingResult::Ok);
    ASSERT_EQ(writer.commit(), GreetingResult::Ok);
    EXPECT_EQ(readAll(mTarget), "new one");
    EXPECT_EQ(entriesIn(mFolder.path()), 1u);
}

TEST_F(Writer, abandonedGreetingLeavesTheOldOneAndNoPart)
{
    writeFile(mTarget, "old greeting");
    {
        // The inner block ends the writer's life without a commit, so its destructor has done its
        // cleaning before the checks look at the folder.
        GreetingWriter writer;
        ASSERT_EQ(writer.open(mTarget.string()), GreetingResult::Ok);
        ASSERT_EQ(writer.append("half", 4), GreetingResult::Ok);
    }
    EXPECT_EQ(readAll(mTarget), "old greeting");
    EXPECT_EQ(entriesIn(mFolder.path()), 1u);
}

TEST_F(Writer, missingFolderFailsToOpenAndWritesNothing)
{
    // A failed open sticks: append and commit on the same writer fail too, and the missing folder
    // is not created.
    GreetingWriter writer;
    EXPECT_EQ(writer.open((mFolder.path() / "none/hello.wav").string()), GreetingResult::Failed);
    EXPECT_EQ(writer.append("x", 1), GreetingResult::Failed);
    EXPECT_EQ(writer.commit(), GreetingResult::Failed);
    EXPECT_EQ(entriesIn(mFolder.path()), 0u);
}

TEST_F(Writer, renameOverAFolderFailsAndRemovesThePart)
{
    // A folder with content takes the target's name, and a file cannot be renamed over it. Open
    // and append still succeed, so the failure comes at commit.
    fs::create_directories(mTarget / "inside");
    GreetingWriter writer;
    ASSERT_EQ(writer.open(mTarget.string()), GreetingResult::Ok);
    ASSERT_EQ(writer.append("data", 4), GreetingResult::Ok);
    EXPECT_EQ(writer.commit(), GreetingResult::Failed);
    EXPECT_TRUE(fs::is_directory(mTarget / "inside"));
    // The one entry is the target folder itself; a part file would make it two.
    EXPECT_EQ(entriesIn(mFolder.path()), 1u);
}

} // namespace
