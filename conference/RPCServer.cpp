#include "conference/RPCServer.hpp"

#include "common/log/Logger.hpp"
#include "conference/SystemIni.hpp"
#include "conference/VantrelMcu.hpp"
#include "rpc/support/ReplyCodes.hpp"
#include "rpc/support/TlsCredentials.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace Vantrel::conference {

namespace {

using rpc::replycode::kPermissionDenied;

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

std::string tenantOrAdmin(const std::string& tenant)
{
    return tenant.empty() ? "admin" : tenant;
}

void answer(Common::ServerRep* reply, std::uint32_t code = 0, const std::string& description = {})
{
    reply->set_retcode(code);
    reply->set_description(description);
}

/// A change the configuration file did not take, and which was therefore undone (or a
/// room change whose outcome cannot be had because the service is going away).
void answerUnsaved(Common::ServerRep* reply)
{
    answer(reply, rpc::replycode::kAppFailure,
           rpc::replycode::errorObject(rpc::replycode::kInternalServerError, "Internal server error"));
}

/// A room create refused because the server holds as many live rooms as it may.
void answerRoomLimit(Common::ServerRep* reply)
{
    answer(reply, rpc::replycode::kAppFailure,
           rpc::replycode::errorObject(rpc::replycode::kParameterIncorrect, "Parameter incorrect"));
}

/// What a settings change may alter: the configuration holder and the core's copies of
/// its values. Taken under the rooms lock before the change and put back whole when the
/// file does not take it, so that memory says what the file says and nothing is posted
/// for a change that would be gone with the next start.
/// Thread: one handler's, while it holds the rooms lock.
class SavedSettings {
public:
    explicit SavedSettings(VantrelMcu& core)
        : mCore(core), mConfig(core.config()), mServerName(core.serverName), mMaxRooms(core.maxRooms),
          mMaxParticipants(core.maxParticipants), mIpv4(core.ownIpv4), mIpv6(core.ownIpv6), mPort(core.ownPort)
    {
    }

