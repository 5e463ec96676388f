#pragma once

#include "common/util/CommandThread.hpp"
#include "dataaccess/records/RuleRecords.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Vantrel {
class DAO;
class Persistence;
} // namespace Vantrel

namespace VantPBX {

/// The tenants among `held` (tenant, mark of the rules held) whose rules are out of date
/// by the change marks (`marks` by tenant, `any` the common one), with their current marks.
/// A common mark that no tenant's carries was started in a new or flushed cache: nothing
/// tells what changed before it, so every tenant held is out of date.
[[nodiscard]] std::vector<std::pair<std::string, std::string>>
staleRuleTenants(const std::map<std::string, std::string>& marks, const std::string& any,
                 const std::vector<std::pair<std::string, std::string>>& held);

/// Reads the trunk rules of tenants whose change mark moved, off the dialog thread and over
/// a database connection of its own, so that no trunk call waits on PostgreSQL for a rule
/// change. The dialog thread asks for a tenant's rules (request) and keeps routing with the
/// rules it holds; what was read waits here until the dialog thread takes it (take) before
/// its next routing. Between calls the loader also looks at the common change mark itself
/// (one Redis read per poll) and reads again the rules of every tenant it watches whose mark
/// moved, so that a change is in place before the next call needs it.
/// Thread: request, watch and take from any thread (the watched marks and the read rules
/// are guarded by mMutex); reads and polls on its own thread, which it owns and joins.
class TrunkRuleLoader {
public:
    struct Rules {
        std::string tenant;
        std::string mark;   // the change mark the rules answer to ("" none)
        bool read = false;  // false: the database could not be read
        std::vector<Vantrel::InboundRuleRecord> inbound;
        std::vector<Vantrel::OutboundRuleRecord> outbound;
    };

    TrunkRuleLoader(Vantrel::DAO& dao, Vantrel::Persistence& db, std::chrono::milliseconds poll);
    ~TrunkRuleLoader();
    TrunkRuleLoader(const TrunkRuleLoader&) = delete;
    TrunkRuleLoader& operator=(const TrunkRuleLoader&) = delete;

    /// Reads the tenant's rules, which answer to `mark`, and watches it from now on; false
    /// when the queue refused the read (the caller reads them itself then).
    [[nodiscard]] bool request(const std::string& tenant, const std::string& mark);
    /// Watches a tenant whose rules were read elsewhere, answering to `mark`.
    void watch(const std::string& tenant, const std::string& mark);
    /// The rules read since the last take, the latest of each tenant.
    [[nodiscard]] std::vector<Rules> take();

private:
    void load(const std::string& tenant, const std::string& mark);
    void poll();

    Vantrel::DAO& mDao;
    Vantrel::Persistence& mDb;
    const std::chrono::milliseconds mPollEvery;
    std::chrono::steady_clock::time_point mLastPoll{};   // loader thread
    std::string mAny;                                    // loader thread: the common mark last polled
    std::mutex mMutex;
    std::map<std::string, std::string> mWatched;   // tenant -> mark of the rules last read; guarded
    std::map<std::string, Rules> mRead;            // by tenant, waiting to be taken; guarded
    Vantrel::CommandThread mThread;                // last: stopped before the members it uses
};

} // namespace VantPBX
