// The management handlers of CallQueueManager: each checks the caller, changes the
// settings under the registry lock, appends its jobs and answers at once.

#include "callqueue/CallQueueManager.hpp"

#include "callqueue/QueueText.hpp"
#include "common/log/Logger.hpp"
#include "rpc/support/ReplyCodes.hpp"

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <cctype>
#include <limits>
#include <map>
#include <optional>
#include <utility>

namespace Vantrel::callqueue {

namespace {

constexpr std::uint32_t kFailure = rpc::replycode::kAppFailure;

template <typename Reply>
grpc::Status ok(Reply* reply)
{
    reply->set_retcode(0);
    reply->set_description("");
    return grpc::Status::OK;
}

template <typename Reply>
grpc::Status failure(Reply* reply, std::uint32_t code, std::uint32_t retCode = kFailure)
{
    reply->set_retcode(retCode);
    reply->set_description(makeErrorText(code));
    return grpc::Status::OK;
}

template <typename Reply>
grpc::Status refuse(Reply* reply)
{
    return failure(reply, kErrPermission, kErrPermission);
}

std::string tenantOrAdmin(const std::string& tenant)
{
    return tenant.empty() ? "admin" : tenant;
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A listener or SIP account would take a number above 65535 modulo 65536 (70000 as 4464).
bool validPort(std::uint32_t port)
{
    return port <= std::numeric_limits<std::uint16_t>::max();
}

bool knownTransport(const std::string& protocol)
{
    return protocol == "tcp" || protocol == "udp" || protocol.empty();
}

/// The SIP part of the settings as it was before a change, put back when the change
/// cannot be saved: what the server serves stays what the file holds.
struct SipSettings {
    explicit SipSettings(const CallQueuesSettings& settings)
        : domains(settings.domains),
          sipServer(settings.sipServer),
          sipTransport(settings.sipTransport),
          sipPort(settings.sipPort)
    {
    }

    void restore(CallQueuesSettings& settings)
    {
        settings.domains = std::move(domains);
        settings.sipServer = std::move(sipServer);
        settings.sipTransport = std::move(sipTransport);
        settings.sipPort = sipPort;
    }

    std::map<std::string, std::string> domains;
    std::string sipServer;
    std::string sipTransport;
    std::int32_t sipPort;
};

} // namespace

bool CallQueueManager::allowed(grpc::ServerContext* context) const
{
    return mCallers.isAllowed(context->peer());
}

bool CallQueueManager::allowedAndRunning(grpc::ServerContext* context) const
{
    return !mStopped && allowed(context);
}

grpc::Status CallQueueManager::Ping(grpc::ServerContext* context, const CommonServer::PingReq*,
                                    CommonServer::PingRep* reply)
{
    reply->set_life_id(mLifeId);
    reply->set_retcode(0);
    reply->set_isstarted(false);
    if (mStopped) {
        return grpc::Status::OK;
    }
    if (!allowed(context)) {
        // The PBX may have moved since the start: read its addresses again once.
        boost::property_tree::ptree ini;
        try {
            boost::property_tree::ini_parser::read_ini(mOptions.iniPath, ini);
        } catch (const std::exception&) {
            reply->set_retcode(rpc::replycode::kAppPingRefused);
            return grpc::Status::OK;
        }
        mCallers.setPbxAddresses(ini.get<std::string>("PBX.pbxipv4", ""), ini.get<std::string>("PBX.pbxipv6", ""));
        if (!mOptions.hostAddresses) {
            mCallers.refreshHostAddresses();
        }
        if (!allowed(context)) {
            reply->set_retcode(rpc::replycode::kAppPingRefused);
            return grpc::Status::OK;
        }
    }
    reply->set_isstarted(true);
    return grpc::Status::OK;
}

grpc::Status CallQueueManager::SyncAllInfo(grpc::ServerContext* context, const callqueueserver::SyncAllInfoReq* request,
                                           CommonServer::ServerRep* reply)
{
    if (!allowedAndRunning(context)) {
        return refuse(reply);
    }
    // As in SipInfoUpdate: refused whole, before any part of the picture is taken.
    if (!validPort(request->transportsinfo().port())) {
        return failure(reply, kErrParameter, kErrParameter);
    }
    std::lock_guard lock(mRegistry);
    auto& settings = mReader.settings();
    SipSettings before(settings);
    bool changed = false;
    const auto rebuildDomains = [&] {
        settings.domains.clear();
        for (const auto& info : request->domaininfos()) {
            settings.domains[info.tenantid()] = info.domain();
        }
        changed = true;
    };
    if (static_cast<std::size_t>(request->domaininfos_size()) != settings.domains.size()) {
        rebuildDomains();
    } else {
        for (const auto& info : request->domaininfos()) {
            const auto it = settings.domains.find(info.tenantid());
            if (it == settings.domains.end()) {
                rebuildDomains();
                break;
            }
            if (it->second != info.domain()) {
                it->second = info.domain();
                changed = true;
            }
        }
    }
    if (request->pbxipinfo().pbxip() != settings.sipServer) {
        settings.sipServer = request->pbxipinfo().pbxip();
        changed = true;
    }
    const std::string protocol = lower(request->transportsinfo().protocol());
    const auto port = static_cast<std::int32_t>(request->transportsinfo().port());
    if (knownTransport(protocol) && (protocol != settings.sipTransport || port != settings.sipPort)) {
        settings.sipTransport = protocol;
        settings.sipPort = port;
        changed = true;
    }
    std::map<std::string, CallQueuesSettings::TenantQueues> registry;
    // A number is unique within a tenant and the loader keeps only the first record of
    // one, so a repeated entry takes the earlier one's place: the last entry wins, and
    // what is served is what the next start reads.
    std::map<std::pair<std::string, std::string>, std::int32_t> taken;
    std::int32_t nextId = 100;
    for (const auto& entry : request->serverinfos()) {
        std::string number;
        if (!QueueJson::checkSync(entry.data(), number)) {
            continue;
        }
        const std::string tenant = tenantOrAdmin(entry.tenantid());
        const auto [slot, first] = taken.try_emplace({tenant, number}, nextId);
        if (!first) {
            VT_LOG_WARN << "<CallQueues Manager> :" << "synchronisation lists queue " << number << " of " << tenant
                        << " more than once; the last entry is kept";
        }
        CQConfigure::CallQueueRoom room;
        std::int32_t liveId = 0;
        const auto configured = settings.queues.find(tenant);
        if (findListedQueueId(tenant, number, liveId) && configured != settings.queues.end() &&
            configured->second.count(liveId) != 0) {
            room = configured->second.at(liveId);
        } else {
            changed = true;
        }
        room.id = slot->second;
        if (first) {
            ++nextId;
        }
        changed = QueueJson::applySync(entry.data(), tenant, room) || changed;
        registry[tenant][room.id] = std::move(room);
    }
    if (changed || static_cast<std::size_t>(request->serverinfos_size()) != settings.queueCount()) {
        auto previous = std::exchange(settings.queues, std::move(registry));
        if (!save()) {
            // The file still holds the old picture: the server keeps serving it.
            settings.queues = std::move(previous);
            before.restore(settings);
            return failure(reply, kErrInternal);
        }
        // The files of the records dropped here go once the queues playing them are offline.
        std::vector<std::string> names;
        for (const auto& [tenant, queues] : previous) {
            for (const auto& [id, room] : queues) {
                names.push_back(room.onholdMusicdiskname);
                names.push_back(room.introPromptFilediskname);
            }
        }
        // The live queues carry the old numbers: they leave the registry together with
        // the old records, so no read pairs a new record with another queue.
        retireRenumbered();
        append([this, names = std::move(names)] { reloadAndDropPromptFiles(names); });
    }
    return ok(reply);
}

grpc::Status CallQueueManager::ServerRestart(grpc::ServerContext* context, const CommonServer::ServerRestartReq* request,
                                             CommonServer::ServerRep* reply)
{
    if (!allowed(context)) {
        return refuse(reply);
    }
    // Refused whole, so the caller is told and nothing moves.
    if (!validPort(request->rpcport())) {
        return failure(reply, kErrParameter, kErrParameter);
    }
    mStopped = false;
    if (request->rpcport() != 0) {
        const std::string address = "0.0.0.0:" + std::to_string(request->rpcport());
        // Stored only once the service listens there: a port that cannot be had would
        // otherwise be where the next start of the program fails.
        append([this, address] {
            if (!startListener(address)) {
                return;
            }
            std::lock_guard lock(mRegistry);
            if (address != mReader.settings().pbxConnectStr) {
                mReader.settings().pbxConnectStr = address;
            }
            // The service listens there already; a failure is logged, and the next save
            // that succeeds writes the address.
            (void)save();
        });
    }
    append([this] { reloadAll(); });
    return ok(reply);
}

grpc::Status CallQueueManager::ServerStop(grpc::ServerContext* context, const CommonServer::ServerStopReq*,
                                          CommonServer::ServerRep* reply)
{
    if (!allowed(context)) {
        return refuse(reply);
    }
    if (!mStopped.exchange(true)) {
        append([this] { stopAll(); });
    }
    return ok(reply);
}

grpc::Status CallQueueManager::ServerStart(grpc::ServerContext* context, const CommonServer::ServerStartReq*,
                                           CommonServer::ServerRep* reply)
{
    if (!allowed(context)) {
        return refuse(reply);
    }
    if (mStopped.exchange(false)) {
        append([this] { reloadAll(); });
    }
    return ok(reply);
}

grpc::Status CallQueueManager::ServerStatusShow(grpc::ServerContext* context, const CommonServer::ServerStatusShowReq*,
                                                CommonServer::ServerStatusShowRep* reply)
{
    if (!allowed(context)) {
        return refuse(reply);
    }
    reply->set_isstarted(!mStopped);
    return ok(reply);
}

grpc::Status CallQueueManager::CreateTenant(grpc::ServerContext* context, const CommonServer::CreateTenantReq* request,
                                            CommonServer::ServerRep* reply)
{
    if (!allowedAndRunning(context)) {
        return refuse(reply);
    }
    const std::string tenant = request->tenantid();
    if (!tenant.empty()) {
        std::lock_guard lock(mRegistry);
        auto& settings = mReader.settings();
        const bool newDomain = settings.domains.try_emplace(tenant).second;
        const bool newQueues = settings.queues.try_emplace(tenant).second;
        if (!save()) {
            if (newDomain) {
                settings.domains.erase(tenant);
            }
            if (newQueues) {
                settings.queues.erase(tenant);
            }
            return failure(reply, kErrInternal);
        }
        append([this, tenant] { tenantOnline(tenant); });
    }
    return ok(reply);
}

grpc::Status CallQueueManager::DestroyTenant(grpc::ServerContext* context, const CommonServer::DestroyTenantReq* request,
                                             CommonServer::ServerRep* reply)
{
    if (!allowedAndRunning(context)) {
        return refuse(reply);
    }
    const std::string tenant = request->tenantid();
    if (tenant.empty()) {
        return ok(reply);
    }
    std::lock_guard lock(mRegistry);
    auto& settings = mReader.settings();
    const auto domain = settings.domains.find(tenant);
    const auto queues = settings.queues.find(tenant);
    std::optional<std::string> keptDomain;
    std::optional<CallQueuesSettings::TenantQueues> keptQueues;
    if (domain != settings.domains.end()) {
        keptDomain = std::move(domain->second);
        settings.domains.erase(domain);
    }
    if (queues != settings.queues.end()) {
        keptQueues = std::move(queues->second);
        settings.queues.erase(queues);
    }
    if (!save()) {
        // The file still holds the tenant: it stays whole, live queues with it, as a
        // restart would find it.
        if (keptDomain) {
            settings.domains[tenant] = std::move(*keptDomain);
        }
        if (keptQueues) {
            settings.queues[tenant] = std::move(*keptQueues);
        }
        return failure(reply, kErrInternal);
    }
    ++mTenantRemovals[tenant];
    // The tenant's prompt files stay in the prompt folder.
    append([this, tenant] { tenantOffline(tenant); });
    return ok(reply);
}

grpc::Status CallQueueManager::ServerCreate(grpc::ServerContext* context, const callqueueserver::ServerCreateReq* request,
                                            CommonServer::ServerRep* reply)
{
    if (!allowedAndRunning(context)) {
        return refuse(reply);
    }
    const std::string tenant = tenantOrAdmin(request->tenantid());
    CQConfigure::CallQueueRoom room;
    std::vector<Download> downloads;
    if (!QueueJson::readCreate(request->data(), tenant, request->holdurlpath(), request->prompturlpath(),
                               mOptions.promptFolder, room, downloads)) {
        return failure(reply, kErrParameter);
    }
    std::lock_guard lock(mRegistry);
    // The record is written by the job; a file that cannot be written now would take
    // no record, so the create is refused at once rather than answered and lost.
    if (!save()) {
        return failure(reply, kErrInternal);
    }
    for (const auto& download : downloads) {
        append([this, download] { downloadFile(download); });
    }
    append([this, tenant, room, removals = removalsOf(tenant),
            queueRemovals = queueRemovalsOf(tenant, room.extensionNumber)] {
        addQueue(tenant, room, true, removals, queueRemovals);
    });
    return ok(reply);
}

grpc::Status CallQueueManager::ServerRetrieve(grpc::ServerContext* context,
                                              const callqueueserver::ServerRetrieveReq* request,
                                              CommonServer::ServerRep* reply)
{
    if (!allowedAndRunning(context)) {
        return refuse(reply);
    }
    const std::string tenant = tenantOrAdmin(request->tenantid());
    std::lock_guard lock(mRegistry);
    const auto configured = mReader.settings().queues.find(tenant);
    const auto live = mLive.find(tenant);
    if (configured != mReader.settings().queues.end() && (live != mLive.end() || mOpening.count(tenant) != 0)) {
        for (const auto& [id, room] : configured->second) {
            if (room.extensionNumber == request->queue_number() &&
                ((live != mLive.end() && live->second.count(id) != 0) || opening(tenant, id))) {
                reply->set_retcode(0);
                reply->set_description(QueueJson::write(room));
                return grpc::Status::OK;
            }
        }
    }
    return failure(reply, kErrExtension);
}

grpc::Status CallQueueManager::ServerUpdate(grpc::ServerContext* context, const callqueueserver::ServerUpdateReq* request,
                                            CommonServer::ServerRep* reply)
{
    if (!allowedAndRunning(context)) {
        return refuse(reply);
    }
    std::string number;
    if (!QueueJson::readUpdateNumber(request->data(), number)) {
        return failure(reply, kErrParameter);
    }
    const std::string tenant = tenantOrAdmin(request->tenantid());
    std::lock_guard lock(mRegistry);
    std::int32_t id = 0;
    auto& queues = mReader.settings().queues;
    const auto configured = queues.find(tenant);
    if (!findListedQueueId(tenant, number, id) || configured == queues.end() || configured->second.count(id) == 0) {
        return failure(reply, kErrExists);
    }
    auto& room = configured->second[id];
    const auto before = room;
    std::vector<std::string> replaced{room.onholdMusicdiskname, room.introPromptFilediskname};
    std::vector<Download> downloads;
    QueueJson::applyUpdate(request->data(), request->holdurlpath(), request->prompturlpath(), mOptions.promptFolder,
                           room, downloads);
    // Saved before it is answered: the record served is the one on disk.
    if (room != before && !save()) {
        room = before;
        return failure(reply, kErrInternal);
    }
    for (const auto& download : downloads) {
        append([this, download] { downloadFile(download); });
    }
    append([this, tenant, copy = room, replaced = std::move(replaced)] { updateQueue(tenant, copy, replaced); });
    return ok(reply);
}

grpc::Status CallQueueManager::ServerDestroy(grpc::ServerContext* context,
                                             const callqueueserver::ServerDestroyReq* request,
                                             CommonServer::ServerRep* reply)
{
    if (!allowedAndRunning(context)) {
        return refuse(reply);
    }
    const std::string tenant = tenantOrAdmin(request->tenantid());
    const std::string number = request->queue_number();
    std::lock_guard lock(mRegistry);
    std::int32_t id = 0;
    if (!mReader.findQueueId(tenant, number, id)) {
        // A create of the number asked before and still queued keeps nothing when it runs.
        ++mQueueRemovals[tenant][number];
        return ok(reply);
    }
    // Out of the file before it is answered, as for a tenant; the queue goes offline in
    // its turn, after the jobs asked before.
    auto& queues = mReader.settings().queues.at(tenant);
    auto room = std::move(queues.at(id));
    queues.erase(id);
    if (!save()) {
        // The file still holds the queue: it stays, online as a restart would bring it.
        queues[id] = std::move(room);
        return failure(reply, kErrInternal);
    }
    ++mQueueRemovals[tenant][number];
    append([this, tenant, room = std::move(room)] { takeDestroyedQueueOffline(tenant, room); });
    return ok(reply);
}

grpc::Status CallQueueManager::ServerWaitList(grpc::ServerContext* context,
                                              const callqueueserver::ServerWaitListReq* request,
                                              callqueueserver::ServerWaitListRep* reply)
{
    if (!allowedAndRunning(context)) {
        return refuse(reply);
    }
    const std::string tenant = tenantOrAdmin(request->tenantid());
    std::lock_guard lock(mRegistry);
    if (mLive.count(tenant) == 0 && mOpening.count(tenant) == 0) {
        return failure(reply, kErrExists);
    }
    // A queue being brought online has nobody waiting yet.
    std::int32_t id = 0;
    if (findLiveQueueId(tenant, request->queue_number(), id)) {
        std::vector<std::pair<std::string, std::string>> waiting;
        mLive[tenant][id]->getWaitList(waiting);
        for (const auto& [address, name] : waiting) {
            auto* member = reply->add_members();
            member->set_extesionid(address);
            member->set_displayname(name);
        }
        // The members are the whole answer; the count says how many there are.
        reply->set_count(static_cast<std::uint32_t>(waiting.size()));
    }
    return ok(reply);
}

grpc::Status CallQueueManager::SipInfoUpdate(grpc::ServerContext* context, const CommonServer::SipInfoUpdateReq* request,
                                             CommonServer::ServerRep* reply)
{
    if (!allowedAndRunning(context)) {
        return refuse(reply);
    }
    if (!validPort(request->port())) {
        return failure(reply, kErrParameter, kErrParameter);
    }
    std::lock_guard lock(mRegistry);
    auto& settings = mReader.settings();
    SipSettings before(settings);
    bool domainChanged = false;
    bool sipChanged = false;
    const std::string tenant = request->tenantid();
    if (!tenant.empty()) {
        auto& domain = settings.domains[tenant];
        if (domain != request->domain()) {
            domain = request->domain();
            domainChanged = true;
        }
    }
    if (request->pbxip() != settings.sipServer) {
        settings.sipServer = request->pbxip();
        sipChanged = true;
    }
    const std::string protocol = lower(request->protocol());
    if (protocol != settings.sipTransport && knownTransport(protocol)) {
        settings.sipTransport = protocol;
        sipChanged = true;
    }
    const auto port = static_cast<std::int32_t>(request->port());
    if (port != settings.sipPort) {
        settings.sipPort = port;
        sipChanged = true;
    }
    if (!sipChanged && !domainChanged) {
        return ok(reply);
    }
    if (!save()) {
        before.restore(settings);
        return failure(reply, kErrInternal);
    }
    if (sipChanged) {
        append([this] { reloadAll(); });
    } else {
        append([this, tenant] { reopenTenant(tenant); });
    }
    return ok(reply);
}

} // namespace Vantrel::callqueue