    /// Writes the changed configuration: true when the file took it; otherwise the
    /// settings are as they were and `reply` holds the failure.
    bool write(Common::ServerRep* reply)
    {
        if (JSONWriter::write(mCore.config()) == 0) {
            return true;
        }
        mCore.config() = mConfig;
        mCore.serverName = mServerName;
        mCore.maxRooms = mMaxRooms;
        mCore.maxParticipants = mMaxParticipants;
        mCore.ownIpv4 = mIpv4;
        mCore.ownIpv6 = mIpv6;
        mCore.ownPort = mPort;
        VT_LOG_ERROR << "<MCU> :settings change refused: the configuration file was not written";
        answerUnsaved(reply);
        return false;
    }

private:
    VantrelMcu& mCore;
    const JSONReader mConfig;
    const std::string mServerName;
    const std::int32_t mMaxRooms;
    const std::int32_t mMaxParticipants;
    const std::string mIpv4;
    const std::string mIpv6;
    const std::uint32_t mPort;
};

/// The result of one room task, handed from the task thread to the waiting handler.
struct TaskOutcome {
    std::mutex lock;
    std::condition_variable done;
    std::optional<std::int32_t> result; // guarded by lock
};

/// Layout (then its default cells), frame rate, resolution, bit rate and language of a
/// create or update request; values out of range take their defaults.
template <typename Request>
void applyMediaSettings(const Request& request, MCURoom& room)
{
    room.layout = isLayoutCode(request.layout()) ? static_cast<std::int32_t>(request.layout()) : 0;
    room.setDefaultLayoutInfo();
    room.framerate =
        request.framerate() >= 5 && request.framerate() <= 30 ? static_cast<std::int32_t>(request.framerate()) : 10;
    room.resolution = isResolutionCode(request.resolution()) ? static_cast<std::int32_t>(request.resolution())
                                                             : kDefaultResolution;
    room.bitrate =
        request.bitrare() >= 128 && request.bitrare() <= 10240 ? static_cast<std::int32_t>(request.bitrare()) : 512;
    const auto language = promptLanguage(request.language());
    room.language = language.empty() ? "ENGLISH" : language;
}

/// The room record a create request describes; values out of range take their defaults.
MCURoom roomOf(const Conf::ServerRoomCreateReq& request, const std::string& tenant)
{
    MCURoom room;
    room.conferenceRoom = request.room_number();
    applyMediaSettings(request, room);
    room.conferenceRoomPassword = request.room_extension_password();
    room.roomPin = request.room_pin();
    room.adminPin = request.admin_pin();
    room.theme = request.room_subject();
    room.confMode = request.mode() == 2 ? 2 : 1;
    room.maxLines = roomLines(request.max_participants());
    room.user = tenant;
    return room;
}

/// Applies a sync item to `room`; true when anything differed.
bool syncRoom(const Conf::ServerRoomCreateReq& item, MCURoom& room)
{
    bool changed = false;
    const auto set = [&changed](auto& field, const auto& value) {
        if (field != value) {
            field = value;
            changed = true;
        }
    };
    set(room.conferenceRoom, item.room_number());
    if (isLayoutCode(item.layout()) && room.layout != static_cast<std::int32_t>(item.layout())) {
        room.layout = static_cast<std::int32_t>(item.layout());
        room.setDefaultLayoutInfo();
        changed = true;
    }
    if (item.framerate() >= 5 && item.framerate() <= 30) {
        set(room.framerate, static_cast<std::int32_t>(item.framerate()));
    }
    if (isResolutionCode(item.resolution()) && room.getResolution() != static_cast<std::int32_t>(item.resolution())) {
        room.resolution = static_cast<std::int32_t>(item.resolution());
        changed = true;
    }
    if (item.bitrare() >= 128 && item.bitrare() <= 10240) {
        set(room.bitrate, static_cast<std::int32_t>(item.bitrare()));
    }
    if (const auto language = promptLanguage(item.language()); !language.empty()) {
        set(room.language, language);
    }
    set(room.conferenceRoomPassword, item.room_extension_password());
    set(room.roomPin, item.room_pin());
    set(room.adminPin, item.admin_pin());
    set(room.theme, item.room_subject());
    if (item.mode() == 1 || item.mode() == 2) {
        set(room.confMode, static_cast<std::int32_t>(item.mode()));
    }
    set(room.maxLines, roomLines(item.max_participants()));
    set(room.user, item.tenantid());
    return changed;
}

/// Moves the service to `address` on the task thread and stores `port` only once the
/// service listens there: a port that cannot be had would otherwise be where the server
/// says it is reached, and where the next start of the program fails.
void postMove(VantrelMcu& core, const std::string& address, std::uint32_t port)
{
    core.postTask([core = &core, address, port] {
        if (core->restartRpcServer(address) != 0) {
            return;
        }
        std::lock_guard roomsLock(core->roomsLock());
        core->ownPort = port;
        core->config().settings.myselfport = port;
        // Memory keeps where the service listens (the next write stores it); the next
        // start of the program listens on the port of system.ini in any case.
        if (JSONWriter::write(core->config()) != 0) {
            VT_LOG_ERROR << "<MCU> :RPC port " << port << " not stored: the configuration file was not written";
        }
    });
}

/// Name and limits of ServerCreate and ServerUpdate: the room limit is at most 20.
template <typename Request>
void applyServerLimits(VantrelMcu& core, const Request& request)
{
    auto& config = core.config();
    core.serverName = request.name();
    config.setServerName(request.name());
    core.maxRooms = static_cast<std::int32_t>(std::min<std::uint32_t>(request.maxrooms(), 20));
    core.maxParticipants = static_cast<std::int32_t>(std::min<std::uint32_t>(request.max_participants(), 0x7fffffff));
    config.settings.max_rooms = static_cast<std::uint32_t>(core.maxRooms.load());
    config.settings.max_participants = static_cast<std::uint32_t>(core.maxParticipants.load());
}

} // namespace

