/*
 * Runs the conference server's core: it turns the configured room records into live rooms, each
 * with its own SIP account, and answers requests about them. Room records live in mConfig, live
 * rooms in mRooms (which owns them), and mRoomsByAccount points into mRooms so that library events
 * find their room. start() brings up the library, then the rooms, then the RPC service; stop()
 * ends the service before the rooms and the rooms before the library. Library events pass through
 * the mEvents queue and reach a room only under mRoomsLock. Public methods take that lock and call
 * each other while holding it, so it has to be a recursive mutex.
 */
#include "conference/VantrelMcu.hpp"

#include "common/log/Logger.hpp"
#include "conference/RPCServer.hpp"
#include "conference/SystemIni.hpp"
#include "rpc/asyncserver/LoadSampler.hpp"
#include "rpc/support/ReplyCodes.hpp"
#include "sipua/events/SipEventType.hpp"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <random>

namespace Vantrel::conference {

namespace {

// Draws evenly from 1 to 2147483647 with the random device itself as the generator, so the id is
// neither zero nor negative and does not depend on a seed kept between runs.
std::int32_t drawLifeId()
{
    std::random_device seed;
    return static_cast<std::int32_t>(std::uniform_int_distribution<std::int32_t>(1, 0x7fffffff)(seed));
}

void logRoomLimit(std::int32_t maxRooms)
{
    VT_LOG_WARN << "<MCU ZMQ-server> :Conference Room only support size of" << maxRooms << " now for current version";
}

std::string roomMissing()
{
    return rpc::replycode::errorObject(rpc::replycode::kConferenceRoomExtensionIncorrect,
                                       "Conference Room Extension incorrect");
}

/// Events whose loss the room never puts right, held beside a full queue instead of dropped:
/// - a call's end gives its participant slot back;
/// - a call's connect puts the caller into the mix or asks him for the PIN;
/// - the answer of a call the room placed is the one source of the party's address (the
///   participant list) and of its codec;
/// - a failed registration is the room's one cue to register again.
/// What follows puts the others right: a lost incoming call was never answered and takes
/// nothing, a ringing is overtaken by the answer, a key is pressed again, a registration
/// success comes again with the next refresh.
bool heldWhenQueueFull(int type)
{
    switch (type) {
    case SIP_INVITE_CLOSED:
    case SIP_INVITE_FAILURE:
    case SIP_INVITE_CONNECTED:
    case SIP_INVITE_ANSWERED:
    case SIP_REGISTER_FAILURE:
        return true;
    default:
        return false;
    }
}

} // namespace

// The library must not be null, since it is used here without a check. The options are moved into
// mOptions, so everything after that, mPrompts included, reads mOptions; that member has to be
// declared before mPrompts. The two queues get their periodic work here: mTasks turns the room
// timers, mEvents hands out held events that no later event has pushed along.
VantrelMcu::VantrelMcu(CoreOptions options, std::unique_ptr<SipLibrary> library)
    : lifeId(drawLifeId()),
      mOptions(std::move(options)),
      mLibrary(std::move(library)),
      mPrompts(mOptions.resourceFolder),
      mTasks("conference tasks", 4096, std::chrono::milliseconds(100), [this] { runRoomTimers(); }),
      mEvents("conference events", 500, std::chrono::milliseconds(100), [this] { deliverHeldEvents(mEventsRun); })
{
    // Started before the library gets its event sink, so the first event already finds a running
    // queue.
    mEvents.start();
    mLibrary->setEventSink([this](const HostEvent& event) { onEvent(event); });
    if (!mOptions.logBase.empty() && LoggerInstance::instance().init(mOptions.logBase)) {
        LoggerInstance::instance().setEchoFrom(LogLevel::Warn);
    }
    mConfig.resourceFolder = mOptions.resourceFolder;
    // A failed read does not end construction. The refusal comes in start(), which returns -1
    // while mConfig.lastError() is nonzero.
    if (!mConfig.read(mOptions.configFile)) {
        VT_LOG_ERROR << "<MCU> :Configure file parse error!";
    }
    if (!mConfig.serverName().empty()) {
        serverName = mConfig.serverName();
    }
    mTasks.start();
    // A 0 in the configuration leaves the limit at the value the member already has; the same
    // holds for max_participants below.
    if (mConfig.settings.max_rooms != 0) {
        maxRooms = static_cast<std::int32_t>(mConfig.settings.max_rooms);
    }
    if (mConfig.settings.max_participants != 0) {
        maxParticipants = static_cast<std::int32_t>(mConfig.settings.max_participants);
    }
    ownIpv4 = mConfig.settings.myselfServerv4;
    ownIpv6 = mConfig.settings.myselfServerv6;
    ownPort = mConfig.settings.myselfport;
    mCpu.start();
}

VantrelMcu::~VantrelMcu()
{
    {
        std::lock_guard stopperLock(mStopperLock);
        // A std::thread that is still joinable when destroyed terminates the program, so the
        // thread of stopSoon() is joined first. If it has already run stop(), the call below
        // returns at its first check; otherwise that call does the work.
        if (mStopper.joinable()) {
            mStopper.join();
        }
    }
    stop();
}

// Returns 0 once the RPC service listens, else -1. The rooms come up before the port is read, so a
// -1 from the later steps leaves the library and the live rooms in place until stop() or the
// destructor takes them down. mRoomsLock is held throughout: events of the new accounts wait in
// the queue's thread until the start is over.
std::int32_t VantrelMcu::start()
{
    std::lock_guard lock(mRoomsLock);
    if (mConfig.lastError() != 0) {
        return -1;
    }
    VT_LOG_WARN << "<MCU> :Starting";
    initSdk();
    std::uint32_t port = 0;
    if (!readRpcPort(mOptions.iniPath, port)) {
        VT_LOG_ERROR << "<MCU> :Can't load 'system.ini' !";
        return -1;
    }
    // The port of the ini file wins over the one in the configuration. With 8000 stored and 8001
    // in the ini file, the service listens on 8001 and the configuration is rewritten to 8001;
    // with equal values nothing is written.
    if (port != mConfig.settings.myselfport) {
        mConfig.settings.myselfport = port;
        writeConfig();
    }
    std::lock_guard rpcLock(mRpcLock);
    mRpc = std::make_unique<RPCServer>(*this, mOptions.hostAddresses);
    if (!mRpc->run(mOptions.listenHost + ":" + std::to_string(port), mOptions.certificateFolder)) {
        // Dropping the failed service keeps rpcPort() at 0, which tells callers that nothing
        // listens.
        mRpc.reset();
        VT_LOG_ERROR << "<MCU> :Failed to start RPCserver!!!";
        return -1;
    }
    return 0;
}

// Does its work once. A second caller waits on mStopLock until the first is through and then
// returns, so the core is down when either call comes back.
void VantrelMcu::stop()
{
    std::lock_guard stopLock(mStopLock);
    if (mStoppedCore) {
        return;
    }
    // Set before mRpcLock is taken: a restartRpcServer() that gets that lock afterwards sees the
    // flag and returns -1 instead of starting a new service on a core that is going down.
    mStoppedCore = true;
    mTasks.stop();
    {
        // mRoomsLock is not held here. Stopping the service waits for requests in progress, and
        // those need mRoomsLock to finish; holding it would leave both sides waiting for each
        // other.
        std::lock_guard rpcLock(mRpcLock);
        if (mRpc) {
            mRpc->stop();
            mRpc.reset();
        }
    }
    {
        std::lock_guard lock(mRoomsLock);
        // The rooms go before the library is uninitialized, because a room's destructor still
        // takes its account offline through the library.
        removeAllRooms();
        if (mLibrary && mLibrary->initialized()) {
            mLibrary->uninitialize();
        }
    }
    // Delivery has ended with the library: what is queued finds no room and is dropped.
    mEvents.stop();
    mCpu.stop();
    VT_LOG_WARN << "<MCU> :Stop";
}

// Lets a request end the server: stop() runs on its own thread, so the request can return and be
// counted as finished.
void VantrelMcu::stopSoon()
{
    // Not under mStopLock: a stop in progress waits for the very request calling this.
    std::lock_guard stopperLock(mStopperLock);
    // A thread stays joinable after its function has returned, until it is joined. A second call
    // therefore starts no second thread, even if the first one is already done.
    if (!mStoppedCore && !mStopper.joinable()) {
        mStopper = std::thread([this] { stop(); });
    }
}

// 0 means that no service is up: before start(), after stop(), or after a restart on the same port
// that failed.
int VantrelMcu::rpcPort() const
{
    std::lock_guard rpcLock(mRpcLock);
    return mRpc ? mRpc->port() : 0;
}

std::int32_t VantrelMcu::restartRpcServer(const std::string& address)
{
    std::lock_guard rpcLock(mRpcLock);
    if (mStoppedCore) {
        return -1;
    }
    // On another port the running service goes only once its successor listens: a port
    // that cannot be had would otherwise leave the gateway no way to reach this server
    // until the program starts again. Its own port must be let go first.
    const auto colon = address.rfind(':');
    const auto port = colon == std::string::npos ? address : address.substr(colon + 1);
    if (mRpc && port != std::to_string(mRpc->port())) {
        auto next = std::make_unique<RPCServer>(*this, mOptions.hostAddresses);
        if (!next->run(address, mOptions.certificateFolder)) {
            VT_LOG_ERROR << "<MCU> :Failed to restart RPCserver on " << address << ", it stays on port "
                         << mRpc->port();
            return -1;
        }
        // The successor already listens at this point, so there is no moment without a service.
        // mRpc must still hold the old service here, since the assignment below destroys it.
        mRpc->stop();
        mRpc = std::move(next);
        return 0;
    }
    // Reached with the same port, or with no service at all, as after a failed restart. If the new
    // service cannot listen, mRpc ends up empty and a further call may try any port.
    if (mRpc) {
        mRpc->stop();
    }
    mRpc = std::make_unique<RPCServer>(*this, mOptions.hostAddresses);
    if (!mRpc->run(address, mOptions.certificateFolder)) {
        mRpc.reset();
        VT_LOG_ERROR << "<MCU> :Failed to restart RPCserver on " << address;
        return -1;
    }
    return 0;
}

bool VantrelMcu::postTask(std::function<void()> task)
{
    return mTasks.post(std::move(task));
}

// Without both a server name and a nonzero port, initSdk(), addAllRooms() and addTenantRooms()
// return before they touch the library or a room.
bool VantrelMcu::sipServerConfigured() const
{
    return !mConfig.settings.sipServer.empty() && mConfig.settings.sipPort != 0;
}

// For callers that go on whether or not the file took the change. Where a failed write has to be
// undone, addRoom() and removeRoom() call JSONWriter::write themselves and look at its code. Call
// it under mRoomsLock, as the present callers do, so that the records don't change during the
// write.
void VantrelMcu::writeConfig()
{
    (void)JSONWriter::write(mConfig);
}

// Serves both the first start and reloadAll(). An initialized library is left as it is and only
// the rooms are added. Failures are logged and not returned, so start() goes on to the RPC service
// even when no room could come up.
void VantrelMcu::initSdk()
{
    std::lock_guard lock(mRoomsLock);
    if (!sipServerConfigured()) {
        return;
    }
    if (!mLibrary->initialized()) {
        if (const auto error = mLibrary->initialize(); error != 0) {
            VT_LOG_ERROR << "<MCU> :initialize Vantrel SDK failed errorCode :" << error;
            return;
        }
        VT_LOG_INFO << "<MCU> :Succeed to initialize Vantrel SDK, LocalIP:0.0.0.0 LocalPort:8928~8930";
        if (const auto result = mLibrary->setRtpPortRange(43000, 43804, 43808, 44612); result != 0) {
            // Undone so that initialized() is false again: the next call then repeats both steps
            // instead of adding rooms without the port range.
            mLibrary->uninitialize();
            VT_LOG_ERROR << "<MCU> :Failed to set RTP port range when init Vantrel SDK";
            VT_LOG_WARN << "<MCU> :Failed to set RTP port range[43000~44612]- Vantrel_setRtpPortRange return "
                        << result;
            return;
        }
        VT_LOG_INFO << "<MCU> :Succeed to set rtp port range [43000~44612]";
    }
    addAllRooms();
}

// Builds a room from its record and takes it online, but does not store it: the caller passes the
// result to storeLiveRoom(), or gets null when the room could not go online. The callbacks given
// to the room capture this core, so the room must not outlive it. Hold mRoomsLock from here until
// the room is stored; an early event of the new account then waits in deliverEvent() and finds the
// room.
std::unique_ptr<VantrelConference> VantrelMcu::createRoom(const std::string& tenant, const MCURoom& record)
{
    const auto domain = mConfig.settings.getDomain(tenant);
    auto room = std::make_unique<VantrelConference>();
    mPrompts.load(record.language);
    VantrelConference::Owner owner;
    owner.admitParticipant = [this] { return admitParticipant(); };
    owner.releaseLine = [this] { releaseLine(); };
    // Keeps the tenant and the id rather than a pointer, because the room may be removed before
    // the task runs. The task looks it up again under mRoomsLock and does nothing if it is gone.
    owner.joinLater = [this, tenant, id = record.id](std::int32_t sessionId) {
        (void)postTask([this, tenant, id, sessionId] {
            std::lock_guard lock(mRoomsLock);
            const auto rooms = mRooms.find(tenant);
            if (rooms != mRooms.end() && rooms->second.count(id) != 0) {
                (void)rooms->second[id]->joinToConference(sessionId);
            }
        });
    };
    owner.prompts = &mPrompts;
    owner.registerRetry = mOptions.registerRetry;
    room->setOwner(std::move(owner));
    // All settings go in before online(), while this function holds the only pointer to the room.
    room->setConferenceId(record.id);
    room->setUserAccount(record.conferenceRoom, record.conferenceRoomPassword, mConfig.settings.sipServer,
                         mConfig.settings.sipPort);
    room->setUserInfo("", "", domain);
    room->setRoomPin(record.roomPin);
    room->setAdminPin(record.adminPin);
    room->setTransportMode(mConfig.settings.sipTransport == "tcp");
    room->setMaxLines(record.maxLines);
    room->setLanguage(record.language);
    // Just 2 is kept; whatever else the record holds, such as 0 or 7, becomes mode 1.
    room->setConferenceMode(record.confMode == 2 ? 2 : 1);
    // An audio room keeps the video settings unused, so that its status shows the record.
    room->setVideoResolution(record.getResolution());
    room->setVideoLayout(record.layoutInfo);
    room->setVideoBitrate(record.bitrate);
    room->setVideoFramerate(record.framerate);
    // The library is asked first, since an uninitialized one can take no account. Returning null
    // destroys the room that was just built.
    if (!mLibrary->initialized() || !room->online(*mLibrary)) {
        VT_LOG_ERROR << "<MCU> :Vantrel Conference <id " << record.id << "> online failed";
        return nullptr;
    }
    return room;
}

// Takes a room that is already online, since its account id is the key of mRoomsByAccount. The id
// must be free in mRooms: the callers see to that, and mRoomsOnline is raised without a check. The
// id is read up front because the pointer is empty after the move.
void VantrelMcu::storeLiveRoom(const std::string& tenant, std::unique_ptr<VantrelConference> room)
{
    const auto id = room->id();
    mRoomsByAccount[room->accountId()] = room.get();
    mRooms[tenant][id] = std::move(room);
    ++mRoomsOnline;
    VT_LOG_INFO << "<MCU> :Succeed to add conference <id " << id << ">";
}

// Adds the tenant's configured rooms that are not live yet, without looking at the room limit;
// that is up to the callers. A room that fails to go online is skipped and its record stays, so a
// later reload tries it again.
void VantrelMcu::buildTenantRooms(const std::string& tenant)
{
    const auto configured = mConfig.rooms.find(tenant);
    if (configured == mConfig.rooms.end()) {
        return;
    }
    auto& live = mRooms[tenant];
    for (const auto& [id, record] : configured->second) {
        if (live.count(id) != 0) {
            VT_LOG_ERROR << "<MCU> :Vantrel Conference <id " << id << "> already exist.";
            continue;
        }
        if (auto room = createRoom(tenant, record)) {
            storeLiveRoom(tenant, std::move(room));
        }
    }
}

// An account without a live room is ignored, which covers an outcome that arrives after its room
// was removed.
void VantrelMcu::onRegistration(std::int32_t accountId, bool success)
{
    std::lock_guard lock(mRoomsLock);
    const auto found = mRoomsByAccount.find(accountId);
    if (found != mRoomsByAccount.end()) {
        found->second->onRegistration(success);
    }
}

// Runs as the periodic work of mTasks. All rooms are measured against one time point. The loop
// walks mRoomsByAccount, so nothing called from it may add or remove a room; the callbacks given
// in createRoom() keep to that, as joinLater posts its join instead of running it.
void VantrelMcu::runRoomTimers()
{
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mRoomsLock);
    for (const auto& [account, room] : mRoomsByAccount) {
        room->retryRegistrationIfDue(now);
        room->joinIfDue(now);
    }
}

