#include "restgateway/rpcclient/RPCClient.hpp"

#include "common/log/Logger.hpp"

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <strings.h>

#include <exception>
#include <random>

namespace Vantrel {

namespace {

constexpr std::array<std::string_view, 8> kCodes{"VM", "CF", "VR", "CQ", "PBX", "MS", "MOH", "SCH"};
constexpr std::array<const char*, 8> kPortKeys{"VOICEMAIL.RpcPort", "CONF.RpcPort",        "IVR.RpcPort",
                                               "CALLQUEUE.RpcPort", "PBX.RpcPort",         "MEDIASERVER.RpcPort",
                                               "MOH.RpcPort",       "SCHEDULER.RpcPort"};

std::size_t index(RPCClient::Service service)
{
    return static_cast<std::size_t>(service);
}

bool isLocalAddress(const std::string& address)
{
    return address.empty() || address == "[]";
}

/// "host:port" of a stored server: its IPv4 address, else its IPv6 address in
/// brackets; empty when it has neither.
std::string storedAddress(const std::string& ipv4, const std::string& ipv6, std::uint32_t port)
{
    if (!ipv4.empty())
        return ipv4 + ":" + std::to_string(port);
    if (!ipv6.empty())
        return "[" + ipv6 + "]:" + std::to_string(port);
    return {};
}

std::int32_t drawLifeId()
{
    std::mt19937 generator(static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count()));
    return std::uniform_int_distribution<std::int32_t>(0, 32767)(generator);
}

} // namespace

