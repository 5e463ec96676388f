#pragma once

#include "dataaccess/records/PbxRecords.hpp"
#include "sip/dum/RegistrationStore.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Vantrel {
class Cache;
}

namespace VantPBX {

class InMemoryRegistrationDb;
class StatsCache;

/// The Redis mirror of the registrations ("reginfo@" + AOR + "@" + contact, fields "0"
/// to "10", expiring with the binding) and their restore at start. The store tells it of
/// every change of an AOR (not of restored bindings); its own thread writes the store's
/// binding list of each changed AOR as it is then (later changes collapse into one write,
/// and notices that come out of order undo nothing), deletes the keys of bindings that
/// went (un-REGISTER, "Contact: *", expiry), so a restart brings back only what is still
/// bound, and purges lapsed bindings every purge period. A write waits kGather for the
/// changes that follow the first, so that they share its round trip. An AOR whose write
/// did not reach Redis stays pending and is tried again after kRetry, for as long as
/// Redis is away. A record Redis answers but refuses (its key holds another type, say)
/// is set apart so that the rest of its round trip goes through, tried again after a
/// pause that doubles, and given up after kRefusedTries refusals; the next change of its
/// AOR tries it afresh. What Redis holds is
/// noted only once a write went through, so the key of a binding that went while Redis
/// was away still goes. A stop writes what is still pending before the thread ends.
/// Thread: observer calls on the changing thread; Redis only on its own thread, which
/// start() runs and stop() (or the destructor) joins. mMutex guards the pending AORs, the
/// refused records and the busy flag; the written contacts are the writer's own.
class RegInfoSync final : public sip::RegistrationStore::Observer {
public:
    using WallClock = std::function<std::int64_t()>;   // Unix seconds

    RegInfoSync(Vantrel::Cache& cache, InMemoryRegistrationDb& db, StatsCache* stats,
                std::chrono::milliseconds purgePeriod = std::chrono::seconds(5));
    ~RegInfoSync() override;
    RegInfoSync(const RegInfoSync&) = delete;
    RegInfoSync& operator=(const RegInfoSync&) = delete;

    void onAorModified(const std::string& aor, const sip::ContactList& contacts) override;

    /// Restores the cached bindings into the store (once, before start). Returns how many.
    std::size_t loadFromCache();
    void start();
    void stop();
    /// Writes one pending AOR; false when none was pending.
    bool flushOnePending();
    /// Writes up to `maxAors` pending AORs in one round trip; how many were taken (a batch
    /// Redis did not take is pending again).
    std::size_t flushPending(std::size_t maxAors);
    /// Waits until nothing is pending and no refused record waits for its next try (tests
    /// and an orderly stop); false at the deadline.
    [[nodiscard]] bool waitIdle(std::chrono::milliseconds deadline);

    /// What the writer met since construction (any thread).
    struct Stats {
        std::uint64_t refused = 0;   // record writes Redis answered with a refusal
        std::uint64_t givenUp = 0;   // records dropped after kRefusedTries refusals
    };
    [[nodiscard]] Stats stats() const;

    /// The record of one binding as written (exposed for tests).
    [[nodiscard]] static Vantrel::RegInfo toRegInfo(const std::string& aor, const sip::ContactInstanceRecord& record,
                                                    sip::SteadyTime steadyNow, std::int64_t unixNow);
    /// The binding of a cached record; false when it does not parse, has lapsed or claims
    /// more time than any REGISTER is given.
    [[nodiscard]] static bool fromRegInfo(const Vantrel::RegInfo& info, sip::SteadyTime steadyNow,
                                          std::int64_t unixNow, sip::ContactInstanceRecord& out);

private:
    /// What became of one record of a round trip.
    enum class Outcome : unsigned char { Unreached, Taken, Refused };
    /// A record Redis refused, waiting for its next try.
    struct Refused {
        Vantrel::RegInfo record;
        unsigned tries = 0;
        std::chrono::steady_clock::time_point due;
    };

    void run();
    /// Writes up to `maxAors` pending AORs; `written` false when Redis was not reached.
    std::size_t writeBatch(std::size_t maxAors, bool& written);
    /// Writes everything pending, ending at the first round trip that did not reach Redis
    /// (the stop).
    void writeAllPending();
    /// Tries the refused records that are due again (all of them when `all`); false when
    /// Redis was not reached.
    bool retryRefused(bool all);
    /// Writes the records and tells what became of each; false when some did not reach Redis.
    bool writeRecords(const std::vector<Vantrel::RegInfo>& writes, std::vector<Outcome>& outcomes);
    /// Whether Redis takes a write at all: the removal of a key no binding has.
    bool redisTakesWrites();
    /// Notes a record Redis took in the written contacts.
    void noteTaken(const Vantrel::RegInfo& record);
    /// The time of the next try of a refused record (max when none waits).
    std::chrono::steady_clock::time_point nextRetryLocked() const;
    static constexpr std::size_t kWriteBatch = 256;   // AORs per round trip to Redis
    static constexpr std::chrono::milliseconds kGather{5};   // changes gathered before a write
    static constexpr std::chrono::seconds kRetry{1};          // after a write Redis did not take
    static constexpr unsigned kRefusedTries = 4;   // refusals before a record is given up
    /// The records to write for an AOR's new binding list (the bindings that went, expired).
    void collectWrites(const std::string& aor, const sip::ContactList& contacts,
                       std::vector<Vantrel::RegInfo>& writes) const;

    Vantrel::Cache& mCache;
    InMemoryRegistrationDb& mDb;
    StatsCache* mStats;
    std::chrono::milliseconds mPurgePeriod;
    std::mutex mMutex;
    std::condition_variable mWake;
    std::condition_variable mIdle;
    std::set<std::string> mPending;                             // changed AORs; guarded by mMutex
    std::map<std::string, std::set<std::string>> mWritten;      // AOR -> contact texts in Redis; writer thread
    std::map<std::string, std::map<std::string, Refused>> mRefused;   // AOR -> contact -> record; guarded by mMutex
    std::atomic<std::uint64_t> mRefusedWrites{0};
    std::atomic<std::uint64_t> mGivenUp{0};
    bool mBusy = false;                                         // guarded by mMutex
    bool mStopping = false;                                     // guarded by mMutex
    std::thread mThread;
};

} // namespace VantPBX