// Numbers each event the queue accepts, so that a held event can keep its place. Say event 7 was
// the last accepted and a call's end finds the queue full: it is held with the number 7. If event
// 8 is accepted later, its task first delivers what was held up to 7, then itself. If no event
// follows, the queue's periodic work delivers the held one once mEventsRun has reached 7.
void VantrelMcu::onEvent(const HostEvent& event)
{
    // Held across the post and the count, so that the numbers follow the order in the queue even
    // when events arrive on several threads.
    std::lock_guard lock(mHeldEventsLock);
    const std::uint64_t sequence = mEventsPosted + 1;
    // The task holds its own copy of the event and its own number, because the reference ends with
    // this call and mEventsPosted may have moved on when the task runs.
    if (mEvents.post([this, event, sequence] {
            deliverHeldEvents(sequence - 1);
            deliverEvent(event);
            mEventsRun = sequence;
        })) {
        // Counted only after the queue took the event. A refused one leaves no gap, which would
        // otherwise make held events wait for a number that never runs.
        mEventsPosted = sequence;
        return;
    }
    // It waits beside the queue and runs right after the event posted before it.
    if (heldWhenQueueFull(event.type)) {
        // Several events held in a row carry the same number and keep their order of arrival.
        mHeldEvents.push_back({mEventsPosted, event});
        VT_LOG_WARN << "<MCU> :event queue full, event " << event.type << " of session " << event.sessionId
                    << " held";
        return;
    }
    VT_LOG_WARN << "<MCU> :event " << event.type << " of session " << event.sessionId << " dropped";
}

