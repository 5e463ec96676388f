#include "receptionist/IVRManager.hpp"

#include "common/log/Logger.hpp"
#include "rpc/support/ReplyCodes.hpp"
#include "rpc/support/TlsCredentials.hpp"
#include "receptionist/VantIVRPromptCache.hpp"
#include "receptionist/SystemIni.hpp"

#include <chrono>
#include <filesystem>
#include <iostream>
#include <random>

namespace Vantrel::receptionist {

namespace {

constexpr const char* kPrefix = "<IVR Manager> :";
constexpr int kLineLimit = 200;
constexpr int kAudioMin = 41000;
constexpr int kAudioMax = 41804;
constexpr int kVideoMin = 41808;
constexpr int kVideoMax = 42612;
constexpr auto kTick = std::chrono::milliseconds(500);

} // namespace

IVRManager::IVRManager(ManagerOptions options, std::unique_ptr<SipLibrary> library)
    : mOptions(std::move(options)),
      mLibrary(std::move(library)),
      mConfig(mOptions.configFile),
      mCallers(mOptions.hostAddresses ? *mOptions.hostAddresses : rpc::AllowedCallers::hostAddresses())
{
    mConfig.mediaFolder = mOptions.mediaFolder;
    if (!mConfig.read()) {
        // A first start has no file yet: it begins empty and the gateway fills it. A file
        // that is there but unreadable or damaged is left alone and the server does not start.
        std::error_code error;
        if (mConfig.lastError() == kConfigNotOpened && !std::filesystem::exists(mOptions.configFile, error)) {
            VT_LOG_WARN << kPrefix << "No configuration file yet: starting without receptionists";
        } else {
            VT_LOG_ERROR << kPrefix << "Configure file format error!";
        }
    }
    std::string ipv4;
    std::string ipv6;
    if (readPbxAddresses(mOptions.iniPath, ipv4, ipv6)) {
        mCallers.setPbxAddresses(ipv4, ipv6);
    }
    mLifeId = static_cast<std::int32_t>(std::random_device{}() & 0x7fffffff);
    mLibrary->setEventHandler([this](const HostEvent& event) { routeEvent(event); });
    mTaskWorker = std::thread([this] { taskLoop(); });
}

IVRManager::~IVRManager()
{
    stop();
    {
        std::lock_guard lock(mTaskMutex);
        mWorkerStop = true;
    }
    mTaskWake.notify_all();
    if (mTaskWorker.joinable()) {
        mTaskWorker.join();
    }
    std::lock_guard server(mServerMutex);
    if (mServer) {
        mServer->Shutdown();
        mServer.reset();
    }
}

int IVRManager::start()
{
    std::lock_guard lock(mRoomsMutex);
    VT_LOG_WARN << kPrefix << "Starting";
    const bool missingFile = mConfig.lastError() == kConfigNotOpened && !std::filesystem::exists(mOptions.configFile);
    if (mConfig.lastError() != 0 && !missingFile) {
        return -1;
    }
    if (mStarted) {
        return 0;
    }
    initSdk();
    mStarted = true;
    mTicker = std::thread([this] { tickLoop(); });
    std::string port;
    if (!readRpcPort(mOptions.iniPath, port)) {
        VT_LOG_ERROR << kPrefix << "Can't load 'system.ini' !";
        return -1;
    }
    const std::string address = "0.0.0.0:" + port;
    if (address != mConfig.settings.pbxConnectStr) {
        mConfig.settings.pbxConnectStr = address;
        writeConfiguration();
    }
    if (!startRpcServer(mOptions.listenHost + ":" + port)) {
        VT_LOG_ERROR << kPrefix << "Failed to start RPCserver!!!";
        return -1;
    }
    VT_LOG_WARN << kPrefix << "Start Succeed";
    return 0;
}

void IVRManager::stop()
{
    if (!mStarted.exchange(false)) {
        return;
    }
    mTickWake.notify_all();
    if (mTicker.joinable()) {
        mTicker.join();
    }
    {
        std::lock_guard lock(mTaskMutex);
        mWorkerStop = true;
    }
    mTaskWake.notify_all();
    if (mTaskWorker.joinable()) {
        mTaskWorker.join();
    }
    {
        std::lock_guard lock(mRoomsMutex);
        removeAllRooms();
    }
    {
        std::lock_guard lock(mServerMutex);
        if (mServer) {
            mServer->Shutdown();
            mServer.reset();
        }
    }
    bool ready = false;
    {
        std::lock_guard lock(mRoomsMutex);
        ready = mLibraryReady;
        mLibraryReady = false;
    }
    // Outside the rooms lock: ending the library waits for its event thread, which may
    // be waiting for that lock to hand a room its event.
    if (ready) {
        mLibrary->uninitialize();
    }
    VT_LOG_WARN << kPrefix << "Stopped";
}

void IVRManager::postTask(Task task)
{
    {
        std::lock_guard lock(mTaskMutex);
        mTasks.push_back(std::move(task));
    }
    mTaskWake.notify_all();
}

bool IVRManager::tasksDone() const
{
    std::lock_guard lock(mTaskMutex);
    return mTasks.empty() && !mTaskRunning;
}

void IVRManager::taskLoop()
{
    std::unique_lock lock(mTaskMutex);
    while (true) {
        mTaskWake.wait(lock, [this] { return mWorkerStop || !mTasks.empty(); });
        if (mWorkerStop) {
            return;
        }
        auto task = std::move(mTasks.front());
        mTasks.pop_front();
        mTaskRunning = true;
        lock.unlock();
        task();
        lock.lock();
        mTaskRunning = false;
    }
}

void IVRManager::tickLoop()
{
    // Fixed steps from the start: a late pass is followed by quicker ones until the
    // ticks are back on the grid.
    auto due = std::chrono::steady_clock::now() + kTick;
    std::unique_lock wait(mTickMutex);
    while (mStarted) {
        if (mTickWake.wait_until(wait, due, [this] { return !mStarted.load(); })) {
            return;
        }
        {
            std::lock_guard lock(mRoomsMutex);
            for (auto& [tenant, rooms] : mRegistry) {
                for (auto& [id, room] : rooms) {
                    room->onTimerTick();
                }
            }
        }
        // Prompts unread for their survival time leave the cache.
        VantIVRPromptCache::instance().age(std::chrono::duration_cast<std::chrono::milliseconds>(kTick).count());
        due += kTick;
    }
}

bool IVRManager::writeConfiguration()
{
    if (const auto code = JSONWriter::write(mConfig); code != 0) {
        VT_LOG_ERROR << kPrefix << "The configuration cannot be written (" << code << ")";
        return false;
    }
    return true;
}

bool IVRManager::Handoff::begin()
{
    std::lock_guard guard(lock);
    started = !abandoned;
    return started;
}

void IVRManager::Handoff::give(bool value)
{
    {
        std::lock_guard guard(lock);
        if (!result) {
            result = value;
        }
    }
    done.notify_all();
}

std::optional<bool> IVRManager::runTask(std::function<bool()> task)
{
    auto handoff = std::make_shared<Handoff>();
    postTask([handoff, task = std::move(task)] {
        if (handoff->begin()) {
            handoff->give(task());
        }
    });
    return awaitHandoff(*handoff);
}

std::optional<bool> IVRManager::awaitHandoff(Handoff& handoff) const
{
    std::unique_lock lock(handoff.lock);
    while (!handoff.result) {
        bool stopping = false;
        {
            std::lock_guard tasks(mTaskMutex);
            stopping = mWorkerStop;
        }
        if (stopping || (mServerMoving && !handoff.started)) {
            handoff.abandoned = true;
            return std::nullopt;
        }
        handoff.done.wait_for(lock, std::chrono::milliseconds(100));
    }
    return handoff.result;
}

bool IVRManager::commitConfiguration(VantIVR_JSON::ServerSettings settings, RoomStore rooms)
{
    if (!writeConfiguration()) {
        VT_LOG_ERROR << kPrefix << "The change is refused";
        mConfig.settings = std::move(settings);
        mConfig.rooms = std::move(rooms);
        return false;
    }
    return true;
}

void IVRManager::initSdk()
{
    std::lock_guard lock(mRoomsMutex);
    if (mConfig.settings.sipServer.empty() || mConfig.settings.sipPort == 0) {
        return;
    }
    if (!mLibraryReady) {
        if (const auto code = mLibrary->initialize(); code != 0) {
            VT_LOG_ERROR << kPrefix << "Failed to init VantIVR SDK errorCode:" << code;
            return;
        }
        VT_LOG_INFO << kPrefix << "Succeed to initialize VantIVR SDK";
        if (const auto code = mLibrary->setRtpPortRange(kAudioMin, kAudioMax, kVideoMin, kVideoMax); code != 0) {
            mLibrary->uninitialize();
            VT_LOG_WARN << kPrefix << "Failed to set RTP port range[" << kAudioMin << "~" << kVideoMax << "]"
                        << "- VantIVR_setRtpPortRange return " << code;
            return;
        }
        VT_LOG_INFO << kPrefix << "Succeed to set RTP port range [" << kAudioMin << "~" << kVideoMax << "]";
        mLibraryReady = true;
    }
    for (const auto& entry : mConfig.rooms) {
        onlineTenant(entry.first);
    }
}

void IVRManager::onlineTenant(const std::string& tenant)
{
    const auto domain = mConfig.settings.getDomain(tenant);
    auto& running = mRegistry[tenant];
    const auto group = mConfig.rooms.find(tenant);
    if (group == mConfig.rooms.end()) {
        return;
    }
    for (const auto& [id, room] : group->second) {
        if (running.count(id) != 0) {
            VT_LOG_ERROR << kPrefix << "IVR <id " << id << "> already online";
            continue;
        }
        if (auto made = createRoom(domain, room)) {
            running[id] = std::move(made);
            VT_LOG_INFO << kPrefix << "Succeed to add IVR <id " << id << ">";
        } else {
            VT_LOG_INFO << kPrefix << "IVR <id " << id << ">" << " online failed";
        }
    }
}

void IVRManager::bringTenantOnline(const std::string& tenant)
{
    std::lock_guard lock(mRoomsMutex);
    if (mConfig.settings.sipServer.empty() || mConfig.settings.sipPort == 0) {
        return;
    }
    onlineTenant(tenant);
}

std::unique_ptr<PBXIVR> IVRManager::createRoom(const std::string& domain, const VantIVR_JSON::IVRRoom& record)
{
    if (!mLibraryReady) {
        return nullptr;
    }
    VantIVR_JSON::IVRRoom copy = record;
    copy.setDomain(domain);
    LinePool lines{[this] { return acquireLine(); }, [this] { releaseLine(); }};
    auto room = std::make_unique<PBXIVR>(record.id, std::move(copy), mOptions.mediaFolder, std::move(lines));
    if (!room->online(*mLibrary, mConfig.settings.sipServer, mConfig.settings.sipPort,
                      mConfig.settings.sipTransport)) {
        return nullptr;
    }
    return room;
}

void IVRManager::reloadAllRooms()
{
    std::lock_guard lock(mRoomsMutex);
    removeAllRooms();
    initSdk();
}

void IVRManager::removeAllRooms()
{
    std::lock_guard lock(mRoomsMutex);
    mRegistry.clear();
    std::lock_guard lines(mLineMutex);
    mLines = 0;
}

void IVRManager::removeTenantRooms(const std::string& tenant)
{
    std::lock_guard lock(mRoomsMutex);
    mRegistry.erase(tenant);
}

void IVRManager::reloadTenantRooms(const std::string& tenant)
{
    std::lock_guard lock(mRoomsMutex);
    removeTenantRooms(tenant);
    bringTenantOnline(tenant);
}

bool IVRManager::addRoom(const std::string& tenant, VantIVR_JSON::IVRRoom& room, int& result,
                         std::string& description, bool replace)
{
    std::lock_guard lock(mRoomsMutex);
    auto& running = mRegistry[tenant];
    const auto previousRooms = mConfig.rooms;
    // Undone or refused, the stored rooms are what the file holds and the greeting fetched
    // for this room is no one's.
    const auto undo = [this, &previousRooms, &room] {
        mConfig.rooms = previousRooms;
        mConfig.removeGreetingUnlessInUse(room.getPromptDiskName());
    };
    const auto unwritten = [&undo, &result, &description] {
        undo();
        result = -1;
        description = rpc::replycode::errorObject(rpc::replycode::kInternalServerError, "Internal server error");
        return false;
    };
    std::uint32_t found = 0;
    std::uint32_t runningId = 0;
    std::string staleGreeting;
    if (mConfig.findRoomId(tenant, room.getExtensionNumber(), found)) {
        // Running is asked by number, as in updateRoom.
        if (findRunningRoomId(tenant, room.getExtensionNumber(), runningId)) {
            if (replace) {
                room.id = found;
                mConfig.storeRoom(tenant, room);
                // The running room takes the record only once the file holds it.
                if (!writeConfiguration()) {
                    return unwritten();
                }
                int ignored = 0;
                updateRoom(tenant, room, ignored, description);
            }
            return true;
        }
        // Its greeting goes only once the file no longer holds the record.
        staleGreeting = mConfig.rooms[tenant][found].getPromptDiskName();
        mConfig.rooms[tenant].erase(found);
    }
    const auto domain = mConfig.settings.getDomain(tenant);
    std::uint32_t id = 0;
    do {
        id = mConfig.takeRoomId();
    } while (running.count(id) != 0 || mConfig.rooms[tenant].count(id) != 0);
    room.id = id;
    room.setDomain(domain);
    if (auto made = createRoom(domain, room)) {
        mConfig.storeRoom(tenant, room);
        if (!writeConfiguration()) {
            // Not kept running: the next start would not know it.
            return unwritten();
        }
        running[id] = std::move(made);
        mConfig.removeGreetingUnlessInUse(staleGreeting);
        VT_LOG_INFO << kPrefix << "Succeed to add IVR <id " << id << ">";
        return true;
    }
    // Refused: neither stored nor running, and a stale room of the number stays as the
    // file holds it, so the next reload tries that one again.
    VT_LOG_ERROR << kPrefix << "IVR <id " << id << ">" << " online failed";
    undo();
    result = -1;
    description = rpc::replycode::errorObject(rpc::replycode::kParameterIncorrect, "Parameter incorrect");
    return true;
}

void IVRManager::updateRoom(const std::string& tenant, const VantIVR_JSON::IVRRoom& room, int& result,
                            std::string&)
{
    std::lock_guard lock(mRoomsMutex);
    // By number: after a full sync renumbers the stored rooms, the running ones keep their
    // old ids until the reload, and the record's id may then name another running room.
    std::uint32_t id = 0;
    if (!findRunningRoomId(tenant, room.getExtensionNumber(), id)) {
        result = -1;
        return;
    }
    mConfig.removeGreetingUnlessInUse(mRegistry[tenant][id]->update(room));
    writeConfiguration();
}

bool IVRManager::removeRoom(const std::string& tenant, const std::string& number, int& result,
                            std::string& description)
{
    std::lock_guard lock(mRoomsMutex);
    std::uint32_t id = 0;
    if (!findRunningRoomId(tenant, number, id)) {
        result = -1;
        description = rpc::replycode::errorObject(rpc::replycode::kVrExtensionIncorrect, "VR Extension incorrect");
        return true;
    }
    const auto previousRooms = mConfig.rooms;
    std::uint32_t storedId = 0;
    std::string greeting;
    if (mConfig.findRoomId(tenant, number, storedId)) {
        greeting = mConfig.rooms[tenant][storedId].getPromptDiskName();
        mConfig.rooms[tenant].erase(storedId);
    }
    // The room goes offline, and its greeting goes, only once the file no longer holds it.
    if (!writeConfiguration()) {
        mConfig.rooms = previousRooms;
        result = -1;
        description = rpc::replycode::errorObject(rpc::replycode::kInternalServerError, "Internal server error");
        return false;
    }
    mRegistry[tenant].erase(id);
    mConfig.removeGreetingUnlessInUse(greeting);
    return true;
}

bool IVRManager::findRunningRoomId(const std::string& tenant, const std::string& number, std::uint32_t& id) const
{
    std::lock_guard lock(mRoomsMutex);
    const auto group = mRegistry.find(tenant);
    if (group == mRegistry.end()) {
        return false;
    }
    for (const auto& [roomId, room] : group->second) {
        const auto extension = room->extensionNumber();
        if (!extension.empty() && extension == number) {
            id = roomId;
            return true;
        }
    }
    return false;
}

void IVRManager::routeEvent(const HostEvent& event)
{
    std::lock_guard lock(mRoomsMutex);
    for (auto& [tenant, rooms] : mRegistry) {
        for (auto& [id, room] : rooms) {
            if (room->accountId() == event.userId) {
                room->onEvent(event);
                return;
            }
        }
    }
}

PBXIVR* IVRManager::findRoom(const std::string& tenant, const std::string& number) const
{
    std::lock_guard lock(mRoomsMutex);
    std::uint32_t id = 0;
    if (!findRunningRoomId(tenant, number, id)) {
        return nullptr;
    }
    return mRegistry.at(tenant).at(id).get();
}

bool IVRManager::startRpcServer(const std::string& address)
{
    grpc::ServerBuilder builder;
    int selected = 0;
    if (rpc::TlsCredentials::addListeningPort(builder, address, mOptions.certificateFolder, &selected) !=
        rpc::RpcCode::Ok) {
        return false;
    }
    builder.RegisterService(this);
    std::unique_ptr<grpc::Server> server;
    if (rpc::TlsCredentials::start(builder, selected, server) != rpc::RpcCode::Ok) {
        return false;
    }
    std::lock_guard lock(mServerMutex);
    mServer = std::move(server);
    mPort = selected;
    std::cout << "Server listening on " << address << std::endl;
    return true;
}

bool IVRManager::restartRpcServer(const std::string& address, const std::function<bool()>& listening)
{
    const auto colon = address.rfind(':');
    const std::string port = address.substr(colon == std::string::npos ? 0 : colon);
    const std::string listen = mOptions.listenHost + port;
    // On another port the running server goes only once its successor listens: a port
    // that cannot be had would otherwise leave the gateway no way to reach this server
    // until the program starts again. Its own port must be let go first.
    std::unique_ptr<grpc::Server> running;
    mServerMoving = true;
    struct Moved {
        std::atomic<bool>& flag;
        ~Moved() { flag = false; }
    } moved{mServerMoving};
    const int oldPort = mPort.load();
    bool samePort = false;
    {
        std::lock_guard lock(mServerMutex);
        samePort = mServer && port == ":" + std::to_string(oldPort);
    }
    // Where it listens already: told before the server lets the port go.
    if (samePort && !listening()) {
        return false;
    }
    {
        std::lock_guard lock(mServerMutex);
        running = std::move(mServer);
        if (samePort && running) {
            running->Shutdown();
            running.reset();
            mPort = 0;
        }
    }
    if (!startRpcServer(listen)) {
        VT_LOG_ERROR << kPrefix << "Failed to start RPCserver!!!";
        if (running) {
            std::lock_guard lock(mServerMutex);
            VT_LOG_ERROR << kPrefix << "The service stays on port " << mPort.load();
            mServer = std::move(running);
        }
        return false;
    }
    if (!samePort && !listening()) {
        std::unique_ptr<grpc::Server> successor;
        {
            std::lock_guard lock(mServerMutex);
            successor = std::move(mServer);
            mServer = std::move(running);
            mPort = mServer ? oldPort : 0;
        }
        VT_LOG_ERROR << kPrefix << "The service stays on port " << oldPort;
        successor->Shutdown();
        return false;
    }
    if (running) {
        running->Shutdown();
    }
    return true;
}

bool IVRManager::acquireLine()
{
    std::lock_guard lock(mLineMutex);
    if (mLines >= kLineLimit) {
        return false;
    }
    ++mLines;
    return true;
}

void IVRManager::releaseLine()
{
    std::lock_guard lock(mLineMutex);
    if (mLines > 0) {
        --mLines;
    }
}

bool IVRManager::isAllowedCaller(const std::string& peer) const
{
    return mCallers.isAllowed(peer);
}

VantIVR_JSON::ServerSettings IVRManager::settings() const
{
    std::lock_guard lock(mRoomsMutex);
    return mConfig.settings;
}

RoomStore IVRManager::storedRooms() const
{
    std::lock_guard lock(mRoomsMutex);
    return mConfig.rooms;
}

std::size_t IVRManager::runningRooms() const
{
    std::lock_guard lock(mRoomsMutex);
    std::size_t count = 0;
    for (const auto& entry : mRegistry) {
        count += entry.second.size();
    }
    return count;
}

} // namespace Vantrel::receptionist