std::string relayAddress(const std::string& ipv4, const std::string& ipv6, std::uint32_t port)
{
    const std::string& host = ipv4.empty() ? ipv6 : ipv4;
    const bool bareIpv6 = host.find(':') != std::string::npos && host.front() != '[';
    return (bareIpv6 || host.empty() ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

RPCClient::RPCClient(RegistrySettings settings) : mSettings(std::move(settings)) {}

RPCClient::~RPCClient()
{
    shutdown();
}

RPCClient& RPCClient::instance()
{
    static RPCClient registry;
    return registry;
}

void RPCClient::configure(RegistrySettings settings)
{
    std::lock_guard lock(mMutex);
    const auto lifeId = mSettings.client.lifeId;
    mSettings = std::move(settings);
    mSettings.client.lifeId = lifeId;
}

void RPCClient::setPort(std::string_view code, int port)
{
    std::lock_guard lock(mMutex);
    for (std::size_t i = 0; i < kCodes.size(); ++i) {
        if (kCodes[i] == code)
            mEntries[i].port = port;
    }
}

int RPCClient::getPort(std::string_view code) const
{
    std::lock_guard lock(mMutex);
    for (std::size_t i = 0; i < kCodes.size(); ++i) {
        if (kCodes[i] == code)
            return mEntries[i].port;
    }
    return 0;
}

bool RPCClient::loadPorts(const std::filesystem::path& systemIni)
{
    boost::property_tree::ptree tree;
    try {
        boost::property_tree::read_ini(systemIni.string(), tree);
    } catch (const std::exception& e) {
        VT_LOG_ERROR << "cannot read RPC ports from " << systemIni.string() << ": " << e.what();
        return false;
    }
    for (std::size_t i = 0; i < kCodes.size(); ++i) {
        if (const auto port = tree.get_optional<int>(kPortKeys[i]))
            setPort(kCodes[i], *port);
    }
    return true;
}

std::int32_t RPCClient::lifeId() const
{
    std::lock_guard lock(mMutex);
    return mSettings.client.lifeId;
}

template <class Client>
std::shared_ptr<Client> RPCClient::makeClient(const std::string& address) const
{
    return std::make_shared<Client>(address, mSettings.client);
}

std::string RPCClient::localAddress(Service service) const
{
    return "127.0.0.1:" + std::to_string(mEntries[index(service)].port);
}

void RPCClient::retire(std::shared_ptr<CommonRPCClient> client)
{
    if (client)
        mRetired.push_back(std::move(client));
}

void RPCClient::createClients()
{
    {
        std::lock_guard lock(mMutex);
        if (mCreated)
            return;
        mCreated = true;
        mSettings.client.lifeId = drawLifeId();
        auto local = [this](Service service, std::shared_ptr<CommonRPCClient> client) {
            mClients[client->address()] = client;
            mEntries[index(service)].client = std::move(client);
        };
        local(Service::VM, makeClient<VoiceMailRPCClient>(localAddress(Service::VM)));
        local(Service::SCH, makeClient<SchedulerRPCClient>(localAddress(Service::SCH)));
        local(Service::VR, makeClient<VirtualReceptionistServerRPCClient>(localAddress(Service::VR)));
        local(Service::CQ, makeClient<CallQueueServerRPCClient>(localAddress(Service::CQ)));
        local(Service::MOH, makeClient<MOHServerRPCClient>(localAddress(Service::MOH)));
    }

    std::string host = "127.0.0.1";
    std::string ipv4;
    std::string ipv6;
    auto source = mSettings.client.source;
    if (source && source->getPbxAddresses(ipv4, ipv6) == StateRead::Ok) {
        // With neither address configured the PBX is the local one ("[]" cannot be dialled).
        if (!ipv4.empty())
            host = ipv4;
        else if (!ipv6.empty())
            host = "[" + ipv6 + "]";
    }
    {
        std::lock_guard lock(mMutex);
        mEntries[index(Service::PBX)].client =
            makeClient<PBXServerRPCClient>(host + ":" + std::to_string(mEntries[index(Service::PBX)].port));
    }

    // Services are watched even when the stored servers cannot be read yet:
    // the keep-alive reads them again until it succeeds.
    mStoredServersLoaded = loadStoredServers();
    std::lock_guard stopLock(mStopMutex);
    if (!mStopping && !mKeepAlive.joinable())
        mKeepAlive = std::thread([this] { keepAliveLoop(); });
}

bool RPCClient::loadStoredServers()
{
    auto source = mSettings.client.source;
    std::vector<MediaServerRecord> relays;
    std::vector<ConfServerRecord> conferences;
    if (!source || source->listMediaServers(relays) != StateRead::Ok
        || source->listConfServers(conferences) != StateRead::Ok) {
        VT_LOG_ERROR << "stored media and conference servers cannot be read; trying again at the next keep-alive";
        return false;
    }
    std::lock_guard lock(mMutex);
    auto add = [this](Service service, std::shared_ptr<CommonRPCClient> client, const std::string& name,
                      std::uint32_t port) {
        mClients[client->address()] = client;
        if (strcasecmp(name.c_str(), kBuiltInServerName) == 0) {
            mEntries[index(service)].client = std::move(client);
            mEntries[index(service)].port = static_cast<int>(port);
        }
    };
    for (const auto& server : conferences) {
        const auto address = storedAddress(server.ipv4, server.ipv6, server.port);
        if (!address.empty() && !mClients.contains(address))
            add(Service::CF, makeClient<ConferenceServerRPCClient>(address), server.name, server.port);
    }
    for (const auto& server : relays) {
        const auto address = server.ipv4.empty() && server.ipv6.empty()
                                 ? std::string()
                                 : relayAddress(server.ipv4, server.ipv6, server.port);
        if (!address.empty() && !mClients.contains(address))
            add(Service::MS, makeClient<MediaServerRPCClient>(address), server.name, server.port);
    }
    return true;
}

template <class Client>
std::shared_ptr<Client> RPCClient::localClient(Service service)
{
    std::lock_guard lock(mMutex);
    auto& entry = mEntries[index(service)];
    if (!entry.client) {
        auto client = makeClient<Client>(localAddress(service));
        if (const auto held = mClients.find(client->address()); held != mClients.end())
            retire(held->second);
        mClients[client->address()] = client;
        entry.client = std::move(client);
    }
    return std::dynamic_pointer_cast<Client>(entry.client);
}

std::shared_ptr<VoiceMailRPCClient> RPCClient::getVoiceMailClient()
{
    std::lock_guard lock(mMutex);
    return std::dynamic_pointer_cast<VoiceMailRPCClient>(mEntries[index(Service::VM)].client);
}

std::shared_ptr<SchedulerRPCClient> RPCClient::getSchedulerClient()
{
    return localClient<SchedulerRPCClient>(Service::SCH);
}

std::shared_ptr<VirtualReceptionistServerRPCClient> RPCClient::getVirtualReceptionistClient()
{
    return localClient<VirtualReceptionistServerRPCClient>(Service::VR);
}

std::shared_ptr<CallQueueServerRPCClient> RPCClient::getCallQueueClient()
{
    return localClient<CallQueueServerRPCClient>(Service::CQ);
}

std::shared_ptr<PBXServerRPCClient> RPCClient::getPBXClient()
{
    std::lock_guard lock(mMutex);
    auto& entry = mEntries[index(Service::PBX)];
    if (!entry.client)
        entry.client = makeClient<PBXServerRPCClient>(localAddress(Service::PBX));
    return std::static_pointer_cast<PBXServerRPCClient>(entry.client);
}

void RPCClient::resetPBXClient(const std::string& address)
{
    auto client = makeClient<PBXServerRPCClient>(address);
    std::lock_guard lock(mMutex);
    retire(std::move(mEntries[index(Service::PBX)].client));
    mEntries[index(Service::PBX)].client = std::move(client);
}

template <class Client>
std::shared_ptr<Client> RPCClient::namedClient(Service service, const std::string& address, const std::string& name)
{
    if (isLocalAddress(address))
        return localClient<Client>(service);
    std::lock_guard lock(mMutex);
    if (const auto held = mClients.find(address); held != mClients.end())
        return std::dynamic_pointer_cast<Client>(held->second);
    auto client = makeClient<Client>(address);
    mClients[address] = client;
    if (name == kBuiltInServerName) {
        // The local server of this kind now has this address.
        auto& entry = mEntries[index(service)];
        if (entry.client) {
            mClients.erase(entry.client->address());
            retire(std::move(entry.client));
        }
        entry.client = client;
    }
    return client;
}

std::shared_ptr<MediaServerRPCClient> RPCClient::getMediaServerClient(const std::string& address,
                                                                      const std::string& name)
{
    return namedClient<MediaServerRPCClient>(Service::MS, address, name);
}

std::shared_ptr<ConferenceServerRPCClient> RPCClient::getConferenceServerClient(const std::string& address,
                                                                                const std::string& name)
{
    return namedClient<ConferenceServerRPCClient>(Service::CF, address, name);
}

std::shared_ptr<MOHServerRPCClient> RPCClient::getMOHServerClient(const std::string& address)
{
    return namedClient<MOHServerRPCClient>(Service::MOH, address, std::string());
}

template <class Client>
bool RPCClient::addClient(const std::string& address)
{
    std::lock_guard lock(mMutex);
    if (mClients.contains(address))
        return false;
    mClients[address] = makeClient<Client>(address);
    return true;
}

bool RPCClient::addMediaServerClient(const std::string& address)
{
    return addClient<MediaServerRPCClient>(address);
}

bool RPCClient::addConferenceServerClient(const std::string& address)
{
    return addClient<ConferenceServerRPCClient>(address);
}

bool RPCClient::addMOHServerClient(const std::string& address)
{
    return addClient<MOHServerRPCClient>(address);
}

void RPCClient::removeClient(const std::string& address)
{
    std::lock_guard lock(mMutex);
    if (const auto held = mClients.find(address); held != mClients.end()) {
        retire(held->second);
        mClients.erase(held);
    }
}

std::map<std::string, std::shared_ptr<CommonRPCClient>> RPCClient::getClients() const
{
    std::lock_guard lock(mMutex);
    return mClients;
}

void RPCClient::pingAll()
{
    std::lock_guard lock(mMutex);
    for (const auto& [address, client] : mClients)
        client->AsyncPing();
    if (const auto& pbx = mEntries[index(Service::PBX)].client)
        pbx->AsyncPing();
}

void RPCClient::keepAliveLoop()
{
    std::unique_lock lock(mStopMutex);
    while (!mStopping) {
        if (mStopChanged.wait_for(lock, mSettings.keepAlivePeriod, [this] { return mStopping; }))
            break;
        lock.unlock();
        if (!mStoredServersLoaded)
            mStoredServersLoaded = loadStoredServers();
        pingAll();
        lock.lock();
    }
}

void RPCClient::shutdown()
{
    {
        std::lock_guard lock(mStopMutex);
        if (mStopping)
            return;
        mStopping = true;
    }
    mStopChanged.notify_all();
    if (mKeepAlive.joinable())
        mKeepAlive.join();

    std::vector<std::shared_ptr<CommonRPCClient>> clients;
    {
        std::lock_guard lock(mMutex);
        for (const auto& [address, client] : mClients)
            clients.push_back(client);
        mClients.clear();
        // The entries keep their shut-down clients, so that no getter makes a new one.
        for (const auto& entry : mEntries)
            clients.push_back(entry.client);
        clients.insert(clients.end(), mRetired.begin(), mRetired.end());
        mRetired.clear();
    }
    // Outside the lock: shutting a client down joins its worker, whose
    // callbacks may call back into the registry.
    for (const auto& client : clients) {
        if (client)
            client->Shutdown();
    }
}

} // namespace Vantrel
