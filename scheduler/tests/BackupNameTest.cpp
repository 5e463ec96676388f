#include "common/util/Guid.hpp"
#include "common/util/testing/TempDir.hpp"
#include "scheduler/BackupName.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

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
        // The backup writes the archive under its temporary name first: that must be a
        // name the file system takes.
        Vantrel::test::TempDir folder("name");
        const auto partial = folder.file(partialArchiveName(c.archive, Vantrel::newGuidString()));
        const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0) << std::strerror(errno);
        if (fd >= 0) {
            ::close(fd);
        }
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
                                         NameCase{std::string(205, 'n'), true, std::string(205, 'n') + ".zip"},
                                         NameCase{std::string(206, 'n'), false, ""},
                                         NameCase{std::string(205, 'n') + ".zip", true, std::string(205, 'n') + ".zip"},
                                         NameCase{std::string(206, 'n') + ".zip", false, ""},
                                         NameCase{std::string(250, 'n'), false, ""},
                                         NameCase{std::string(251, 'n'), false, ""}));

} // namespace