RPCServer::RPCServer(VantrelMcu& core, std::optional<std::vector<rpc::PeerAddress>> hostAddresses)
    : mCore(core), mCallers(hostAddresses ? std::move(*hostAddresses) : rpc::AllowedCallers::hostAddresses())
{
    std::string ipv4;
    std::string ipv6;
    if (readPbxAddresses(mCore.options().iniPath, ipv4, ipv6)) {
        mCallers.setPbxAddresses(ipv4, ipv6);
    }
}

RPCServer::~RPCServer()
{
    stop();
}

bool RPCServer::run(const std::string& address, const std::string& certificateFolder)
{
    grpc::ServerBuilder builder;
    if (const auto code = rpc::TlsCredentials::addListeningPort(builder, address, certificateFolder, &mPort);
        code != rpc::RpcCode::Ok) {
        VT_LOG_ERROR << "<MCU> :RPC server cannot listen on " << address << " (" << rpc::toString(code) << ")";
        return false;
    }
    builder.RegisterService(this);
    if (const auto code = rpc::TlsCredentials::start(builder, mPort, mServer); code != rpc::RpcCode::Ok) {
        VT_LOG_ERROR << "<MCU> :RPC server cannot start on " << address << " (" << rpc::toString(code) << ")";
        return false;
    }
    VT_LOG_INFO << "<MCU> :Server listening on " << address << " (port " << mPort << ")";
    return true;
}

std::optional<std::int32_t> RPCServer::runRoomTask(std::function<std::int32_t()> task)
{
    auto outcome = std::make_shared<TaskOutcome>();
    if (!mCore.postTask([outcome, task = std::move(task)] {
            const auto result = task();
            {
                std::lock_guard lock(outcome->lock);
                outcome->result = result;
            }
            outcome->done.notify_all();
        })) {
        return std::nullopt;
    }
    std::unique_lock lock(outcome->lock);
    // A task queued behind one that moves this service (a restart on another port) runs
    // only once the service has stopped, which waits for this very call: the wait ends
    // when the service stops.
    while (!outcome->result) {
        if (mStopping) {
            return std::nullopt;
        }
        outcome->done.wait_for(lock, std::chrono::milliseconds(100));
    }
    return outcome->result;
}

void RPCServer::stop()
{
    mStopping = true;
    if (mServer) {
        // Calls in progress get a moment to finish; none is waited for without end.
        mServer->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
        mServer->Wait();
        mServer.reset();
    }
}

bool RPCServer::callerAllowed(grpc::ServerContext* context) const
{
    return mCallers.isAllowed(context->peer());
}

void RPCServer::refreshCallers()
{
    std::string ipv4;
    std::string ipv6;
    if (readPbxAddresses(mCore.options().iniPath, ipv4, ipv6)) {
        mCallers.setPbxAddresses(ipv4, ipv6);
    }
    mCallers.refreshHostAddresses();
}

bool RPCServer::accept(grpc::ServerContext* context, Common::ServerRep* reply, bool needsServing)
{
    if (callerAllowed(context) && (!needsServing || mCore.serving)) {
        return true;
    }
    if (!callerAllowed(context)) {
        VT_LOG_WARN << "<MCU> :RPC call refused from " << context->peer();
    }
    reply->set_retcode(kPermissionDenied);
    reply->set_description(rpc::replycode::errorObject(kPermissionDenied, "Permission denied"));
    reply->clear_sessionkey();
    return false;
}

grpc::Status RPCServer::Ping(grpc::ServerContext* context, const Common::PingReq*, Common::PingRep* reply)
{
    reply->set_life_id(mCore.lifeId);
    reply->set_api_version(0);
    if (!mCore.serving) {
        reply->set_retcode(0);
        reply->set_isstarted(false);
        return grpc::Status::OK;
    }
    if (!callerAllowed(context)) {
        refreshCallers();
    }
    const bool allowed = callerAllowed(context);
    reply->set_retcode(allowed ? 0 : rpc::replycode::kAppPingRefused);
    reply->set_isstarted(allowed);
    return grpc::Status::OK;
}

