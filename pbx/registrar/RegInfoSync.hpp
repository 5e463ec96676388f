#pragma once

#include "dataaccess/records/PbxRecords.hpp"
#include "sip/dum/RegistrationStore.hpp"

#include <chrono>
#include <condition_variable>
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
/// every change of an AOR (not of restored bindings); its own thread writes the latest
/// binding list of each changed AOR (later changes collapse into one write), deletes the
/// keys of bindings that went (un-REGISTER, "Contact: *", expiry), so a restart brings
/// back only what is still bound, and purges lapsed bindings every purge period. A write
/// waits kGather for the changes that follow the first, so that they share its round trip.
/// A write Redis did not take stays pending (unless a later change replaced it) and is
/// tried again after kRetry; what Redis holds is noted only once a write went through, so
/// the key of a binding that went while Redis was away still goes. A stop writes what is
/// still pending before the thread ends.
/// Thread: observer calls on the changing thread; Redis only on its own thread, which
/// start() runs and stop() (or the destructor) joins. mMutex guards the pending map and
/// the written contacts.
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
    /// Waits until nothing is pending (tests and an orderly stop); false at the deadline.
    [[nodiscard]] bool waitIdle(std::chrono::milliseconds deadline);

    /// The record of one binding as written (exposed for tests).
    [[nodiscard]] static Vantrel::RegInfo toRegInfo(const std::string& aor, const sip::ContactInstanceRecord& record,
                                                    sip::SteadyTime steadyNow, std::int64_t unixNow);
    /// The binding of a cached record; false when it does not parse, has lapsed or claims
    /// more time than any REGISTER is given.
    [[nodiscard]] static bool fromRegInfo(const Vantrel::RegInfo& info, sip::SteadyTime steadyNow,
                                          std::int64_t unixNow, sip::ContactInstanceRecord& out);

private:
    void run();
    /// Writes up to `maxAors` pending AORs; `written` false when the round trip failed.
    std::size_t writeBatch(std::size_t maxAors, bool& written);
    /// Writes everything pending, ending at the first failed round trip (the stop).
    void writeAllPending();
    static constexpr std::size_t kWriteBatch = 256;   // AORs per round trip to Redis
    static constexpr std::chrono::milliseconds kGather{5};   // changes gathered before a write
    static constexpr std::chrono::seconds kRetry{1};          // after a write Redis did not take
    /// The records to write for an AOR's new binding list (the bindings that went, expired);
    /// returns the contacts Redis holds for the AOR once they are written.
    std::set<std::string> collectWrites(const std::string& aor, const sip::ContactList& contacts,
                                        std::vector<Vantrel::RegInfo>& writes) const;

    Vantrel::Cache& mCache;
    InMemoryRegistrationDb& mDb;
    StatsCache* mStats;
    std::chrono::milliseconds mPurgePeriod;
    std::mutex mMutex;
    std::condition_variable mWake;
    std::condition_variable mIdle;
    std::map<std::string, sip::ContactList> mPending;           // guarded by mMutex
    std::map<std::string, std::set<std::string>> mWritten;      // AOR -> contact texts in Redis; writer thread
    bool mBusy = false;                                         // guarded by mMutex
    bool mStopping = false;                                     // guarded by mMutex
    std::thread mThread;
};

} // namespace VantPBX
