#pragma once

#include "common/records/TenantInfo.hpp"
#include "common/service/ServiceProgram.hpp"
#include "restgateway/RestClassSet.hpp"
#include "restgateway/app/GatewayConfig.hpp"
#include "restgateway/rpcclient/DaoStateSource.hpp"

#include <memory>
#include <string>

namespace Vantrel {

class Persistence;

/// The web server's listen port as read at start-up (e.g. "8443", "443 ssl").
[[nodiscard]] const std::string& nginxListenPort();

/// The gateway's main object: start() runs the start-up sequence (logger,
/// settings, stored-password key, data access, system tenant, RPC clients,
/// REST classes) and starts the HTTP and HTTPS listeners; stop() runs the
/// shut-down in reverse: listeners, the REST classes' own threads, RPC clients,
/// data access. A start that fails answers false after logging why;
/// the service frame then reports the failure.
/// Thread: start and stop on the service worker (or console) thread.
class GatewayApplication final : public ServiceApplication {
public:
    GatewayApplication();
    ~GatewayApplication() override;

    [[nodiscard]] bool start() override;
    void stop() override;

private:
    [[nodiscard]] bool openDataAccess();
    /// The process-wide link to the local web server from the GATEWAY.WebServer* settings.
    void configureWebServerLink();
    void prepareSystemTenant();
    void setInitialAdminPassword(TenantInfo& admin);

    /// The single call queue, room and receptionist reads of the state pushes.
    [[nodiscard]] DaoStateSource::RecordReads recordReads();

    GatewayConfig mConfig;
    RestClassSet mClasses;
    /// Database reads of single records for the state pushes; kept until the clients stop.
    std::shared_ptr<Persistence> mRecords;
    bool mServerStarted = false;
    bool mClientsCreated = false;
};

/// The gateway's service description for the frame.
[[nodiscard]] const ServiceProgramInfo& gatewayProgramInfo();

} // namespace Vantrel