grpc::Status RPCServer::SyncAllInfo(grpc::ServerContext* context, const Conf::SyncAllInfoReq* request,
                                    Common::ServerRep* reply)
{
    if (!accept(context, reply)) {
        return grpc::Status::OK;
    }
    std::lock_guard lock(mCore.roomsLock());
    SavedSettings saved(mCore);
    auto& config = mCore.config();
    auto& settings = config.settings;
    bool changed = false;

    std::map<std::string, std::string> domains;
    for (const auto& item : request->domaininfos()) {
        domains[item.tenantid()] = item.domain();
    }
    if (domains != settings.domains) {
        settings.domains = std::move(domains);
        changed = true;
    }

    const auto& pbx = request->pbxipinfo();
    if (pbx.pbxip() != settings.sipServer) {
        settings.sipServer = pbx.pbxip();
        changed = true;
    }
    mCore.ownIpv4 = pbx.pbxip() == pbx.pbxipv6() ? std::string() : pbx.pbxip();
    mCore.ownIpv6 = pbx.pbxipv6();
    if (settings.myselfServerv4 != mCore.ownIpv4 || settings.myselfServerv6 != mCore.ownIpv6) {
        settings.myselfServerv4 = mCore.ownIpv4;
        settings.myselfServerv6 = mCore.ownIpv6;
        changed = true;
    }

    const auto protocol = lower(request->transportsinfo().protocol());
    if (isTransport(protocol) &&
        (protocol != settings.sipTransport || request->transportsinfo().port() != settings.sipPort)) {
        settings.sipTransport = protocol;
        settings.sipPort = request->transportsinfo().port();
        changed = true;
    }

    // One room per tenant and number, as a create keeps it: of entries that repeat a
    // number, the last one is the room (two would register one account twice).
    std::map<std::pair<std::string, std::string>, int> lastEntry;
    for (int index = 0; index < request->roominfos_size(); ++index) {
        const auto& item = request->roominfos(index);
        lastEntry[{item.tenantid(), item.room_number()}] = index;
    }
    std::map<std::string, TenantRooms> rooms;
    std::size_t stored = 0;
    for (const auto& [tenant, tenantRooms] : config.rooms) {
        stored += tenantRooms.size();
    }
    // A full push: a stored room the gateway no longer lists is dropped too.
    if (lastEntry.size() != stored) {
        changed = true;
    }
    for (int index = 0; index < request->roominfos_size(); ++index) {
        const auto& item = request->roominfos(index);
        if (lastEntry[{item.tenantid(), item.room_number()}] != index) {
            continue;
        }
        MCURoom room;
        std::int32_t id = 0;
        if (config.findRoomId(item.tenantid(), item.room_number(), id)) {
            room = config.rooms[item.tenantid()][id];
        } else {
            changed = true;
        }
        changed = syncRoom(item, room) || changed;
        room.id = nextRoomId();
        rooms[item.tenantid()][room.id] = std::move(room);
    }
    if (changed) {
        config.rooms = std::move(rooms);
        if (!saved.write(reply)) {
            return grpc::Status::OK;
        }
        mCore.postTask([core = &mCore] { core->reloadAll(); });
    }
    answer(reply);
    return grpc::Status::OK;
}

