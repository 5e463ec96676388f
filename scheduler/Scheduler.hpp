#pragma once

#include "common/log/LogClock.hpp"
#include "platform/ServiceManager.hpp"
#include "scheduler/BackupStore.hpp"
#include "scheduler/SchedulerConfig.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace Vantrel::scheduler {

enum class SchedulerStatus : int { Listen = 0, Backup = 1, Restore = 2 };

/// "LISTEN", "BACKUP" or "RESTORE".
[[nodiscard]] const char* statusText(SchedulerStatus status);

/// Answers of the request operations; the values are the RetCodes of the replies.
enum class [[nodiscard]] SchedulerCode : std::uint32_t {
    Ok = 0,
    StoreInvalid = 1,             ///< init: "checkpoint.json" present but not valid (left untouched)
    StoreUnwritable = 2,          ///< init: the default store cannot be written
    ParameterIncorrect = 1040001, ///< not a plain file name, not listed (or its delete queued), an unusable plan
    AlreadyExists = 1044001,      ///< a backup of that name is listed, queued or in the backup folder
    InternalError = 1050001,      ///< the store cannot be written
};

/// What a client asks a backup to be.
struct BackupRequest {
    std::string fileName;
    BackupParts parts;
};

/// The backup scheduler's core: the backup folder, plan and list (kept in
/// "checkpoint.json"), the planned run, and one job thread that runs the queued
/// backups, restores and deletions one at a time. Requests are checked before they are
/// queued, so a refusal is answered at once and queues nothing. The status reads BACKUP
/// or RESTORE from the moment such a job is queued until it and every such job queued
/// after it have ended.
/// Thread: the request operations from any thread; mMutex guards the store content, the
/// queue and the next planned run; mStoreMutex serialises the writes of the file. The
/// job thread is owned and joined by stop(). The wall clock is injected.
/// Codes: SchedulerCode.
class Scheduler {
public:
    Scheduler(SchedulerConfig config, std::shared_ptr<const LogClock> clock, platform::ServiceManager* services);
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    /// Reads "checkpoint.json" (writes the default one when there is none) and computes
    /// the next planned run; a plan that arms no timer is logged, not an error.
    SchedulerCode init();
    /// Starts the job thread.
    void run();
    /// Stops the job thread after the job it runs; queued jobs are dropped.
    void stop();

    SchedulerCode backup(const BackupRequest& request);
    SchedulerCode restore(const std::string& fileName);
    SchedulerCode deleteBackupFile(const std::string& fileName);
    SchedulerCode updateBackupPlan(BackupPlan plan);

    [[nodiscard]] std::vector<BackupFileRecord> listBackupFiles() const;
    [[nodiscard]] BackupPlan backupPlan() const;
    [[nodiscard]] SchedulerStatus status() const { return mStatus.load(); }
    [[nodiscard]] std::optional<std::chrono::system_clock::time_point> nextPlannedRun() const;
    [[nodiscard]] std::string backupFolder() const;

private:
    enum class JobKind { Backup, Restore, Delete };
    struct Job {
        JobKind kind;
        std::string archiveName;
        BackupParts parts;
    };

    void jobLoop();
    void runJob(const Job& job);
    void runBackup(const std::string& archiveName, const BackupParts& parts, const std::string& stamp);
    void runRestore(const std::string& archiveName);
    void runDelete(const std::string& archiveName);
    void plannedRun();
    void armLocked();
    void updateStatusLocked();
    bool writeStoreNow();
    bool writeStoreLocked();   ///< mStoreMutex held by the caller
    [[nodiscard]] std::chrono::system_clock::time_point now() const;
    [[nodiscard]] std::string localTime(const char* format) const;

    SchedulerConfig mConfig;
    std::shared_ptr<const LogClock> mClock;
    platform::ServiceManager* mServices;   // not owned

    mutable std::mutex mMutex;
    StoreContent mContent;                                     // guarded by mMutex
    std::deque<Job> mQueue;                                    // guarded by mMutex
    std::optional<JobKind> mRunning;                           // guarded by mMutex
    std::optional<std::chrono::system_clock::time_point> mNextRun;  // guarded by mMutex
    bool mStopping = false;                                    // guarded by mMutex
    std::condition_variable mWake;
    std::mutex mStoreMutex;
    std::atomic<SchedulerStatus> mStatus{SchedulerStatus::Listen};
    std::thread mThread;
};

} // namespace Vantrel::scheduler
