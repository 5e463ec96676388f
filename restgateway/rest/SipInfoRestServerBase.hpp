#pragma once

#include "restgateway/JsonReaders.hpp"
#include "restgateway/RestServerBase.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Vantrel {

class AccessToken;
class CommonRPCClient;
class DAO;
class PeriodicTicker;
class RPCClient;
class WebServerLink;
struct Caller;
struct TransportKey;

namespace pbxserver {
class SystemSummaryListRep;
}

/// What the SIP-info routes work with. Defaults are the process-wide objects;
/// tests give their own.
struct SipInfoServices {
    DAO* dao = nullptr;
    AccessToken* tokens = nullptr;
    RPCClient* rpc = nullptr;
    /// Where certificate files named by a transport create are fetched; the
    /// process-wide link when empty.
    std::shared_ptr<const WebServerLink> webServer;
    /// The INI file whose PBX addresses follow an address change.
    std::filesystem::path systemIni = "./system.ini";
    /// Wall-clock milliseconds since 1970; the system clock when empty.
    std::function<std::uint64_t()> nowMillis;
    /// Processor load sampling period (the first sample comes one period after start).
    std::chrono::milliseconds samplePeriod{5000};
    /// Time limit of a service status request and of the database probe.
    std::chrono::milliseconds statusTimeout{1500};
    /// Where the CSV transfer files of a request live while it runs.
    std::filesystem::path downloadFolder = "../data/downloads";
};

/// The signalling transport a SIP-info push names: the first "UDP", else the
/// last "TCP" of the stored list; empty protocol and port 0 when neither.
struct SignallingTransport {
    std::string protocol;
    std::uint32_t port = 0;
};
[[nodiscard]] SignallingTransport chooseSignallingTransport(const std::vector<TransportKey>& transports);

/// The system side of the gateway: the tenant's SIP domain, the PBX's
/// transports, system settings and public addresses, the dashboard summaries,
/// product information and the status and control of the services.
///
/// Changes of the domain, the transports or the PBX's addresses reach the
/// application servers through a SIP-info push (fire-and-forget to every
/// registered client). Transport create and destroy run under one lock so that
/// their checks and writes cannot interleave. A processor-load sampler runs on
/// its own thread; handlers read its last value.
///
/// CSV import and export move a tenant's rows through files of the local web
/// server: each request works on its own private files, removed at its end;
/// every imported row passes the checks of its kind's create route first.
///
/// Answers: 400 with 1040001, 1043001, 1043002, 1050001, 1050004, 1050005,
/// 1050006, 2050001 or 3042001 as each route says; 200 otherwise.
/// Thread: handlers on any HTTP thread; continuations on RPC client workers;
/// the sampler on its own thread, joined by the destructor.
class SipInfoRestServerBase final : public RestServerBase {
public:
    SipInfoRestServerBase();
    explicit SipInfoRestServerBase(SipInfoServices services);
    ~SipInfoRestServerBase() override;

    void registerRoutes(RestServer& server) override;

    void showDomain(const SessionPtr& session);
    void updateDomain(const SessionPtr& session);
    void listTransports(const SessionPtr& session);
    void createTransport(const SessionPtr& session);
    void destroyTransport(const SessionPtr& session);
    void showSettings(const SessionPtr& session);
    void updateSettings(const SessionPtr& session);
    void showPbxModeIp(const SessionPtr& session);
    void updatePbxModeIp(const SessionPtr& session);
    void showSystemSummary(const SessionPtr& session);
    void showCallManagerSummary(const SessionPtr& session);
    void showProductInfo(const SessionPtr& session);
    void listServiceStatus(const SessionPtr& session);
    void restartServices(const SessionPtr& session);
    void stopServices(const SessionPtr& session);
    void startServices(const SessionPtr& session);
    void showServiceStatus(const SessionPtr& session);
    void importCsv(const SessionPtr& session);
    void exportCsv(const SessionPtr& session);

    /// The last processor-load sample: 0 before the first, -1 when it failed.
    [[nodiscard]] std::int32_t cpuUsage() const { return mCpuUsage.load(); }

private:
    enum class Control { Restart, Stop, Start };

    /// The SIP-info push to every registered client.
    void pushSipInfo(const std::string& tenant, const std::string& domain, const std::string& ipv4,
                     const std::string& ipv6, const SignallingTransport& transport);
    /// Reads every stored transport and chooses; false when the list is unreadable.
    [[nodiscard]] bool chooseTransport(SignallingTransport& out);
    /// An account token whose owner is "admin", or the refusal.
    [[nodiscard]] bool administratorCaller(const SessionPtr& session, const std::string& token, Caller& caller);
    /// After the stored addresses changed: moves the PBX client to the new address, tells
    /// the PBX and pushes the SIP information. The push is left out (and logged) when the
    /// transport list or the tenant cannot be read; the change stands either way.
    void announceAddresses(const std::string& owner, const std::string& ipv4, const std::string& ipv6,
                           const std::string& mode, const std::string& oldIpv4, const std::string& oldIpv6,
                           const std::string& oldMode, bool requireTransport);
    /// The PBX keys of the INI file; a failure is logged, not answered.
    void rewriteSystemIni(const std::string& ipv4, const std::string& ipv6);
    void onSystemSummaryReply(const SessionPtr& session, const std::string& tenant, int status,
                              const std::shared_ptr<pbxserver::SystemSummaryListRep>& reply);
    void controlServices(const SessionPtr& session, Control control);
    /// The clients a "server_name"/"server_type" pair names (the database is no
    /// client: `database` says it was named); false when a named relay or
    /// conference server cannot be read (answered 2050001).
    [[nodiscard]] bool selectServices(const SessionPtr& session, const std::string& name, const std::string& type,
                                      std::vector<std::shared_ptr<CommonRPCClient>>& out, bool& database);
    [[nodiscard]] std::uint64_t nowMillis() const;
    void sampleCpu();

    SipInfoServices mServices;
    std::shared_ptr<const WebServerLink> mWebServer;
    const std::uint64_t mStartMillis;
    std::atomic<std::int32_t> mCpuUsage{0};
    /// Create and destroy of transports: check and write as one step.
    std::mutex mTransportMutex;
    /// Address changes: the INI file, the stored addresses and the client move together.
    std::mutex mAddressMutex;
    /// Imports: the usage limit and number mask checks and the writes as one step
    /// (an extension import also under extensionLimitLock(), a rule import under
    /// numberMaskLock()).
    std::mutex mImportMutex;

    boost::asio::io_context mSamplerIo;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> mSamplerWork;
    std::shared_ptr<PeriodicTicker> mSampler;
    std::thread mSamplerThread;
};

} // namespace Vantrel