grpc::Status RPCServer::ServerRestart(grpc::ServerContext* context, const Common::ServerRestartReq* request,
                                      Common::ServerRep* reply)
{
    if (!accept(context, reply, false)) {
        return grpc::Status::OK;
    }
    // The listener would take a number above 65535 modulo 65536 (70000 as 4464): refused
    // whole, so the caller is told and nothing moves.
    if (request->rpcport() > std::numeric_limits<std::uint16_t>::max()) {
        answer(reply, rpc::replycode::kParameterIncorrect,
               rpc::replycode::errorObject(rpc::replycode::kParameterIncorrect, "Parameter incorrect"));
        return grpc::Status::OK;
    }
    if (request->rpcport() != 0) {
        std::lock_guard lock(mCore.roomsLock());
        // The port is stored once the service listens there, after this answer: a file
        // that cannot be written now refuses the restart whole, before anything moves.
        if (JSONWriter::write(mCore.config()) != 0) {
            VT_LOG_ERROR << "<MCU> :restart refused: the configuration file cannot be written";
            answerUnsaved(reply);
            return grpc::Status::OK;
        }
        const auto host = !mCore.ownIpv4.empty() ? mCore.ownIpv4 : "[" + mCore.ownIpv6 + "]";
        const auto address = host + ":" + std::to_string(request->rpcport());
        postMove(mCore, address, request->rpcport());
    }
    mCore.serving = true;
    mCore.postTask([core = &mCore] { core->reloadAll(); });
    answer(reply);
    return grpc::Status::OK;
}

grpc::Status RPCServer::ServerStop(grpc::ServerContext* context, const Common::ServerStopReq*,
                                   Common::ServerRep* reply)
{
    if (!accept(context, reply, false)) {
        return grpc::Status::OK;
    }
    if (mCore.serving.exchange(false)) {
        mCore.postTask([core = &mCore] { core->removeAllRooms(); });
    }
    answer(reply);
    return grpc::Status::OK;
}

grpc::Status RPCServer::ServerStart(grpc::ServerContext* context, const Common::ServerStartReq*,
                                    Common::ServerRep* reply)
{
    if (!accept(context, reply, false)) {
        return grpc::Status::OK;
    }
    if (!mCore.serving.exchange(true)) {
        mCore.postTask([core = &mCore] { core->reloadAll(); });
    }
    answer(reply);
    return grpc::Status::OK;
}

grpc::Status RPCServer::ServerStatusShow(grpc::ServerContext* context, const Common::ServerStatusShowReq*,
                                         Common::ServerStatusShowRep* reply)
{
    if (!callerAllowed(context)) {
        reply->set_retcode(kPermissionDenied);
        reply->set_description(rpc::replycode::errorObject(kPermissionDenied, "Permission denied"));
        return grpc::Status::OK;
    }
    reply->set_retcode(0);
    reply->set_isstarted(mCore.serving);
    return grpc::Status::OK;
}

grpc::Status RPCServer::CreateTenant(grpc::ServerContext* context, const Common::CreateTenantReq* request,
                                     Common::ServerRep* reply)
{
    if (!accept(context, reply)) {
        return grpc::Status::OK;
    }
    const auto tenant = request->tenantid();
    if (!tenant.empty()) {
        std::lock_guard lock(mCore.roomsLock());
        SavedSettings saved(mCore);
        auto& config = mCore.config();
        config.settings.domains.try_emplace(tenant, "");
        config.rooms.try_emplace(tenant);
        if (!saved.write(reply)) {
            return grpc::Status::OK;
        }
        mCore.postTask([core = &mCore, tenant] { core->addTenantRooms(tenant); });
    }
    answer(reply);
    return grpc::Status::OK;
}

grpc::Status RPCServer::DestroyTenant(grpc::ServerContext* context, const Common::DestroyTenantReq* request,
                                      Common::ServerRep* reply)
{
    if (!accept(context, reply)) {
        return grpc::Status::OK;
    }
    const auto tenant = request->tenantid();
    if (!tenant.empty()) {
        std::lock_guard lock(mCore.roomsLock());
        SavedSettings saved(mCore);
        auto& config = mCore.config();
        config.settings.domains.erase(tenant);
        config.rooms.erase(tenant);
        if (!saved.write(reply)) {
            return grpc::Status::OK;
        }
        mCore.postTask([core = &mCore, tenant] { core->removeTenantRooms(tenant); });
    }
    answer(reply);
    return grpc::Status::OK;
}

