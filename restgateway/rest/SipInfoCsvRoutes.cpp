// CSV import and export of a tenant's extensions, rules, trunks, blacklist and
// billing rates through files of the local web server.

#include "restgateway/rest/SipInfoRestServerBase.hpp"

#include "common/log/Logger.hpp"
#include "dataaccess/dao/DAO.hpp"
#include "dataaccess/persistence/Persistence.hpp"
#include "restgateway/JsonWriters.hpp"
#include "restgateway/RestFrame.hpp"
#include "restgateway/RestReply.hpp"
#include "restgateway/WebServerLink.hpp"
#include "restgateway/rest/CsvImportRows.hpp"
#include "restgateway/rest/ExtensionLimitLock.hpp"
#include "restgateway/rest/NumberMask.hpp"
#include "restgateway/rest/TransferFile.hpp"
#include "restgateway/rpcclient/PBXServerRPCClient.hpp"
#include "restgateway/rpcclient/RPCClient.hpp"

#include <boost/algorithm/string/predicate.hpp>

#include <filesystem>
#include <mutex>

namespace Vantrel {

namespace {

constexpr const char* kSystemTenant = "admin";

/// {"tenant_id": tenant}, the options of the data-access transfer.
std::string transferOptions(const std::string& tenant)
{
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    writeJsonText(w, "tenant_id", tenant);
    w.EndObject();
    return buffer.GetString();
}

/// The request's members: the token, then the path, then the kind.
bool readTransferRequest(const SessionPtr& session, AccessToken& tokens, const char* pathMember,
                         const char* kindMember, Caller& caller, std::string& token, std::string& path,
                         const CsvKind*& kind)
{
    rapidjson::Document body;
    if (!beginPost(session, body, token) || !checkToken(session, tokens, token, TokenAdmits::AccountOnly, caller))
        return false;
    std::string kindName;
    if (!readJsonString(session, body, pathMember, path) || !readJsonString(session, body, kindMember, kindName))
        return false;
    kind = findCsvKind(kindName);
    if (!kind) {
        refuse(session, RestError::ParameterIncorrect);
        return false;
    }
    return true;
}

} // namespace

void SipInfoRestServerBase::importCsv(const SessionPtr& session)
{
    Caller caller;
    std::string token;
    std::string path;
    const CsvKind* kind = nullptr;
    if (!readTransferRequest(session, *mServices.tokens, "download_url_path", "import_type", caller, token, path,
                             kind))
        return;
    const std::string& tenant = caller.name;
    const auto folder = mServices.downloadFolder / kind->folder;
    TransferFile fetched(folder, tenant + kind->stem + "_import", ".csv");
    TransferFile checked(folder, tenant + kind->stem + "_import_checked", ".csv");
    if (!fetched.created() || !checked.created() || !mWebServer->downloadWebFile(path, fetched.path())) {
        refuse(session, RestError::InternalError);
        return;
    }
    std::error_code error;
    if (std::filesystem::file_size(fetched.path(), error) == 0 || error) {
        refuse(session, RestError::ParameterIncorrect);
        return;
    }

    auto& dao = *mServices.dao;
    CsvImportContext context;
    context.tenant = tenant;
    context.systemTenant = boost::iequals(tenant, kSystemTenant);
    const auto findTrunk = [&](const std::string& id, ProviderRecord& trunk) {
        if (dao.getProvider(tenant, id, trunk) == DaoResult::Ok)
            return true;
        return !context.systemTenant && dao.getProvider(kSystemTenant, id, trunk) == DaoResult::Ok && trunk.global;
    };
    context.trunkUsable = [&](const std::string& id) {
        ProviderRecord trunk;
        return findTrunk(id, trunk);
    };
    context.trunkShared = [&](const std::string& id) {
        ProviderRecord trunk;
        return findTrunk(id, trunk) && (!trunk.requireRegister || trunk.global);
    };

    // The checks read what the writes change (usage, masks): one import at a time,
    // and a rule import under the mask lock of the rule routes as well.
    std::lock_guard lock(mImportMutex);
    std::unique_lock<std::mutex> maskLock;
    if (kind->importNumber == 1)
        maskLock = std::unique_lock(numberMaskLock());
    if (kind->importNumber == 1 && !gatherInboundMasks(dao, context.inboundMasks)) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    std::size_t rows = 0;
    CsvRowFault fault;
    switch (checkImportFile(*kind, fetched.path(), checked.path(), context, rows, fault)) {
    case CsvCheckResult::Ok: break;
    case CsvCheckResult::BadRow:
        VT_LOG_WARN << kind->name << " import of " << tenant << " refused: line " << fault.line << ", column "
                    << fault.column << ": " << fault.reason;
        refuse(session, RestError::ParameterIncorrect);
        return;
    case CsvCheckResult::Unreadable:
    case CsvCheckResult::NoKey:
        refuse(session, RestError::InternalError);
        return;
    }
    // An extension import checks the limit under the lock of extension create, held
    // until its rows are stored.
    std::unique_lock<std::mutex> limitLock;
    if (kind->importNumber == 0)
        limitLock = std::unique_lock(extensionLimitLock());
    if (kind->importNumber == 0) {
        PrivateUsage usage;
        TenantInfo info;
        if (dao.getPrivateUsageChecked(tenant, usage) != DaoResult::Ok || dao.getTenant(tenant, info) != DaoResult::Ok) {
            refuse(session, RestError::DatabaseError);
            return;
        }
        if (static_cast<std::uint64_t>(usage.extensions) + rows > info.max_extensions) {
            refuse(session, RestError::UsageLimitExceeded);
            return;
        }
    }
    if (dao.importCsv(CsvTransfer{kind->importNumber, checked.path(), transferOptions(tenant)}) != 0) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    if (auto pbx = mServices.rpc->getPBXClient()) {
        if (kind->importNumber == 3) {
            auto request = std::make_shared<pbxserver::ProvidersImportReq>();
            request->set_tenantid(tenant);
            pbx->SendProvidersImport(request);
        } else if (kind->importNumber == 5) {
            auto request = std::make_shared<pbxserver::BillingImportReq>();
            request->set_tenantid(tenant);
            pbx->SendBillingImport(request);
        }
    }
    answerPlain(session);
}

void SipInfoRestServerBase::exportCsv(const SessionPtr& session)
{
    Caller caller;
    std::string token;
    std::string path;
    const CsvKind* kind = nullptr;
    if (!readTransferRequest(session, *mServices.tokens, "export_url_path", "export_type", caller, token, path,
                             kind))
        return;
    TransferFile file(mServices.downloadFolder / kind->folder, caller.name + kind->stem + "_export", ".csv");
    if (!file.created()) {
        refuse(session, RestError::InternalError);
        return;
    }
    if (mServices.dao->exportCsv(CsvTransfer{kind->exportNumber, file.path(), transferOptions(caller.name)}) != 0) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    mWebServer->uploadExportFile(session, path, file.path(), token);
}

} // namespace Vantrel
