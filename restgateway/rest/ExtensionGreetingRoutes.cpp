// The greeting file routes of ExtensionRestServerBase: list, choose and remove an
// extension's greetings, and add one fetched from the local web server and
// streamed to the voicemail server.

#include "restgateway/rest/ExtensionRestServerBase.hpp"

#include "common/log/Logger.hpp"
#include "dataaccess/dao/DAO.hpp"
#include "restgateway/GatewayUtil.hpp"
#include "restgateway/JsonWriters.hpp"
#include "restgateway/RestFrame.hpp"
#include "restgateway/RestReply.hpp"
#include "restgateway/WebServerLink.hpp"
#include "restgateway/rpcclient/RPCClient.hpp"
#include "restgateway/rpcclient/VoiceMailRPCClient.hpp"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace Vantrel {
namespace {

namespace fs = std::filesystem;
using JsonOut = rapidjson::Writer<rapidjson::StringBuffer>;

/// Where fetched greetings wait for their upload, beside the program's folder.
const fs::path kDownloadFolder = "../data/downloads";

/// A plain file name: not empty, not "." or "..", no path separator, drive
/// colon or control character. Refuses 1040001 otherwise.
bool readGreetingName(const SessionPtr& session, const rapidjson::Value& body, std::string& name)
{
    if (!readJsonString(session, body, "filename", name))
        return false;
    bool plain = !name.empty() && name != "." && name != "..";
    for (const unsigned char c : name)
        plain = plain && c != '/' && c != '\\' && c != ':' && c >= 0x20 && c != 0x7f;
    if (!plain) {
        refuse(session, RestError::ParameterIncorrect);
        return false;
    }
    return true;
}

/// The download folder, made owner-only; false when it cannot be.
bool prepareDownloadFolder()
{
    std::error_code error;
    fs::create_directories(kDownloadFolder, error);
    if (error)
        return false;
    fs::permissions(kDownloadFolder, fs::perms::owner_all, fs::perm_options::replace, error);
    return !error;
}

void removeQuietly(const fs::path& path)
{
    std::error_code ignored;
    fs::remove(path, ignored);
}

void answerInternalError(const SessionPtr& session)
{
    answerError(session, 500, errorBody(RestError::InternalError));
}

} // namespace

void ExtensionRestServerBase::listGreetings(const SessionPtr& session)
{
    std::string token;
    std::string number;
    Paging paging;
    if (!beginGet(session, token) || !readQueryText(session, "extension_number", number, false) ||
        !readPaging(session, paging, true))
        return;
    if (paging.sortBy.empty())
        paging.sortBy = "DEFAULT";
    CallerTenant who;
    if (!admitOwnExtension(session, token, number, who))
        return;
    std::vector<GreetingEntry> entries;
    if (mServices.dao->getExtensionGreetings(who.name, number, entries) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    rapidjson::StringBuffer buffer;
    JsonOut w(buffer);
    w.StartObject();
    w.Key("count");
    w.Uint(static_cast<unsigned>(entries.size()));
    w.Key("pagination");
    w.Uint(paging.pagination);
    w.Key("pagesize");
    w.Uint(paging.pagesize);
    writeJsonText(w, "sort_by", paging.sortBy);
    w.Key("page_count");
    w.Uint(1);
    w.Key("files");
    w.StartArray();
    for (const auto& e : entries) {
        w.StartObject();
        writeJsonText(w, "filename", e.name);
        writeJsonBool(w, "enabled", e.current);
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    answerJson(session, buffer.GetString());
}

void ExtensionRestServerBase::createGreeting(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    std::string number;
    if (!beginPost(session, body, token) || !readJsonString(session, body, "extension_number", number))
        return;
    CallerTenant who;
    if (!admitOwnExtension(session, token, number, who))
        return;
    std::string name;
    std::string url;
    if (!readGreetingName(session, body, name) || !readJsonString(session, body, "url", url))
        return;
    // The file comes from the configured web server only; the caller names a path on it.
    const auto link = WebServerLink::instance();
    if (!link->buildUrl(url)) {
        refuse(session, RestError::ParameterIncorrect);
        return;
    }
    ExtensionRecord extension;
    if (mServices.dao->getExtension(who.name, number, extension) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    // The row is written after the upload, and the database refuses a name the extension
    // has already: the upload would by then have replaced that greeting's file (or put a
    // file under "Default", the built-in greeting) for a create answered as failed.
    std::vector<GreetingEntry> existing;
    if (mServices.dao->getExtensionGreetings(who.name, number, existing) != DaoResult::Ok ||
        std::any_of(existing.begin(), existing.end(), [&](const auto& e) { return e.name == name; })) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    auto voicemail = mServices.rpc->getVoiceMailClient();
    if (!voicemail || !voicemail->connected()) {
        answerInternalError(session);
        return;
    }
    if (!prepareDownloadFolder()) {
        VT_LOG_ERROR << "the greeting download folder " << kDownloadFolder.string() << " cannot be made";
        answerInternalError(session);
        return;
    }
    const fs::path local = kDownloadFolder / (createUuid() + name);
    if (!link->downloadGreeting(url, local.string())) {
        removeQuietly(local);
        refuse(session, RestError::InternalError);
        return;
    }
    auto request = std::make_shared<voicemail::UploadFileReq>();
    request->set_tenantid(who.name);
    request->set_extensionnumber(number);
    request->set_filename(name);
    DAO* dao = mServices.dao;
    const std::string tenant = who.name;
    // The row is stored only once the voicemail server holds the whole file.
    voicemail->AsyncUploadFile(request, local, [session, dao, tenant, number, name, local](int code) {
        removeQuietly(local);
        if (code != 0) {
            VT_LOG_ERROR << "greeting " << name << " of " << number << '@' << tenant
                         << " not stored: the voicemail server did not take the file";
            answerInternalError(session);
            return;
        }
        answerStored(session, dao->createGreeting(tenant, number, name));
    });
}

void ExtensionRestServerBase::updateGreeting(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    std::string number;
    if (!beginPost(session, body, token) || !readJsonString(session, body, "extension_number", number))
        return;
    CallerTenant who;
    std::string name;
    if (!admitOwnExtension(session, token, number, who) || !readJsonString(session, body, "filename", name))
        return;
    answerStored(session, mServices.dao->updateGreeting(who.name, number, name));
}

void ExtensionRestServerBase::destroyGreeting(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    std::string number;
    if (!beginPost(session, body, token) || !readJsonString(session, body, "extension_number", number))
        return;
    CallerTenant who;
    std::string name;
    if (!admitOwnExtension(session, token, number, who) || !readGreetingName(session, body, name))
        return;
    if (mServices.dao->deleteGreeting(who.name, number, name) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    if (auto voicemail = mServices.rpc->getVoiceMailClient()) {
        auto request = std::make_shared<voicemail::DeleteGreetingReq>();
        request->set_tenantid(who.name);
        request->set_extensionnumber(number);
        request->set_filename(name);
        voicemail->SendDeleteGreeting(std::move(request));
    }
    answerPlain(session);
}

} // namespace Vantrel
