#pragma once

#include "pbx/b2bua/RoutingReads.hpp"

#include "common/util/CommandThread.hpp"
#include "sip/message/Uri.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace VantPBX {

/// Reads what routing a request from a caller to a callee of a tenant takes into the Redis
/// read-through cache on a thread of its own (the callee's extension record, else its
/// credentials when it is a number of another kind; the caller's credentials, for its
/// admission; the tenant's usage counters, for the blacklist check), then runs the
/// request's continuation with what it read: the dialog thread routes with those records
/// held (RoutingReads::hold) and reads nothing, instead of waiting on PostgreSQL for each
/// one the routing warmer (paced after a burst of registrations) has not read yet, and on
/// Redis for the rest. What is read goes into the cache too. Requests are read in
/// lanes, each a thread of its own: one caller and callee always take the same lane, one at
/// a time in the order asked, so their continuations run in that order too; other pairs'
/// reads go on meanwhile in the other lanes (one lane in line behind PostgreSQL held every
/// pair's first MESSAGE up, hundreds of ms at 200 new pairs a second).
/// Thread: ahead() and waiting() from any thread; the reads and the continuations on the
/// lanes' threads (a continuation posts to the thread that goes on). Owns those threads;
/// the database pool it was given (a connection per lane) is used by no other thread.
/// Continuations still queued at destruction run, after reads skipped.
class RoutingPrefetch {
public:
    /// The tenant owning a domain, from any thread; nullopt when none does.
    using TenantOfDomain = std::function<std::optional<std::string>(const std::string& domain)>;
    using Continuation = std::function<void(RoutingReads::Held records)>;
    /// Requests waiting for their reads in one lane; a full queue refuses the next one.
    static constexpr std::size_t kQueueCapacity = 4096;
    static constexpr std::size_t kDefaultLanes = 4;

    /// `db` hands out a connection to each of `lanes` threads at once.
    RoutingPrefetch(Vantrel::Cache& cache, Vantrel::Persistence& db, TenantOfDomain tenantOf,
                    std::size_t lanes = kDefaultLanes);
    ~RoutingPrefetch();
    RoutingPrefetch(const RoutingPrefetch&) = delete;
    RoutingPrefetch& operator=(const RoutingPrefetch&) = delete;

    /// Reads the records, then runs `next` with those found (none when stopping). False
    /// when the queue is full or stopped: nothing is read and `next` never runs, the
    /// caller goes on at once.
    [[nodiscard]] bool ahead(sip::Uri caller, sip::Uri callee, Continuation next);
    /// Requests whose records were all read (cache or database); a sample for tests.
    [[nodiscard]] std::uint64_t read() const noexcept { return mRead; }
    /// Requests waiting for their reads now, over every lane (the routing warmer steps back).
    [[nodiscard]] std::size_t waiting() const;
    /// Being destroyed: the continuations still running or queued should not wait.
    [[nodiscard]] bool stopping() const noexcept { return mStopping; }

private:
    /// One thread with its own reads; which lane a request takes depends on its pair only.
    struct Lane {
        Lane(Vantrel::Cache& cache, Vantrel::Persistence& db, std::size_t index);
        RoutingReads reads;           // the lane's thread only
        Vantrel::CommandThread thread;
    };

    [[nodiscard]] Lane& laneOf(const sip::Uri& caller, const sip::Uri& callee);
    [[nodiscard]] bool readRecords(RoutingReads& reads, const sip::Uri& caller, const sip::Uri& callee,
                                   RoutingReads::Held& out);

    TenantOfDomain mTenantOf;
    std::atomic<std::uint64_t> mRead{0};
    std::atomic<bool> mStopping{false};        // the reads still queued at destruction are skipped
    std::vector<std::unique_ptr<Lane>> mLanes;   // last: stopped before the members their commands use
};

} // namespace VantPBX
