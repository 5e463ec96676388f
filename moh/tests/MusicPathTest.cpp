/*
 * Tests which names may serve as a tenant folder or a music file, and how the two are joined into
 * a path.
 */
#include "moh/MusicPath.hpp"

#include <gtest/gtest.h>

namespace {

using namespace Vantrel::moh;

TEST(MohMusicPath, keepsEveryNameInsideTheTenantsFolder)
{
    struct Case {
        const char* name;
        bool tenant;
        bool music;
    };
    // A tenant is a single folder name, while music may lie in subfolders with either slash.
    // "a\..\..\x.wav" enters one folder and climbs two, so it would leave the tenant's folder.
    const Case cases[] = {
        {"t1", true, true},         {"song.wav", true, true},   {"", false, false},
        {".", false, false},        {"..", false, false},       {"a/b.wav", false, true},
        {"a\\b.wav", false, true},  {"../x.wav", false, false}, {"a\\..\\..\\x.wav", false, false},
        {"/etc/passwd", false, false}, {"\\x.wav", false, false}, {"C:x.wav", false, false},
        {"a//b.wav", false, false}, {"a/./b.wav", false, false}, {"dir/", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isTenantFolder(c.name), c.tenant) << c.name;
        EXPECT_EQ(isMusicFileName(c.name), c.music) << c.name;
    }
    EXPECT_EQ(musicFilePath("../data/moh/", "t1", "a\\b.wav"), "../data/moh/t1/a/b.wav");
}

} // namespace
