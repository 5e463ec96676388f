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
    const std::string longOrganization = "SubjectOrganization=" + std::string(65, 'o') + "\n";
    const std::string longState = "SubjectState=" + std::string(129, 's') + "\n";
    for (const std::string& text :
         {std::string("SubjectCountry=FRA\n"), std::string("SubjectCountry=1A\n"), std::string("ValidityYears=0\n"),
          std::string("ValidityYears=ten\n"), std::string("ValidityYears=5y\n"),
          std::string("SubjectOrganization=Example\x1b[2J Ltd\n"), std::string("SubjectLocality=Berlin\x7f\n"),
          std::string("SubjectState=\n"), std::string("SubjectOrganizationalUnit=\xff\xfe\n"),
          std::string("SubjectEmail=m\xc3\xbcller@example.com\n"), longOrganization, longState}) {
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
