#pragma once

#include "dataaccess/persistence/Persistence.hpp"
#include "pbx/cdr/CDRSender.hpp"
#include "pbx/cdr/CallRating.hpp"
#include "pbx/cdr/CdrRecord.hpp"

#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace VantPBX {

/// Keeps one live record per call from the events its legs post, and when the call
/// closes queues one `cdr_detail` row and a `cdr_target` row per target. writeClosed()
/// stores the queued calls in one transaction (the call-record thread runs it whenever no
/// event waits, and close() once kWriteBatch calls wait): under load a burst of calls
/// costs one transaction instead of one each, and a quiet exchange still writes each call
/// at once. When that transaction fails each call is tried alone, so one refused record
/// keeps no other out. A write that fails is kept in a bounded queue and tried again on
/// later turns; when the queue is full the oldest record is dropped and counted. Each
/// closed record is also handed to the push sender after its write, stored or not.
/// Thread: the call-record thread only; no lock. Returns nothing across its boundary:
/// unknown call ids and targets are ignored, as a late event of a closed call is normal.
class CDRManager {
public:
    struct Options {
        std::function<std::int64_t()> now;                   // seconds since 1970
        std::function<void(std::uint64_t sessionId)> onCallClosed;  // the call count goes down
        std::size_t retryLimit = 1000;
        CDRSender* sender = nullptr;   // pushes each closed record when set
        // Before records of `tenant` are written: marks the coming change of its call-log
        // count (Vantrel::DAO::beginUsageChange) and answers the token onRecordStored gets.
        std::function<std::string(const std::string& tenant)> beforeRecordStore;
        // `count` records of `tenant` are stored (0: none of those the token was taken for):
        // its cached call-log count goes up and its cached call-log pages go, or the logs'
        // pages would not show the newest records.
        std::function<void(const std::string& tenant, std::uint32_t count, const std::string& token)> onRecordStored;
    };

    CDRManager(Vantrel::Persistence& db, Options options);

    void onCallStart(const std::string& callId, std::uint64_t sessionId, const std::string& callerUri,
                     const std::string& callerDisplayName, const std::string& calleeUri, const std::string& tenant,
                     std::int32_t timeUnit);
    /// The call came in over a trunk ("inbound", `number` the one the provider called) or
    /// goes out over one ("outbound", the number dialled); a call with both is billed as
    /// "inbound2outbound". An empty tenant keeps the record's.
    void onCallUpdateDirection(const std::string& callId, const std::string& tenant, const std::string& trunkName,
                               const std::string& direction, const std::string& number);
    void onTargetAdded(const std::string& callId, const std::string& uri, const std::string& requestUri,
                       std::int32_t kind);
    void onTargetRinging(const std::string& callId, const std::string& uri);
    void onTargetAnswered(const std::string& callId, const std::string& uri);
    void onTargetNoAnswer(const std::string& callId, const std::string& uri);
    void onTargetFailure(const std::string& callId, const std::string& uri, std::int32_t code);
    void onTargetEnded(const std::string& callId, const std::string& uri, CdrTargetEndReason reason);

    void onCallNoAnswer(const std::string& callId);
    void onCallFail(const std::string& callId, std::int32_t code);
    void onCallEnd(const std::string& callId, CdrCallEndReason reason);

    /// Calls closed and not written yet that close() lets wait for writeClosed().
    static constexpr std::size_t kWriteBatch = 64;

    /// Stores the calls closed since the last time, then hands them to the push sender.
    void writeClosed();
    /// One retry turn: writes queued records until one fails again; that one goes to the
    /// back of the queue.
    void retryWrites();

    void setRates(const std::string& tenant, RateTable rates);

    [[nodiscard]] std::size_t activeCalls() const noexcept { return mActiveCalls.size(); }
    [[nodiscard]] const CdrRecord* find(const std::string& callId) const;
    [[nodiscard]] std::size_t closedUnwritten() const noexcept { return mClosed.size(); }
    [[nodiscard]] std::size_t pendingWrites() const noexcept { return mRetries.size(); }
    [[nodiscard]] std::uint64_t droppedWrites() const noexcept { return mDropped; }

    /// The row a closed record becomes; false when caller or callee is no URI.
    [[nodiscard]] static bool buildRow(const CdrRecord& record, const RateTable* rates,
                                       Vantrel::CdrDetailRecord& row);

private:
    CdrTarget* findTarget(const std::string& callId, const std::string& uri);
    void close(const std::string& callId);
    bool write(const Vantrel::TenantCdrRecord& record);
    void keepForRetry(const Vantrel::TenantCdrRecord& record);
    std::string beginStore(const std::string& tenant);
    void stored(const std::string& tenant, std::uint32_t count, const std::string& token);

    Vantrel::Persistence& mDb;
    Options mOptions;
    std::unordered_map<std::string, CdrRecord> mActiveCalls;
    std::unordered_map<std::string, RateTable> mRates;
    std::vector<Vantrel::TenantCdrRecord> mClosed;   // closed, waiting for writeClosed()
    std::vector<std::string> mClosedPushes;           // their push bodies, empty for none
    std::deque<Vantrel::TenantCdrRecord> mRetries;
    std::uint64_t mDropped = 0;
};

} // namespace VantPBX
