#include "restgateway/app/ServerMain.hpp"

#include "common/crypto/PasswordCipher.hpp"
#include "common/dump/Dump.hpp"
#include "common/log/Logger.hpp"
#include "common/log/SipLogSink.hpp"
#include "dataaccess/dao/DAO.hpp"
#include "dataaccess/persistence/Persistence.hpp"
#include "restgateway/GatewayUtil.hpp"
#include "restgateway/RestServer.hpp"
#include "restgateway/WebServerLink.hpp"
#include "restgateway/rpcclient/DaoStateSource.hpp"
#include "restgateway/rest/AccountRestServerBase.hpp"
#include "restgateway/rest/PasswordHash.hpp"
#include "restgateway/rpcclient/RPCClient.hpp"

#include <boost/algorithm/string/erase.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace Vantrel {
namespace {

constexpr const char* kSystemIni = "./system.ini";
constexpr int kOpenAttempts = 3;
constexpr std::chrono::milliseconds kOpenPause{3000};
/// The plain and the TLS listener, each with the configured handler threads.
constexpr int kListeners = 2;

std::string& listenPortSlot()
{
    static std::string port;
    return port;
}

/// Logged and written to standard error: the service frame's caller sees why.
void startFailure(const std::string& text)
{
    VT_LOG_ERROR << text;
    std::fprintf(stderr, "VantAdminServer: %s\n", text.c_str());
}

/// The one stored-password key of the process, for the routes and the service clients alike.
bool loadStoredPasswordKey()
{
    const auto result = loadPasswordKey(kPasswordKeyFile, PasswordProfile::Gateway);
    if (result != PasswordKeyResult::Ok) {
        startFailure(std::string("stored-password key: ") + std::string(toString(result)));
        return false;
    }
    return true;
}

/// A new service account password in stored form; empty when it cannot be made.
std::string newServicePassword()
{
    std::string stored;
    if (encryptPassword(boost::erase_all_copy(createUuid(), "-"), stored) != PasswordCipherResult::Ok)
        return {};
    return stored;
}

} // namespace

const std::string& nginxListenPort()
{
    return listenPortSlot();
}

GatewayApplication::GatewayApplication() = default;

GatewayApplication::~GatewayApplication()
{
    stop();
}

bool GatewayApplication::openDataAccess()
{
    DBSettings settings;
    settings.database = mConfig.dbName;
    settings.hostAddress = mConfig.dbHost;
    settings.port = mConfig.dbPort;
    settings.user = "vornroot";
    settings.password = mConfig.dbPass;
    // One connection per handler thread, so that no handler waits for another's. The RPC
    // callbacks and the sign-in and mail workers share the pool too: a burst of theirs
    // waits for a connection up to the acquire wait.
    settings.maxConnections = static_cast<std::uint16_t>(mConfig.workerThreads * kListeners);
    settings.initialConnections = 1;
    settings.acquireWaitMs = static_cast<std::uint32_t>(mConfig.dbWaitMs);
    rediscpp::Endpoint redis;
    redis.host = mConfig.dbHost;
    redis.port = mConfig.redisPort;
    redis.database = mConfig.redisDb;
    redis.password = mConfig.redisPassword;
    DaoResult result = DaoResult::ReadFailed;
    for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
        result = DAO::instance().init(settings, redis);
        if (result == DaoResult::Ok)
            break;
        if (attempt < kOpenAttempts)
            std::this_thread::sleep_for(kOpenPause);
    }
    if (result != DaoResult::Ok) {
        std::ostringstream text;
        text << "DataAccess 0pen Error retcode : " << static_cast<int>(result) << " dbHost : " << mConfig.dbHost
             << " dbPort : " << mConfig.dbPort;
        startFailure(text.str());
        return false;
    }
    settings.maxConnections = 1;
    auto records = std::make_shared<Persistence>();
    try {
        if (records->init(settings) != 0) {
            startFailure("the record reads of the state pushes cannot open the database");
            return false;
        }
    } catch (const std::exception& e) {
        startFailure(std::string("the record reads of the state pushes cannot open the database: ") + e.what());
        return false;
    }
    mRecords = std::move(records);
    return true;
}

