#pragma once

#include "pbx/b2bua/RoutingReads.hpp"

#include "common/util/CommandThread.hpp"
#include "sip/message/Uri.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace VantPBX {

/// Reads what routing a request from a caller to a callee of a tenant takes into the Redis
/// read-through cache on a thread of its own (the callee's extension record, else its
/// credentials when it is a number of another kind; the caller's credentials, for its
/// admission; the tenant's usage counters, for the blacklist check), then runs the
/// request's continuation with what it read: the dialog thread routes with those records
/// held (RoutingReads::hold) and reads nothing, instead of waiting on PostgreSQL for each
/// one the routing warmer (paced after a burst of registrations) has not read yet, and on
/// Redis for the rest. What is read goes into the cache too. Requests are read one at a time in
/// the order asked, so their continuations run in that order too.
/// Thread: ahead() from any thread; the reads and the continuations on the prefetch's own
/// thread (a continuation posts to the thread that goes on). Owns that thread; the
/// database connection it was given is used by no other thread. Continuations still
/// queued at destruction run, after reads skipped.
class RoutingPrefetch {
public:
    /// The tenant owning a domain, from any thread; nullopt when none does.
    using TenantOfDomain = std::function<std::optional<std::string>(const std::string& domain)>;
    using Continuation = std::function<void(RoutingReads::Held records)>;
    /// Requests waiting for their reads; a full queue refuses the next one.
    static constexpr std::size_t kQueueCapacity = 4096;

    RoutingPrefetch(Vantrel::Cache& cache, Vantrel::Persistence& db, TenantOfDomain tenantOf);
    ~RoutingPrefetch();
    RoutingPrefetch(const RoutingPrefetch&) = delete;
    RoutingPrefetch& operator=(const RoutingPrefetch&) = delete;

    /// Reads the records, then runs `next` with those found (none when stopping). False
    /// when the queue is full or stopped: nothing is read and `next` never runs, the
    /// caller goes on at once.
    [[nodiscard]] bool ahead(sip::Uri caller, sip::Uri callee, Continuation next);
    /// Requests whose records were all read (cache or database); a sample for tests.
    [[nodiscard]] std::uint64_t read() const noexcept { return mRead; }

private:
    [[nodiscard]] bool readRecords(const sip::Uri& caller, const sip::Uri& callee, RoutingReads::Held& out);

    RoutingReads mReads;
    TenantOfDomain mTenantOf;
    std::atomic<std::uint64_t> mRead{0};
    std::atomic<bool> mStopping{false};   // the reads still queued at destruction are skipped
    Vantrel::CommandThread mThread;       // last: stopped before the members its commands use
};

} // namespace VantPBX