// The event's userId is the library account of the room. An event whose account has no live room
// is dropped, as happens with events still queued when a room is removed.
void VantrelMcu::deliverEvent(const HostEvent& event)
{
    std::lock_guard lock(mRoomsLock);
    const auto found = mRoomsByAccount.find(event.userId);
    if (found != mRoomsByAccount.end()) {
        found->second->onSipEvent(event);
    }
}

// Delivers the held events whose predecessor, by number, is at most `ran`. They are moved out
// first and delivered without mHeldEventsLock: deliverEvent() may wait long for mRoomsLock, and
// onEvent() must be able to take new events meanwhile.
void VantrelMcu::deliverHeldEvents(std::uint64_t ran)
{
    std::vector<HostEvent> due;
    {
        std::lock_guard lock(mHeldEventsLock);
        // Looking at the front is enough, because mEventsPosted only grows and the held numbers
        // are therefore in rising order.
        while (!mHeldEvents.empty() && mHeldEvents.front().after <= ran) {
            due.push_back(std::move(mHeldEvents.front().event));
            mHeldEvents.pop_front();
        }
    }
    for (const auto& event : due) {
        deliverEvent(event);
    }
}

void VantrelMcu::addAllRooms()
{
    std::lock_guard lock(mRoomsLock);
    if (!sipServerConfigured()) {
        return;
    }
    // The limit is checked once per tenant: a tenant that passes brings all its rooms.
    for (const auto& [tenant, rooms] : mConfig.rooms) {
        // With a limit of 10 and 9 rooms online, a tenant with 5 rooms still passes and brings the
        // count to 14. The next tenant is refused, and the return leaves out the ones after it
        // too.
        if (mRoomsOnline >= maxRooms) {
            logRoomLimit(maxRooms.load());
            return;
        }
        buildTenantRooms(tenant);
    }
}

