/*
 * Runs a GreetingWriter over a folder that already holds a greeting and checks how each ending
 * leaves that folder. Every WriterEnd row goes through one test body: store the old greeting,
 * prepare the folder, append in pieces, perhaps commit, destroy the writer, then compare the
 * result, the greeting's bytes and the file names.
 */
#include "common/util/testing/FileSizeLimit.hpp"
#include "common/util/testing/FileText.hpp"
#include "common/util/testing/TempDir.hpp"
#include "voicemail/GreetingWriter.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>

namespace {

using namespace Vantrel::voicemail;
using Vantrel::test::filesIn;
using Vantrel::test::readFile;
namespace fs = std::filesystem;

constexpr const char* kOld = "RIFF old greeting";

/// One way a writer ends over an existing greeting "hello.wav": what it appends, whether
/// it commits, and what must be under the name afterwards. No case leaves a temporary file.
struct WriterEnd {
    const char* name;
    std::function<void(const fs::path& folder)> prepare; // before the writer opens
    std::string target = "hello.wav";
    std::string bytes;
    bool commit = true;
    std::uint64_t fileSizeLimit = 0; // 0: none
    GreetingResult result = GreetingResult::Failed;
    std::string left = kOld; // under hello.wav afterwards
};

std::ostream& operator<<(std::ostream& out, const WriterEnd& c)
{
    return out << c.name;
}

class GreetingWriterEnds : public testing::TestWithParam<WriterEnd> {
protected:
    Vantrel::test::TempDir mDir{"vmgreeting"};
    // Initialised from mDir, so it must stay declared after it.
    fs::path mFolder{mDir.path()};
};

TEST_P(GreetingWriterEnds, leaveTheWholeGreetingOrTheOldOneAndNoTemporary)
{
    const auto& c = GetParam();
    std::ofstream(mFolder / "hello.wav", std::ios::binary) << kOld;
    if (c.prepare) {
        c.prepare(mFolder);
    }
    // Taken after prepare, so what a case puts there itself does not count as left over.
    const std::set<std::string> before = filesIn(mFolder);
    // Stays Failed when the case never commits, which matches the row's default result.
    auto result = GreetingResult::Failed;
    {
        // Declared before the writer and so destroyed after it: the writer's cleanup still runs
        // under the limit, and the checks below run without it.
        std::optional<Vantrel::test::FileSizeLimit> limit;
        if (c.fileSizeLimit != 0) {
            limit.emplace(c.fileSizeLimit);
            ASSERT_TRUE(limit->ok());
        }
        GreetingWriter writer;
        ASSERT_EQ(writer.open((mFolder / c.target).string()), GreetingResult::Ok);
        // Pieces of 1000 bytes, as an upload brings them.
        for (std::size_t at = 0; at < c.bytes.size(); at += 1000) {
            const std::string piece = c.bytes.substr(at, 1000);
            if (writer.append(piece.data(), piece.size()) != GreetingResult::Ok) {
                // A failed append only ends the loop; commit is still called and must then report
                // Failed.
                break;
            }
        }
        if (c.commit) {
            result = writer.commit();
        }
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(readFile(mFolder / "hello.wav"), c.left);
    // A set, so inserting hello.wav again changes nothing.
    std::set<std::string> expected = before;
    expected.insert(c.target);
    EXPECT_EQ(filesIn(mFolder), expected) << "a temporary file was left";
}

// The pattern repeats every 251 bytes, which does not divide 1000: piece one starts with 7, piece
// two with 236, so lost or swapped pieces show.
std::string bytesOf(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + 7) % 251);
    }
    return bytes;
}

// Rows that stop early rely on the defaults: Failed, with the old greeting kept. In the last, a
// non-empty directory holds the target name, so the rename cannot succeed.
INSTANTIATE_TEST_SUITE_P(
    Ends, GreetingWriterEnds,
    testing::Values(
        WriterEnd{"commitReplacesWhole", nullptr, "hello.wav", bytesOf(4500), true, 0, GreetingResult::Ok,
                  bytesOf(4500)},
        WriterEnd{"commitOfNoBytesKeepsTheOld", nullptr, "hello.wav", "", true},
        WriterEnd{"noCommitKeepsTheOld", nullptr, "hello.wav", bytesOf(4500), false},
        WriterEnd{"failedWriteKeepsTheOld", nullptr, "hello.wav", bytesOf(40000), true, 20000},
        WriterEnd{"failedRenameLeavesNoTemporary",
                  [](const fs::path& folder) { fs::create_directories(folder / "taken.wav" / "inside"); },
                  "taken.wav", bytesOf(4500)}),
    [](const testing::TestParamInfo<WriterEnd>& info) { return std::string(info.param.name); });

} // namespace
