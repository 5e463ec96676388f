#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <numeric>
#include <ostream>
#include <thread>
#include <vector>

#include "voiceprompts/SampleBuffer.hpp"

namespace Vantrel::voiceprompts {
namespace {

std::vector<std::uint8_t> pattern(std::size_t count, std::uint8_t start) {
    std::vector<std::uint8_t> bytes(count);
    std::iota(bytes.begin(), bytes.end(), start);
    return bytes;
}

struct CapacityCase {
    std::uint32_t requested;
    std::uint32_t capacity;
};

std::ostream& operator<<(std::ostream& os, const CapacityCase& c) {
    return os << c.requested << " -> " << c.capacity;
}

class CapacityTest : public testing::TestWithParam<CapacityCase> {};

TEST_P(CapacityTest, roundsUpToAPowerOfTwo) {
    EXPECT_EQ(SampleBuffer::roundedCapacity(GetParam().requested), GetParam().capacity);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CapacityTest,
                         testing::Values(CapacityCase{2048000, 2097152}, CapacityCase{2097152, 2097152},
                                         CapacityCase{4096, 4096}, CapacityCase{4097, 8192},
                                         CapacityCase{0, 0}, CapacityCase{1, 1}, CapacityCase{3, 4},
                                         CapacityCase{0x80000000u, 0x80000000u},
                                         CapacityCase{0x80000001u, 0}));

// One step of a buffer script: write n bytes or read up to n, and what must follow.
struct Step {
    enum Kind { Write, Read, Flush } kind;
    std::uint32_t bytes;
    std::uint32_t moved;  // bytes the step moves
    std::uint32_t size;   // Size after the step
};

struct BufferCase {
    const char* name;
    std::uint32_t capacity;
    std::vector<Step> steps;
};

std::ostream& operator<<(std::ostream& os, const BufferCase& c) {
    return os << c.name;
}

class BufferScriptTest : public testing::TestWithParam<BufferCase> {};

// Every byte read back must be the byte written at the same stream position.
TEST_P(BufferScriptTest, movesBytesInOrder) {
    const BufferCase& c = GetParam();
    SampleBuffer buffer(c.capacity);
    std::vector<std::uint8_t> written;
    std::size_t readPos = 0;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        if (step.kind == Step::Write) {
            const auto data = pattern(step.bytes, static_cast<std::uint8_t>(written.size() * 7 + i));
            const std::uint32_t n = buffer.write(data.data(), step.bytes);
            EXPECT_EQ(n, step.moved);
            written.insert(written.end(), data.begin(), data.begin() + n);
        } else if (step.kind == Step::Read) {
            std::vector<std::uint8_t> out(step.bytes + 1, 0xEE);
            const std::uint32_t n = buffer.read(out.data(), step.bytes);
            EXPECT_EQ(n, step.moved);
            ASSERT_LE(readPos + n, written.size());
            EXPECT_TRUE(std::equal(out.begin(), out.begin() + n, written.begin() + readPos));
            EXPECT_EQ(out[n], 0xEE) << "wrote past the bytes it reported";
            readPos += n;
        } else {
            buffer.flush();
            readPos = written.size();
        }
        EXPECT_EQ(buffer.size(), step.size);
    }
}

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, BufferScriptTest,
    testing::Values(
        BufferCase{"emptyReadReturnsZero", 16, {{Step::Read, 8, 0, 0}}},
        BufferCase{"zeroCapacityMovesNothing", 0,
                   {{Step::Write, 8, 0, 0}, {Step::Read, 8, 0, 0}}},
        BufferCase{"readExactlyQueuedRestartsAtZero", 16,
                   {{Step::Write, 10, 10, 10}, {Step::Read, 10, 10, 0},
                    {Step::Write, 16, 16, 16}, {Step::Read, 16, 16, 0}}},
        BufferCase{"promptWrapsAroundTheEnd", 16,
                   {{Step::Write, 12, 12, 12}, {Step::Read, 8, 8, 4}, {Step::Write, 10, 10, 14},
                    {Step::Read, 14, 14, 0}}},
        BufferCase{"readAcrossTheWrapReturnsEveryByte", 8,
                   {{Step::Write, 6, 6, 6}, {Step::Read, 5, 5, 1}, {Step::Write, 7, 7, 8},
                    {Step::Read, 3, 3, 5}, {Step::Read, 9, 5, 0}}},
        BufferCase{"writePastFreeSpaceIsTruncated", 16,
                   {{Step::Write, 10, 10, 10}, {Step::Write, 10, 6, 16}, {Step::Write, 1, 0, 16},
                    {Step::Read, 32, 16, 0}}},
        BufferCase{"shortReadAtTheEnd", 16, {{Step::Write, 5, 5, 5}, {Step::Read, 320, 5, 0}}},
        BufferCase{"flushDuringPlayback", 16,
                   {{Step::Write, 12, 12, 12}, {Step::Read, 4, 4, 8}, {Step::Flush, 0, 0, 0},
                    {Step::Read, 4, 0, 0}, {Step::Write, 3, 3, 3}, {Step::Read, 4, 3, 0}}}));

TEST(SampleBufferTest, releaseLeavesAnEmptyRing) {
    SampleBuffer buffer(64);
    const auto data = pattern(32, 1);
    ASSERT_EQ(buffer.write(data.data(), 32), 32u);
    buffer.release();
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_EQ(buffer.capacity(), 0u);
    EXPECT_EQ(buffer.write(data.data(), 32), 0u);
}

// The IVR side queues prompts while the audio callback pulls 20 ms frames; the
// consumer must see exactly the written stream, in order, with nothing lost or doubled
// (the ring is large enough that no write is truncated).
TEST(SampleBufferTest, writerAndConsumerThreadsKeepTheStream) {
    constexpr std::uint32_t kTotal = 1u << 20;
    constexpr std::uint32_t kChunk = 1000;
    SampleBuffer buffer(4096);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::vector<std::uint8_t> chunk(kChunk);
        std::uint32_t sent = 0;
        while (sent < kTotal) {
            const std::uint32_t want = std::min(kChunk, kTotal - sent);
            for (std::uint32_t i = 0; i < want; ++i) {
                chunk[i] = static_cast<std::uint8_t>((sent + i) % 251);
            }
            // Only what fits is queued; the rest is offered again.
            std::uint32_t offset = 0;
            while (offset < want) {
                offset += buffer.write(chunk.data() + offset, want - offset);
                if (offset < want) {
                    std::this_thread::yield();
                }
            }
            sent += want;
        }
        done = true;
    });
    std::uint32_t received = 0;
    std::uint32_t mismatches = 0;
    std::vector<std::uint8_t> frame(320);
    while (received < kTotal) {
        const std::uint32_t n = buffer.read(frame.data(), static_cast<std::uint32_t>(frame.size()));
        for (std::uint32_t i = 0; i < n; ++i) {
            mismatches += frame[i] != static_cast<std::uint8_t>((received + i) % 251);
        }
        received += n;
        if (n == 0) {
            if (done && buffer.size() == 0) {
                break;
            }
            std::this_thread::yield();
        }
    }
    writer.join();
    EXPECT_EQ(received, kTotal);
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(buffer.size(), 0u);
}

}  // namespace
}  // namespace Vantrel::voiceprompts
