#include "mediaserver/Logger.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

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
    EXPECT_NE(last.find("line 6"), std::string::npos) << last;
    fs::remove_all(folder);
}

TEST(Logger, argumentsAreNotEvaluatedBelowTheLevel) {
    auto& logger = Logger::instance();
    logger.setLevel(LogLevel::Warning);
    int evaluated = 0;
    VT_RLOG_INFO("value " << ++evaluated);
    EXPECT_EQ(evaluated, 0);
    VT_RLOG_WARN("value " << ++evaluated);
    EXPECT_EQ(evaluated, 1);
    logger.setLevel(LogLevel::Info);
}

} // namespace
} // namespace Vantrel::relay
