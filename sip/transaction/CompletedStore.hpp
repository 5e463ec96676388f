#pragma once
#include "sip/transaction/TransactionUser.hpp"
#include "sip/transport/Tuple.hpp"
#include "sip/util/Clock.hpp"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sip {

/// Completed server non-INVITE transactions over unreliable transports (RFC 3261
/// section 17.2.2), kept until Timer J only so that a retransmitted request is absorbed
/// and answered again: each is its key, the final answer as sent and where it went.
/// Records are laid end to end in large recycled chunks, and since they all live equally
/// long they expire in the order they came: the oldest record's deadline is the only
/// timer the store needs. Look-ups go through a flat hash index over the keys in place.
/// A record whose lifetime is shorter than the one before it (T1 lowered at run time)
/// waits for that one, so it lives a little longer than asked, never shorter.
/// Thread: the stack thread only.
class CompletedStore {
public:
    struct Answer {
        TransactionId id = 0;
        std::string_view bytes;   // valid until the record expires
        Tuple peer;
    };

    CompletedStore();
    CompletedStore(const CompletedStore&) = delete;
    CompletedStore& operator=(const CompletedStore&) = delete;

    /// Keeps a completed transaction until `expires`. A key already kept is replaced.
    void add(std::string_view key, TransactionId id, std::string_view answer, const Tuple& peer, SteadyTime expires);
    /// The answer kept under key, if any.
    [[nodiscard]] std::optional<Answer> find(std::string_view key) const;
    [[nodiscard]] bool contains(TransactionId id) const { return mIds.contains(id); }
    /// Drops every record whose deadline has passed, oldest first, and hands each one's
    /// transaction id to expired().
    template <class F>
    void expire(SteadyTime now, F&& expired)
    {
        while (mCount > 0) {
            const Record& head = recordAt(mHead);
            if (head.expires > now)
                return;
            const TransactionId id = head.id;
            pop();
            expired(id);
        }
    }
    /// The deadline of the oldest record.
    [[nodiscard]] std::optional<SteadyTime> nextExpiry() const;
    [[nodiscard]] std::size_t size() const noexcept { return mCount; }

private:
    /// Trivially destructible header of a record; the key and then the answer follow it.
    struct Record {
        SteadyTime expires;
        TransactionId id;
        boost::asio::ip::address address;
        std::uint32_t transportId;
        std::uint32_t keySize;
        std::uint32_t answerSize;
        std::uint16_t port;
        TransportType transport;
    };
    struct Position {
        std::size_t chunk = 0;    // index in mChunks
        std::size_t offset = 0;
    };
    struct FreeChunk {
        void operator()(std::byte* data) const noexcept;
    };
    struct Chunk {
        std::unique_ptr<std::byte[], FreeChunk> data;
        std::size_t capacity = 0;
        std::size_t used = 0;     // end of the last record written
    };

    [[nodiscard]] const Record& recordAt(Position at) const
    {
        return *reinterpret_cast<const Record*>(mChunks[at.chunk].data.get() + at.offset);
    }
    [[nodiscard]] static std::string_view keyOf(const Record& record)
    {
        return {reinterpret_cast<const char*>(&record + 1), record.keySize};
    }
    [[nodiscard]] static std::size_t sizeOf(const Record& record);
    void pop();

    [[nodiscard]] static Chunk newChunk(std::size_t need);

    /// One transparent huge page where the system has them: the store's memory then costs a
    /// page fault per 2 MiB rather than per 4 KiB.
    static constexpr std::size_t kChunkSize = std::size_t{2} << 20;

    std::deque<Chunk> mChunks;              // in use, oldest first; the last one takes new records
    std::vector<Chunk> mSpare;              // emptied chunks, kept for reuse
    Position mHead;                         // the oldest record
    std::size_t mCount = 0;
    absl::flat_hash_map<std::string_view, const Record*> mIndex;   // views of the keys in the chunks
    absl::flat_hash_set<TransactionId> mIds;
};

} // namespace sip