void VantrelMcu::addTenantRooms(const std::string& tenant)
{
    std::lock_guard lock(mRoomsLock);
    if (!sipServerConfigured()) {
        return;
    }
    // The limit counts only for a tenant without an entry in mRooms. One that has an entry gets
    // its missing rooms even when the limit is reached.
    if (mRooms.count(tenant) == 0) {
        if (mRoomsOnline >= maxRooms) {
            logRoomLimit(maxRooms.load());
            return;
        }
        // Makes the entry even for a tenant without records, for which buildTenantRooms() returns
        // before making one.
        mRooms[tenant];
    }
    buildTenantRooms(tenant);
}

void VantrelMcu::removeTenantRooms(const std::string& tenant)
{
    std::lock_guard lock(mRoomsLock);
    const auto found = mRooms.find(tenant);
    if (found == mRooms.end()) {
        return;
    }
    // Read before the loop and the erase, since `found` is invalid once its entry is gone.
    const auto removed = static_cast<std::int32_t>(found->second.size());
    // Each room gives its calls' slots back as it ends them.
    for (auto& [id, room] : found->second) {
        // The account's entry goes first: it is found through the room, and it would otherwise
        // point to a destroyed room.
        mRoomsByAccount.erase(room->accountId());
        room.reset();
    }
    mRooms.erase(found);
    mRoomsOnline = std::max(0, mRoomsOnline - removed);
}