DaoStateSource::RecordReads GatewayApplication::recordReads()
{
    // Straight from the database: a push is rare, and the services want what is stored.
    const auto asRead = [](PersistenceResult result) {
        return result == PersistenceResult::Ok ? StateRead::Ok : StateRead::ReadFailed;
    };
    DaoStateSource::RecordReads reads;
    reads.callQueue = [db = mRecords, asRead](const std::string& tenant, const std::string& number,
                                              CallQueueRecord& out) {
        return asRead(db->retrieveCallQueue(tenant, number, out));
    };
    reads.confRoom = [db = mRecords, asRead](const std::string& tenant, const std::string& number,
                                             ConferenceRoomInfo& out) {
        return asRead(db->retrieveConfRoom(tenant, number, out));
    };
    reads.ivr = [db = mRecords, asRead](const std::string& tenant, const std::string& number, IvrRecord& out) {
        return asRead(db->retrieveIvr(tenant, number, out));
    };
    return reads;
}

void GatewayApplication::setInitialAdminPassword(TenantInfo& admin)
{
    if (!admin.password.empty())
        return;
    struct stat info {};
    if (::stat(mConfig.adminPasswordFile.c_str(), &info) != 0) {
        VT_LOG_WARN << "the administrator has no password: nobody can sign in as admin until "
                    << mConfig.adminPasswordFile << " holds one";
        return;
    }
    if ((info.st_mode & 077) != 0) {
        VT_LOG_ERROR << mConfig.adminPasswordFile << " must be readable by its owner only (mode 0600); not used";
        return;
    }
    std::ifstream file(mConfig.adminPasswordFile);
    std::string password;
    std::getline(file, password);
    boost::trim(password);
    if (password.empty()) {
        VT_LOG_ERROR << mConfig.adminPasswordFile << " is empty; the administrator has no password";
        return;
    }
    TenantInfo updated = admin;
    updated.password = PasswordHash::make(password);
    updated.update_profile = true;
    if (updated.password.empty() || DAO::instance().updateTenant(admin.name, updated) != DaoResult::Ok) {
        VT_LOG_ERROR << "the initial administrator password could not be stored";
        return;
    }
    admin = updated;
    VT_LOG_INFO << "the administrator's password was set from " << mConfig.adminPasswordFile;
}

void GatewayApplication::prepareSystemTenant()
{
    auto& dao = DAO::instance();
    TenantInfo admin;
    if (dao.getTenant("admin", admin) != DaoResult::Ok) {
        VT_LOG_ERROR << "the system tenant cannot be read";
        return;
    }
    // The music-on-hold server signs in to the system tenant's domain like to any other
    // tenant's, so the system tenant needs the account and number every tenant is made with.
    if (admin.moh.moh_password.empty() || admin.moh.moh_ext_id.empty()) {
        TenantMohSettings moh = admin.moh;
        if (moh.moh_ext_id.empty())
            moh.moh_ext_id = "moh";
        if (moh.moh_password.empty())
            moh.moh_password = newServicePassword();
        if (moh.moh_password.empty() || dao.updateTenantMoh(admin.name, moh) != DaoResult::Ok) {
            VT_LOG_ERROR << "the system tenant's music-on-hold account could not be stored";
        }
    }
    if (admin.voicemail.vm_password.empty()) {
        // The data-access object writes the voicemail password only through a
        // whole-record update; nothing else reads it before the first tenant push.
        TenantInfo updated = admin;
        updated.voicemail.vm_password = newServicePassword();
        updated.update_voicemail = true;
        if (!updated.voicemail.vm_password.empty())
            (void)dao.updateTenant(admin.name, updated);
    }
    setInitialAdminPassword(admin);
}

void GatewayApplication::configureWebServerLink()
{
    WebServerConfig web;
    web.host = mConfig.webServerHost;
    int listenPort = 0;
    bool listenSsl = false;
    if (splitListenPort(listenPortSlot(), listenPort, listenSsl))
        web.port = static_cast<std::uint16_t>(listenPort);
    if (mConfig.webServerPort >= 0)
        web.port = static_cast<std::uint16_t>(mConfig.webServerPort);
    web.https = mConfig.webServerHttps < 0 ? listenSsl : mConfig.webServerHttps == 1;
    if (web.https && std::ifstream(mConfig.webServerCaFile).good())
        web.transfer.caFile = mConfig.webServerCaFile;
    web.maxGreetingBytes = static_cast<std::size_t>(mConfig.maxGreetingBytes);
    web.exportTokenInQuery = mConfig.exportTokenInQuery;
    VT_LOG_INFO << "local web server at " << (web.https ? "https://" : "http://") << web.host << ":" << web.port;
    WebServerLink::configureInstance(std::move(web));
}

