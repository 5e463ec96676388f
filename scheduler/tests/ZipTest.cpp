/*
 * Writes archives with Zipper, reads them back with Unzipper and compares names, bytes and result
 * codes. Archives that Zipper would not produce, such as those with names that lead out of the
 * target folder, are written straight through minizip or by changing bytes of a finished file. A
 * Zipper is opened, filled and closed before anything reads its archive, since a zip file's
 * directory is written at the end. Other tests cover what a data folder may hold besides plain
 * files: FIFOs, sockets and links that repeat, lead back up or lead nowhere. Each test works in a
 * temporary folder of its own.
 */
#include "common/util/testing/FileText.hpp"
#include "common/util/testing/TempDir.hpp"
#include "scheduler/Unzipper.hpp"
#include "scheduler/Zipper.hpp"

#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using zipper::Unzipper;
using zipper::ZipEntry;
using zipper::Zipper;
using zipper::ZipResult;

// Creates the parent folders as needed and replaces the content of a file that already exists.
void writeFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

using Vantrel::test::readFile;

// Returns the entry names in the order the reader lists them, so callers check the order as well.
// gtest's fatal assertions need a void function, so a failed open is recorded here and the
// function carries on.
std::vector<std::string> names(const fs::path& archive)
{
    Unzipper reader;
    EXPECT_EQ(reader.open(archive), ZipResult::Ok);
    std::vector<ZipEntry> list;
    EXPECT_EQ(reader.entries(list), ZipResult::Ok);
    std::vector<std::string> out;
    for (const auto& entry : list) {
        out.push_back(entry.name);
    }
    return out;
}

/// An archive written with minizip directly, for names our writer refuses.
void rawArchive(const fs::path& archive, const std::vector<std::pair<std::string, std::string>>& entries)
{
    zipFile file = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(file, nullptr);
    for (const auto& [name, data] : entries) {
        zip_fileinfo info{};
        // The zeroed info stores no date. The last arguments ask for deflate at level 1, the
        // fastest, without the zip64 extension, which is enough for these tiny entries.
        ASSERT_EQ(zipOpenNewFileInZip64(file, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 1, 0),
                  ZIP_OK);
        ASSERT_EQ(zipWriteInFileInZip(file, data.data(), static_cast<unsigned>(data.size())), ZIP_OK);
        ASSERT_EQ(zipCloseFileInZip(file), ZIP_OK);
    }
    ASSERT_EQ(zipClose(file, nullptr), ZIP_OK);
}

class SchedulerZip : public testing::Test {
protected:
    // mRoot is initialised from mDir, so the two have to stay in this order.
    Vantrel::test::TempDir mDir{"zip"};
    fs::path mRoot{mDir.path()};
};

