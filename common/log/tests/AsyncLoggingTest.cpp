#include "common/log/AsyncLogging.hpp"
#include "common/log/Logger.hpp"

#include "common/log/tests/LogFolder.hpp"
#include "common/log/tests/TestClock.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <latch>
#include <sstream>
#include <thread>

namespace {

using namespace Vantrel;
using test::LogFolder;
using test::ManualClock;

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(AsyncLogging, linesFromManyThreadsReachTheFileWholeAndInOrderPerThread)
{
    LogFolder folder;
    const auto base = folder.path() + "/log/VantAdminServer";
    ASSERT_TRUE(LoggerInstance::instance().init(base));
    LoggerInstance::instance().setEcho(false);
    constexpr int kThreads = 4;
    constexpr int kLines = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                VT_LOG_INFO << "thread " << t << " line " << i;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    LoggerInstance::instance().shutdown();

    const auto files = folder.files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.begin()->rfind("log/VantAdminServer.", 0), 0u);
    const auto lines = linesOf(folder.read(*files.begin()));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    std::vector<int> next(kThreads, 0);
    for (const auto& line : lines) {
        const auto at = line.find(" INFO  thread ");
        ASSERT_NE(at, std::string::npos) << line;
        int thread = -1;
        int index = -1;
        ASSERT_EQ(std::sscanf(line.c_str() + at, " INFO  thread %d line %d", &thread, &index), 2) << line;
        ASSERT_EQ(index, next[thread]++) << line;
        EXPECT_NE(line.find(" - AsyncLoggingTest.cpp:"), std::string::npos) << line;
    }
}

TEST(AsyncLogging, aFatalLineReachesTheFileBeforeTheProcessAborts)
{
    LogFolder folder;
    const auto base = folder.path() + "/VantMOHServer";
    const pid_t child = fork();
    if (child == 0) {
        rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        if (!LoggerInstance::instance().init(base)) {
            _exit(2);
        }
        LoggerInstance::instance().setEcho(false);
        VT_LOG_INFO << "before";
        VT_LOG_FATAL << "cannot go on";
        _exit(3);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    const auto files = folder.files();
    ASSERT_EQ(files.size(), 1u);
    const auto lines = linesOf(folder.read(*files.begin()));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(" INFO  before - "), std::string::npos);
    EXPECT_NE(lines[1].find(" FATAL cannot go on - "), std::string::npos);
}

TEST(AsyncLogging, initFailsWhenTheFolderCannotBeMade)
{
    LogFolder folder;
    std::ofstream(folder.path() + "/file") << "x";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(LoggerInstance::instance().init(folder.path() + "/file/sub/VantMOHServer"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "make log directory error!");
}

TEST(AsyncLogging, moreThan25QueuedBuffersKeepTheOldestTwoWithANotice)
{
    LogFolder folder;
    auto clock = std::make_shared<ManualClock>(test::kJan31At230405);
    setLogClock(clock);
    AsyncLogging::Options options;
    options.bufferSize = 100;
    options.clock = clock;
    options.diskFree = [](const std::string&) { return 1000.0; };
    std::latch turned(1);
    std::atomic<bool> first{true};
    options.afterTurn = [&turned, &first] {
        if (first.exchange(false)) {
            turned.count_down();
        }
    };
    AsyncLogging logging(folder.path() + "/VantAdminServer", options);
    // Each 60-byte line fills a buffer: 25 full buffers and the current one make 26.
    for (int i = 0; i < 26; ++i) {
        char line[61];
        std::snprintf(line, sizeof line, "%-59d\n", i);
        logging.append(line, 60);
    }
    testing::internal::CaptureStderr();
    logging.start();
    turned.wait();
    logging.stop();
    const std::string notice = "Dropped log messages at 20240131 23:04:05.123000, 24 larger buffers\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), notice);
    setLogClock(nullptr);

    const auto files = folder.files();
    ASSERT_EQ(files.size(), 1u);
    const auto lines = linesOf(folder.read(*files.begin()));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0] + "\n", notice);
    EXPECT_EQ(lines[1].substr(0, 2), "0 ");
    EXPECT_EQ(lines[2].substr(0, 2), "1 ");
}

TEST(AsyncLogging, stopWritesWhatIsStillBuffered)
{
    LogFolder folder;
    AsyncLogging::Options options;
    options.flushInterval = std::chrono::hours(1);
    AsyncLogging logging(folder.path() + "/VantMOHServer", options);
    logging.start();
    logging.append("last words\n", 11);
    logging.stop();
    const auto files = folder.files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(folder.read(*files.begin()), "last words\n");
}

TEST(AsyncLogging, aSecondStopWhileTheFirstWaitsReturnsOnlyOnceItsLineIsWritten)
{
    LogFolder folder;
    AsyncLogging::Options options;
    options.flushInterval = std::chrono::milliseconds(50);
    // The writer's first turn stays blocked, as on a slow disk, until released.
    std::latch turning(1);
    std::latch release(1);
    std::atomic<bool> first{true};
    options.afterTurn = [&] {
        if (first.exchange(false)) {
            turning.count_down();
            release.wait();
        }
    };
    AsyncLogging logging(folder.path() + "/VantMOHServer", options);
    logging.start();
    turning.wait();
    std::thread owner([&logging] { logging.stop(); });
    // The owner's stop is under way once it waits for the writer; a FATAL line then
    // appends and stops as well, and aborts as soon as that stop returns.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    logging.append("fatal line\n", 11);
    std::thread releaser([&release] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        release.count_down();
    });
    logging.stop();
    const auto files = folder.files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(folder.read(*files.begin()), "fatal line\n");
    releaser.join();
    owner.join();
}

} // namespace
