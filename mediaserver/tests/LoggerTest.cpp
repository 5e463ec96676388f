#include "mediaserver/Logger.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

namespace Vantrel::relay {
namespace {

namespace fs = std::filesystem;

std::size_t lineCount(const fs::path& path) {
    std::ifstream in(path);
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);) {
        ++lines;
    }
    return lines;
}

TEST(Logger, movesTheFileAsideAfterItsLineLimit) {
    const auto folder = fs::temp_directory_path() / ("vt-relay-log-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const auto path = folder / "relay.log";
    auto& logger = Logger::instance();
    logger.open(path.string(), LogLevel::Info, 3, false);
    for (int i = 0; i < 7; ++i) {
        VT_RLOG_INFO("line " << i);
    }
    VT_RLOG_DEBUG("below the level: never written");
    logger.close();
    EXPECT_EQ(lineCount(path), 1u);
    EXPECT_EQ(lineCount(folder.string() + "/relay.log.old"), 3u);
    std::ifstream in(path);
    std::string last;
    std::getline(in, last);
    EXPECT_TRUE(std::regex_match(last, std::regex(R"(INFO \d{8}-\d{6}\.\d{3} VantMediaServer \d+ \| line 6)")))
        << "the relay's line format: " << last;
    fs::remove_all(folder);
}

TEST(Logger, sharesTheProcessLevelAndFileWithCommonLog) {
    const auto folder = fs::temp_directory_path() / ("vt-relay-common-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const auto path = folder / "relay.log";
    auto& logger = Logger::instance();
    logger.open(path.string(), LogLevel::Info, 100, false);
    LoggerInstance::instance().setLevel(LogLevel::Error);
    int evaluated = 0;
    VT_RLOG_WARN("value " << ++evaluated);
    EXPECT_EQ(evaluated, 0) << "common/log's level holds for the relay's statements";
    LoggerInstance::instance().setLevel(LogLevel::Info);
    VT_LOG_WARN << "from a shared library";
    VT_RLOG_WARN("from the relay");
    logger.close();
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("WARN  from a shared library"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].rfind("WARNING ", 0), 0u) << lines[1];
    fs::remove_all(folder);
}

TEST(Logger, argumentsAreNotEvaluatedBelowTheLevel) {
    auto& logger = Logger::instance();
    logger.setLevel(LogLevel::Warn);
    int evaluated = 0;
    VT_RLOG_INFO("value " << ++evaluated);
    EXPECT_EQ(evaluated, 0);
    VT_RLOG_WARN("value " << ++evaluated);
    EXPECT_EQ(evaluated, 1);
    logger.setLevel(LogLevel::Info);
}

} // namespace
} // namespace Vantrel::relay