grpc::Status RPCServer::ServerCreate(grpc::ServerContext* context, const Conf::ServerCreateReq* request,
                                     Common::ServerRep* reply)
{
    if (!accept(context, reply)) {
        return grpc::Status::OK;
    }
    // As for a restart: a number a listener would take modulo 65536 is refused whole.
    if (request->port() > std::numeric_limits<std::uint16_t>::max()) {
        answer(reply, rpc::replycode::kParameterIncorrect,
               rpc::replycode::errorObject(rpc::replycode::kParameterIncorrect, "Parameter incorrect"));
        return grpc::Status::OK;
    }
    std::lock_guard lock(mCore.roomsLock());
    SavedSettings saved(mCore);
    auto& config = mCore.config();
    applyServerLimits(mCore, *request);
    mCore.ownIpv4 = request->ip_v4();
    mCore.ownIpv6 = request->ip_v6();
    bool moved = false;
    const auto set = [&moved](auto& field, const auto& value) {
        if (field != value) {
            field = value;
            moved = true;
        }
    };
    set(config.settings.myselfServerv4, request->ip_v4());
    set(config.settings.myselfServerv6, request->ip_v6());
    // The port is stored by the move, once the service listens there.
    moved = moved || request->port() != config.settings.myselfport;
    if (!saved.write(reply)) {
        return grpc::Status::OK;
    }
    // Port 0 names no port: the service stays where the gateway reaches it now.
    if (moved && request->port() != 0) {
        postMove(mCore, mCore.options().listenHost + ":" + std::to_string(request->port()), request->port());
    }
    answer(reply);
    return grpc::Status::OK;
}

grpc::Status RPCServer::ServerRetrieve(grpc::ServerContext* context, const Conf::ServerRetrieveReq*,
                                       Common::ServerRep* reply)
{
    if (!accept(context, reply)) {
        return grpc::Status::OK;
    }
    answer(reply, 0, mCore.describeServer());
    return grpc::Status::OK;
}

grpc::Status RPCServer::ServerUpdate(grpc::ServerContext* context, const Conf::ServerUpdateReq* request,
                                     Common::ServerRep* reply)
{
    if (!accept(context, reply)) {
        return grpc::Status::OK;
    }
    std::lock_guard lock(mCore.roomsLock());
    SavedSettings saved(mCore);
    applyServerLimits(mCore, *request);
    if (!saved.write(reply)) {
        return grpc::Status::OK;
    }
    answer(reply);
    return grpc::Status::OK;
}

grpc::Status RPCServer::ServerDestroy(grpc::ServerContext* context, const Conf::ServerDestroyReq*,
                                      Common::ServerRep* reply)
{
    if (!accept(context, reply)) {
        return grpc::Status::OK;
    }
    // The stop shuts this very service down, so it runs beside the call, which finishes first.
    mCore.stopSoon();
    answer(reply);
    return grpc::Status::OK;
}

grpc::Status RPCServer::ServerRoomCreate(grpc::ServerContext* context, const Conf::ServerRoomCreateReq* request,
                                         Common::ServerRep* reply)
{
    if (!accept(context, reply)) {
        return grpc::Status::OK;
    }
    const auto tenant = tenantOrAdmin(request->tenantid());
    bool known = false;
    {
        std::lock_guard lock(mCore.roomsLock());
        std::int32_t id = 0;
        known = mCore.config().findRoomId(tenant, request->room_number(), id);
    }
    const auto result = runRoomTask([core = &mCore, tenant, room = roomOf(*request, tenant), known] {
        return core->addRoom(tenant, room, known, true);
    });
    if (result == kRoomLimitReached) {
        answerRoomLimit(reply);
        return grpc::Status::OK;
    }
    if (result != 0) {
        answerUnsaved(reply);
        return grpc::Status::OK;
    }
    answer(reply);
    return grpc::Status::OK;
}

