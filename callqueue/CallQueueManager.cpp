#include "callqueue/CallQueueManager.hpp"

#include "common/log/Logger.hpp"
#include "rpc/support/TlsCredentials.hpp"

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <future>
#include <iostream>
#include <random>

namespace Vantrel::callqueue {

namespace {

constexpr const char* kPrefix = "<CallQueues Manager> :";
/// The most events held for accounts not yet in the registry.
constexpr std::size_t kHeldEventLimit = 1024;

std::int32_t drawLifeId()
{
    std::random_device device;
    std::uniform_int_distribution<std::int32_t> pick(1, std::numeric_limits<std::int32_t>::max());
    return pick(device);
}

rpc::AllowedCallers makeCallers(const ManagerOptions& options)
{
    return options.hostAddresses ? rpc::AllowedCallers(*options.hostAddresses) : rpc::AllowedCallers();
}

} // namespace

CallQueueManager::CallQueueManager(ManagerOptions options)
    : mOptions(std::move(options)),
      mReader(mOptions.configFile, mOptions.promptFolder),
      mLifeId(drawLifeId()),
      mCallers(makeCallers(mOptions)),
      mJobs("callqueue-jobs", 4096, std::chrono::milliseconds(100)),
      mEvents("callqueue-events", 8192, std::chrono::milliseconds(100))
{
    if (!mOptions.sip) {
        mOptions.sip = makeAbsentSipLibrary();
    }
    mJobs.start();
    mEvents.start();
}

CallQueueManager::~CallQueueManager()
{
    // No handler may append a job once the jobs are drained, so the listener goes first;
    // then what was asked for runs, and only then do the queues go offline for good.
    stopListener();
    mJobs.stop();
    stopAll();
    // The library is gone, so no event comes any more; those still queued find no queue.
    mEvents.stop();
}

void CallQueueManager::onEvent(const HostEvent& event)
{
    if (!mEvents.post([this, event] { dispatch(event); })) {
        VT_LOG_ERROR << kPrefix << "event list full: event " << event.type << " of session " << event.sessionId
                     << " is lost";
    }
}

void CallQueueManager::dispatch(const HostEvent& event)
{
    std::lock_guard lock(mRegistry);
    // Behind events already held for the account, so its queue takes them in order.
    if (const auto held = mHeldEvents.find(event.userId); held != mHeldEvents.end() || !mOpening.empty()) {
        if (held == mHeldEvents.end() && mAccounts.count(event.userId) != 0) {
            mAccounts.at(event.userId)->handleEvent(event);
            return;
        }
        if (mHeldCount >= kHeldEventLimit) {
            VT_LOG_ERROR << kPrefix << "too many events held: event " << event.type << " of account "
                         << event.userId << " is lost";
            return;
        }
        mHeldEvents[event.userId].push_back(event);
        ++mHeldCount;
        return;
    }
    const auto it = mAccounts.find(event.userId);
    if (it != mAccounts.end()) {
        it->second->handleEvent(event);
    }
}

void CallQueueManager::replayHeld(std::int32_t accountId)
{
    std::lock_guard lock(mRegistry);
    const auto held = mHeldEvents.find(accountId);
    if (held == mHeldEvents.end()) {
        return;
    }
    const auto events = std::move(held->second);
    mHeldEvents.erase(held);
    mHeldCount -= std::min(mHeldCount, events.size());
    const auto it = mAccounts.find(accountId);
    if (it == mAccounts.end()) {
        return;
    }
    for (const auto& event : events) {
        it->second->handleEvent(event);
    }
}

void CallQueueManager::endOpening()
{
    if (!mOpening.empty()) {
        return;
    }
    // Held events of accounts in the registry wait for their replay; the rest found no queue.
    for (auto it = mHeldEvents.begin(); it != mHeldEvents.end();) {
        if (mAccounts.count(it->first) != 0) {
            ++it;
            continue;
        }
        mHeldCount -= std::min(mHeldCount, it->second.size());
        it = mHeldEvents.erase(it);
    }
}

int CallQueueManager::start()
{
    std::lock_guard lock(mRegistry);
    if (mStarted) {
        return 0;
    }
    if (!mReader.load()) {
        VT_LOG_ERROR << kPrefix << "Can't load '" << mReader.fileName() << "' (" << mReader.errorCode() << ")";
        return -1;
    }
    initSipAndQueues();
    boost::property_tree::ptree ini;
    try {
        boost::property_tree::ini_parser::read_ini(mOptions.iniPath, ini);
    } catch (const std::exception&) {
        VT_LOG_ERROR << kPrefix << "Can't load 'system.ini' !";
        return -1;
    }
    const auto port = ini.get_optional<std::string>("CALLQUEUE.RpcPort");
    if (!port) {
        VT_LOG_ERROR << kPrefix << "No CALLQUEUE.RpcPort in 'system.ini' !";
        return -1;
    }
    const std::string address = "0.0.0.0:" + *port;
    if (address != mReader.settings().pbxConnectStr) {
        mReader.settings().pbxConnectStr = address;
        // The address is read from the ini file at every start: the next save writes it.
        if (!save()) {
            VT_LOG_ERROR << kPrefix << "listen address " << address << " not saved";
        }
    }
    if (!startListener(address)) {
        return -1;
    }
    mStarted = true;
    return 0;
}

void CallQueueManager::waitForJobs()
{
    std::promise<void> done;
    auto future = done.get_future();
    if (mJobs.post([&done] { done.set_value(); })) {
        future.wait();
    }
}

CallQueue* CallQueueManager::liveQueue(const std::string& tenant, const std::string& number)
{
    std::lock_guard lock(mRegistry);
    std::int32_t id = 0;
    return findLiveQueueId(tenant, number, id) ? mLive[tenant][id].get() : nullptr;
}

CallQueuesSettings CallQueueManager::settings() const
{
    std::lock_guard lock(mRegistry);
    return mReader.settings();
}

std::size_t CallQueueManager::liveCount() const
{
    std::lock_guard lock(mRegistry);
    std::size_t count = 0;
    for (const auto& [tenant, queues] : mLive) {
        count += queues.size();
    }
    return count;
}

int CallQueueManager::listenPort() const
{
    std::lock_guard lock(const_cast<std::mutex&>(mListenerMutex));
    return mPort;
}

void CallQueueManager::append(CommandThread::Command job)
{
    if (!mJobs.post(std::move(job))) {
        VT_LOG_ERROR << kPrefix << "job list full: a management change is lost";
    }
}

bool CallQueueManager::save()
{
    if (JSONWriter::write(mReader) == kConfigOk) {
        return true;
    }
    VT_LOG_ERROR << kPrefix << "the settings could not be written to '" << mReader.fileName() << "'";
    return false;
}

std::uint64_t CallQueueManager::removalsOf(const std::string& tenant) const
{
    const auto it = mTenantRemovals.find(tenant);
    return it == mTenantRemovals.end() ? 0 : it->second;
}

std::uint64_t CallQueueManager::queueRemovalsOf(const std::string& tenant, const std::string& number) const
{
    const auto it = mQueueRemovals.find(tenant);
    if (it == mQueueRemovals.end()) {
        return 0;
    }
    const auto count = it->second.find(number);
    return count == it->second.end() ? 0 : count->second;
}

bool CallQueueManager::findListedQueueId(const std::string& tenant, const std::string& number, std::int32_t& id)
{
    std::lock_guard lock(mRegistry);
    if (findLiveQueueId(tenant, number, id)) {
        return true;
    }
    const auto it = mOpening.find(tenant);
    if (it == mOpening.end()) {
        return false;
    }
    for (const auto& [queueId, queueNumber] : it->second) {
        if (queueNumber == number) {
            id = queueId;
            return true;
        }
    }
    return false;
}

bool CallQueueManager::opening(const std::string& tenant, std::int32_t id) const
{
    std::lock_guard lock(mRegistry);
    const auto it = mOpening.find(tenant);
    return it != mOpening.end() && it->second.count(id) != 0;
}

void CallQueueManager::markOpening(const std::string& tenant)
{
    auto& marks = mOpening[tenant];
    const auto configured = mReader.settings().queues.find(tenant);
    if (configured == mReader.settings().queues.end()) {
        return;
    }
    for (const auto& [id, room] : configured->second) {
        marks[id] = room.extensionNumber;
    }
}

std::vector<std::unique_ptr<CallQueue>> CallQueueManager::detachTenant(const std::string& tenant)
{
    std::vector<std::unique_ptr<CallQueue>> detached;
    const auto it = mLive.find(tenant);
    if (it == mLive.end()) {
        return detached;
    }
    for (auto& [id, queue] : it->second) {
        mAccounts.erase(queue->accountId());
        detached.push_back(std::move(queue));
        if (mQueueCount > 0) {
            --mQueueCount;
        }
    }
    mLive.erase(it);
    return detached;
}

void CallQueueManager::retireRenumbered()
{
    ++mQueueSetReplacements;
    for (auto& [tenant, queues] : mLive) {
        for (auto& [id, queue] : queues) {
            mRenumbered.push_back(std::move(queue));
        }
    }
    mLive.clear();
    mQueueCount = 0;
    const auto& settings = mReader.settings();
    if (settings.sipServer.empty() || settings.sipPort == 0) {
        return;
    }
    for (const auto& [tenant, queues] : settings.queues) {
        markOpening(tenant);
    }
}

bool CallQueueManager::ensureSip()
{
    {
        std::lock_guard lock(mRegistry);
        if (mSipReady) {
            return true;
        }
    }
    // The library's life is the job thread's (and start's, before any job): no lock needed.
    const auto code = mOptions.sip->initialize([this](const HostEvent& event) { onEvent(event); });
    if (code != 0) {
        VT_LOG_ERROR << kPrefix << "initialize Vantrel SDK failed errorCode" << code;
        return false;
    }
    std::lock_guard lock(mRegistry);
    mSipReady = true;
    VT_LOG_INFO << kPrefix << "Succeed to initialize Vantrel SDK";
    return true;
}

bool CallQueueManager::findLiveQueueId(const std::string& tenant, const std::string& number, std::int32_t& id)
{
    std::lock_guard lock(mRegistry);
    const auto it = mLive.find(tenant);
    if (it == mLive.end()) {
        return false;
    }
    for (const auto& [queueId, queue] : it->second) {
        if (queue->getExtensionNumber() == number) {
            id = queueId;
            return true;
        }
    }
    return false;
}

void CallQueueManager::initSipAndQueues()
{
    std::vector<std::string> tenants;
    {
        std::lock_guard lock(mRegistry);
        const auto& settings = mReader.settings();
        if (settings.sipServer.empty() || settings.sipPort == 0) {
            mOpening.clear();
            endOpening();
            return;
        }
        for (const auto& [tenant, queues] : settings.queues) {
            tenants.push_back(tenant);
            markOpening(tenant);
        }
    }
    const bool ready = ensureSip();
    for (const auto& tenant : tenants) {
        if (!ready) {
            break;
        }
        {
            std::lock_guard lock(mRegistry);
            mLive[tenant];
            if (mQueueCount >= kQueueLimit) {
                VT_LOG_WARN << kPrefix << "Call Queue Room only support size of" << kQueueLimit
                            << " now for current version now size is " << mQueueCount;
                break;
            }
        }
        bringTenantOnline(tenant);
    }
    std::lock_guard lock(mRegistry);
    mOpening.clear();
    endOpening();
}

void CallQueueManager::bringTenantOnline(const std::string& tenant)
{
    std::vector<std::pair<CQConfigure::CallQueueRoom, SipLibrary::Account>> planned;
    SipLibrary* library = nullptr;
    {
        std::lock_guard lock(mRegistry);
        const auto configured = mReader.settings().queues.find(tenant);
        if (configured == mReader.settings().queues.end()) {
            mOpening.erase(tenant);
            endOpening();
            return;
        }
        const auto& live = mLive[tenant];
        auto& marks = mOpening[tenant];
        for (const auto& [id, room] : configured->second) {
            if (live.count(id) != 0) {
                VT_LOG_ERROR << kPrefix << "Call Queue <id " << id << "> repeat";
                continue;
            }
            planned.emplace_back(room, accountFor(tenant, room));
            marks[id] = room.extensionNumber;
        }
        library = mSipReady ? mOptions.sip.get() : nullptr;
    }
    // Adding an account may make the library reopen its port, which can take seconds:
    // management keeps answering meanwhile, listing these queues as present.
    for (const auto& [room, account] : planned) {
        auto queue = openQueue(room, account, library);
        std::lock_guard lock(mRegistry);
        if (const auto marks = mOpening.find(tenant); marks != mOpening.end()) {
            marks->second.erase(room.id);
        }
        if (queue) {
            putLive(tenant, std::move(queue));
            VT_LOG_INFO << kPrefix << "Succeed to add Call queue <id " << room.id << ">";
        } else {
            VT_LOG_INFO << kPrefix << "Call queue <id " << room.id << ">" << " online failed";
        }
    }
    std::lock_guard lock(mRegistry);
    mOpening.erase(tenant);
    endOpening();
}

SipLibrary::Account CallQueueManager::accountFor(const std::string& tenant,
                                                 const CQConfigure::CallQueueRoom& room) const
{
    const auto& settings = mReader.settings();
    const auto domainIt = settings.domains.find(tenant);
    SipLibrary::Account account;
    account.user = room.extensionNumber;
    account.password = room.extensionPassword;
    account.domain = domainIt == settings.domains.end() ? std::string() : domainIt->second;
    account.server = settings.sipServer;
    account.port = static_cast<std::uint32_t>(settings.sipPort);
    account.tcp = settings.sipTransport == "tcp";
    VT_LOG_INFO << kPrefix << " userId " << tenant << " userDomain" << account.domain << " ExtensionNumber"
                << account.user << " sipServer" << account.server << " port" << account.port << " protocol"
                << settings.sipTransport;
    return account;
}

std::unique_ptr<CallQueue> CallQueueManager::openQueue(const CQConfigure::CallQueueRoom& room,
                                                       const SipLibrary::Account& account, SipLibrary* library)
{
    auto queue = std::make_unique<CallQueue>(room.id, mOptions.promptFolder);
    queue->setAccount(account);
    queue->updateCallQueueRoom(room);
    if (!queue->online(library)) {
        return nullptr;
    }
    return queue;
}

void CallQueueManager::putLive(const std::string& tenant, std::unique_ptr<CallQueue> queue)
{
    const auto accountId = queue->accountId();
    mAccounts[accountId] = queue.get();
    if (mHeldEvents.count(accountId) != 0 && !mEvents.post([this, accountId] { replayHeld(accountId); })) {
        VT_LOG_ERROR << kPrefix << "event list full: the held events of account " << accountId << " are lost";
        mHeldCount -= std::min(mHeldCount, mHeldEvents[accountId].size());
        mHeldEvents.erase(accountId);
    }
    const auto id = queue->getQueueId();
    mLive[tenant][id] = std::move(queue);
    ++mQueueCount;
}

void CallQueueManager::tenantOnline(const std::string& tenant)
{
    {
        std::lock_guard lock(mRegistry);
        const auto& settings = mReader.settings();
        const auto refused = [&] {
            mOpening.erase(tenant);
            endOpening();
        };
        if (settings.sipServer.empty() || settings.sipPort == 0) {
            refused();
            return;
        }
        if (mLive.count(tenant) == 0) {
            if (mQueueCount >= kQueueLimit) {
                VT_LOG_WARN << kPrefix << "Call Queue Room only support size of " << kQueueLimit
                            << " now for current version now size is " << mQueueCount;
                refused();
                return;
            }
            mLive[tenant];
        }
    }
    bringTenantOnline(tenant);
}

void CallQueueManager::tenantOffline(const std::string& tenant)
{
    std::vector<std::unique_ptr<CallQueue>> detached;
    {
        std::lock_guard lock(mRegistry);
        detached = detachTenant(tenant);
    }
    // Out of the registry no event reaches them; they hang up and leave the library unlocked.
    detached.clear();
}

void CallQueueManager::reopenTenant(const std::string& tenant)
{
    std::vector<std::unique_ptr<CallQueue>> detached;
    {
        std::lock_guard lock(mRegistry);
        detached = detachTenant(tenant);
        markOpening(tenant);
    }
    detached.clear();
    tenantOnline(tenant);
}

void CallQueueManager::reloadAll()
{
    std::vector<std::unique_ptr<CallQueue>> detached;
    {
        std::lock_guard lock(mRegistry);
        // Listed as being opened from here on, so no read finds a configured queue missing.
        for (auto& [tenant, queues] : mLive) {
            for (auto& [id, queue] : queues) {
                detached.push_back(std::move(queue));
            }
        }
        mLive.clear();
        for (auto& queue : mRenumbered) {
            detached.push_back(std::move(queue));
        }
        mRenumbered.clear();
        mAccounts.clear();
        mQueueCount = 0;
        const auto& settings = mReader.settings();
        if (!settings.sipServer.empty() && settings.sipPort != 0) {
            for (const auto& [tenant, queues] : settings.queues) {
                markOpening(tenant);
            }
        }
    }
    detached.clear();
    initSipAndQueues();
}

void CallQueueManager::stopAll()
{
    std::lock_guard lock(mRegistry);
    mLive.clear();
    mRenumbered.clear();
    mAccounts.clear();
    mQueueCount = 0;
    if (mSipReady) {
        mOptions.sip->uninitialize();
        mSipReady = false;
    }
}

void CallQueueManager::addQueue(const std::string& tenant, CQConfigure::CallQueueRoom room, bool replace,
                                std::uint64_t removals, std::uint64_t queueRemovals)
{
    SipLibrary::Account account;
    SipLibrary* library = nullptr;
    std::uint64_t replacements = 0;
    bool hadTenant = false;
    // A configured record of the number that is not online: the new one replaces it.
    std::optional<CQConfigure::CallQueueRoom> removed;
    // Its prompt files go once the file no longer holds it; when it cannot be written
    // the old record stays, as the file has it.
    const auto settleRemoved = [&](bool saved) {
        if (!removed) {
            return;
        }
        if (saved) {
            mReader.removeUnnamedPromptFile(removed->introPromptFilediskname);
            mReader.removeUnnamedPromptFile(removed->onholdMusicdiskname);
        } else {
            mReader.putQueue(tenant, *removed);
        }
    };
    {
        std::lock_guard lock(mRegistry);
        // The tenant was removed after the create was asked: the create would bring it back.
        if (removals != removalsOf(tenant)) {
            VT_LOG_WARN << kPrefix << "Call queue " << room.extensionNumber << " not added: tenant " << tenant
                        << " was removed";
            dropPromptFiles(room);
            return;
        }
        if (queueRemovals != queueRemovalsOf(tenant, room.extensionNumber)) {
            VT_LOG_WARN << kPrefix << "Call queue " << room.extensionNumber << " of " << tenant
                        << " not added: it was destroyed since";
            dropPromptFiles(room);
            return;
        }
        std::int32_t id = 0;
        if (mReader.findQueueId(tenant, room.extensionNumber, id)) {
            const auto live = mLive.find(tenant);
            // A queue a synchronisation renumbered is still present: it comes back with its record.
            if ((live != mLive.end() && live->second.count(id) != 0) || opening(tenant, id)) {
                if (replace) {
                    const auto& before = mReader.settings().queues.at(tenant).at(id);
                    std::vector<std::string> replaced{before.onholdMusicdiskname, before.introPromptFilediskname};
                    room.id = id;
                    updateQueue(tenant, room, replaced);
                }
                return;
            }
            // The new record comes with prompt files of its own: the old ones go with the old record.
            auto& queues = mReader.settings().queues.at(tenant);
            removed = std::move(queues.at(id));
            queues.erase(id);
        }
        const auto& settings = mReader.settings();
        if (settings.sipServer.empty() || settings.sipPort == 0) {
            VT_LOG_WARN << kPrefix << "Call queue " << room.extensionNumber << " not added: no SIP server yet";
            dropPromptFiles(room);
            settleRemoved(removed && save());
            return;
        }
        const auto& live = mLive[tenant];
        // A synchronisation numbers its records afresh from 100, so the counter may give an
        // id that a record not online already holds: the new record would overwrite it.
        const auto configured = settings.queues.find(tenant);
        const auto held = [&](std::int32_t id) {
            return live.count(id) != 0 || opening(tenant, id) ||
                   (configured != settings.queues.end() && configured->second.count(id) != 0);
        };
        do {
            room.id = takeQueueId();
        } while (held(room.id));
        account = accountFor(tenant, room);
        library = mSipReady ? mOptions.sip.get() : nullptr;
        // Marked so that the registration answered before the queue is in the registry is held for it.
        mOpening[tenant][room.id] = room.extensionNumber;
        replacements = mQueueSetReplacements;
        hadTenant = settings.queues.count(tenant) != 0;
    }
    // Adding the account may make the library reopen its port, which can take seconds:
    // management keeps answering meanwhile.
    auto queue = openQueue(room, account, library);
    std::unique_ptr<CallQueue> unwanted;
    {
        std::lock_guard lock(mRegistry);
        // A synchronisation or the tenant's removal meanwhile decides the queues, as it
        // would have had it come after the create.
        const bool renumbered = replacements != mQueueSetReplacements;
        const bool superseded = renumbered || (hadTenant && mReader.settings().queues.count(tenant) == 0) ||
                                removals != removalsOf(tenant) ||
                                queueRemovals != queueRemovalsOf(tenant, room.extensionNumber);
        // A synchronisation listed its own records as being opened meanwhile: the reload it
        // queued clears the marks.
        if (!renumbered) {
            if (const auto marks = mOpening.find(tenant); marks != mOpening.end()) {
                marks->second.erase(room.id);
                if (marks->second.empty()) {
                    mOpening.erase(marks);
                }
            }
        }
        bool kept = false;
        if (queue && !superseded) {
            // Served only once the file holds it: a restart would otherwise lose it.
            const bool listed = mReader.settings().queues.count(tenant) != 0;
            mReader.putQueue(tenant, room);
            if (save()) {
                putLive(tenant, std::move(queue));
                VT_LOG_INFO << kPrefix << "Succeed to add Call queue <id " << room.id << ">";
                settleRemoved(true);
                kept = true;
            } else {
                VT_LOG_ERROR << kPrefix << "Call queue " << room.extensionNumber << " of " << tenant
                             << " not added: the settings could not be saved";
                auto& queues = mReader.settings().queues.at(tenant);
                queues.erase(room.id);
                if (!listed && queues.empty()) {
                    mReader.settings().queues.erase(tenant);
                }
                settleRemoved(false);
            }
        } else if (superseded) {
            VT_LOG_WARN << kPrefix << "Call queue " << room.extensionNumber
                        << " not added: the queues were replaced while it came online";
            settleRemoved(true);
        } else {
            VT_LOG_INFO << kPrefix << "Call queue <id " << room.id << ">" << " online failed";
            settleRemoved(removed && save());
        }
        if (!kept) {
            unwanted = std::move(queue);
            dropPromptFiles(room);
        }
        endOpening();
    }
    // Out of the registry no event reaches it; it leaves the library unlocked.
    unwanted.reset();
}

void CallQueueManager::dropPromptFiles(const CQConfigure::CallQueueRoom& room)
{
    // The record is not kept, so nothing would ever name the files fetched for it.
    mReader.removeUnnamedPromptFile(room.onholdMusicdiskname);
    mReader.removeUnnamedPromptFile(room.introPromptFilediskname);
}

void CallQueueManager::reloadAndDropPromptFiles(const std::vector<std::string>& names)
{
    reloadAll();
    // Only now have the queues that played the files gone offline.
    std::lock_guard lock(mRegistry);
    for (const auto& name : names) {
        mReader.removeUnnamedPromptFile(name);
    }
}

void CallQueueManager::updateQueue(const std::string& tenant, const CQConfigure::CallQueueRoom& room,
                                   const std::vector<std::string>& replacedFiles)
{
    std::lock_guard lock(mRegistry);
    // The caller was answered when the record changed. A queue taken offline since then
    // (reload, restart) still keeps the change and comes back with it, so it is saved
    // either way; only a record removed or replaced since takes nothing.
    const auto configured = mReader.settings().queues.find(tenant);
    if (configured == mReader.settings().queues.end() || configured->second.count(room.id) == 0 ||
        configured->second.at(room.id).extensionNumber != room.extensionNumber) {
        VT_LOG_WARN << kPrefix << "Call queue <id " << room.id << "> is no longer configured: update dropped";
        dropFetchedPromptFiles(room, replacedFiles);
        return;
    }
    // An update asked by management was saved when it was answered; a create over a live
    // queue changes the record here, and the queue takes it only once the file holds it.
    auto& configuredRoom = configured->second.at(room.id);
    if (configuredRoom != room) {
        const auto before = configuredRoom;
        configuredRoom = room;
        if (!save()) {
            VT_LOG_ERROR << kPrefix << "Call queue <id " << room.id << "> not changed: the settings could not be saved";
            configuredRoom = before;
            dropFetchedPromptFiles(room, replacedFiles);
            return;
        }
    }
    const auto live = mLive.find(tenant);
    if (live != mLive.end() && live->second.count(room.id) != 0) {
        live->second[room.id]->updateCallQueueRoom(room);
    } else {
        VT_LOG_WARN << kPrefix << "Call queue <id " << room.id << "> is not online: update kept for its return";
    }
    // A live queue has let go of the files it played (it removes none itself: another
    // queue may name them); an offline one comes back with the record's new names.
    // Either way the old files go once no record names them.
    for (const auto& name : replacedFiles) {
        mReader.removeUnnamedPromptFile(name);
    }
}

void CallQueueManager::dropFetchedPromptFiles(const CQConfigure::CallQueueRoom& room,
                                              const std::vector<std::string>& replacedFiles)
{
    // The files fetched for a change not kept belong to no record unless one still names
    // them (a synchronisation keeps a live queue's names).
    for (const auto& name : {room.onholdMusicdiskname, room.introPromptFilediskname}) {
        if (std::find(replacedFiles.begin(), replacedFiles.end(), name) == replacedFiles.end()) {
            mReader.removeUnnamedPromptFile(name);
        }
    }
}

void CallQueueManager::takeDestroyedQueueOffline(const std::string& tenant, const CQConfigure::CallQueueRoom& room)
{
    std::lock_guard lock(mRegistry);
    const auto live = mLive.find(tenant);
    if (live != mLive.end()) {
        const auto it = live->second.find(room.id);
        // A synchronisation since may have given the id to a record of its own.
        const auto configured = mReader.settings().queues.find(tenant);
        const bool reused = configured != mReader.settings().queues.end() && configured->second.count(room.id) != 0;
        if (it != live->second.end() && !reused && it->second->getExtensionNumber() == room.extensionNumber) {
            mAccounts.erase(it->second->accountId());
            live->second.erase(it);
            if (mQueueCount > 0) {
                --mQueueCount;
            }
        }
    }
    mReader.removeUnnamedPromptFile(room.introPromptFilediskname);
    mReader.removeUnnamedPromptFile(room.onholdMusicdiskname);
}

void CallQueueManager::downloadFile(const Download& download)
{
    if (!mOptions.download) {
        return;
    }
    const int result = mOptions.download(download.url, download.path);
    if (result != 0) {
        VT_LOG_WARN << kPrefix << "prompt download failed (" << result << ") for " << download.path;
    }
}

bool CallQueueManager::startListener(const std::string& address)
{
    std::lock_guard lock(mListenerMutex);
    // On another port the running listener goes only once its successor listens: a port
    // that cannot be had would otherwise leave the gateway no way to reach this server
    // until the program starts again. Its own port must be let go first.
    std::unique_ptr<grpc::Server> running = std::move(mServer);
    if (running && address == "0.0.0.0:" + std::to_string(mPort)) {
        running->Shutdown();
        running->Wait();
        running.reset();
        mPort = 0;
    }
    const auto keepRunning = [this, &running] {
        if (running) {
            VT_LOG_ERROR << kPrefix << "the service stays on port " << mPort;
            mServer = std::move(running);
        }
    };
    grpc::ServerBuilder builder;
    int port = 0;
    if (const auto code = rpc::TlsCredentials::addListeningPort(builder, address, mOptions.certificateFolder, &port);
        code != rpc::RpcCode::Ok) {
        VT_LOG_ERROR << kPrefix << "cannot listen on " << address << " (" << rpc::toString(code) << ")";
        keepRunning();
        return false;
    }
    builder.RegisterService(this);
    if (const auto code = rpc::TlsCredentials::start(builder, port, mServer); code != rpc::RpcCode::Ok) {
        VT_LOG_ERROR << kPrefix << "cannot listen on " << address << " (" << rpc::toString(code) << ")";
        keepRunning();
        return false;
    }
    if (running) {
        running->Shutdown();
        running->Wait();
    }
    mPort = port;
    std::cout << "Server listening on " << address << std::endl;
    return true;
}

void CallQueueManager::stopListener()
{
    std::lock_guard lock(mListenerMutex);
    if (mServer) {
        mServer->Shutdown();
        mServer->Wait();
        mServer.reset();
    }
}

} // namespace Vantrel::callqueue
