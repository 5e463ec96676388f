// The handlers of VirtualReceptionistServerRPC: each checks the caller, reads its request,
// changes the configuration held in memory or queues a task; a change is answered once
// the file holds it.
#include "receptionist/IVRManager.hpp"

#include "common/http/HttpClient.hpp"
#include "common/log/Logger.hpp"
#include "receptionist/RoomJson.hpp"
#include "receptionist/SystemIni.hpp"
#include "receptionist/TextUtil.hpp"
#include "rpc/support/ReplyCodes.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

namespace Vantrel::receptionist {

namespace {

namespace codes = rpc::replycode;

const std::string& errorText(std::uint32_t code)
{
    static const std::map<std::uint32_t, std::string> kTexts = {
        {codes::kParameterIncorrect, codes::errorObject(codes::kParameterIncorrect, "Parameter incorrect")},
        {codes::kAlreadyExists, codes::errorObject(codes::kAlreadyExists, "Already exists")},
        {codes::kVrExtensionIncorrect, codes::errorObject(codes::kVrExtensionIncorrect, "VR Extension incorrect")},
        {codes::kPermissionDenied, codes::errorObject(codes::kPermissionDenied, "Permission denied")},
        {codes::kInternalServerError, codes::errorObject(codes::kInternalServerError, "Internal server error")},
    };
    static const std::string kNone;
    const auto found = kTexts.find(code);
    return found == kTexts.end() ? kNone : found->second;
}

template <typename Reply>
grpc::Status fail(Reply* reply, std::uint32_t code)
{
    reply->set_retcode(codes::kAppFailure);
    reply->set_description(errorText(code));
    return grpc::Status::OK;
}

template <typename Reply>
grpc::Status refuse(Reply* reply)
{
    reply->set_retcode(codes::kPermissionDenied);
    reply->set_description(errorText(codes::kPermissionDenied));
    return grpc::Status::OK;
}

template <typename Reply>
grpc::Status ok(Reply* reply)
{
    reply->set_retcode(codes::kOk);
    reply->clear_description();
    return grpc::Status::OK;
}

std::string tenantOf(const std::string& tenant)
{
    return tenant.empty() ? "admin" : tenant;
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool isTransport(const std::string& protocol)
{
    return protocol == "tcp" || protocol == "udp" || protocol.empty();
}

/// A port above 65535 names no SIP port and is ignored: kept, it would also reach the
/// configuration file, which (from 2^31 up, stored negative) would no longer read back.
bool isSipPort(std::uint32_t port)
{
    return port <= 65535;
}

} // namespace

bool IVRManager::admitted(grpc::ServerContext* context, bool whileStopped) const
{
    if (!whileStopped && mStopped) {
        return false;
    }
    if (!isAllowedCaller(context->peer())) {
        VT_LOG_WARN << "<IVR Manager> :" << "RPC call refused from " << context->peer();
        return false;
    }
    return true;
}

VantIVR_JSON::IVRRoom* IVRManager::storedRoom(const std::string& tenant, const std::string& number)
{
    std::uint32_t id = 0;
    if (mRegistry.count(tenant) == 0 || !mConfig.findRoomId(tenant, number, id)) {
        return nullptr;
    }
    return &mConfig.rooms[tenant][id];
}

std::pair<int, std::string> IVRManager::roomToJson(const std::string& tenant, const std::string& number) const
{
    std::lock_guard lock(mRoomsMutex);
    std::uint32_t id = 0;
    if (!findRunningRoomId(tenant, number, id)) {
        return {-1, errorText(codes::kVrExtensionIncorrect)};
    }
    return {0, roomDocument(mRegistry.at(tenant).at(id)->room())};
}

grpc::Status IVRManager::Ping(grpc::ServerContext* context, const Common::PingReq*, Common::PingRep* reply)
{
    if (mStopped) {
        reply->set_life_id(mLifeId);
        reply->set_retcode(0);
        reply->set_isstarted(false);
        return grpc::Status::OK;
    }
    if (!isAllowedCaller(context->peer())) {
        // The PBX may have moved, or the host got an address: look again once.
        std::string ipv4;
        std::string ipv6;
        if (!readPbxAddresses(mOptions.iniPath, ipv4, ipv6)) {
            reply->set_isstarted(false);
            return grpc::Status::OK;
        }
        mCallers.setPbxAddresses(ipv4, ipv6);
        if (!mOptions.hostAddresses) {
            mCallers.refreshHostAddresses();
        }
    }
    reply->set_life_id(mLifeId);
    if (!isAllowedCaller(context->peer())) {
        VT_LOG_WARN << "<IVR Manager> :" << "Ping refused from " << context->peer();
        reply->set_retcode(codes::kAppPingRefused);
        reply->set_isstarted(false);
        return grpc::Status::OK;
    }
    reply->set_retcode(0);
    reply->set_isstarted(true);
    return grpc::Status::OK;
}

grpc::Status IVRManager::SyncAllInfo(grpc::ServerContext* context, const vr::SyncAllInfoReq* request,
                                     Common::ServerRep* reply)
{
    if (!admitted(context, false)) {
        return refuse(reply);
    }
    std::lock_guard lock(mRoomsMutex);
    const auto previousSettings = mConfig.settings;
    const auto previousRooms = mConfig.rooms;
    bool changed = false;
    auto& settings = mConfig.settings;
    const auto& domains = request->domaininfos();
    const bool rebuild = static_cast<std::size_t>(domains.size()) != settings.domains.size() ||
                         std::any_of(domains.begin(), domains.end(), [&settings](const auto& entry) {
                             return settings.domains.count(entry.tenantid()) == 0;
                         });
    if (rebuild) {
        settings.domains.clear();
        changed = true;
    }
    for (const auto& entry : domains) {
        if (settings.getDomain(entry.tenantid()) != entry.domain() || rebuild) {
            settings.setDomain(entry.tenantid(), entry.domain());
            changed = true;
        }
    }
    if (request->pbxipinfo().pbxip() != settings.sipServer) {
        settings.sipServer = request->pbxipinfo().pbxip();
        changed = true;
    }
    const auto protocol = lower(request->transportsinfo().protocol());
    const auto port = static_cast<std::int32_t>(request->transportsinfo().port());
    if (isTransport(protocol) && isSipPort(request->transportsinfo().port()) &&
        (protocol != settings.sipTransport || port != settings.sipPort)) {
        settings.sipTransport = protocol;
        settings.sipPort = port;
        changed = true;
    }
    RoomStore table;
    std::uint32_t nextId = 100;
    for (const auto& entry : request->serverinfos()) {
        SyncEntry parsed;
        if (!parseSyncEntry(entry.data(), parsed)) {
            continue;
        }
        const auto tenant = tenantOf(entry.tenantid());
        VantIVR_JSON::IVRRoom room;
        std::uint32_t found = 0;
        if (mConfig.findRoomId(tenant, parsed.number, found)) {
            room = mConfig.rooms[tenant][found];
        } else {
            changed = true;
        }
        room.id = nextId++;
        changed = changed || room.getTenantId() != tenant || room.getExtensionNumber() != parsed.number ||
                  room.getExtensionPassword() != parsed.password || room.getName() != parsed.name;
        room.setTenantId(tenant);
        room.setExtension(parsed.number, parsed.password);
        room.setName(parsed.name);
        room.setDomain(settings.getDomain(tenant));
        table[tenant][room.id] = std::move(room);
    }
    // A room the request no longer names leaves only through the count: compare the
    // rooms sent with the rooms held.
    std::size_t held = 0;
    for (const auto& group : mConfig.rooms) {
        held += group.second.size();
    }
    if (changed || static_cast<std::size_t>(request->serverinfos_size()) != held) {
        mConfig.rooms = std::move(table);
        if (!commitConfiguration(previousSettings, previousRooms)) {
            return fail(reply, codes::kInternalServerError);
        }
        postTask([this] { reloadAllRooms(); });
    }
    return ok(reply);
}

grpc::Status IVRManager::ServerRestart(grpc::ServerContext* context, const Common::ServerRestartReq* request,
                                       Common::ServerRep* reply)
{
    if (!admitted(context, true)) {
        return refuse(reply);
    }
    // The listener would take a number above 65535 modulo 65536 (70000 as 4464): refused
    // whole, so the caller is told and nothing moves.
    if (request->rpcport() > std::numeric_limits<std::uint16_t>::max()) {
        reply->set_retcode(codes::kParameterIncorrect);
        reply->set_description(errorText(codes::kParameterIncorrect));
        return grpc::Status::OK;
    }
    if (request->rpcport() != 0) {
        // Stored only once the service listens there: a port that cannot be had would
        // otherwise be where the next start of the program fails. The reply waits for the
        // file, not for the move: the server left behind is shut down after the answer,
        // and that shutdown waits for this call.
        auto handoff = std::make_shared<Handoff>();
        postTask([this, handoff, address = "0.0.0.0:" + std::to_string(request->rpcport())] {
            if (!handoff->begin()) {
                return;
            }
            (void)restartRpcServer(address, [this, &handoff, &address] {
                std::lock_guard lock(mRoomsMutex);
                auto previousSettings = mConfig.settings;
                mConfig.settings.pbxConnectStr = address;
                const bool written = commitConfiguration(std::move(previousSettings), mConfig.rooms);
                handoff->give(written);
                return written;
            });
            // Not moved: the service goes on where it is.
            handoff->give(true);
        });
        const auto written = awaitHandoff(*handoff);
        if (written != true) {
            return fail(reply, codes::kInternalServerError);
        }
    }
    mStopped = false;
    postTask([this] { reloadAllRooms(); });
    return ok(reply);
}

grpc::Status IVRManager::ServerStop(grpc::ServerContext* context, const Common::ServerStopReq*,
                                    Common::ServerRep* reply)
{
    if (!admitted(context, true)) {
        return refuse(reply);
    }
    if (!mStopped.exchange(true)) {
        postTask([this] { removeAllRooms(); });
    }
    return ok(reply);
}

grpc::Status IVRManager::ServerStart(grpc::ServerContext* context, const Common::ServerStartReq*,
                                     Common::ServerRep* reply)
{
    if (!admitted(context, true)) {
        return refuse(reply);
    }
    if (mStopped.exchange(false)) {
        postTask([this] { reloadAllRooms(); });
    }
    return ok(reply);
}

grpc::Status IVRManager::ServerStatusShow(grpc::ServerContext* context, const Common::ServerStatusShowReq*,
                                          Common::ServerStatusShowRep* reply)
{
    if (!admitted(context, true)) {
        return refuse(reply);
    }
    reply->set_isstarted(!mStopped);
    return ok(reply);
}

grpc::Status IVRManager::CreateTenant(grpc::ServerContext* context, const Common::CreateTenantReq* request,
                                      Common::ServerRep* reply)
{
    if (!admitted(context, false)) {
        return refuse(reply);
    }
    const auto& tenant = request->tenantid();
    if (!tenant.empty()) {
        std::lock_guard lock(mRoomsMutex);
        auto previousSettings = mConfig.settings;
        auto previousRooms = mConfig.rooms;
        if (mConfig.settings.domains.count(tenant) == 0) {
            mConfig.settings.setDomain(tenant, "");
        }
        mConfig.rooms[tenant];
        if (!commitConfiguration(std::move(previousSettings), std::move(previousRooms))) {
            return fail(reply, codes::kInternalServerError);
        }
        postTask([this, tenant] { bringTenantOnline(tenant); });
    }
    return ok(reply);
}

grpc::Status IVRManager::DestroyTenant(grpc::ServerContext* context, const Common::DestroyTenantReq* request,
                                       Common::ServerRep* reply)
{
    if (!admitted(context, false)) {
        return refuse(reply);
    }
    const auto& tenant = request->tenantid();
    if (!tenant.empty()) {
        std::lock_guard lock(mRoomsMutex);
        auto previousSettings = mConfig.settings;
        auto previousRooms = mConfig.rooms;
        mConfig.settings.domains.erase(tenant);
        mConfig.rooms.erase(tenant);
        // The rooms go offline only once the file no longer holds them.
        if (!commitConfiguration(std::move(previousSettings), std::move(previousRooms))) {
            return fail(reply, codes::kInternalServerError);
        }
        postTask([this, tenant] { removeTenantRooms(tenant); });
    }
    return ok(reply);
}

bool IVRManager::fetchGreeting(const std::string& url, const std::string& diskName) const
{
    if (url.empty() || !isPlainFileName(diskName)) {
        return true;
    }
    HttpTransferOptions options;
    options.connectTimeoutSeconds = 5;
    options.timeoutSeconds = 5;
    const std::string path = mOptions.mediaFolder + diskName;
    if (const int code = httpDownloadToFile(url, path, {}, {}, {}, options); code != 0) {
        VT_LOG_WARN << "<IVR Manager> :" << "greeting " << path << " not downloaded: " << code;
        return false;
    }
    return true;
}

grpc::Status IVRManager::ServerCreate(grpc::ServerContext* context, const vr::ServerCreateReq* request,
                                      Common::ServerRep* reply)
{
    if (!admitted(context, false)) {
        return refuse(reply);
    }
    VantIVR_JSON::IVRRoom room;
    if (!parseCreateDocument(request->data(), room)) {
        return fail(reply, codes::kParameterIncorrect);
    }
    const auto tenant = tenantOf(request->tenantid());
    {
        std::lock_guard lock(mRoomsMutex);
        mRegistry[tenant];
        room.setTenantId(tenant);
        if (!room.getPrompt().empty()) {
            room.setPromptDiskName(promptDiskName(room.getPrompt()));
        }
    }
    // The worker fetches the greeting, then makes the room; the reply waits for both, so
    // that a greeting that cannot be fetched or a room that does not come online is
    // refused and leaves neither a stored room nor a file behind.
    struct Outcome {
        int result = 0;
        std::string description;
    };
    auto outcome = std::make_shared<Outcome>();
    const auto written = runTask([this, tenant, room, url = request->urlpath(), outcome]() mutable {
        if (!fetchGreeting(url, room.getPromptDiskName())) {
            outcome->result = -1;
            outcome->description = errorText(codes::kParameterIncorrect);
            return true;
        }
        return addRoom(tenant, room, outcome->result, outcome->description, true);
    });
    if (written != true) {
        return fail(reply, codes::kInternalServerError);
    }
    if (outcome->result != 0) {
        reply->set_retcode(codes::kAppFailure);
        reply->set_description(outcome->description);
        return grpc::Status::OK;
    }
    return ok(reply);
}

grpc::Status IVRManager::ServerRetrieve(grpc::ServerContext* context, const vr::ServerRetrieveReq* request,
                                        Common::ServerRep* reply)
{
    if (!admitted(context, false)) {
        return refuse(reply);
    }
    const auto [code, text] = roomToJson(tenantOf(request->tenantid()), request->virtual_receptionist_number());
    if (code != 0) {
        return fail(reply, codes::kVrExtensionIncorrect);
    }
    reply->set_retcode(codes::kOk);
    reply->set_description(text);
    return grpc::Status::OK;
}

grpc::Status IVRManager::ServerUpdate(grpc::ServerContext* context, const vr::ServerUpdateReq* request,
                                      Common::ServerRep* reply)
{
    if (!admitted(context, false)) {
        return refuse(reply);
    }
    UpdateDocument document;
    if (!parseUpdateDocument(request->data(), document)) {
        return fail(reply, codes::kParameterIncorrect);
    }
    const auto tenant = tenantOf(request->tenantid());
    std::string greeting;
    {
        std::lock_guard lock(mRoomsMutex);
        const auto* room = storedRoom(tenant, document.number);
        if (room == nullptr) {
            return fail(reply, codes::kAlreadyExists);
        }
        auto changed = *room;
        if (applyUpdateDocument(document, !request->urlpath().empty(), changed)) {
            greeting = promptDiskName(changed.getPrompt());
        }
    }
    // A new greeting is fetched first, outside the rooms lock: the record and the old
    // greeting it names change only once the new one is on disk.
    if (!greeting.empty()) {
        const auto fetched =
            runTask([this, url = request->urlpath(), greeting] { return fetchGreeting(url, greeting); });
        if (fetched != true) {
            // A fetch that failed, or one the worker did not get to.
            return fail(reply, fetched.has_value() ? codes::kParameterIncorrect : codes::kInternalServerError);
        }
    }
    std::lock_guard lock(mRoomsMutex);
    // Named no one's greeting until the record is stored.
    const auto unused = [this, &greeting] { mConfig.removeGreetingUnlessInUse(greeting); };
    auto* room = storedRoom(tenant, document.number);
    if (room == nullptr) {
        unused();
        return fail(reply, codes::kAlreadyExists);
    }
    auto previousRooms = mConfig.rooms;
    if (applyUpdateDocument(document, !request->urlpath().empty(), *room) && !greeting.empty()) {
        room->setPromptDiskName(greeting);
    }
    // Stored at once, running room or not: the running room takes it from the worker.
    if (!commitConfiguration(mConfig.settings, std::move(previousRooms))) {
        unused();
        return fail(reply, codes::kInternalServerError);
    }
    postTask([this, tenant, copy = *room] {
        int result = 0;
        std::string description;
        updateRoom(tenant, copy, result, description);
    });
    return ok(reply);
}

grpc::Status IVRManager::ServerDestroy(grpc::ServerContext* context, const vr::ServerDestroyReq* request,
                                       Common::ServerRep* reply)
{
    if (!admitted(context, false)) {
        return refuse(reply);
    }
    const auto written =
        runTask([this, tenant = tenantOf(request->tenantid()), number = request->virtual_receptionist_number()] {
            int result = 0;
            std::string description;
            return removeRoom(tenant, number, result, description);
        });
    if (written != true) {
        return fail(reply, codes::kInternalServerError);
    }
    return ok(reply);
}

template <typename Request>
grpc::Status IVRManager::changeUrlAction(grpc::ServerContext* context, const Request* request,
                                         Common::ServerRep* reply,
                                         bool (VantIVR_JSON::IVRRoom::*change)(const VantIVR_JSON::URLAction&))
{
    if (!admitted(context, false)) {
        return refuse(reply);
    }
    VantIVR_JSON::URLAction action;
    if (!parseUrlActionDocument(request->data(), action)) {
        return fail(reply, codes::kParameterIncorrect);
    }
    std::lock_guard lock(mRoomsMutex);
    auto* room = storedRoom(tenantOf(request->tenantid()), request->virtual_receptionist_number());
    if (room == nullptr) {
        return fail(reply, codes::kAlreadyExists);
    }
    auto previousRooms = mConfig.rooms;
    if (!(room->*change)(action)) {
        return fail(reply, codes::kParameterIncorrect);
    }
    // Kept on disk at once: a restart before the next other change would lose it.
    if (!commitConfiguration(mConfig.settings, std::move(previousRooms))) {
        return fail(reply, codes::kInternalServerError);
    }
    shareUrlActions(tenantOf(request->tenantid()), *room);
    return ok(reply);
}

void IVRManager::shareUrlActions(const std::string& tenant, const VantIVR_JSON::IVRRoom& stored)
{
    // By number: after a full sync renumbers the stored rooms, the running ones keep their
    // old ids until the reload, and the stored id may then name another running room.
    std::uint32_t id = 0;
    if (findRunningRoomId(tenant, stored.getExtensionNumber(), id)) {
        mRegistry[tenant][id]->setUrlActions(stored.urlActions());
    }
}

grpc::Status IVRManager::ServerURLActionCreate(grpc::ServerContext* context, const vr::ServerCreateReq* request,
                                               Common::ServerRep* reply)
{
    return changeUrlAction(context, request, reply, &VantIVR_JSON::IVRRoom::addURLAction);
}

grpc::Status IVRManager::ServerURLActionRetrieve(grpc::ServerContext* context,
                                                 const vr::ServerURLActionRetrieveReq* request,
                                                 Common::ServerRep* reply)
{
    if (!admitted(context, false)) {
        return refuse(reply);
    }
    std::lock_guard lock(mRoomsMutex);
    const auto* room = storedRoom(tenantOf(request->tenantid()), request->virtual_receptionist_number());
    if (room == nullptr) {
        return fail(reply, codes::kAlreadyExists);
    }
    reply->set_retcode(codes::kOk);
    reply->set_description(urlActionDocument(request->virtual_receptionist_number(), room->getURLAction(request->id())));
    return grpc::Status::OK;
}

grpc::Status IVRManager::ServerURLActionUpdate(grpc::ServerContext* context, const vr::ServerUpdateReq* request,
                                               Common::ServerRep* reply)
{
    return changeUrlAction(context, request, reply, &VantIVR_JSON::IVRRoom::updateURLAction);
}

grpc::Status IVRManager::ServerURLActionList(grpc::ServerContext* context, const vr::ServerURLActionListReq* request,
                                             vr::ServerURLActionListRep* reply)
{
    if (!admitted(context, false)) {
        return refuse(reply);
    }
    std::lock_guard lock(mRoomsMutex);
    const auto* room = storedRoom(tenantOf(request->tenantid()), request->virtual_receptionist_number());
    if (room == nullptr) {
        return fail(reply, codes::kAlreadyExists);
    }
    reply->set_virtual_receptionist_number(request->virtual_receptionist_number());
    for (const auto& action : room->urlActions()) {
        auto* item = reply->add_urlactions();
        item->set_type(action.actionType);
        item->set_dtmfmatchlist(action.dtmfList);
        item->set_callermatchlist(action.callerList);
        item->set_enable(action.enable);
        item->set_name(action.name);
        item->set_id(action.id);
    }
    return ok(reply);
}

grpc::Status IVRManager::ServerURLActionDestroy(grpc::ServerContext* context,
                                                const vr::ServerURLActionDestroyReq* request,
                                                Common::ServerRep* reply)
{
    if (!admitted(context, false)) {
        return refuse(reply);
    }
    std::lock_guard lock(mRoomsMutex);
    auto* room = storedRoom(tenantOf(request->tenantid()), request->virtual_receptionist_number());
    if (room == nullptr) {
        return fail(reply, codes::kAlreadyExists);
    }
    auto previousRooms = mConfig.rooms;
    room->removeURLAction(request->id());
    if (!commitConfiguration(mConfig.settings, std::move(previousRooms))) {
        return fail(reply, codes::kInternalServerError);
    }
    shareUrlActions(tenantOf(request->tenantid()), *room);
    return ok(reply);
}

grpc::Status IVRManager::SipInfoUpdate(grpc::ServerContext* context, const Common::SipInfoUpdateReq* request,
                                       Common::ServerRep* reply)
{
    if (!admitted(context, false)) {
        return refuse(reply);
    }
    std::lock_guard lock(mRoomsMutex);
    auto previousSettings = mConfig.settings;
    auto& settings = mConfig.settings;
    bool domainChanged = false;
    bool settingsChanged = false;
    if (!request->tenantid().empty() && request->domain() != settings.getDomain(request->tenantid())) {
        settings.setDomain(request->tenantid(), request->domain());
        domainChanged = true;
    }
    if (request->pbxip() != settings.sipServer) {
        settings.sipServer = request->pbxip();
        settingsChanged = true;
    }
    const auto protocol = lower(request->protocol());
    if (protocol != settings.sipTransport && isTransport(protocol)) {
        settings.sipTransport = protocol;
        settingsChanged = true;
    }
    if (isSipPort(request->port()) && static_cast<std::int32_t>(request->port()) != settings.sipPort) {
        settings.sipPort = static_cast<std::int32_t>(request->port());
        settingsChanged = true;
    }
    if ((settingsChanged || domainChanged) && !commitConfiguration(std::move(previousSettings), mConfig.rooms)) {
        return fail(reply, codes::kInternalServerError);
    }
    if (settingsChanged) {
        postTask([this] { reloadAllRooms(); });
    } else if (domainChanged) {
        postTask([this, tenant = request->tenantid()] { reloadTenantRooms(tenant); });
    }
    return ok(reply);
}

} // namespace Vantrel::receptionist
