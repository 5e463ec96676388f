#pragma once

#include "restgateway/rpcclient/CallQueueServerRPCClient.hpp"
#include "restgateway/rpcclient/ConferenceServerRPCClient.hpp"
#include "restgateway/rpcclient/MOHServerRPCClient.hpp"
#include "restgateway/rpcclient/MediaServerRPCClient.hpp"
#include "restgateway/rpcclient/PBXServerRPCClient.hpp"
#include "restgateway/rpcclient/SchedulerRPCClient.hpp"
#include "restgateway/rpcclient/VirtualReceptionistServerRPCClient.hpp"
#include "restgateway/rpcclient/VoiceMailRPCClient.hpp"

#include <array>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace Vantrel {

/// How the registry and its clients are set up.
struct RegistrySettings {
    /// TLS trust, expected server name, deadlines and the stored-state source of
    /// every client; `lifeId` is drawn by createClients.
    RpcClientSettings client;
    /// Interval of the keep-alive Pings.
    std::chrono::milliseconds keepAlivePeriod{5000};
};

/// The name of a stored server that is the local one of its kind.
inline constexpr const char* kBuiltInServerName = "BUILT_IN_SERVER";

/// "host:port" under which a media relay is dialled and registered: its IPv4 member
/// when set, else its IPv6 one. An IPv6 literal is bracketed whichever member holds
/// it (the "ipv4" member may), unless it already is.
[[nodiscard]] std::string relayAddress(const std::string& ipv4, const std::string& ipv6, std::uint32_t port);

/// The gateway's one registry of service clients: the RPC port of each local
/// service, one client per service address, the keep-alive that pings every
/// client each period (a service that comes back gets its state push again),
/// and the shut-down of every client.
///
/// Service codes: "VM", "CF", "VR", "CQ", "PBX", "MS", "MOH", "SCH". Local
/// services are dialled at 127.0.0.1 and their port; the PBX at its stored
/// address; media relays, conference and music-on-hold servers at their stored
/// addresses ("host:port", an IPv6 host in brackets).
///
/// REST handlers take a client and call it:
///   auto pbx = RPCClient::instance().getPBXClient();
///   if (pbx && pbx->connected())
///       pbx->AsyncProvidersList(request, reply, [session](int code, const auto& reply) { ... });
///   for (auto& [address, client] : RPCClient::instance().getClients())
///       client->SendCreateTenant(request);
///
/// Clients that leave the registry while it runs (removeClient, resetPBXClient,
/// a built-in server moved to another address) stay usable by whoever holds
/// them and are shut down by shutdown().
/// Thread: any thread; the map, the entries and the ports are guarded by
/// mMutex. The keep-alive runs on the registry's own thread; shutdown() joins it.
class RPCClient {
public:
    enum class Service : int { VM = 0, CF, VR, CQ, PBX, MS, MOH, SCH };

    explicit RPCClient(RegistrySettings settings = {});
    virtual ~RPCClient();
    RPCClient(const RPCClient&) = delete;
    RPCClient& operator=(const RPCClient&) = delete;

    /// The process-wide registry; configure() it before createClients().
    static RPCClient& instance();
    void configure(RegistrySettings settings);

    /// Port of a service code ("VM", "CF", ...); another text changes nothing.
    void setPort(std::string_view code, int port);
    [[nodiscard]] int getPort(std::string_view code) const;
    /// Reads the eight "<SECTION>.RpcPort" keys of the INI file ("./system.ini");
    /// false when the file cannot be read or parsed (ports already set stay).
    [[nodiscard]] bool loadPorts(const std::filesystem::path& systemIni);

    /// Start-up, once: draws the life id, makes the local clients and the PBX
    /// client, the clients of the stored media relays and conference servers,
    /// and starts the keep-alive. Stored servers that cannot be read are read
    /// again at each keep-alive until that succeeds.
    void createClients();

    std::shared_ptr<VoiceMailRPCClient> getVoiceMailClient();
    std::shared_ptr<SchedulerRPCClient> getSchedulerClient();
    std::shared_ptr<VirtualReceptionistServerRPCClient> getVirtualReceptionistClient();
    std::shared_ptr<CallQueueServerRPCClient> getCallQueueClient();
    std::shared_ptr<PBXServerRPCClient> getPBXClient();
    /// Replaces the PBX client by one for `address`.
    void resetPBXClient(const std::string& address);
    /// An empty address or "[]" gives the local relay; `name` "BUILT_IN_SERVER"
    /// moves the local relay's client to `address`. Empty when `address` is held
    /// by a client of another kind.
    std::shared_ptr<MediaServerRPCClient> getMediaServerClient(const std::string& address, const std::string& name);
    std::shared_ptr<ConferenceServerRPCClient> getConferenceServerClient(const std::string& address,
                                                                         const std::string& name);
    std::shared_ptr<MOHServerRPCClient> getMOHServerClient(const std::string& address);
    /// True when a client was made for an address that had none.
    bool addMediaServerClient(const std::string& address);
    bool addConferenceServerClient(const std::string& address);
    bool addMOHServerClient(const std::string& address);
    void removeClient(const std::string& address);
    /// Every registered client but the PBX's, by address.
    [[nodiscard]] std::map<std::string, std::shared_ptr<CommonRPCClient>> getClients() const;

    /// Ends the keep-alive and shuts every client down; once.
    void shutdown();

    [[nodiscard]] std::int32_t lifeId() const;

private:
    struct Entry {
        std::shared_ptr<CommonRPCClient> client;
        int port = 0;
    };

    template <class Client>
    std::shared_ptr<Client> makeClient(const std::string& address) const;
    template <class Client>
    std::shared_ptr<Client> localClient(Service service);
    template <class Client>
    std::shared_ptr<Client> namedClient(Service service, const std::string& address, const std::string& name);
    template <class Client>
    bool addClient(const std::string& address);
    void retire(std::shared_ptr<CommonRPCClient> client); // mMutex held
    [[nodiscard]] std::string localAddress(Service service) const; // mMutex held
    bool loadStoredServers();
    void keepAliveLoop();
    void pingAll();

    mutable std::mutex mMutex;
    RegistrySettings mSettings;                                           // guarded by mMutex
    std::array<Entry, 8> mEntries;                                        // guarded by mMutex
    std::map<std::string, std::shared_ptr<CommonRPCClient>> mClients;    // guarded by mMutex
    std::vector<std::shared_ptr<CommonRPCClient>> mRetired;              // guarded by mMutex
    bool mCreated = false;                                                // guarded by mMutex
    bool mStoredServersLoaded = false;                                    // keep-alive thread after start-up

    std::mutex mStopMutex;
    std::condition_variable mStopChanged;
    bool mStopping = false; // guarded by mStopMutex
    std::thread mKeepAlive;
};

} // namespace Vantrel
