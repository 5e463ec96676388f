#pragma once

#include "common/redis/Connection.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>

namespace vt::test {

/// The Redis server the test command started (VT_REDIS_HOST, VT_REDIS_PORT,
/// VT_REDIS_PASSWORD), or nothing when the tests run without one.
inline std::optional<rediscpp::Endpoint> redisEndpoint(int database = 0)
{
    const char* port = std::getenv("VT_REDIS_PORT");
    if (port == nullptr || *port == '\0')
        return std::nullopt;
    const char* host = std::getenv("VT_REDIS_HOST");
    rediscpp::Endpoint endpoint;
    endpoint.host = host != nullptr && *host != '\0' ? host : "127.0.0.1";
    endpoint.port = std::atoi(port);
    endpoint.database = database;
    // The test command's Redis requires a password (VT_REDIS_PASSWORD), as the run's does.
    if (const char* password = std::getenv("VT_REDIS_PASSWORD"))
        endpoint.password = password;
    return endpoint;
}

/// A name no other test process uses at the same time, so cases that run in
/// parallel against one server never share keys.
inline std::string uniqueName(const std::string& stem)
{
    static std::atomic<int> counter{0};
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    if (info != nullptr)
        name += std::string("-") + info->name();
    return name;
}

} // namespace vt::test
