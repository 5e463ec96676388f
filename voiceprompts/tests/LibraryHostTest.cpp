#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "VtTestPaths.hpp"
#include "common/util/testing/DynamicSymbols.hpp"
#include "common/util/testing/TempDir.hpp"
#include "voiceprompts/SentenceLibrary.hpp"
#include "voiceprompts/tests/Voices.hpp"
#include "voiceprompts/tests/WaveBuilder.hpp"

namespace Vantrel::voiceprompts {
namespace {

const std::set<std::string> kExports = {
    "CreateLang", "DestroyLang", "CreateSentence", "RemoveSentence", "Consume", "Flush",
    "Size", "GeneralCount", "IteratedDigitalSequence", "DateTime", "TelephoneNumber",
    "Sentence", "Ip", "Money", "Spell", "Synthetize", "TimeInterval", "SetTimeZone"};

// The exports as a host resolves them, by plain name.
struct Api {
    decltype(&CreateLang) createLang;
    decltype(&DestroyLang) destroyLang;
    decltype(&CreateSentence) createSentence;
    decltype(&RemoveSentence) removeSentence;
    decltype(&Consume) consume;
    decltype(&Flush) flush;
    decltype(&Size) size;
    decltype(&GeneralCount) generalCount;
    decltype(&IteratedDigitalSequence) iteratedDigitalSequence;
    decltype(&DateTime) dateTime;
    decltype(&TelephoneNumber) telephoneNumber;
    decltype(&Sentence) sentence;
    std::array<decltype(&Ip), 5> stubs;
    decltype(&SetTimeZone) setTimeZone;
};

struct Library {
    const char* name;
    const char* file;
    const PromptTable& (*table)();
    test::Rows (*rows)();
    const char* ownPrompt;    // a name only this library holds
    const char* otherPrompt;  // a name only the other library holds
};

std::ostream& operator<<(std::ostream& os, const Library& l) {
    return os << l.name;
}

std::string libraryPath(const Library& library) {
    return std::string(VT_BINARY_DIR) + "/voiceprompts/" + library.file;
}

class LibraryHostTest : public testing::TestWithParam<Library> {
protected:
    void SetUp() override {
        mHandle = ::dlopen(libraryPath(GetParam()).c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(mHandle, nullptr) << ::dlerror();
        auto bind = [this](auto& slot, const char* name) {
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(mHandle, name));
            EXPECT_NE(slot, nullptr) << name;
        };
        bind(mApi.createLang, "CreateLang");
        bind(mApi.destroyLang, "DestroyLang");
        bind(mApi.createSentence, "CreateSentence");
        bind(mApi.removeSentence, "RemoveSentence");
        bind(mApi.consume, "Consume");
        bind(mApi.flush, "Flush");
        bind(mApi.size, "Size");
        bind(mApi.generalCount, "GeneralCount");
        bind(mApi.iteratedDigitalSequence, "IteratedDigitalSequence");
        bind(mApi.dateTime, "DateTime");
        bind(mApi.telephoneNumber, "TelephoneNumber");
        bind(mApi.sentence, "Sentence");
        const char* stubs[] = {"Ip", "Money", "Spell", "Synthetize", "TimeInterval"};
        for (std::size_t i = 0; i < mApi.stubs.size(); ++i) {
            bind(mApi.stubs[i], stubs[i]);
        }
        bind(mApi.setTimeZone, "SetTimeZone");
        ASSERT_FALSE(HasFailure());
        ASSERT_EQ(mApi.createLang(2048000, &mLang), 0);
        ASSERT_NE(mLang, nullptr);
    }

    void TearDown() override {
        if (mLang != nullptr) {
            mApi.destroyLang(mLang);
        }
        if (mHandle != nullptr) {
            ::dlclose(mHandle);
        }
    }