grpc::Status RPCServer::ServerRoomRetrieve(grpc::ServerContext* context, const Conf::ServerRoomRetrieveReq* request,
                                           Common::ServerRep* reply)
{
    if (!accept(context, reply)) {
        return grpc::Status::OK;
    }
    std::string text;
    const auto result = mCore.describeRoom(tenantOrAdmin(request->tenantid()), request->room_number(), text);
    answer(reply, result == 0 ? 0 : rpc::replycode::kAppFailure, text);
    return grpc::Status::OK;
}

grpc::Status RPCServer::ServerRoomUpdate(grpc::ServerContext* context, const Conf::ServerRoomUpdateReq* request,
                                         Common::ServerRep* reply)
{
    if (!accept(context, reply)) {
        return grpc::Status::OK;
    }
    const auto tenant = tenantOrAdmin(request->tenantid());
    std::lock_guard lock(mCore.roomsLock());
    auto& config = mCore.config();
    std::int32_t id = 0;
    if (!config.findRoomId(tenant, request->room_number(), id)) {
        answer(reply, rpc::replycode::kAppFailure,
               rpc::replycode::errorObject(rpc::replycode::kConferenceRoomExtensionIncorrect,
                                           "Conference Room Extension incorrect"));
        return grpc::Status::OK;
    }
    auto& room = config.rooms[tenant][id];
    const auto previous = room;
    applyMediaSettings(*request, room);
    if (request->isupdatelocked()) {
        room.locked = request->locked();
    }
    if (request->isupdatemuted()) {
        room.muted = request->muted();
    }
    if (request->isupdaterecording()) {
        room.recording = request->recording();
    }
    room.roomPin = request->room_pin();
    room.adminPin = request->admin_pin();
    room.theme = request->room_subject();
    room.maxLines = roomLines(request->max_participants());
    room.user = tenant;
    // Written here, a room that is not live included: a change the file does not take
    // is undone and refused rather than kept in memory only and lost with the next start.
    if (JSONWriter::write(config) != 0) {
        room = previous;
        answerUnsaved(reply);
        return grpc::Status::OK;
    }
    // A lock or recording the request does not name stays as the live room has it (an
    // administrator may have set it from the key menu).
    const AskedStates asked{request->isupdatelocked(), request->isupdaterecording()};
    mCore.postTask([core = &mCore, tenant, copy = room, asked] { core->updateRoom(tenant, copy, asked); });
    answer(reply);
    return grpc::Status::OK;
}

grpc::Status RPCServer::ServerRoomDestroy(grpc::ServerContext* context, const Conf::ServerRoomDestroyReq* request,
                                          Common::ServerRep* reply)
{
    if (!accept(context, reply)) {
        return grpc::Status::OK;
    }
    const auto result =
        runRoomTask([core = &mCore, tenant = tenantOrAdmin(request->tenantid()), number = request->room_number()] {
            return core->removeRoom(tenant, number);
        });
    if (result != 0) {
        answerUnsaved(reply);
        return grpc::Status::OK;
    }
    answer(reply);
    return grpc::Status::OK;
}

grpc::Status RPCServer::ServerRoomParticipantsList(grpc::ServerContext* context,
                                                   const Conf::ServerRoomParticipantsListReq* request,
                                                   Common::ServerRep* reply)
{
    if (!accept(context, reply)) {
        return grpc::Status::OK;
    }
    std::string text;
    const auto result = mCore.listParticipants(tenantOrAdmin(request->tenantid()), request->room_number(), text);
    answer(reply, result == 0 ? 0 : rpc::replycode::kAppFailure, text);
    return grpc::Status::OK;
}

