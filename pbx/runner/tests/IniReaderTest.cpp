#include "pbx/runner/IniReader.hpp"


#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace VantPBX {
namespace {

/// One document and what it must give: either the error text, or the value of one key.
struct IniCase {
    const char* name;
    const char* text;
    const char* error;  // null when the document is valid
    const char* section;
    const char* key;
    const char* value;
};

std::ostream& operator<<(std::ostream& out, const IniCase& c) { return out << c.name; }

class IniGrammar : public testing::TestWithParam<IniCase> {};

TEST_P(IniGrammar, readsOrRefusesWithTheLine)
{
    const IniCase& c = GetParam();
    std::istringstream in(c.text);
    IniSection root;
    if (c.error != nullptr) {
        try {
            IniReader(in, root).read();
            FAIL() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
        return;
    }
    ASSERT_NO_THROW(IniReader(in, root).read());
    const IniSection* section = c.section[0] == '\0' ? &root : root.findChild(c.section);
    ASSERT_NE(section, nullptr);
    const std::string* value = section->findValue(c.key);
    if (c.value == nullptr) {
        EXPECT_EQ(value, nullptr);
        return;
    }
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IniGrammar,
    testing::Values(
        IniCase{"blankBeforeHashStays", "[PBX]\nDbPort = 6459 # port\n", nullptr, "PBX", "DbPort", "6459 "},
        IniCase{"cutAtSemicolon", "[PBX]\nDbPort=6459;x\n", nullptr, "PBX", "DbPort", "6459"},
        IniCase{"hashWinsOverEarlierSemicolon", "[PBX]\nDbHost=a;b#c\n", nullptr, "PBX", "DbHost", "a;b"},
        IniCase{"valueTrimmedBeforeCut", "[PBX]\nDbPass=\t secret \r\n", nullptr, "PBX", "DbPass", "secret"},
        IniCase{"emptyValue", "[PBX]\nDbPass=\n", nullptr, "PBX", "DbPass", ""},
        IniCase{"keysBeforeFirstSectionInRoot", "top = 1\n[PBX]\n", nullptr, "", "top", "1"},
        IniCase{"commentsOnlyInFirstColumn", "# c\n; c\n[PBX]\n#DbHost=x\nDbHost=y\n", nullptr, "PBX", "DbHost",
                "y"},
        IniCase{"keyCaseMatters", "[PBX]\ndbhost=x\n", nullptr, "PBX", "DbHost", nullptr},
        IniCase{"closingBracketsNotChecked", "[PBX>\nDbHost=x\n", nullptr, "PBX", "DbHost", "x"},
        IniCase{"crlfLines", "[PBX]\r\nDbHost = h\r\n", nullptr, "PBX", "DbHost", "h"},
        IniCase{"sameChildUnderDifferentParents", "[a]\n[[x]]\n[b]\n[[x]]\nk=v\n", nullptr, "b", "k", nullptr},
        IniCase{"indentedCommentIsAKeyLine", "[PBX]\n  # port\n", "no '=' found on line #2", "", "", nullptr},
        IniCase{"byteOrderMarkMakesAKeyLine", "\xEF\xBB\xBF[PBX]\nDbHost=x\n", "no '=' found on line #1", "",
                "", nullptr},
        IniCase{"childTooDeepAtStart", "[[sub]]\n", "section with wrong depth on line #1", "", "", nullptr},
        IniCase{"skipsALevel", "[PBX]\n[[[deep]]]\n", "section with wrong depth on line #2", "", "", nullptr},
        IniCase{"duplicateTopSection", "[PBX]\nk=v\n\n[PBX]\n", "duplicate section name on the same level on line #4",
                "", "", nullptr},
        IniCase{"duplicateKey", "[PBX]\nDbHost=a\n; c\nDbHost=b\n", "duplicated key found on line #4", "", "",
                nullptr},
        IniCase{"loneBracket", "[\n", "section with wrong depth on line #1", "", "", nullptr}),
    [](const testing::TestParamInfo<IniCase>& info) { return std::string(info.param.name); });

TEST(IniTree, childSectionsKeepTheirParentAndOrder)
{
    std::istringstream in("[PBX]\n[[sub]]\nk = 1\n[[alpha]]\n[Other]\nz=2\ny=3\n");
    IniSection root;
    ASSERT_NO_THROW(IniReader(in, root).read());
    const IniSection* pbx = root.findChild("PBX");
    ASSERT_NE(pbx, nullptr);
    ASSERT_EQ(pbx->childOrder().size(), 2U);
    EXPECT_EQ(pbx->childOrder()[0]->name(), "sub");
    EXPECT_EQ(pbx->childOrder()[1]->name(), "alpha");
    EXPECT_EQ(pbx->childOrder()[0]->depth(), 2);
    EXPECT_EQ(pbx->childOrder()[0]->parent(), pbx);
    EXPECT_EQ(root.findChild("sub"), nullptr);
    const IniSection* other = root.findChild("Other");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->keyOrder(), (std::vector<std::string>{"z", "y"}));
}

TEST(IniTree, lookupOfMissingNamesYieldsEmptyText)
{
    IniSection root;
    EXPECT_EQ(root.lookup("PBX", "DbPort"), "");
    EXPECT_EQ(root.findChild("PBX")->findValue("DbPort")->size(), 0U);
}

TEST(IniFile, missingFileAndBadLineGiveAnError)
{
    const auto folder = std::filesystem::temp_directory_path() / ("vt_ini_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto path = (folder / "system.ini").string();
    IniSection root;
    std::string error;
    EXPECT_FALSE(readIniFile(path, root, error));
    EXPECT_NE(error.find("system.ini"), std::string::npos);

    std::ofstream(path) << "[PBX]\nDbHost=127.0.0.1\nbroken\n";
    IniSection second;
    EXPECT_FALSE(readIniFile(path, second, error));
    EXPECT_EQ(error, "no '=' found on line #3");

    std::ofstream(path) << "[PBX]\nDbHost=127.0.0.1\n";
    IniSection third;
    EXPECT_TRUE(readIniFile(path, third, error));
    EXPECT_EQ(third.lookup("PBX", "DbHost"), "127.0.0.1");
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace VantPBX
