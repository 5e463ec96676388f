/*
 * Checks which file a caller on hold hears: a random one of the tenant's list, the same one for a
 * whole day, or the default when nothing in the list is usable. The fixture keeps real files in a
 * temporary folder and the tenants' settings in mMohs, which each test changes before it asks
 * MusicChoice. Dates are passed in, so no test depends on the real clock.
 */
#include "moh/MusicChoice.hpp"
#include "rpc/testing/TestCertificate.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace {

using namespace Vantrel::moh;
namespace fs = std::filesystem;

constexpr CalendarDay kMarch5{2026, 3, 5};

class MohChoice : public testing::Test {
protected:
    MohChoice()
    {
        // Both tenants have three files on disk, but t1 lists only two of them: a choice made from
        // the folder instead of the list would show up as z.wav.
        for (const char* name : {"x.wav", "y.wav", "z.wav"}) {
            file("t1", name);
            file("t2", name);
        }
        mMohs["t1"].wavfiles = {{"a", "x.wav"}, {"b", "y.wav"}};
        mMohs["t2"].wavfiles = {{"a", "x.wav"}, {"b", "y.wav"}, {"c", "z.wav"}};
    }
    void file(const std::string& tenant, const std::string& name) const
    {
        fs::create_directories(mFolder.path() / tenant);
        std::ofstream(mFolder.path() / tenant / name) << "RIFF";
    }
    [[nodiscard]] std::string root() const { return mFolder.path().string() + "/"; }
    [[nodiscard]] std::string path(const std::string& tenant, const std::string& name) const
    {
        return root() + tenant + "/" + name;
    }
    // Per-day mode needs both flags; with isMohPerDay alone the choice stays random.
    void perDay(const std::string& tenant)
    {
        mMohs[tenant].isMohPerDay = true;
        mMohs[tenant].isControlBehaviour = true;
    }

    Vantrel::rpc::testkit::TempFolder mFolder{"mohchoice"};
    std::map<std::string, TenantMusic> mMohs;
};

TEST_F(MohChoice, randomModeDrawsEveryFileOfTheTenantAndNothingElse)
{
    MusicChoice choice(root(), 7, kMarch5);
    mMohs["t1"].isMohPerDay = true; // without the control flag: still random
    std::set<std::string> heard;
    // With even draws, 200 calls miss one of the two files with odds of 2 in 2^200, so the set
    // comparison is stable.
    for (int call = 0; call < 200; ++call) {
        heard.insert(choice.fileForCall("t1", mMohs, kMarch5));
    }
    EXPECT_EQ(heard, (std::set<std::string>{path("t1", "x.wav"), path("t1", "y.wav")}));
}

TEST_F(MohChoice, callsWithoutUsableMusicPlayTheDefault)
{
    MusicChoice choice(root(), 7, kMarch5);
    mMohs["empty"] = {};
    mMohs["gone"].wavfiles = {{"a", "missing.wav"}};
    // The file behind this name exists in t1's folder, so the default can only come from refusing
    // the name, not from a missing file.
    mMohs["evil"].wavfiles = {{"a", "../t1/x.wav"}};
    for (const char* tenant : {"absent", "empty", "gone", "evil"}) {
        EXPECT_EQ(choice.fileForCall(tenant, mMohs, kMarch5), root() + "default.wav") << tenant;
    }
}

TEST_F(MohChoice, perDayModeKeepsOneFileADayAndDrawsAgainOnANewDate)
{
    perDay("t1");
    perDay("t2");
    MusicChoice choice(root(), 11, kMarch5);
    choice.pickForAllTenants(mMohs);
    const std::string first = choice.fileForCall("t2", mMohs, kMarch5);
    for (int call = 0; call < 20; ++call) {
        ASSERT_EQ(choice.fileForCall("t2", mMohs, kMarch5), first);
    }
    // Another date, also the same day of another month, draws again: over a few days
    // every file comes up.
    std::set<std::string> heard{first};
    // Matching on the day of the month alone would draw again on just two of these dates, 6 April
    // and the 5 May after it.
    const CalendarDay days[] = {{2026, 4, 5}, {2026, 4, 6}, {2026, 5, 5}, {2026, 6, 5}, {2026, 7, 5},
                                {2026, 8, 5}, {2026, 9, 5}, {2026, 10, 5}, {2026, 11, 5}, {2026, 12, 5}};
    for (const auto& day : days) {
        heard.insert(choice.fileForCall("t2", mMohs, day));
    }
    EXPECT_EQ(heard.size(), 3u);
}

TEST_F(MohChoice, aTenantWithoutFilesDoesNotStopThePickOfTheOthers)
{
    // The map is sorted, so "a-empty" comes before t1 and t2, and the pick meets the tenant
    // without files first.
    mMohs["a-empty"] = {};
    perDay("a-empty");
    perDay("t2");
    MusicChoice choice(root(), 3, kMarch5);
    choice.pickForAllTenants(mMohs);
    EXPECT_EQ(choice.current().count("a-empty"), 0u);
    // t1 is not in per-day mode, yet it gets a pick too: pickForAllTenants does not look at the
    // mode.
    EXPECT_EQ(choice.current().count("t1"), 1u);
    EXPECT_EQ(choice.current().count("t2"), 1u);
    EXPECT_EQ(choice.fileForCall("a-empty", mMohs, kMarch5), root() + "default.wav");
}

} // namespace