void VantrelMcu::removeAllRooms()
{
    std::lock_guard lock(mRoomsLock);
    mRoomsByAccount.clear();
    mRooms.clear();
    mRoomsOnline = 0;
    // Taken only after mRooms.clear(), because the rooms give their slots back through
    // releaseLine(), which takes this lock itself. Setting the count to 0 then starts the next
    // rooms from a clean figure.
    std::lock_guard participants(mParticipantsLock);
    mParticipants = 0;
}

// Ends every call and builds the rooms again from the records in memory; the configuration file is
// not read again. The lock spans both steps, so no request or event sees the server between them.
// Room pointers from before the call are invalid afterwards.
void VantrelMcu::reloadAll()
{
    std::lock_guard lock(mRoomsLock);
    removeAllRooms();
    initSdk();
}

// Removal erases the tenant's entry, so addTenantRooms() checks the limit anew. With a limit of
// 10, a tenant whose removal still leaves 10 or more rooms online does not come back.
void VantrelMcu::reloadTenant(const std::string& tenant)
{
    std::lock_guard lock(mRoomsLock);
    removeTenantRooms(tenant);
    addTenantRooms(tenant);
}

// Goes from the number to the id through the stored records and then to the live room; null when
// either is missing. Removing the record first thus makes a live room unreachable here. The
// pointer is good only while the caller holds mRoomsLock.
VantrelConference* VantrelMcu::liveRoom(const std::string& tenant, const std::string& roomNumber)
{
    std::int32_t id = 0;
    if (!mConfig.findRoomId(tenant, roomNumber, id)) {
        return nullptr;
    }
    const auto rooms = mRooms.find(tenant);
    if (rooms == mRooms.end()) {
        return nullptr;
    }
    const auto room = rooms->second.find(id);
    return room == rooms->second.end() ? nullptr : room->second.get();
}

