#include "scheduler/BackupName.hpp"

#include <gtest/gtest.h>

namespace {

using namespace Vantrel::scheduler;

struct NameCase {
    std::string given;
    bool plain;
    std::string archive;   // when plain
};
std::ostream& operator<<(std::ostream& out, const NameCase& c)
{
    return out << '"' << c.given << '"';
}

class SchedulerBackupName : public testing::TestWithParam<NameCase> {};

TEST_P(SchedulerBackupName, plainNameAndArchiveName)
{
    const auto& c = GetParam();
    EXPECT_EQ(isPlainFileName(c.given), c.plain);
    if (c.plain) {
        EXPECT_EQ(archiveFileName(c.given), c.archive);
    }
}

INSTANTIATE_TEST_SUITE_P(Names, SchedulerBackupName,
                         testing::Values(NameCase{"nightly", true, "nightly.zip"},
                                         NameCase{"nightly.ZIP", true, "nightly.ZIP"},
                                         NameCase{"nightly.zip", true, "nightly.zip"},
                                         NameCase{"a.zipper", true, "a.zipper.zip"},
                                         NameCase{"x.zip.bak", true, "x.zip.bak.zip"},
                                         NameCase{"", false, ""}, NameCase{".", false, ""},
                                         NameCase{"..", false, ""}, NameCase{"../x", false, ""},
                                         NameCase{"a/b", false, ""}, NameCase{"a\\b", false, ""},
                                         NameCase{"C:x", false, ""}, NameCase{"a\nb", false, ""},
                                         NameCase{std::string(251, 'n'), false, ""}));

} // namespace
