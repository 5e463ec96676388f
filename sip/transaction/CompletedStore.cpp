#include "sip/transaction/CompletedStore.hpp"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

namespace sip {
namespace {
constexpr std::size_t kAlign = alignof(std::max_align_t);
constexpr std::size_t roundUp(std::size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }
} // namespace

CompletedStore::CompletedStore()
{
    // Room for a few seconds of a busy server before the index first grows.
    mIndex.reserve(1 << 16);
    mIds.reserve(1 << 16);
}

void CompletedStore::FreeChunk::operator()(std::byte* data) const noexcept { std::free(data); }

CompletedStore::Chunk CompletedStore::newChunk(std::size_t need)
{
    const std::size_t capacity = (std::max(kChunkSize, need) + kChunkSize - 1) / kChunkSize * kChunkSize;
    auto* data = static_cast<std::byte*>(std::aligned_alloc(kChunkSize, capacity));
    if (!data)
        throw std::bad_alloc();
    // Only a hint: without huge pages the chunk is ordinary memory.
    (void)::madvise(data, capacity, MADV_HUGEPAGE);
    return Chunk{std::unique_ptr<std::byte[], FreeChunk>(data), capacity, 0};
}

std::size_t CompletedStore::sizeOf(const Record& record)
{
    return roundUp(sizeof(Record) + record.keySize + record.answerSize);
}

void CompletedStore::add(std::string_view key, TransactionId id, std::string_view answer, const Tuple& peer,
                         SteadyTime expires)
{
    static_assert(std::is_trivially_destructible_v<Record>);
    const std::size_t need = roundUp(sizeof(Record) + key.size() + answer.size());
    if (mChunks.empty() || mChunks.back().capacity - mChunks.back().used < need) {
        if (!mSpare.empty() && mSpare.back().capacity >= need) {
            mChunks.push_back(std::move(mSpare.back()));
            mSpare.pop_back();
        } else {
            mChunks.push_back(newChunk(need));
        }
        if (mCount == 0)
            mHead = Position{mChunks.size() - 1, 0};
    }
    Chunk& chunk = mChunks.back();
    std::byte* at = chunk.data.get() + chunk.used;
    auto* record = new (at) Record{expires,
                                   id,
                                   peer.address,
                                   peer.transportId,
                                   static_cast<std::uint32_t>(key.size()),
                                   static_cast<std::uint32_t>(answer.size()),
                                   peer.port,
                                   peer.transport};
    char* text = reinterpret_cast<char*>(record + 1);
    std::memcpy(text, key.data(), key.size());
    std::memcpy(text + key.size(), answer.data(), answer.size());
    if (mCount == 0)
        mHead = Position{mChunks.size() - 1, chunk.used};
    chunk.used += need;
    ++mCount;
    mIndex.insert_or_assign(keyOf(*record), record);
    mIds.insert(id);
}

std::optional<CompletedStore::Answer> CompletedStore::find(std::string_view key) const
{
    const auto it = mIndex.find(key);
    if (it == mIndex.end())
        return std::nullopt;
    const Record& record = *it->second;
    Answer out;
    out.id = record.id;
    out.bytes = std::string_view(reinterpret_cast<const char*>(&record + 1) + record.keySize, record.answerSize);
    out.peer.address = record.address;
    out.peer.port = record.port;
    out.peer.transport = record.transport;
    out.peer.transportId = record.transportId;
    return out;
}

std::optional<SteadyTime> CompletedStore::nextExpiry() const
{
    if (mCount == 0)
        return std::nullopt;
    return recordAt(mHead).expires;
}

void CompletedStore::pop()
{
    const Record& head = recordAt(mHead);
    if (const auto it = mIndex.find(keyOf(head)); it != mIndex.end() && it->second == &head)
        mIndex.erase(it);
    mIds.erase(head.id);
    mHead.offset += sizeOf(head);
    --mCount;
    // A chunk whose records have all gone is kept for reuse; records never span chunks.
    while (!mChunks.empty() && mHead.chunk == 0 && mHead.offset >= mChunks.front().used &&
           (mChunks.size() > 1 || mCount == 0)) {
        Chunk done = std::move(mChunks.front());
        mChunks.pop_front();
        done.used = 0;
        if (mChunks.empty()) {
            mSpare.push_back(std::move(done));
            mHead = Position{};
            return;
        }
        mSpare.push_back(std::move(done));
        mHead = Position{0, 0};
    }
}

} // namespace sip