// Compares the number with the user names of the live rooms and does not ask the records, unlike
// liveRoom(). The pointer is likewise good only under mRoomsLock.
VantrelConference* VantrelMcu::findRoom(const std::string& tenant, const std::string& roomNumber)
{
    const auto rooms = mRooms.find(tenant);
    if (rooms == mRooms.end()) {
        return nullptr;
    }
    for (const auto& [id, room] : rooms->second) {
        if (room->getUserName() == roomNumber) {
            return room.get();
        }
    }
    return nullptr;
}

// Returns 0 when done, kRoomLimitReached, or the code of a failed write. A live room with this
// number is left alone, or changed in place when `update` is set. A stored room that is not live
// is replaced by the new record under a new id. The room is passed by value because its id is set
// here.
std::int32_t VantrelMcu::addRoom(const std::string& tenant, MCURoom room, bool known, bool update)
{
    std::lock_guard lock(mRoomsLock);
    if (mRoomsOnline >= maxRooms) {
        logRoomLimit(maxRooms.load());
        if (known) {
            writeConfig();
        }
        return kRoomLimitReached;
    }
    // The file is written before the live rooms change: a record it did not take is
    // undone, so that memory, file and live rooms still agree when the create fails.
    const auto before = tenantRecords(tenant);
    std::int32_t id = 0;
    if (mConfig.findRoomId(tenant, room.conferenceRoom, id)) {
        const auto rooms = mRooms.find(tenant);
        if (rooms != mRooms.end() && rooms->second.count(id) != 0) {
            if (!update) {
                return 0;
            }
            // applySettings() finds the live room by this id, so the caller's value must give way
            // to the stored one.
            room.id = id;
            mConfig.rooms[tenant][id] = room;
            if (const auto code = JSONWriter::write(mConfig); code != 0) {
                restoreTenantRecords(tenant, before);
                return code;
            }
            // A create names neither a lock nor a recording: the room keeps its own.
            (void)applySettings(tenant, room, {false, false});
            return 0;
        }
        mConfig.removeRoom(tenant, room.conferenceRoom);
    }
    // Asked before the next line, which creates the entry when it is missing. After a failed write
    // an entry made only for this request is erased again, and the tenant counts as absent as
    // before.
    const bool tenantLive = mRooms.count(tenant) != 0;
    auto& live = mRooms[tenant];
    do {
        room.id = nextRoomId();
    } while (live.count(room.id) != 0);
    // A room that cannot go online now keeps its record too: the request was answered
    // as done, and the room comes online with the next reload instead of being lost
    // while the PBX is away.
    mConfig.storeRoom(tenant, room);
    if (const auto code = JSONWriter::write(mConfig); code != 0) {
        restoreTenantRecords(tenant, before);
        if (!tenantLive) {
            mRooms.erase(tenant);
        }
        return code;
    }
    if (auto built = createRoom(tenant, room)) {
        storeLiveRoom(tenant, std::move(built));
    }
    return 0;
}

// The file is written only when a live room took the settings.
void VantrelMcu::updateRoom(const std::string& tenant, const MCURoom& room, AskedStates asked)
{
    std::lock_guard lock(mRoomsLock);
    if (applySettings(tenant, room, asked)) {
        writeConfig();
    }
}

// Finds the live room by room.id, not by its number, and returns false when it is not live. The
// stored record is not touched here; that is the caller's part. Call it under mRoomsLock.
bool VantrelMcu::applySettings(const std::string& tenant, const MCURoom& room, AskedStates asked)
{
    const auto rooms = mRooms.find(tenant);
    if (rooms == mRooms.end()) {
        return false;
    }
    const auto live = rooms->second.find(room.id);
    if (live == rooms->second.end()) {
        return false;
    }
    // The room's menus play from the store, which holds a language once a room asked for it.
    mPrompts.load(room.language);
    live->second->updateSettings(room, asked);
    return true;
}

