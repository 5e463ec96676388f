#pragma once

#include "dataaccess/dao/PageCodec.hpp"
#include "restgateway/JsonReaders.hpp"
#include "restgateway/RestFrame.hpp"
#include "restgateway/RestServerBase.hpp"
#include "restgateway/SignInGuard.hpp"
#include "restgateway/WorkerPool.hpp"

#include <filesystem>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Vantrel {

class AccessToken;
class DAO;
class RPCClient;
struct TenantInfo;

namespace pbxserver {
class CallSessionListRep;
}

/// What the call-data routes work with. Defaults are the process-wide objects
/// and this host's addresses; tests give their own.
struct CallDataServices {
    DAO* dao = nullptr;
    AccessToken* tokens = nullptr;
    RPCClient* rpc = nullptr;
    /// Addresses of this host, never locked out by the click-to-call guard.
    std::set<std::string> hostAddresses;
    /// Where a report's CSV file waits for its mail, beside the program's folder.
    std::filesystem::path downloadFolder = "../data/downloads";
};

/// Live call sessions, click-to-call, recordings, call logs and call-report
/// definitions. An account token works
/// in its own tenant; click-to-call by extension takes the extension's web
/// password instead, only for an enabled extension of an enabled tenant, and
/// its failures are counted per client address by a SignInGuard (three lock
/// the address out for an hour); those relayed by a local front end, per
/// extension. Its GET form, which would carry the password
/// in a URL, is refused without its query being read. Destroy is sent to the
/// PBX without waiting; create and the list wait for the PBX's reply, since the
/// PBX admits a click-to-call as any other call and may refuse it. The
/// call logs also admit an extension token, limited to that extension's calls.
/// Answers: 200, 400 with 1040001, 1043001, 1043002, 2050001 or the PBX's own
/// RetCode, 500 1050001 when the PBX cannot answer, 501 1050003 for the
/// recording removal and the call-log export, whose contracts are not given.
/// Creating or updating a report definition, and its export route, queue one
/// export run on the class's own worker (one thread, owned here, stopped by
/// stop()), which mails the matching call records as a CSV file through the
/// tenant's mail server and removes the file; the client learns nothing of it.
/// Thread: handlers on any HTTP thread, the list's continuation on the PBX
/// client's worker, export runs on the worker; the guard locks itself.
class CallSessionAndReportRestServeBase final : public RestServerBase {
public:
    /// The most targets one click-to-call may ring.
    static constexpr std::size_t kMaxTargets = 32;

    CallSessionAndReportRestServeBase();
    explicit CallSessionAndReportRestServeBase(CallDataServices services);
    ~CallSessionAndReportRestServeBase() override;

    void registerRoutes(RestServer& server) override;

    void createCallSession(const SessionPtr& session);
    void createCallSessionFromQuery(const SessionPtr& session);
    void callFromExtension(const SessionPtr& session);
    void callFromExtensionFromQuery(const SessionPtr& session);
    void listCallSessions(const SessionPtr& session);
    void onCallSessionList(const SessionPtr& session, const std::string& tenant, int status,
                           const std::shared_ptr<pbxserver::CallSessionListRep>& reply);
    void destroyCallSession(const SessionPtr& session);
    void handleRecordingsRequest(const SessionPtr& session);
    void listCallLogs(const SessionPtr& session);
    void showCallLog(const SessionPtr& session);
    void exportCallLogs(const SessionPtr& session);
    void listReportDefinitions(const SessionPtr& session);
    void showReportDefinition(const SessionPtr& session);
    void createReportDefinition(const SessionPtr& session);
    void updateReportDefinition(const SessionPtr& session);
    void destroyReportDefinition(const SessionPtr& session);
    void exportReports(const SessionPtr& session);
    /// One export run of a stored definition; on the worker thread.
    void runReportExport(const std::string& tenant, const std::string& id);
    void stop() override;

private:
    [[nodiscard]] bool accountCaller(const SessionPtr& session, const std::string& token, Caller& caller);
    /// The call-log frame: an account token (its tenant) or an extension token
    /// (the tenant of its domain, that extension's calls only); the tenant read.
    [[nodiscard]] bool callLogCaller(const SessionPtr& session, CallerTenant& who, TenantInfo& tenant);
    /// The "details" array of a call-log page in the zone and its counts; false when the
    /// database could not be read.
    [[nodiscard]] bool renderedCallLogs(const CallerTenant& who, const std::string& zone, const Paging& paging,
                                        RenderedPage& out);
    /// The caller's tenant record; refuses 2050001 when it cannot be read.
    [[nodiscard]] bool readTenant(const SessionPtr& session, const std::string& name, TenantInfo& tenant);
    void queueReportExport(const std::string& tenant, const std::string& id);
    /// Asks the PBX to call `to` from `from` and answers from its reply: 200 once placed.
    void placeCall(const SessionPtr& session, const std::string& tenant, const std::string& from,
                   const std::vector<std::string>& to);

    CallDataServices mServices;
    std::unique_ptr<SignInGuard> mGuard;
    std::unique_ptr<WorkerPool> mReportWorker; // export runs, one at a time
};

} // namespace Vantrel