bool GatewayApplication::start()
{
    (void)LoggerInstance::instance().init("../data/log/VantAdminServer");
    installSipLogSink();
    {
        std::ifstream nginx("./web/nginx/conf/nginx.conf");
        std::stringstream text;
        text << nginx.rdbuf();
        listenPortSlot() = nginx ? parseNginxListenPort(text.str()) : "8887";
        VT_LOG_INFO << "NGINX HTTPS PORT : " << listenPortSlot();
    }
    std::string error;
    if (!loadGatewayConfig(kSystemIni, mConfig, error)) {
        startFailure(error);
        return false;
    }
    if (!loadStoredPasswordKey())
        return false;
    configureWebServerLink();
    auto& server = RestServer::instance();
    server.setHttpPort(mConfig.httpPort);
    server.setHttpsPort(mConfig.httpsPort);
    if (!openDataAccess())
        return false;
    prepareSystemTenant();

    auto& registry = RPCClient::instance();
    for (const auto& [code, port] : mConfig.rpcPorts)
        registry.setPort(code, port);
    PbxSettings pbx;
    if (DAO::instance().getSystemSettings(pbx) == DaoResult::Ok &&
        !writePbxAddresses(kSystemIni, pbx.system.pbx_ipv4, pbx.system.pbx_ipv6)) {
        VT_LOG_WARN << "the PBX addresses could not be written to " << kSystemIni;
    }
    RegistrySettings rpc;
    rpc.client.serverName = mConfig.rpcServerName;
    rpc.keepAlivePeriod = std::chrono::milliseconds(mConfig.keepAliveMs);
    rpc.client.source = std::make_shared<DaoStateSource>(DAO::instance(), recordReads());
    registry.configure(rpc);
    registry.createClients();
    mClientsCreated = true;

    buildRestClasses(mClasses);
    mClasses.registerAll(server);

    const bool sharedKey = std::ifstream("./web/nginx/conf/ssl/vantrel.key").good();
    auto ssl = std::make_shared<netlib::SSLSettings>();
    ssl->setPrivateKey(sharedKey ? "file://./web/nginx/conf/ssl/vantrel.key" : "file://./server.key");
    ssl->setCertificate(sharedKey ? "file://./web/nginx/conf/ssl/vantrel.crt" : "file://./server.crt");
    ssl->setPort(static_cast<std::uint16_t>(mConfig.httpsPort));
    auto settings = std::make_shared<netlib::Settings>();
    settings->setPort(static_cast<std::uint16_t>(mConfig.httpPort));
    settings->setBindAddress(mConfig.bindAddress);
    settings->setWorkerLimit(static_cast<std::uint32_t>(mConfig.workerThreads));
    settings->setConnectionTimeout(5);
    settings->setSSLSettings(ssl);
    const auto result = server.start(settings);
    if (result != netlib::ServerResult::Ok) {
        startFailure(std::string("Gateway Server run failed! ") + netlib::toString(result));
        return false;
    }
    mServerStarted = true;
    VT_LOG_INFO << "gateway serving HTTP on " << mConfig.httpPort << " and HTTPS on " << mConfig.httpsPort;
    return true;
}

void GatewayApplication::stop()
{
    if (mServerStarted) {
        RestServer::instance().stop();
        mServerStarted = false;
    }
    // The classes' own threads (sign-ins, welcome mails) outlive the server's
    // and use the RPC clients and the data access: they end before those close.
    mClasses.stopAll();
    if (mClientsCreated) {
        RPCClient::instance().shutdown();
        mClientsCreated = false;
    }
    if (DAO::instance().initialised())
        (void)DAO::instance().close();
}

const ServiceProgramInfo& gatewayProgramInfo()
{
    static const ServiceProgramInfo info = [] {
        ServiceProgramInfo i;
        i.serviceName = "Vantrel Gateway Server";
        i.displayName = "Vantrel Gateway Server";
        i.description = "Vantrel Gateway Server";
        i.installedText = "Vantrel Gateway Server installed.";
        i.startNotice = "Vantrel PBX Gateway Server Server Is OnStart";
        i.stopNotice = "Vantrel PBX Gateway Server Is OnStop";
        i.prepare = [] {
            DumpParameters parameters;
            parameters.appName = L"VantAdminServer_Dump";
            parameters.appVersion = L"1.0.0";
            parameters.handlerTypes = 7;
            parameters.dumpFolder = L"../data/dump/";
            Singleton<Dump>::instance().init(parameters);
        };
        i.build = [] { return std::make_unique<GatewayApplication>(); };
        return i;
    }();
    return info;
}

} // namespace Vantrel