std::int32_t VantrelMcu::removeRoom(const std::string& tenant, const std::string& roomNumber)
{
    std::lock_guard lock(mRoomsLock);
    // A stored room that is not live (kept while the PBX was away, or beyond the room
    // limit) goes too: the request was answered as done, and the room would otherwise
    // come back online at the next reload.
    std::int32_t id = 0;
    if (!mConfig.findRoomId(tenant, roomNumber, id)) {
        return 0;
    }
    // Looked up before the record is removed, since liveRoom() finds the id through the records
    // and would return null afterwards, leaving the live room running.
    auto* room = liveRoom(tenant, roomNumber);
    const auto before = tenantRecords(tenant);
    mConfig.removeRoom(tenant, roomNumber);
    // While the file still holds the room, so do the memory and the live rooms: it
    // would otherwise come back with the next start.
    if (const auto code = JSONWriter::write(mConfig); code != 0) {
        restoreTenantRecords(tenant, before);
        return code;
    }
    if (room != nullptr) {
        // Both lines read the room, so the account's entry goes first; the second one destroys the
        // room, and the pointer must not be used after it.
        mRoomsByAccount.erase(room->accountId());
        mRooms[tenant].erase(room->id()); // its calls end and give their slots back
        mRoomsOnline = std::max(0, mRoomsOnline - 1);
    }
    return 0;
}

// Copies the tenant's records as they stand before a change. No value means that the tenant had no
// entry at all, which restoreTenantRecords() puts back by erasing the entry rather than leaving an
// empty one.
std::optional<TenantRooms> VantrelMcu::tenantRecords(const std::string& tenant) const
{
    const auto found = mConfig.rooms.find(tenant);
    return found == mConfig.rooms.end() ? std::nullopt : std::optional<TenantRooms>(found->second);
}

void VantrelMcu::restoreTenantRecords(const std::string& tenant, const std::optional<TenantRooms>& records)
{
    if (records) {
        mConfig.rooms[tenant] = *records;
    } else {
        mConfig.rooms.erase(tenant);
    }
}

// The room's own answer is dropped, so a caller does not learn that an extension was unknown or a
// call could not be placed. A room that is not live and an unknown operation are logged.
void VantrelMcu::updateParticipant(const std::string& tenant, const std::string& roomNumber, std::uint32_t op,
                                   const std::string& extension)
{
    std::lock_guard lock(mRoomsLock);
    auto* room = liveRoom(tenant, roomNumber);
    if (room == nullptr) {
        VT_LOG_WARN << "<MCU> :participant update for a room that is not live: " << roomNumber;
        return;
    }
    switch (op) {
    case 1:
        (void)room->toggleMute(extension);
        break;
    case 2:
        (void)room->invite(extension);
        break;
    case 3:
        (void)room->removeAttendee(extension);
        break;
    default:
        VT_LOG_WARN << "<MCU> :participant update refused: operation " << op;
        break;
    }
}

void VantrelMcu::setMainSpeaker(const std::string& roomNumber, const std::string& extension, const std::string& tenant)
{
    std::lock_guard lock(mRoomsLock);
    if (findRoom(tenant.empty() ? "admin" : tenant, roomNumber) == nullptr) {
        return;
    }
    // The main speaker is a participant's video session; without calls there is none.
    VT_LOG_WARN << "<MCU> :no participant " << extension << " in room " << roomNumber;
}

// Fills `out` in both cases: with the room's JSON and 0, or with an error object and -1. The
// values come from the live room, except the subject, which only the record holds.
std::int32_t VantrelMcu::describeRoom(const std::string& tenant, const std::string& roomNumber, std::string& out)
{
    std::lock_guard lock(mRoomsLock);
    auto* room = liveRoom(tenant, roomNumber);
    if (room == nullptr) {
        out = roomMissing();
        return -1;
    }
    std::int32_t id = 0;
    (void)mConfig.findRoomId(tenant, roomNumber, id);
    // liveRoom() has just found this id in the records, so the indexing finds an entry and does
    // not create one.
    const auto& record = mConfig.rooms[tenant][id];
    const bool created = room->conferenceCreated();
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> json(buffer);
    const auto text = [&json](const char* key, const std::string& value) {
        json.Key(key);
        json.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
    };
    json.StartObject();
    text("room_number", room->getUserName());
    text("room_pin", room->roomPin());
    text("subject", record.theme);
    text("admin_pin", room->adminPin());
    text("mode", room->mode() == 1 ? "AUDIO" : "VEDIO");
    json.Key("layout");
    json.Int(static_cast<int>(room->layout().cells.size()));
    text("resolution", resolutionName(room->resolution()));
    json.Key("bitrate");
    json.Int(room->bitrate());
    json.Key("framerate");
    json.Int(room->framerate());
    text("language", room->language());
    // Without a conference the room reads as offline, not recording, not muted and with 0
    // participants, while its settings and its lock are still reported.
    text("status", created ? "online" : "offline");
    json.Key("recording");
    json.Bool(created && room->recording());
    json.Key("locked");
    json.Bool(room->dnd());
    json.Key("muted");
    json.Bool(created && room->isMute());
    json.Key("participants");
    json.Int(created ? room->getParticipantCount() : 0);
    json.Key("max_participants");
    json.Uint(room->maxLines());
    json.EndObject();
    out = buffer.GetString();
    return 0;
}