TEST_F(SchedulerZip, roundTripKeepsNamesAndBytes)
{
    // The odd length, 3145735 bytes, is no multiple of an even buffer size, so copying through
    // such a buffer ends with a partly filled one.
    const std::string big(3 * 1024 * 1024 + 7, 'x');
    writeFile(mRoot / "in/data/b/two.wav", big);
    writeFile(mRoot / "in/data/a.txt", "alpha");
    writeFile(mRoot / "in/data/empty", "");
    writeFile(mRoot / "in/system.ini", "[PBX]\n");
    const auto archive = mRoot / "out.zip";
    {
        Zipper writer;
        ASSERT_EQ(writer.open(archive), ZipResult::Ok);
        ASSERT_EQ(writer.add(mRoot / "in/system.ini", "system.ini"), ZipResult::Ok);
        ASSERT_EQ(writer.addFolder(mRoot / "in/data", "data/voicemail/"), ZipResult::Ok);
        // A folder that does not exist is no error and adds no entry, so a caller may pass folders
        // that are not there.
        ASSERT_EQ(writer.addFolder(mRoot / "in/missing", "data/media/"), ZipResult::Ok);
        ASSERT_EQ(writer.close(), ZipResult::Ok);
    }
    // The archive may be read and written by its owner and by nobody else; group and others get no
    // access.
    EXPECT_EQ(fs::status(archive).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // Entries follow the order of the calls, and within a folder they are sorted by path, although
    // b/two.wav was created before a.txt.
    EXPECT_EQ(names(archive), (std::vector<std::string>{"system.ini", "data/voicemail/a.txt", "data/voicemail/b/two.wav",
                                                        "data/voicemail/empty"}));
    fs::create_directories(mRoot / "x");
    Unzipper reader;
    ASSERT_EQ(reader.open(archive), ZipResult::Ok);
    ASSERT_EQ(reader.extract(mRoot / "x"), ZipResult::Ok);
    EXPECT_EQ(readFile(mRoot / "x/data/voicemail/b/two.wav"), big);
    EXPECT_EQ(readFile(mRoot / "x/data/voicemail/a.txt"), "alpha");
    EXPECT_EQ(readFile(mRoot / "x/system.ini"), "[PBX]\n");
    // There are no bytes to compare in an empty file, so the test asks whether it was created at
    // all.
    EXPECT_TRUE(fs::exists(mRoot / "x/data/voicemail/empty"));
}

TEST_F(SchedulerZip, neverAppendsToAnExistingArchive)
{
    writeFile(mRoot / "a.txt", "a");
    const auto archive = mRoot / "taken.zip";
    writeFile(archive, "old bytes");
    Zipper writer;
    EXPECT_EQ(writer.open(archive), ZipResult::AlreadyExists);
    // The refused open leaves the writer closed, so a caller that ignores the result still cannot
    // touch the old file.
    EXPECT_EQ(writer.add(mRoot / "a.txt", "a.txt"), ZipResult::NotOpen);
    EXPECT_EQ(readFile(archive), "old bytes");
}

TEST_F(SchedulerZip, unreadableFileFailsItsAdd)
{
    // A folder under the file's name cannot be read as a file, not even by root, whereas taking
    // away read permission would not stop root.
    fs::create_directories(mRoot / "server.crt");
    Zipper writer;
    ASSERT_EQ(writer.open(mRoot / "a.zip"), ZipResult::Ok);
    EXPECT_EQ(writer.add(mRoot / "server.crt", "server.crt"), ZipResult::ReadFailed);
    // ReadFailed again, not NotOpen: the add that failed before has left the writer open.
    EXPECT_EQ(writer.add(mRoot / "nothing", "nothing"), ZipResult::ReadFailed);
}

TEST_F(SchedulerZip, emptyArchiveExtractsNothing)
{
    const auto archive = mRoot / "empty.zip";
    {
        Zipper writer;
        ASSERT_EQ(writer.open(archive), ZipResult::Ok);
        // Closing without a single add still writes a valid archive, which opens and extracts with
        // success and no output.
        ASSERT_EQ(writer.close(), ZipResult::Ok);
    }
    EXPECT_TRUE(names(archive).empty());
    fs::create_directories(mRoot / "x");
    Unzipper reader;
    ASSERT_EQ(reader.open(archive), ZipResult::Ok);
    EXPECT_EQ(reader.extract(mRoot / "x"), ZipResult::Ok);
    EXPECT_TRUE(fs::is_empty(mRoot / "x"));
}

TEST_F(SchedulerZip, notAZipFileDoesNotOpen)
{
    writeFile(mRoot / "plain.zip", std::string(4096, 'p'));
    Unzipper reader;
    // A run of one letter contains no zip end record, so the reader has nothing to start from. A
    // file that does not exist gives the same result code.
    EXPECT_EQ(reader.open(mRoot / "plain.zip"), ZipResult::OpenFailed);
    EXPECT_EQ(reader.open(mRoot / "absent.zip"), ZipResult::OpenFailed);
}

TEST_F(SchedulerZip, crcMismatchFailsTheExtraction)
{
    writeFile(mRoot / "a.txt", std::string(10000, 'a'));
    const auto archive = mRoot / "crc.zip";
    {
        Zipper writer;
        ASSERT_EQ(writer.open(archive), ZipResult::Ok);
        ASSERT_EQ(writer.add(mRoot / "a.txt", "a.txt"), ZipResult::Ok);
        ASSERT_EQ(writer.close(), ZipResult::Ok);
    }
    // The stored CRC changes in the local header (APPNOTE 4.3.7, offset 14) and the
    // central directory (4.3.12, offset 16) alike, so only the data disagrees with it.
    auto bytes = readFile(archive);
    // The length is passed along with the bytes so that the signature is searched as exactly four
    // characters. The archive has one entry, so the first match is the right header.
    const auto local = bytes.find(std::string("PK\x03\x04", 4));
    const auto central = bytes.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(local, std::string::npos);
    ASSERT_NE(central, std::string::npos);
    // XOR with a nonzero value is sure to change the byte, and the same value in both places keeps
    // the two stored copies equal.
    bytes[local + 14] = static_cast<char>(bytes[local + 14] ^ 0x5a);
    bytes[central + 16] = static_cast<char>(bytes[central + 16] ^ 0x5a);
    std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;
    fs::create_directories(mRoot / "x");
    Unzipper reader;
    // Opening succeeds, because the wrong CRC cannot show until the entry's data is unpacked.
    ASSERT_EQ(reader.open(archive), ZipResult::Ok);
    EXPECT_EQ(reader.extract(mRoot / "x"), ZipResult::CrcError);
}

TEST_F(SchedulerZip, entryNameLengthLimit)
{
    writeFile(mRoot / "a.txt", "a");
    // The limit is 255 characters. Linux file systems commonly allow a single name of that length
    // too, so the entry can also be unpacked as a file.
    const std::string longest(255, 'n');
    const std::string tooLong(256, 'n');
    const auto archive = mRoot / "names.zip";
    Zipper writer;
    ASSERT_EQ(writer.open(archive), ZipResult::Ok);
    EXPECT_EQ(writer.add(mRoot / "a.txt", longest), ZipResult::Ok);
    EXPECT_EQ(writer.add(mRoot / "a.txt", tooLong), ZipResult::BadEntryName);
    // The refused name has not spoiled the archive: it closes normally and holds the one entry
    // accepted before.
    ASSERT_EQ(writer.close(), ZipResult::Ok);
    EXPECT_EQ(names(archive), std::vector<std::string>{longest});
    fs::create_directories(mRoot / "x");
    Unzipper reader;
    ASSERT_EQ(reader.open(archive), ZipResult::Ok);
    EXPECT_EQ(reader.extract(mRoot / "x"), ZipResult::Ok);
    EXPECT_TRUE(fs::exists(mRoot / "x" / longest));

    rawArchive(mRoot / "long.zip", {{tooLong, "x"}});
    // Listing gives the full 256 characters, neither cut nor refused; the limit applies when the
    // archive is extracted.
    EXPECT_EQ(names(mRoot / "long.zip"), std::vector<std::string>{tooLong});
    fs::create_directories(mRoot / "y");
    ASSERT_EQ(reader.open(mRoot / "long.zip"), ZipResult::Ok);
    EXPECT_EQ(reader.extract(mRoot / "y"), ZipResult::BadEntryName);
    EXPECT_TRUE(fs::is_empty(mRoot / "y"));
}

TEST_F(SchedulerZip, listingOfManyEntriesHoldsOnlyTheirNames)
{
    // A restore lists every entry before it writes one; a data folder of many small
    // files must not cost a name buffer each.
    constexpr int kEntries = 2000;
    std::vector<std::pair<std::string, std::string>> many;
    for (int i = 0; i < kEntries; ++i) {
        many.emplace_back("data/voicemail/msg" + std::to_string(i) + ".wav", "x");
    }
    const auto archive = mRoot / "many.zip";
    rawArchive(archive, many);
    Unzipper reader;
    ASSERT_EQ(reader.open(archive), ZipResult::Ok);
    std::vector<ZipEntry> list;
    // uordblks is the number of bytes malloc has handed out. The archive and the vector of names
    // were built earlier, so the difference is what listing the entries costs.
    const auto before = ::mallinfo2().uordblks;
    ASSERT_EQ(reader.entries(list), ZipResult::Ok);
    const auto after = ::mallinfo2().uordblks;
    ASSERT_EQ(list.size(), static_cast<std::size_t>(kEntries));
    EXPECT_EQ(list.back().name, "data/voicemail/msg1999.wav");
    // The values are unsigned, so std::min turns a drop in use into 0 where a plain subtraction
    // would wrap to a huge number. 16 MiB over 2000 entries allows about 8 KiB each; a 64 KiB
    // buffer for each name would take 125 MiB.
    EXPECT_LT(after - std::min(after, before), std::size_t{16} * 1024 * 1024);
}

struct EscapeCase {
    std::string name;
};
// Quotes the name, so that a failure message shows where it begins and ends.
std::ostream& operator<<(std::ostream& out, const EscapeCase& c)
{
    return out << '"' << c.name << '"';
}

class SchedulerZipEscape : public SchedulerZip, public testing::WithParamInterface<EscapeCase> {};

TEST_P(SchedulerZipEscape, entryLeavingTheFolderIsRefusedAndNothingIsWritten)
{
    const auto archive = mRoot / "evil.zip";
    // The harmless entry comes first. An extraction that checked names one by one while writing
    // would already have created good.txt, so the empty folder below shows that the names are
    // checked before anything is written.
    rawArchive(archive, {{"good.txt", "g"}, {GetParam().name, "evil"}});
    // Extracting one level down means that "../evil.txt" would land in x, still inside the
    // temporary folder, where the last check looks for it.
    fs::create_directories(mRoot / "x/inner");
    Unzipper reader;
    ASSERT_EQ(reader.open(archive), ZipResult::Ok);
    EXPECT_EQ(reader.extract(mRoot / "x/inner"), ZipResult::BadEntryName);
    EXPECT_TRUE(fs::is_empty(mRoot / "x/inner"));
    EXPECT_FALSE(fs::exists(mRoot / "x/evil.txt"));
}

// Covers both kinds of slash, absolute paths, drive letters and climbing from within a subfolder.
// "a//evil.txt", "./evil.txt" and "dir/" would stay inside the folder but are refused as well:
// empty and "." parts do not count as proper names.
INSTANTIATE_TEST_SUITE_P(Names, SchedulerZipEscape,
                         testing::Values(EscapeCase{"../evil.txt"}, EscapeCase{"..\\evil.txt"},
                                         EscapeCase{"a/../../evil.txt"}, EscapeCase{"a\\..\\..\\evil.txt"},
                                         EscapeCase{"/tmp/evil.txt"}, EscapeCase{"\\evil.txt"},
                                         EscapeCase{"C:evil.txt"}, EscapeCase{"C:\\evil.txt"},
                                         EscapeCase{"a//evil.txt"}, EscapeCase{"./evil.txt"},
                                         EscapeCase{".."}, EscapeCase{"dir/"}));

/// A FIFO or a socket inode in a data folder, where a backup meets one.
struct SpecialCase {
    const char* name;
    mode_t type;
};
std::ostream& operator<<(std::ostream& out, const SpecialCase& c)
{
    return out << c.name;
}

class SchedulerZipSpecialFile : public SchedulerZip, public testing::WithParamInterface<SpecialCase> {
protected:
    /// Runs one add; one that still waits after 10 s is let go (a writer opens the FIFO) and fails.
    ZipResult withinTenSeconds(const fs::path& special, const std::function<ZipResult()>& add)
    {
        // std::launch::async forces a thread of its own; a deferred call would not run until get()
        // and could not be timed.
        auto done = std::async(std::launch::async, add);
        if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Opening a FIFO for reading blocks until a writer appears, so this open releases an
            // add stuck there. O_NONBLOCK keeps the test from blocking in turn when nobody is
            // reading. The add has to be released, because get() and the future's destructor both
            // wait for it.
            const int writer = ::open(special.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            const auto result = done.get();
            // A socket inode cannot be opened this way, so there may be nothing to close.
            if (writer >= 0) {
                ::close(writer);
            }
            ADD_FAILURE() << "the add waited for a writer of " << special.string();
            return result;
        }
        return done.get();
    }
};

TEST_P(SchedulerZipSpecialFile, isLeftOutOfAFolderAndRefusedAlone)
{
    const auto folder = mRoot / "data/media";
    writeFile(folder / "a.wav", "alpha");
    const auto special = folder / "sub/special";
    fs::create_directories(special.parent_path());
    // Linux lets an ordinary user create FIFOs and sockets with mknod, so the test does not need
    // root.
    ASSERT_EQ(::mknod(special.c_str(), GetParam().type | 0600, 0), 0) << std::strerror(errno);
    const auto archive = mRoot / "out.zip";
    Zipper writer;
    ASSERT_EQ(writer.open(archive), ZipResult::Ok);
    // Inside a folder the special file is skipped and the rest is stored, so one stray FIFO does
    // not fail a backup. Asked for by name, as on the next line, it is an error.
    EXPECT_EQ(withinTenSeconds(special, [&] { return writer.addFolder(folder, "data/media/"); }), ZipResult::Ok);
    EXPECT_EQ(withinTenSeconds(special, [&] { return writer.add(special, "special"); }), ZipResult::ReadFailed);
    ASSERT_EQ(writer.close(), ZipResult::Ok);
    // The folder sub held nothing but the special file and leaves no trace, since the archive gets
    // no entries for folders.
    EXPECT_EQ(names(archive), std::vector<std::string>{"data/media/a.wav"});
}

INSTANTIATE_TEST_SUITE_P(Kinds, SchedulerZipSpecialFile,
                         testing::Values(SpecialCase{"fifo", S_IFIFO}, SpecialCase{"socket", S_IFSOCK}),
                         [](const testing::TestParamInfo<SpecialCase>& info) { return std::string(info.param.name); });

/// A data folder whose parts an administrator moved elsewhere and linked in place,
/// beside links that lead back up, dangle or lead to a socket.
TEST_F(SchedulerZip, linksBelowAFolderAreFollowedOnceAndComeBackAsPlainFolders)
{
    const auto folder = mRoot / "data/voicemail";
    const auto disk = mRoot / "disk2";
    writeFile(folder / "admin/100/msg1.wav", "RIFF admin");
    writeFile(disk / "acme/200/msg.wav", "RIFF acme");
    writeFile(disk / "acme/201/deep/x.wav", "RIFF deep");
    writeFile(disk / "greeting.wav", "RIFF greeting");
    fs::create_directory_symlink(disk / "acme", folder / "acme");
    fs::create_directory_symlink(disk / "acme", folder / "again");            // the same folder twice
    fs::create_directory_symlink(folder, disk / "acme/200/top");              // back to the top
    fs::create_directory_symlink(disk / "acme", disk / "acme/201/deep/here"); // back to the link's own folder
    fs::create_directory_symlink("..", folder / "admin/100/parent");          // relative, back one level
    fs::create_symlink(disk / "greeting.wav", folder / "greeting.wav");
    fs::create_symlink(mRoot / "unmounted/x", folder / "gone");
    fs::create_symlink("loop-b", folder / "loop-a");                          // a chain that never ends
    fs::create_symlink("loop-a", folder / "loop-b");
    ASSERT_EQ(::mknod((disk / "socket").c_str(), S_IFSOCK | 0600, 0), 0) << std::strerror(errno);
    fs::create_symlink(disk / "socket", folder / "socket");
    writeFile(disk / "media/hold.wav", "RIFF hold");
    fs::create_directory_symlink(disk / "media", mRoot / "linked-top");

    const auto archive = mRoot / "out.zip";
    std::vector<fs::path> dangling;
    {
        Zipper writer;
        ASSERT_EQ(writer.open(archive), ZipResult::Ok);
        ASSERT_EQ(writer.addFolder(folder, "data/voicemail/", &dangling), ZipResult::Ok);
        ASSERT_EQ(writer.addFolder(mRoot / "linked-top", "data/mcu/"), ZipResult::Ok);
        ASSERT_EQ(writer.close(), ZipResult::Ok);
    }
    // acme and again lead to the same folder and are both stored in full, because neither lies
    // above the other. top, here and parent lead to a folder the walk is already inside, so they
    // are not entered; otherwise it would never end. The last entry comes from a folder that was
    // itself passed as a link.
    EXPECT_EQ(names(archive), (std::vector<std::string>{
                                  "data/voicemail/acme/200/msg.wav", "data/voicemail/acme/201/deep/x.wav",
                                  "data/voicemail/admin/100/msg1.wav", "data/voicemail/again/200/msg.wav",
                                  "data/voicemail/again/201/deep/x.wav", "data/voicemail/greeting.wav",
                                  "data/mcu/hold.wav"}));
    // The links that lead nowhere are named; the one to a socket leads somewhere.
    std::sort(dangling.begin(), dangling.end());
    // Sorted first, so the test does not depend on the order in which the links are met. Links
    // that lead back up are not named either, since they have a target.
    EXPECT_EQ(dangling, (std::vector<fs::path>{folder / "gone", folder / "loop-a", folder / "loop-b"}));

    // The restore writes what it unpacks: folders and files, no links.
    fs::create_directories(mRoot / "x");
    Unzipper reader;
    ASSERT_EQ(reader.open(archive), ZipResult::Ok);
    ASSERT_EQ(reader.extract(mRoot / "x"), ZipResult::Ok);
    const auto restored = mRoot / "x/data/voicemail";
    // symlink_status looks at the item itself; status would follow a link and report a folder in
    // either case.
    EXPECT_EQ(fs::symlink_status(restored / "acme").type(), fs::file_type::directory);
    EXPECT_EQ(fs::symlink_status(restored / "greeting.wav").type(), fs::file_type::regular);
    EXPECT_EQ(readFile(restored / "acme/201/deep/x.wav"), "RIFF deep");
    EXPECT_EQ(readFile(restored / "again/200/msg.wav"), "RIFF acme");
    EXPECT_EQ(readFile(restored / "greeting.wav"), "RIFF greeting");
}

/// A data folder that is itself a link leading nowhere (moved to a disk that is not
/// mounted, or a chain that never ends) stores nothing, like a folder not installed,
/// but is named, so that the backup tells the operator its files are not kept.
TEST_F(SchedulerZip, aDataFolderLinkedToNothingIsNamed)
{
    fs::create_directory_symlink(mRoot / "unmounted/voicemail", mRoot / "voicemail");
    // The two links name each other, so resolving either one never reaches a folder.
    fs::create_symlink("mcu-b", mRoot / "mcu-a");
    fs::create_symlink("mcu-a", mRoot / "mcu-b");
    const auto archive = mRoot / "out.zip";
    std::vector<fs::path> dangling;
    {
        Zipper writer;
        ASSERT_EQ(writer.open(archive), ZipResult::Ok);
        EXPECT_EQ(writer.addFolder(mRoot / "voicemail", "data/voicemail/", &dangling), ZipResult::Ok);
        EXPECT_EQ(writer.addFolder(mRoot / "mcu-a", "data/mcu/", &dangling), ZipResult::Ok);
        // This path has no link at all, so it counts as not installed and is missing from the list
        // of names below.
        EXPECT_EQ(writer.addFolder(mRoot / "not-installed", "data/media/", &dangling), ZipResult::Ok);
        ASSERT_EQ(writer.close(), ZipResult::Ok);
    }
    EXPECT_EQ(names(archive), std::vector<std::string>{});
    // Compared without sorting: the names are appended to the caller's vector in the order of the
    // addFolder calls.
    EXPECT_EQ(dangling, (std::vector<fs::path>{mRoot / "voicemail", mRoot / "mcu-a"}));
}

TEST(SchedulerZipEntryName, safeNames)
{
    EXPECT_TRUE(zipper::isSafeEntryName("phone_system_core/data/toc.dat"));
    EXPECT_TRUE(zipper::isSafeEntryName("data\\voicemail\\a.wav"));
    // Two dots matter only as a whole part of the path; within a longer name they are ordinary
    // characters.
    EXPECT_TRUE(zipper::isSafeEntryName("..a/b..c"));
    EXPECT_FALSE(zipper::isSafeEntryName(""));
}

} // namespace
