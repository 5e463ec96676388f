#pragma once

#include "restgateway/JsonReaders.hpp"
#include "restgateway/RestServerBase.hpp"

#include <string>

namespace Vantrel {

class AccessToken;
class RPCClient;

/// What the backup routes work with. Defaults are the process-wide objects;
/// tests give their own.
struct SchedulerServices {
    AccessToken* tokens = nullptr;
    RPCClient* rpc = nullptr;
};

/// True for a bare backup file name: not empty, no folder part ("/", "\"), no
/// drive (":"), not "." or "..". Thread: any thread.
[[nodiscard]] bool isBackupFileName(const std::string& name);

/// The system administrator's backup routes, all through the scheduler:
/// backup, file list, delete, restore, and the backup plan shown and changed.
/// The list and the plan ask the scheduler only while it is started (else 500
/// at once); their answers and the restore's come from continuations on the
/// scheduler client's worker, so no HTTP thread waits. A restore the scheduler
/// accepted ends every account and extension token: what they named may be gone.
/// Answers: 400 with 1040001, 1043001, 1043002 or the scheduler's own
/// {"err_code","msg"}; 500 1050001 when the scheduler cannot be asked; 200.
/// Thread: handlers on any HTTP thread; continuations on the client's worker.
class SchedulerRestServerBase final : public RestServerBase {
public:
    SchedulerRestServerBase();
    explicit SchedulerRestServerBase(SchedulerServices services);
    ~SchedulerRestServerBase() override;

    void registerRoutes(RestServer& server) override;

    void backup(const SessionPtr& session);
    void listBackupFiles(const SessionPtr& session);
    void deleteBackupFile(const SessionPtr& session);
    void restore(const SessionPtr& session);
    void showBackupSchedule(const SessionPtr& session);
    void updateBackupSchedule(const SessionPtr& session);

private:
    /// POST opening: body, token, administrator; `owner` is the account name.
    [[nodiscard]] bool beginAdministratorPost(const SessionPtr& session, rapidjson::Document& body,
                                              std::string& owner);
    [[nodiscard]] bool administrator(const SessionPtr& session, const std::string& token, std::string& owner);

    SchedulerServices mServices;
};

} // namespace Vantrel