// The count and the list come from one call under the lock and so belong together. The entries are
// sorted by URI, the order of the map. An unknown or offline room gives the error object and -1,
// as in describeRoom().
std::int32_t VantrelMcu::listParticipants(const std::string& tenant, const std::string& roomNumber, std::string& out)
{
    std::lock_guard lock(mRoomsLock);
    auto* room = liveRoom(tenant, roomNumber);
    if (room == nullptr) {
        out = roomMissing();
        return -1;
    }
    std::map<std::string, bool> participants;
    const auto count = room->listParticipants(participants);
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> json(buffer);
    json.StartObject();
    json.Key("count");
    json.Int(count);
    json.Key("participants");
    json.StartArray();
    for (const auto& [uri, muted] : participants) {
        json.StartObject();
        json.Key("participant");
        json.String(uri.c_str(), static_cast<rapidjson::SizeType>(uri.size()));
        json.Key("muted");
        json.Bool(muted);
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
    out = buffer.GetString();
    return 0;
}

std::int32_t VantrelMcu::inviteStatus(const std::string& tenant, const std::string& roomNumber,
                                      const std::string& extension, std::string& out)
{
    std::lock_guard lock(mRoomsLock);
    auto* room = liveRoom(tenant, roomNumber);
    if (room == nullptr) {
        out = roomMissing();
        return -1;
    }
    // The JSON is put together by hand without escaping, so the status texts must hold no quote or
    // backslash.
    out = std::string(R"({"InviteStatus":")") + inviteStatusText(room->getInviteStatus(extension)) + "\"}";
    return 0;
}

std::string VantrelMcu::describeServer()
{
    // -1 when no processor figure exists yet, which travels as its unsigned bits.
    const auto cpu = mCpu.lastPercent();
    const std::uint32_t cpuUsage = cpu ? *cpu : 4294967295u;
    const std::uint32_t memory = VantPBX::memoryLoadPercent();
    std::lock_guard lock(mRoomsLock);
    std::uint32_t participants = 0;
    for (const auto& [tenant, rooms] : mRooms) {
        for (const auto& [id, room] : rooms) {
            // Adds up what the rooms report. This is not mParticipants, which counts the slots
            // handed out by admitParticipant().
            participants += static_cast<std::uint32_t>(room->getParticipantCount());
        }
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> json(buffer);
    const auto number = [&json](const char* key, std::uint32_t value) {
        json.Key(key);
        json.Uint(value);
    };
    const auto text = [&json](const char* key, const std::string& value) {
        json.Key(key);
        json.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
    };
    json.StartObject();
    number("rooms_count", static_cast<std::uint32_t>(mRoomsOnline));
    number("participants_count", participants);
    number("port", ownPort);
    number("max_rooms", static_cast<std::uint32_t>(maxRooms.load()));
    number("max_participants", static_cast<std::uint32_t>(maxParticipants.load()));
    text("ipv4", ownIpv4);
    text("ipv6", ownIpv6);
    text("name", serverName);
    number("cpu_usage", cpuUsage);
    number("memory_usage", memory);
    json.EndObject();
    return buffer.GetString();
}

// Test and count happen under one lock, so two calls cannot take the same last slot. With a limit
// of 10, a count of 10 still passes and becomes 11; the next call is refused. Every true must be
// matched by one releaseLine().
bool VantrelMcu::admitParticipant()
{
    std::lock_guard lock(mParticipantsLock);
    // At most the limit before this one, so the count may reach the limit plus one.
    if (mParticipants <= maxParticipants.load()) {
        ++mParticipants;
        return true;
    }
    return false;
}

// Stops at 0, so a slot given back after removeAllRooms() has reset the count does not make it
// negative.
void VantrelMcu::releaseLine()
{
    std::lock_guard lock(mParticipantsLock);
    mParticipants = std::max(0, mParticipants - 1);
}

std::int32_t VantrelMcu::roomsOnline()
{
    std::lock_guard lock(mRoomsLock);
    return mRoomsOnline;
}

// The slots in use now. It needs only mParticipantsLock and so does not wait for work on the
// rooms.
std::int32_t VantrelMcu::participantsCount()
{
    std::lock_guard lock(mParticipantsLock);
    return mParticipants;
}

} // namespace Vantrel::conference