grpc::Status RPCServer::ServerRoomParticipantsUpate(grpc::ServerContext* context,
                                                    const Conf::ServerRoomParticipantsUpateReq* request,
                                                    Common::ServerRep* reply)
{
    if (!accept(context, reply)) {
        return grpc::Status::OK;
    }
    mCore.postTask([core = &mCore, tenant = tenantOrAdmin(request->tenantid()), number = request->room_number(),
                    op = request->op(), extension = request->participant_extension()] {
        core->updateParticipant(tenant, number, op, extension);
    });
    answer(reply);
    return grpc::Status::OK;
}

grpc::Status RPCServer::ServerRoomMainScreenUpate(grpc::ServerContext* context,
                                                  const Conf::ServerRoomMainScreenUpateReq* request,
                                                  Common::ServerRep* reply)
{
    if (!accept(context, reply)) {
        return grpc::Status::OK;
    }
    mCore.postTask([core = &mCore, tenant = tenantOrAdmin(request->tenantid()), number = request->room_number(),
                    extension = request->participant_extension()] { core->setMainSpeaker(number, extension, tenant); });
    answer(reply);
    return grpc::Status::OK;
}

grpc::Status RPCServer::ServerRoomExtensionInviteStatus(grpc::ServerContext* context,
                                                        const Conf::ServerRoomExtensionInviteStatusReq* request,
                                                        Common::ServerRep* reply)
{
    if (!accept(context, reply)) {
        return grpc::Status::OK;
    }
    std::string text;
    // The tenant as sent: an empty id is the tenant with the empty id here.
    const auto status = mCore.inviteStatus(request->tenantid(), request->room_number(),
                                           request->participant_extension(), text);
    answer(reply, status == 0 ? 0 : rpc::replycode::kAppFailure, text);
    return grpc::Status::OK;
}

grpc::Status RPCServer::ServerRoomExtensionVolume(grpc::ServerContext* context,
                                                  const Conf::ServerRoomExtensionVolumeReq*, Common::ServerRep* reply)
{
    if (!accept(context, reply)) {
        return grpc::Status::OK;
    }
    answer(reply, 0, R"({"Volume":50})");
    return grpc::Status::OK;
}

grpc::Status RPCServer::SipInfoUpdate(grpc::ServerContext* context, const Common::SipInfoUpdateReq* request,
                                      Common::ServerRep* reply)
{
    if (!accept(context, reply)) {
        return grpc::Status::OK;
    }
    std::lock_guard lock(mCore.roomsLock());
    SavedSettings saved(mCore);
    auto& settings = mCore.config().settings;
    bool domainChanged = false;
    bool settingsChanged = false;
    if (!request->tenantid().empty() && settings.getDomain(request->tenantid()) != request->domain()) {
        settings.domains[request->tenantid()] = request->domain();
        domainChanged = true;
    }
    if (request->pbxip() != settings.sipServer || request->pbxipv6() != mCore.ownIpv6) {
        mCore.ownIpv4 = request->pbxip() == request->pbxipv6() ? std::string() : request->pbxip();
        mCore.ownIpv6 = request->pbxipv6();
        settings.myselfServerv4 = mCore.ownIpv4;
        settings.myselfServerv6 = mCore.ownIpv6;
        if (request->pbxip() != settings.sipServer) {
            settings.sipServer = request->pbxip();
            settingsChanged = true;
        }
    }
    const auto protocol = lower(request->protocol());
    if (protocol != settings.sipTransport && isTransport(protocol)) {
        settings.sipTransport = protocol;
        settingsChanged = true;
    }
    if (request->port() != settings.sipPort) {
        settings.sipPort = request->port();
        settingsChanged = true;
    }
    // A change of the server IPv6 alone stays in memory until the next write of the file.
    if ((settingsChanged || domainChanged) && !saved.write(reply)) {
        return grpc::Status::OK;
    }
    if (settingsChanged) {
        mCore.postTask([core = &mCore] { core->reloadAll(); });
    } else if (domainChanged) {
        mCore.postTask([core = &mCore, tenant = request->tenantid()] { core->reloadTenant(tenant); });
    }
    answer(reply);
    return grpc::Status::OK;
}

} // namespace Vantrel::conference
