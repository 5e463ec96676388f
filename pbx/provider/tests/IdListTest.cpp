/*
 * Checks the list helpers splitIdList, splitString and matchCallerExtensionList against tables of
 * inputs and expected results. A table row becomes one parameterized test, and the stream
 * operators give gtest a readable text for a failing row.
 */
#include "pbx/provider/IdList.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace VantPBX {
namespace {

struct SplitCase {
    const char* text;
    std::vector<std::string> ids;
};

std::ostream& operator<<(std::ostream& out, const SplitCase& c) { return out << "'" << c.text << "'"; }

class IdLists : public ::testing::TestWithParam<SplitCase> {};

TEST_P(IdLists, splitAtSemicolonsWithoutBlanks)
{
    // Starts filled, so a split that appended to the list instead of replacing it would fail, even
    // where no ids are expected.
    std::vector<std::string> ids{"stale"};
    EXPECT_EQ(splitIdList(GetParam().text, ids), !GetParam().ids.empty());
    EXPECT_EQ(ids, GetParam().ids);
}

// Blanks are dropped inside an id too, so "p 2" becomes "p2"; separators alone yield an empty list
// and false.
INSTANTIATE_TEST_SUITE_P(Table, IdLists,
                         ::testing::Values(SplitCase{"", {}}, SplitCase{" \t\n", {}}, SplitCase{";;", {}},
                                           SplitCase{"p1", {"p1"}}, SplitCase{" p1 ; p 2;;p3; ", {"p1", "p2", "p3"}},
                                           SplitCase{";p1", {"p1"}}));

struct PieceCase {
    const char* text;
    std::vector<std::string> pieces;
};

std::ostream& operator<<(std::ostream& out, const PieceCase& c) { return out << "'" << c.text << "'"; }

class HashPieces : public ::testing::TestWithParam<PieceCase> {};

TEST_P(HashPieces, keepNonEmptyPiecesInOrder) { EXPECT_EQ(splitString(GetParam().text), GetParam().pieces); }

// The separator here is '#', and inner blanks stay: "#a##b c#" gives "a" and "b c".
INSTANTIATE_TEST_SUITE_P(Table, HashPieces,
                         ::testing::Values(PieceCase{"", {}}, PieceCase{"###", {}}, PieceCase{"a", {"a"}},
                                           PieceCase{"#a##b c#", {"a", "b c"}}, PieceCase{"x#y", {"x", "y"}}));

struct CallerCase {
    std::vector<std::string> entries;
    const char* user;
    bool matches;
};

std::ostream& operator<<(std::ostream& out, const CallerCase& c)
{
    out << "user '" << c.user << "' in";
    for (const auto& e : c.entries)
        out << " '" << e << "'";
    return out;
}

class CallerLists : public ::testing::TestWithParam<CallerCase> {};

TEST_P(CallerLists, matchEntriesInOrder)
{
    EXPECT_EQ(matchCallerExtensionList(GetParam().entries, GetParam().user), GetParam().matches);
}

// A plain entry must equal the whole user, ignoring case, so "101" refuses "1010". Range bounds
// are inclusive and need a user of digits only, which rules out "15x". A range with one bound
// missing accepts just the bound given: "100-" takes 100 but not 101. The last row matches on its
// second entry after the first has failed.
INSTANTIATE_TEST_SUITE_P(
    Table, CallerLists,
    ::testing::Values(CallerCase{{}, "101", false}, CallerCase{{"101"}, "101", true}, CallerCase{{"101"}, "1010", false},
                      CallerCase{{"Op"}, "oP", true}, CallerCase{{"100-199"}, "150", true},
                      CallerCase{{"100-199"}, "200", false}, CallerCase{{"0-9"}, "0", true},
                      CallerCase{{"100-199"}, "15x", false}, CallerCase{{"100-"}, "100", true},
                      CallerCase{{"100-"}, "101", false}, CallerCase{{"-199"}, "199", true},
                      CallerCase{{"a-b"}, "a", false}, CallerCase{{"300", "100-199"}, "120", true}));

} // namespace
} // namespace VantPBX
