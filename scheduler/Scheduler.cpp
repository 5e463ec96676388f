/*
 * Runs backups, restores and deletions one at a time on a single job thread, and keeps the backup
 * plan and the list of archives in "checkpoint.json". A request checks its file name, queues a job
 * and returns at once; jobLoop() takes the queued jobs in order and starts a planned backup when
 * its time has come and the queue is empty. mMutex guards the plan, the list, the queue and the
 * next run time, and is released while a job runs. mStoreMutex covers a store write together with
 * its undo, and is taken before mMutex, never while mMutex is held. init() has to succeed before
 * run(), because it loads the store and empties the work folder that jobs use.
 */
#include "scheduler/Scheduler.hpp"

#include "common/log/Logger.hpp"
#include "scheduler/Backup.hpp"
#include "scheduler/BackupName.hpp"
#include "scheduler/PlanTimer.hpp"
#include "scheduler/Restore.hpp"

#include <ctime>

#include <unistd.h>

namespace Vantrel::scheduler {

namespace fs = std::filesystem;
using std::chrono::system_clock;

namespace {

// The wall clock is looked at again at least this often, so that a changed clock or
// time zone moves the planned run.
constexpr auto kLongestWait = std::chrono::seconds(30);

// File paths and list keys are built as backupPath + name, plain text, so the folder has to end in
// a slash: "/data/b" gives "/data/b/", and "/data/b/" stays as it is. An empty folder stays empty
// rather than becoming the root folder.
std::string withSlash(std::string folder)
{
    if (!folder.empty() && folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

} // namespace

const char* statusText(SchedulerStatus status)
{
    switch (status) {
    case SchedulerStatus::Listen: return "LISTEN";
    case SchedulerStatus::Backup: return "BACKUP";
    case SchedulerStatus::Restore: return "RESTORE";
    }
    // Reached only by a value outside the enumeration.
    return "LISTEN";
}

// A null clock selects the system clock. `services` is only handed on to each restore, so it has
// to stay valid until stop() has returned.
Scheduler::Scheduler(SchedulerConfig config, std::shared_ptr<const LogClock> clock,
                     platform::ServiceManager* services)
    : mConfig(std::move(config)), mClock(clock ? std::move(clock) : std::make_shared<SystemLogClock>()),
      mServices(services)
{
}

// A std::thread destroyed while still joinable ends the process, so the job thread is joined
// first; this can wait for a running job.
Scheduler::~Scheduler()
{
    stop();
}

// Plan times, stamps and record times are all read through mClock, so a substituted clock governs
// them together.
system_clock::time_point Scheduler::now() const
{
    return system_clock::time_point(std::chrono::microseconds(mClock->nowMicros()));
}

std::string Scheduler::localTime(const char* format) const
{
    const std::time_t seconds = system_clock::to_time_t(now());
    std::tm local{};
    localtime_r(&seconds, &local);
    // Room for the two formats in use, which give 19 characters each. strftime leaves the buffer
    // undefined when the text does not fit, so a longer format needs a larger buffer.
    char text[64];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

// mContent is assigned only at the end, so a failed init() leaves the scheduler's state as it was.
// Problems with the backup folder or the work folder do not make it fail; only the store file
// does.
SchedulerCode Scheduler::init()
{
    const auto storeFile = mConfig.binFolder / "checkpoint.json";
    StoreContent content;
    const auto read = readStore(storeFile, content);
    // Defaults are written only when there is no file. One that exists but cannot be read is left
    // untouched, since overwriting it would lose the list of backups.
    if (read == StoreResult::Missing) {
        content = StoreContent{};
        content.backupPath = withSlash(fs::absolute(mConfig.defaultBackupFolder).lexically_normal().string());
        if (writeStore(storeFile, content) != StoreResult::Ok) {
            VT_LOG_ERROR << "Checkout json store failed. Error code = 0.";
            return SchedulerCode::StoreUnwritable;
        }
        VT_LOG_INFO << "checkpoint.json written with the default plan.";
    } else if (read != StoreResult::Ok) {
        VT_LOG_ERROR << "Checkin json store failed.";
        return SchedulerCode::StoreInvalid;
    }
    // This default is held in memory and reaches the file with the next store write.
    if (content.backupPath.empty()) {
        content.backupPath = withSlash(fs::absolute(mConfig.defaultBackupFolder).lexically_normal().string());
    }
    content.backupPath = withSlash(content.backupPath);
    std::error_code error;
    fs::create_directories(content.backupPath, error);
    fs::permissions(content.backupPath, fs::perms::owner_all, error);
    // An archive being written when a run ended abruptly stays as a hidden partial file
    // that no listing shows and nothing else would remove.
    for (fs::directory_iterator it(content.backupPath, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Kept apart from `error`, which the loop condition tests: a failure on one entry must not
        // end the scan of the others.
        std::error_code removed;
        if (it->is_regular_file(removed) && Vantrel::scheduler::isPartialArchiveName(name) && fs::remove(it->path(), removed)) {
            VT_LOG_WARN << "Removed the unfinished archive " << name << " of an earlier run.";
        }
    }
    error.clear();
    // Work folders left by a run that ended abruptly hold dumps and keys; they go, once
    // what an interrupted restore had moved aside into them is back in place.
    const auto database = [this](maintain::DbSettings& db) {
        db = mConfig.db;
        return true;
    };
    if (maintain::recoverInterruptedRestores(mConfig.workRoot, database)) {
        // Everything below workRoot goes, not just the folders of restores, so nothing lasting may
        // be kept there and no job may be running.
        fs::remove_all(mConfig.workRoot, error);
    } else {
        VT_LOG_ERROR << "An interrupted restore could not be undone; " << mConfig.workRoot.string()
                     << " is kept for a recovery by hand.";
    }
    fs::create_directories(mConfig.workRoot, error);
    fs::permissions(mConfig.workRoot, fs::perms::owner_all, error);
    std::lock_guard lock(mMutex);
    mContent = std::move(content);
    armLocked();
    return SchedulerCode::Ok;
}

// Needs mMutex held. Works out mNextRun from the current plan and time; without a usable plan
// mNextRun is emptied, and jobLoop() then waits for requests alone.
void Scheduler::armLocked()
{
    system_clock::time_point next{};
    // Qualified because the member function nextPlannedRun() hides the free one here.
    const auto check = Vantrel::scheduler::nextPlannedRun(mContent.plan, now(), next);
    if (check != PlanCheck::Armed) {
        mNextRun.reset();
        if (check == PlanCheck::Disabled) {
            VT_LOG_INFO << "The backup plan is disabled; no planned backup.";
        } else {
            VT_LOG_ERROR << "Calibrate timer failed. (" << toString(check) << ")";
        }
        return;
    }
    mNextRun = next;
    // The log gives one delay in two units, not hours plus minutes: 90 minutes and 20 seconds is
    // shown as 1 hours or 90 minutes.
    const auto delay = std::chrono::duration_cast<std::chrono::minutes>(next - now());
    VT_LOG_INFO << "Backup process will be invoked after = [" << static_cast<unsigned>(delay.count() / 60)
                << "] hours or [" << static_cast<unsigned>(delay.count()) << "]minutes.";
    // The job thread may be asleep until an older, later time.
    mWake.notify_all();
}

// A second call while the thread exists does nothing. After stop() the thread is no longer
// joinable and mStopping is cleared here, so the scheduler can be started again.
void Scheduler::run()
{
    std::lock_guard lock(mMutex);
    if (mThread.joinable()) {
        return;
    }
    mStopping = false;
    mThread = std::thread([this] { jobLoop(); });
}

// Drops the waiting jobs but lets a running one finish, so the call can last as long as a backup
// or restore. It must not come from the job thread, which cannot join itself.
void Scheduler::stop()
{
    {
        std::lock_guard lock(mMutex);
        mStopping = true;
        mQueue.clear();
        updateStatusLocked();
    }
    // mMutex is already released here: jobLoop() needs it to see mStopping, and joining with it
    // held would never end.
    mWake.notify_all();
    if (mThread.joinable()) {
        mThread.join();
    }
}

// Needs mMutex held. Deletions are not reported: with a deletion running and a restore waiting
// behind it the status is RESTORE, and with deletions alone it is LISTEN.
void Scheduler::updateStatusLocked()
{
    auto status = SchedulerStatus::Listen;
    auto asStatus = [](JobKind kind) {
        return kind == JobKind::Backup ? SchedulerStatus::Backup : SchedulerStatus::Restore;
    };
    if (mRunning && *mRunning != JobKind::Delete) {
        status = asStatus(*mRunning);
    } else {
        for (const auto& job : mQueue) {
            if (job.kind != JobKind::Delete) {
                status = asStatus(job.kind);
                break;
            }
        }
    }
    mStatus.store(status);
}

// Holds mMutex except while a job runs or the thread sleeps. Each pass looks at mStopping, the
// queue and the clock afresh, so an early or needless wake-up does no harm. Waiting jobs go before
// a planned run that is due.
void Scheduler::jobLoop()
{
    std::unique_lock lock(mMutex);
    while (!mStopping) {
        if (!mQueue.empty()) {
            const Job job = mQueue.front();
            mQueue.pop_front();
            mRunning = job.kind;
            updateStatusLocked();
            // The job locks mMutex itself, and requests and listings have to get through while it
            // runs.
            lock.unlock();
            runJob(job);
            lock.lock();
            mRunning.reset();
            updateStatusLocked();
            continue;
        }
        if (mNextRun && *mNextRun <= now()) {
            mRunning = JobKind::Backup;
            updateStatusLocked();
            lock.unlock();
            plannedRun();
            lock.lock();
            mRunning.reset();
            // Until this call mNextRun still holds the time that has just been served; without it
            // the next pass would find that time due and start another backup.
            armLocked();
            updateStatusLocked();
            continue;
        }
        if (mNextRun) {
            // The cast drops fractions, so 2.7 ms left becomes 2, and the added millisecond keeps
            // the thread from waking just short of the time and spinning. With five minutes left
            // the wait is cut to 30 seconds, after which the clock is read again.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*mNextRun - now());
            mWake.wait_for(lock, std::min<std::chrono::milliseconds>(left + std::chrono::milliseconds(1), kLongestWait));
        } else {
            // No run is planned, so only a new job, a newly armed plan or stop() has to wake the
            // thread.
            mWake.wait(lock);
        }
    }
}

// An exception that left the thread function would end the process, so it is logged here and the
// loop goes on with the next job.
void Scheduler::runJob(const Job& job)
{
    try {
        switch (job.kind) {
        case JobKind::Backup:
            // The empty stamp marks a requested backup; runBackup() then takes the time for the
            // record itself.
            runBackup(job.archiveName, job.parts, "");
            break;
        case JobKind::Restore:
            runRestore(job.archiveName);
            break;
        case JobKind::Delete:
            runDelete(job.archiveName);
            break;
        }
    } catch (const std::exception& e) {
        VT_LOG_ERROR << "A job ended with an error: " << e.what();
    }
}

void Scheduler::plannedRun()
{
    BackupParts parts;
    {
        std::lock_guard lock(mMutex);
        parts = mContent.plan.parts;
    }
    // Taken once, so that the archive's name and the time in its record agree.
    const auto stamp = localTime("%Y-%m-%d-%H-%M-%S");
    try {
        runBackup(stamp + ".zip", parts, stamp);
    } catch (const std::exception& e) {
        VT_LOG_ERROR << "The planned backup ended with an error: " << e.what();
    }
}

// Runs on the job thread. The backup itself is made with no lock held; only the entry in the list
// and its store write are covered by the locks. A failure is logged and not returned, since the
// request was answered long before.
void Scheduler::runBackup(const std::string& archiveName, const BackupParts& parts, const std::string& stamp)
{
    maintain::BackupParams params;
    params.db = mConfig.db;
    params.pgBinDir = mConfig.pgBinDir;
    params.toolTimeLimit = mConfig.toolTimeLimit;
    params.binFolder = mConfig.binFolder;
    params.dataFolder = mConfig.dataFolder;
    params.workRoot = mConfig.workRoot;
    {
        std::lock_guard lock(mMutex);
        params.backupFolder = mContent.backupPath;
    }
    params.archiveName = archiveName;
    params.parts = parts;
    maintain::Backup backup(params);
    const auto result = backup.run();
    if (result != maintain::BackupResult::Ok) {
        VT_LOG_ERROR << "Perform backup failed. Error code = " << static_cast<int>(result) << ". ("
                     << maintain::toString(result) << ")";
        return;
    }
    BackupFileRecord record;
    record.filename = backup.archivePath().string();
    record.fileSize = backup.archiveSize();
    record.fileVersion = backup.productVersion();
    // A planned backup carries the time it began, a requested one the time its archive was
    // finished.
    record.backupTime = stamp.empty() ? localTime("%Y-%m-%d %H:%M:%S") : stamp;
    record.parts = parts;
    // As for a delete, the store lock is held from the insertion to the write's outcome:
    // no other write can put the record on disk while this one fails.
    std::lock_guard write(mStoreMutex);
    // Holds the overwritten record, so that a failed store write can put it back instead of just
    // erasing the new one.
    std::optional<BackupFileRecord> replaced;
    {
        std::lock_guard lock(mMutex);
        // The backup refuses a name whose archive exists, so a record still listed under
        // this one is stale (its archive was removed by hand): the new archive takes its
        // place, or the list would describe a backup that is gone.
        if (const auto it = mContent.files.find(record.filename); it != mContent.files.end()) {
            replaced = it->second;
            it->second = record;
        } else {
            mContent.files.emplace(record.filename, record);
        }
    }
    if (replaced) {
        VT_LOG_WARN << "The listed backup " << record.filename << " had lost its archive; the new backup replaces it.";
    }
    if (!writeStoreLocked()) {
        // A record only in memory would vanish at the next start and leave its archive
        // unlisted, blocking its name; the backup fails as a whole instead, and the list
        // keeps what the file still holds.
        {
            std::lock_guard lock(mMutex);
            if (replaced) {
                mContent.files[record.filename] = *replaced;
            } else {
                mContent.files.erase(record.filename);
            }
        }
        std::error_code error;
        fs::remove(backup.archivePath(), error);
        VT_LOG_ERROR << "Checkout json store failed. Error code = 0.";
        VT_LOG_ERROR << "Perform backup failed: the backup list cannot be stored; " << record.filename
                     << " removed.";
        return;
    }
    VT_LOG_INFO << "Backup " << record.filename << " made.";
}

// The outcome reaches only the log. StartFailed and CacheFailed are logged here like the other
// codes, although with them the restored data is in place.
void Scheduler::runRestore(const std::string& archiveName)
{
    maintain::RestoreParams params;
    {
        std::lock_guard lock(mMutex);
        params.archivePath = mContent.backupPath + archiveName;
    }
    params.db = mConfig.db;
    params.pgBinDir = mConfig.pgBinDir;
    params.toolTimeLimit = mConfig.toolTimeLimit;
    params.binFolder = mConfig.binFolder;
    params.dataFolder = mConfig.dataFolder;
    params.workRoot = mConfig.workRoot;
    params.redisHost = mConfig.redisHost;
    params.redisPort = mConfig.redisPort;
    params.redisDb = mConfig.redisDb;
    params.redisPassword = mConfig.redisPassword;
    params.services = mServices;
    maintain::Restore restore(params);
    const auto result = restore.run();
    if (result != maintain::RestoreResult::Ok) {
        VT_LOG_ERROR << "Perform restore failed. Error code = " << static_cast<int>(result) << ". ("
                     << maintain::toString(result) << ")";
    }
}

// The order is list, store file, archive. If the process ends between the last two steps, an
// unlisted archive remains, rather than a list entry whose archive is gone. A name that is no
// longer listed, as after two queued deletions of one archive, passes through without harm.
void Scheduler::runDelete(const std::string& archiveName)
{
    // The store lock is held from the erasure to the write's outcome, so that no other
    // write can put the shortened list on disk while this one fails.
    std::lock_guard write(mStoreMutex);
    std::string path;
    std::optional<BackupFileRecord> removed;
    {
        std::lock_guard lock(mMutex);
        path = mContent.backupPath + archiveName;
        if (const auto it = mContent.files.find(path); it != mContent.files.end()) {
            removed = it->second;
            mContent.files.erase(it);
        }
    }
    if (!writeStoreLocked()) {
        // The file still lists the archive and the archive stays: the list keeps it too,
        // so that it can be deleted again.
        if (removed) {
            std::lock_guard lock(mMutex);
            mContent.files.emplace(path, *removed);
        }
        VT_LOG_ERROR << "Checkout json store failed. Error code = 0.";
        return;
    }
    std::error_code error;
    // symlink_status does not follow links, so a link or a folder under this name is left alone,
    // and a missing file simply gives false.
    if (fs::is_regular_file(fs::symlink_status(path, error))) {
        fs::remove(path, error);
    }
    VT_LOG_INFO << "Backup " << path << " deleted.";
}

// For callers that do not hold mStoreMutex; runBackup() and runDelete() already hold it and use
// writeStoreLocked().
bool Scheduler::writeStoreNow()
{
    std::lock_guard write(mStoreMutex);
    return writeStoreLocked();
}

// Needs mStoreMutex held and mMutex free. The plan and the list are copied under mMutex and
// written after its release, so a slow disk does not hold up requests or listings.
bool Scheduler::writeStoreLocked()
{
    StoreContent snapshot;
    {
        std::lock_guard lock(mMutex);
        snapshot = mContent;
    }
    return writeStore(mConfig.binFolder / "checkpoint.json", snapshot) == StoreResult::Ok;
}

// Ok means that the job is queued, not that the archive exists; whether it was made shows later in
// the list and the log.
SchedulerCode Scheduler::backup(const BackupRequest& request)
{
    VT_LOG_INFO << "Receive remote procedure call: backup.";
    // The name is appended to backupPath as text, so it is checked before any path is built from
    // it.
    if (!isPlainFileName(request.fileName)) {
        return SchedulerCode::ParameterIncorrect;
    }
    const auto name = archiveFileName(request.fileName);
    {
        std::lock_guard lock(mMutex);
        if (mContent.files.count(mContent.backupPath + name) != 0) {
            return SchedulerCode::AlreadyExists;
        }
        // An archive left unlisted (copied in, or made by a backup whose store write
        // failed, once restarted) is never replaced: the job would refuse it, after an "OK".
        std::error_code error;
        // The link itself is looked at, so even one whose target is missing counts as taking the
        // name.
        if (fs::exists(fs::symlink_status(mContent.backupPath + name, error))) {
            return SchedulerCode::AlreadyExists;
        }
        // A waiting backup is neither in the list nor on disk yet, so the two checks above cannot
        // see it.
        for (const auto& job : mQueue) {
            if (job.kind == JobKind::Backup && job.archiveName == name) {
                return SchedulerCode::AlreadyExists;
            }
        }
        mQueue.push_back({JobKind::Backup, name, request.parts});
        updateStatusLocked();
    }
    mWake.notify_all();
    return SchedulerCode::Ok;
}

SchedulerCode Scheduler::restore(const std::string& fileName)
{
    VT_LOG_INFO << "Receive remote procedure call: restore.";
    if (!isPlainFileName(fileName)) {
        return SchedulerCode::ParameterIncorrect;
    }
    const auto name = archiveFileName(fileName);
    {
        std::lock_guard lock(mMutex);
        // The list decides, not the folder: an archive that was merely copied in is refused.
        if (mContent.files.count(mContent.backupPath + name) == 0) {
            return SchedulerCode::ParameterIncorrect;
        }
        // A delete queued before it removes the archive by the time the restore runs.
        for (const auto& job : mQueue) {
            if (job.kind == JobKind::Delete && job.archiveName == name) {
                return SchedulerCode::ParameterIncorrect;
            }
        }
        mQueue.push_back({JobKind::Restore, name, {}});
        updateStatusLocked();
    }
    mWake.notify_all();
    return SchedulerCode::Ok;
}

// Restores queued earlier still find the archive, because jobs run in order. A repeated request is
// queued again as long as the archive is listed.
SchedulerCode Scheduler::deleteBackupFile(const std::string& fileName)
{
    VT_LOG_INFO << "Receive remote procedure call: delete backup file.";
    if (!isPlainFileName(fileName)) {
        return SchedulerCode::ParameterIncorrect;
    }
    const auto name = archiveFileName(fileName);
    {
        std::lock_guard lock(mMutex);
        if (mContent.files.count(mContent.backupPath + name) == 0) {
            return SchedulerCode::ParameterIncorrect;
        }
        mQueue.push_back({JobKind::Delete, name, {}});
        updateStatusLocked();
    }
    mWake.notify_all();
    return SchedulerCode::Ok;
}

// The new plan goes into mContent first, because the store write copies its data from there. If
// the write fails the previous plan returns, and mNextRun has not been changed at all.
SchedulerCode Scheduler::updateBackupPlan(BackupPlan plan)
{
    VT_LOG_INFO << "Receive remote procedure call: update backup plan.";
    if (normalisePlan(plan) != PlanCheck::Armed) {
        return SchedulerCode::ParameterIncorrect;
    }
    // A daily time wins: a plan that has both keeps only the daily one.
    if (!plan.dailyTime.empty()) {
        plan.weeklyDay.clear();
        plan.weeklyTime.clear();
    }
    BackupPlan previous;
    {
        std::lock_guard lock(mMutex);
        previous = mContent.plan;
        mContent.plan = plan;
    }
    // mMutex is released before this call, since the write locks it again after mStoreMutex.
    if (!writeStoreNow()) {
        std::lock_guard lock(mMutex);
        mContent.plan = previous;
        VT_LOG_ERROR << "Checkout json store failed. Error code = 0.";
        return SchedulerCode::InternalError;
    }
    std::lock_guard lock(mMutex);
    armLocked();
    return SchedulerCode::Ok;
}

// Returns copies, so the caller can read them without a lock while jobs change the list.
std::vector<BackupFileRecord> Scheduler::listBackupFiles() const
{
    std::lock_guard lock(mMutex);
    std::vector<BackupFileRecord> out;
    out.reserve(mContent.files.size());
    for (const auto& [key, record] : mContent.files) {
        out.push_back(record);
    }
    return out;
}

BackupPlan Scheduler::backupPlan() const
{
    std::lock_guard lock(mMutex);
    return mContent.plan;
}

// Empty when no plan is armed. During a planned backup it normally still gives the time at which
// that backup fell due.
std::optional<system_clock::time_point> Scheduler::nextPlannedRun() const
{
    std::lock_guard lock(mMutex);
    return mNextRun;
}

// Ends in a slash once init() has succeeded, so a file name can be appended directly.
std::string Scheduler::backupFolder() const
{
    std::lock_guard lock(mMutex);
    return mContent.backupPath;
}

} // namespace Vantrel::scheduler
