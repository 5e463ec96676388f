#pragma once

#include "media/file/WavFile.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Vantrel::callqueue::test {

/// A WAV file of `count` samples of `value` at 8000 Hz, written over whatever is there.
inline void writeWav(const std::string& path, std::int16_t value, std::size_t count)
{
    media::WavWriter writer;
    EXPECT_EQ(writer.open(path, 8000), media::WavResult::Ok);
    const std::vector<std::int16_t> samples(count, value);
    EXPECT_EQ(writer.write(samples.data(), samples.size()), media::WavResult::Ok);
    EXPECT_EQ(writer.close(), media::WavResult::Ok);
}

/// The file as written again later: its modification time moves on by `by`, so the
/// change shows even where the clock's steps are coarser than the test.
inline void touchLater(const std::string& path, std::chrono::seconds by = std::chrono::seconds(10))
{
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + by);
}

} // namespace Vantrel::callqueue::test