    void* mHandle = nullptr;
    Api mApi{};
    Lang* mLang = nullptr;
};

TEST_P(LibraryHostTest, exportsExactlyTheInterface) {
    const auto symbols = ::Vantrel::test::dynamicSymbols(libraryPath(GetParam()));
    EXPECT_TRUE(symbols.ok) << libraryPath(GetParam());
    EXPECT_EQ(symbols.names, kExports);
}

// Every row is present in the loaded library and queues its whole clip.
TEST_P(LibraryHostTest, everyRowQueuesItsClip) {
    std::uint32_t expected = 0;
    for (const auto& [id, name] : GetParam().rows()) {
        const PcmClip* clip = GetParam().table().find(name);
        ASSERT_NE(clip, nullptr) << name;
        if (expected + clip->size() > 2097152) {
            ASSERT_EQ(mApi.flush(mLang), 0);
            expected = 0;
        }
        EXPECT_EQ(mApi.sentence(mLang, name.c_str(), 1), 0) << id << " " << name;
        expected += clip->size();
        EXPECT_EQ(mApi.size(mLang), expected) << name;
    }
    EXPECT_EQ(mApi.sentence(mLang, GetParam().ownPrompt, 1), 0);
    EXPECT_EQ(mApi.sentence(mLang, GetParam().otherPrompt, 1), -1);
}

TEST_P(LibraryHostTest, consumePullsTheQueuedAudio) {
    const PcmClip* beep = GetParam().table().find("voicemail/beep");
    ASSERT_NE(beep, nullptr);
    EXPECT_EQ(beep->size(), 9396u);
    ASSERT_EQ(mApi.sentence(mLang, "voicemail/beep", 2), 0);  // any non-zero byte is true
    std::vector<std::uint8_t> pulled;
    std::vector<std::uint8_t> frame(320);
    int n = 0;
    while ((n = mApi.consume(mLang, frame.data(), static_cast<int>(frame.size()))) > 0) {
        pulled.insert(pulled.end(), frame.begin(), frame.begin() + n);
    }
    EXPECT_EQ(pulled, beep->bytes);
    EXPECT_EQ(mApi.size(mLang), 0u);
}

TEST_P(LibraryHostTest, stubsAnswerZeroAndQueueNothing) {
    for (const auto stub : mApi.stubs) {
        EXPECT_EQ(stub(), 0);
    }
    EXPECT_EQ(mApi.size(mLang), 0u);
}

TEST_P(LibraryHostTest, badArgumentsAnswerInsteadOfCrashing) {
    Lang* other = reinterpret_cast<Lang*>(0x1);
    EXPECT_EQ(mApi.createLang(4096, nullptr), 501);
    EXPECT_EQ(mApi.createLang(0x80000001u, &other), 501);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(mApi.createLang(0, &other), 0);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(mApi.sentence(other, "voicemail/bye", 1), 0);
    EXPECT_EQ(mApi.size(other), 0u) << "an empty ring took bytes";
    mApi.destroyLang(other);
    mApi.destroyLang(nullptr);

    std::vector<std::uint8_t> frame(64);
    EXPECT_EQ(mApi.sentence(mLang, "voicemail/bye", 1), 0);
    EXPECT_EQ(mApi.consume(mLang, frame.data(), -1), 0);
    EXPECT_EQ(mApi.consume(mLang, nullptr, 64), 0);
    EXPECT_EQ(mApi.consume(nullptr, frame.data(), 64), 0);
    EXPECT_EQ(mApi.size(nullptr), 0u);
    EXPECT_EQ(mApi.sentence(nullptr, "voicemail/bye", 1), -1);
    EXPECT_EQ(mApi.sentence(mLang, nullptr, 1), -1);
    EXPECT_EQ(mApi.createSentence(nullptr, "/tmp/x.wav", "x"), 501);
    EXPECT_EQ(mApi.createSentence(mLang, nullptr, "x"), 501);
    EXPECT_EQ(mApi.createSentence(mLang, "/nonexistent/x.wav", "x"), 501);
    EXPECT_EQ(mApi.flush(nullptr), 501);
    EXPECT_EQ(mApi.removeSentence(nullptr), 501);
    EXPECT_EQ(mApi.generalCount(nullptr, 5), 501);
    EXPECT_EQ(mApi.iteratedDigitalSequence(nullptr, "5"), 501);
    EXPECT_EQ(mApi.dateTime(nullptr, 0, 1, 1, 1), 501);
    EXPECT_EQ(mApi.telephoneNumber(nullptr, "5"), 501);
    EXPECT_EQ(mApi.setTimeZone(nullptr, "UTC"), 501);
    EXPECT_EQ(mApi.setTimeZone(mLang, nullptr), 502);
    EXPECT_EQ(mApi.setTimeZone(mLang, "Nowhere Standard Time"), 502);
    EXPECT_EQ(mApi.setTimeZone(mLang, "China Standard Time"), 0);
}

TEST_P(LibraryHostTest, customSentencesComeFromFiles) {
    const Vantrel::test::TempDir dir("voiceprompts");
    test::WaveBuilder wave;
    wave.samples(test::rampSamples(4000));
    const std::string path = dir.file("greeting.wav");
    ASSERT_TRUE(wave.writeTo(path));
    ASSERT_EQ(mApi.createSentence(mLang, path.c_str(), path.c_str()), 0);
    EXPECT_EQ(mApi.sentence(mLang, path.c_str(), 1), -1);
    EXPECT_EQ(mApi.sentence(mLang, path.c_str(), 0), 0);
    EXPECT_EQ(mApi.size(mLang), 8000u);
    EXPECT_EQ(mApi.removeSentence(mLang), 0);
    EXPECT_EQ(mApi.sentence(mLang, path.c_str(), 0), -1);
}

TEST_P(LibraryHostTest, rulesQueueThroughTheExports) {
    EXPECT_EQ(mApi.generalCount(mLang, 25), 0);
    EXPECT_EQ(mApi.iteratedDigitalSequence(mLang, "42"), 0);
    EXPECT_EQ(mApi.telephoneNumber(mLang, "+1 800"), 0);
    EXPECT_EQ(mApi.dateTime(mLang, 1496930700, 1, 1, 0), 0);
    EXPECT_GT(mApi.size(mLang), 0u);
    EXPECT_EQ(mApi.flush(mLang), 0);
    EXPECT_EQ(mApi.size(mLang), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, LibraryHostTest,
    testing::Values(Library{"english", "englishvoice.so", test::englishPrompts,
                            test::expectedEnglishRows, "time/oclock", "time/year"},
                    Library{"mandarin", "mandarinvoice.so", test::mandarinPrompts,
                            test::expectedMandarinRows, "time/year", "time/oclock"}),
    [](const auto& info) { return std::string(info.param.name); });

// Loading a library leaves the host's current directory where the host put it.
TEST(LibraryLoadTest, keepsTheCurrentDirectory) {
    const Vantrel::test::TempDir dir("voiceprompts");
    char before[4096];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    for (const char* file : {"englishvoice.so", "mandarinvoice.so"}) {
        const std::string path = std::string(VT_BINARY_DIR) + "/voiceprompts/" + file;
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << ::dlerror();
        char now[4096];
        ASSERT_NE(::getcwd(now, sizeof now), nullptr);
        EXPECT_EQ(std::string(now), dir.path()) << file;
        ::dlclose(handle);
    }
    ASSERT_EQ(::chdir(before), 0);
}

// A host that ends while a library is still loaded (as a service program does, which
// loads them for its calls and never unloads them) ends cleanly: the prompt table is
// destroyed once, by the library's unload.
TEST(LibraryLoadTest, aHostEndingWithTheLibraryLoadedExitsCleanly) {
    for (const char* file : {"englishvoice.so", "mandarinvoice.so"}) {
        const std::string path = std::string(VT_BINARY_DIR) + "/voiceprompts/" + file;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            std::exit(handle != nullptr ? 0 : 3);  // runs the exit handlers and the unload
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status)) << file << " ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << file;
    }
}

}  // namespace
}  // namespace Vantrel::voiceprompts
