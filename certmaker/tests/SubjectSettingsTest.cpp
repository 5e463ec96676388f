#include "certmaker/SubjectSettings.hpp"
#include "common/util/testing/TempDir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace Vantrel::certmaker {
namespace {

TEST(SubjectSettings, MissingFileGivesTheDefaults)
{
    Vantrel::test::TempDir folder("certmaker");
    SubjectSettings settings;
    settings.country = "ZZ";
    std::string error;
    EXPECT_EQ(loadSubjectSettings(folder.file("VantCertMaker.ini"), settings, error), SettingsResult::Missing);
    EXPECT_EQ(settings.country, "XX");
    EXPECT_EQ(settings.state, "Default Province");
    EXPECT_EQ(settings.locality, "Default City");
    EXPECT_EQ(settings.organization, "Default Company Ltd");
    EXPECT_EQ(settings.organizationalUnit, "RD");
    EXPECT_FALSE(settings.email.empty());
    EXPECT_EQ(settings.validityYears, 10);
}

TEST(SubjectSettings, FileValuesReplaceTheDefaultsKeyByKey)
{
    Vantrel::test::TempDir folder("certmaker");
    std::ofstream(folder.file("VantCertMaker.ini")) << "SubjectCountry=FR\nSubjectLocality=Lyon\nSubjectEmail=\n"
                                                       "[Subject]\nSubjectOrganization=Voix SA\nValidityYears=3\n";
    SubjectSettings settings;
    std::string error;
    ASSERT_EQ(loadSubjectSettings(folder.file("VantCertMaker.ini"), settings, error), SettingsResult::Ok) << error;
    EXPECT_EQ(settings.country, "FR");
    EXPECT_EQ(settings.locality, "Lyon");
    EXPECT_EQ(settings.organization, "Voix SA");
    EXPECT_EQ(settings.state, "Default Province");
    EXPECT_TRUE(settings.email.empty());
    EXPECT_EQ(settings.validityYears, 3);
}

TEST(SubjectSettings, BadValuesAreRefusedAndTheDefaultsKept)
{
    Vantrel::test::TempDir folder("certmaker");
    for (const char* text : {"SubjectCountry=FRA\n", "SubjectCountry=1A\n", "ValidityYears=0\n",
                             "ValidityYears=ten\n", "ValidityYears=5y\n"}) {
        std::ofstream(folder.file("VantCertMaker.ini"), std::ios::trunc) << text;
        SubjectSettings settings;
        std::string error;
        EXPECT_EQ(loadSubjectSettings(folder.file("VantCertMaker.ini"), settings, error), SettingsResult::BadValue)
            << text;
        EXPECT_FALSE(error.empty()) << text;
        EXPECT_EQ(settings.country, "XX") << text;
    }
    std::ofstream(folder.file("VantCertMaker.ini"), std::ios::trunc) << "[Subject\nx";
    SubjectSettings settings;
    std::string error;
    EXPECT_EQ(loadSubjectSettings(folder.file("VantCertMaker.ini"), settings, error), SettingsResult::Unreadable);
}

} // namespace
} // namespace Vantrel::certmaker
