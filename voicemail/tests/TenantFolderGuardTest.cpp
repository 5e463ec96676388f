#include "rpc/testing/TestCertificate.hpp"
#include "voicemail/MailboxStore.hpp"
#include "voicemail/TenantFolderGuard.hpp"
#include "voicemail/tests/TestFiles.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace Vantrel::voicemail;
namespace fs = std::filesystem;

using Vantrel::voicemail::test::readAll;
using Vantrel::voicemail::test::writeFile;

/// Every entry below `folder` with its content ("name=content", folders bare), sorted.
std::vector<std::string> contentsOf(const fs::path& folder)
{
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::string line = entry.path().lexically_relative(folder).string();
        if (entry.is_regular_file()) {
            line += "=" + readAll(entry.path());
        }
        entries.push_back(line);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

/// A data folder with the store "voicemail/" and the guard's marks beside it; each guard
/// made over it stands for one run of the server.
class DeletedTenants : public testing::Test {
protected:
    TenantFolderGuard& newRun()
    {
        mGuard = std::make_unique<TenantFolderGuard>(mStore.deletedTenantsFolder());
        return *mGuard;
    }
    static bool refused(TenantFolderGuard& guard, const std::string& tenant)
    {
        bool ran = false;
        const bool deleted = guard.change(tenant, [&] { ran = true; }) == FolderChange::TenantDeleted;
        EXPECT_NE(deleted, ran) << tenant;
        return deleted;
    }

    Vantrel::rpc::testkit::TempFolder mData{"vmmarks"};
    MailboxStore mStore{(mData.path() / "voicemail").string()};
    fs::path mMarks = mData.path() / "voicemail.deleted";
    std::unique_ptr<TenantFolderGuard> mGuard;
};

TEST_F(DeletedTenants, markOutlivesTheRunUntilTheTenantIsServedAgain)
{
    EXPECT_EQ(mStore.deletedTenantsFolder(), mMarks.string() + "/");
    newRun().markDeleted("acme");
    newRun().markDeleted("a.mark.b"); // a name that looks like a part file's
    EXPECT_EQ(newRun().loadMarks(), (std::vector<std::string>{"a.mark.b", "acme"}));
    EXPECT_TRUE(refused(*mGuard, "acme"));
    EXPECT_TRUE(refused(*mGuard, "a.mark.b"));
    EXPECT_FALSE(refused(*mGuard, "other"));
    mGuard->markServed("acme");
    EXPECT_FALSE(refused(*mGuard, "acme"));
    EXPECT_EQ(newRun().loadMarks(), std::vector<std::string>{"a.mark.b"});
    EXPECT_FALSE(refused(*mGuard, "acme"));
    EXPECT_EQ(contentsOf(mMarks), std::vector<std::string>{"a.mark.b.mark=a.mark.b\n"});
}

TEST_F(DeletedTenants, withoutAFolderTheMarksStayInMemory)
{
    TenantFolderGuard guard;
    guard.markDeleted("acme");
    EXPECT_TRUE(refused(guard, "acme"));
    EXPECT_TRUE(guard.loadMarks().empty());
    EXPECT_TRUE(fs::is_empty(mData.path()));
}

/// Files the guard did not write whole, or whose name is no tenant folder's, mark nothing;
/// a part file a cut-short write left goes.
TEST_F(DeletedTenants, onlyWholeMarksOfFolderNamesAreRead)
{
    for (const char* name : {".mark", "..mark", "...mark", "a\\b.mark", "acme.mark.Ab12Cd", "acme", "acme.marks"}) {
        writeFile(mMarks / name, "x");
    }
    fs::create_directories(mMarks / "folder.mark");
    EXPECT_TRUE(newRun().loadMarks().empty());
    EXPECT_FALSE(fs::exists(mMarks / "acme.mark.Ab12Cd"));
    EXPECT_FALSE(refused(*mGuard, "acme"));
    EXPECT_FALSE(refused(*mGuard, "folder"));
}

/// What mayServe decides for a tenant, marked by an earlier run or not, from what the data
/// access lists; the list is read only for a marked tenant.
struct ServeCase {
    const char* name;
    bool marked;
    Listing listing;
    bool served;
};

std::ostream& operator<<(std::ostream& out, const ServeCase& c)
{
    return out << c.name;
}

class ServeAgain : public DeletedTenants, public testing::WithParamInterface<ServeCase> {};

TEST_P(ServeAgain, onlyATenantStoredAgainLosesItsMark)
{
    const auto& c = GetParam();
    if (c.marked) {
        newRun().markDeleted("acme");
    }
    TenantFolderGuard& guard = newRun();
    (void)guard.loadMarks();
    int asked = 0;
    EXPECT_EQ(guard.mayServe("acme",
                             [&] {
                                 ++asked;
                                 return c.listing;
                             }),
              c.served);
    EXPECT_EQ(asked, c.marked ? 1 : 0);
    EXPECT_EQ(refused(guard, "acme"), !c.served);
    const bool kept = c.marked && !c.served;
    EXPECT_EQ(newRun().loadMarks(), kept ? std::vector<std::string>{"acme"} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServeAgain,
    testing::Values(ServeCase{"notMarked", false, Listing::NotListed, true},
                    ServeCase{"markedAndStoredAgain", true, Listing::Listed, true},
                    ServeCase{"markedAndNotStored", true, Listing::NotListed, false},
                    ServeCase{"markedWhileTheListCannotBeRead", true, Listing::Unknown, false}),
    [](const testing::TestParamInfo<ServeCase>& info) { return std::string(info.param.name); });

/// A deletion that comes while the list is read holds, though the list still named the
/// tenant; a creation meanwhile serves it.
TEST_F(DeletedTenants, whatComesWhileTheListIsReadHolds)
{
    TenantFolderGuard& guard = newRun();
    guard.markDeleted("acme");
    EXPECT_FALSE(guard.mayServe("acme", [&] {
        guard.markDeleted("acme");
        return Listing::Listed;
    }));
    EXPECT_TRUE(refused(guard, "acme"));
    EXPECT_EQ(newRun().loadMarks(), std::vector<std::string>{"acme"});

    EXPECT_TRUE(mGuard->mayServe("acme", [&] {
        mGuard->markServed("acme");
        return Listing::NotListed;
    }));
    EXPECT_FALSE(refused(*mGuard, "acme"));
}

/// A retired mark leaves no file, so the next run has none; this run still refuses the
/// tenant until a creation serves it again. A tenant served meanwhile keeps being served.
TEST_F(DeletedTenants, aRetiredMarkHoldsForTheRunOnly)
{
    newRun().markDeleted("acme");
    mGuard->markDeleted("kept");
    TenantFolderGuard& guard = newRun();
    EXPECT_EQ(guard.loadMarks(), (std::vector<std::string>{"acme", "kept"}));
    guard.retireMark("acme");
    EXPECT_TRUE(refused(guard, "acme"));
    EXPECT_EQ(contentsOf(mMarks), std::vector<std::string>{"kept.mark=kept\n"});
    guard.markServed("acme");
    EXPECT_FALSE(refused(guard, "acme"));
    guard.retireMark("other");
    EXPECT_FALSE(refused(guard, "other"));
    EXPECT_EQ(newRun().loadMarks(), std::vector<std::string>{"kept"});
}

struct HostileName {
    const char* name;
    const char* text;
};

std::ostream& operator<<(std::ostream& out, const HostileName& c)
{
    return out << c.name;
}

class HostileNames : public DeletedTenants, public testing::WithParamInterface<HostileName> {};

/// A name that is no single folder name is refused in memory as before, but no file is
/// made, kept or removed for it, in the mark folder or anywhere else.
TEST_P(HostileNames, touchNothingOnDisk)
{
    newRun().markDeleted("kept");
    // What the name would reach beside and above the mark folder.
    writeFile(mData.path() / "acme.mark", "beside");
    writeFile(mData.path() / "voicemail/acme/101/greetings/hello.wav", "greeting");
    writeFile(mMarks / "x" / "y.mark", "inside");
    const auto before = contentsOf(mData.path());
    TenantFolderGuard& guard = newRun();
    (void)guard.loadMarks();
    guard.markDeleted(GetParam().text);
    EXPECT_TRUE(refused(guard, GetParam().text));
    guard.markServed(GetParam().text);
    EXPECT_EQ(contentsOf(mData.path()), before);
    EXPECT_EQ(newRun().loadMarks(), std::vector<std::string>{"kept"});
}

INSTANTIATE_TEST_SUITE_P(Names, HostileNames,
                         testing::Values(HostileName{"empty", ""}, HostileName{"dot", "."},
                                         HostileName{"dotDot", ".."}, HostileName{"upward", "../acme"},
                                         HostileName{"intoTheStore", "../voicemail/acme"},
                                         HostileName{"slash", "x/y"}, HostileName{"backslash", "a\\b"},
                                         HostileName{"absolute", "/tmp/acme"}),
                         [](const testing::TestParamInfo<HostileName>& info) { return std::string(info.param.name); });

} // namespace
