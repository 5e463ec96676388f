/*
 * Serves the music-on-hold routes. List, show and update need an account token, create and destroy
 * an administrator's. Show is split in two: its answer is written by onServerRetrieveReply, which
 * is also called directly when no connected client is there to ask. Create and destroy keep
 * mServers and the RPC client registry in step under mMutex, while update writes the database
 * first and then sends messages to the music service and the PBX.
 */
#include "restgateway/rest/MOHServerRestServerBase.hpp"

#include "dataaccess/dao/DAO.hpp"
#include "restgateway/JsonWriters.hpp"
#include "restgateway/RestFrame.hpp"
#include "restgateway/RestReply.hpp"
#include "restgateway/RestServer.hpp"
#include "restgateway/Validators.hpp"
#include "restgateway/WebServerLink.hpp"
#include "restgateway/netlib/Request.hpp"
#include "restgateway/netlib/Session.hpp"
#include "restgateway/rpcclient/MOHServerRPCClient.hpp"
#include "restgateway/rpcclient/RPCClient.hpp"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <functional>
#include <limits>
#include <tuple>

namespace Vantrel {
namespace {

using namespace std::placeholders;
using JsonOut = rapidjson::Writer<rapidjson::StringBuffer>;

// The built-in server as the list shows it.
constexpr const char* kBuiltInName = "BUILT_IN_SERVER";
constexpr const char* kBuiltInIpv4 = "0.0.0.0";
constexpr const char* kBuiltInIpv6 = "::1";
constexpr unsigned kBuiltInPort = 8884;

// The comparison ignores case, so "Admin" and "BUILT_IN_SERVER" are both refused; the second is
// the name onList gives to the built-in entry.
bool reservedName(const std::string& name)
{
    return boost::iequals(name, "admin") || boost::iequals(name, "built_in_server");
}

// Both outcomes of show use this one layout, so a client finds the same members in either. Without
// a reply "mofmusicfiles" is still written, as an empty array. "ismohperday" is a number, 2 for
// true and 1 for false, and onUpdate reads it back by the same coding.
std::string settingsDocument(bool perDay, bool controlled, bool enabled,
                             const mohserver::ServerRetrieveRep* reply)
{
    rapidjson::StringBuffer buffer;
    JsonOut w(buffer);
    w.StartObject();
    w.Key("ismohperday");
    w.Int(perDay ? 2 : 1);
    writeJsonBool(w, "iscontrolbehaviour", controlled);
    writeJsonBool(w, "enabled", enabled);
    w.Key("mofmusicfiles");
    w.StartArray();
    if (reply) {
        for (const auto& f : reply->musicfiles()) {
            w.StartObject();
            writeJsonText(w, "key", f.key());
            writeJsonText(w, "name", f.name());
            writeJsonText(w, "path", f.path());
            w.EndObject();
        }
    }
    w.EndArray();
    w.EndObject();
    return buffer.GetString();
}

/// One "mofmusicfiles" entry into the request; false when it is refused.
bool readMusicFile(const rapidjson::Value& entry, const WebServerLink& web,
                   mohserver::ServerUpdateReq::MusicFile& out)
{
    if (!entry.IsObject())
        return false;
    const auto key = entry.FindMember("key");
    const auto name = entry.FindMember("name");
    const auto path = entry.FindMember("path");
    // Each test relies on those before it: the end iterator must be ruled out before value is
    // read, and IsInt before GetInt. A key of -1, a key given as the text "3" or a name longer
    // than kMaxText refuses the entry.
    if (key == entry.MemberEnd() || !key->value.IsInt() || key->value.GetInt() < 0 || name == entry.MemberEnd() ||
        !name->value.IsString() || name->value.GetStringLength() > kMaxText || path == entry.MemberEnd() ||
        !path->value.IsString() || path->value.GetStringLength() > kMaxText)
        return false;
    const auto link = musicFileLink(web, std::string(path->value.GetString(), path->value.GetStringLength()));
    if (!link)
        return false;
    out.set_key(std::to_string(key->value.GetInt()));
    out.set_name(std::string(name->value.GetString(), name->value.GetStringLength()));
    out.set_path(link->url);
    out.set_localpath(link->localName);
    return true;
}

} // namespace

// Turns a path such as "music\a.wav" into "/music/a.wav"; the link is built from that text and
// localName becomes "a.wav". An empty result means refused, and readMusicFile then refuses its
// entry.
std::optional<MusicFileLink> musicFileLink(const WebServerLink& web, const std::string& path)
{
    std::string normal = path;
    for (auto& c : normal) {
        if (c == '\\')
            c = '/';
    }
    // This runs after the backslashes are rewritten, so a path ending in one is refused as a
    // folder too. The empty test must come first, since back() here and front() below need at
    // least one character.
    if (normal.empty() || normal.back() == '/' || normal.find_first_of("@\r\n") != std::string::npos)
        return std::nullopt;
    if (normal.front() != '/')
        normal.insert(normal.begin(), '/');
    // Nothing that could climb a folder, whatever the web server makes of it.
    if (normal.find("..") != std::string::npos)
        return std::nullopt;
    const std::string localName = normal.substr(normal.rfind('/') + 1);
    // A lone dot as last component, as in "/music/.", passes the test for two dots and is stopped
    // here.
    if (localName.empty() || localName == "." || localName == "..")
        return std::nullopt;
    auto url = web.buildUrl(normal);
    if (!url)
        return std::nullopt;
    return MusicFileLink{std::move(*url), localName};
}

MOHServerRestServerBase::MOHServerRestServerBase() : MOHServerRestServerBase(CallFeatureServices{}) {}

MOHServerRestServerBase::MOHServerRestServerBase(CallFeatureServices services,
                                                 std::shared_ptr<const WebServerLink> webServer)
    : mServices(services.resolved()), mWebServer(std::move(webServer))
{
}

MOHServerRestServerBase::~MOHServerRestServerBase() = default;

std::shared_ptr<const WebServerLink> MOHServerRestServerBase::webServer() const
{
    // The program configures the process's link after the classes are built.
    return mWebServer ? mWebServer : WebServerLink::instance();
}

void MOHServerRestServerBase::registerRoutes(RestServer& server)
{
    using Handler = void (MOHServerRestServerBase::*)(const SessionPtr&);
    static const std::tuple<const char*, const char*, Handler> kRoutes[] = {
        {"/api/mohserver/list", "GET", &MOHServerRestServerBase::onList},
        {"/api/mohserver/show", "GET", &MOHServerRestServerBase::onShow},
        {"/api/mohserver/create", "POST", &MOHServerRestServerBase::onCreate},
        {"/api/mohserver/update", "POST", &MOHServerRestServerBase::onUpdate},
        {"/api/mohserver/destroy", "POST", &MOHServerRestServerBase::onDestroy},
    };
    for (const auto& [path, method, handler] : kRoutes)
        server.addRoute(path, method, std::bind(handler, this, _1));
}

bool MOHServerRestServerBase::administrator(const SessionPtr& session, const std::string& token)
{
    Caller caller;
    return checkAdministratorToken(session, *mServices.tokens, token, caller);
}

void MOHServerRestServerBase::onList(const SessionPtr& session)
{
    std::string token;
    Paging paging;
    if (!beginGet(session, token) || !readPaging(session, paging, true))
        return;
    Caller caller;
    if (!checkToken(session, *mServices.tokens, token, TokenAdmits::AccountOnly, caller))
        return;
    const auto client = mServices.rpc->getMOHServerClient(std::string());
    const bool online = client && client->connected();
    rapidjson::StringBuffer buffer;
    JsonOut w(buffer);
    w.StartObject();
    // The list has one fixed row, so these three are 1 whatever paging was asked for: a request
    // for page 3 still gets page 1. Of the paging parameters, just "sort_by" is echoed.
    for (const char* key : {"page_count", "pagination", "pagesize"}) {
        w.Key(key);
        w.Int(1);
    }
    writeJsonText(w, "sort_by", paging.sortBy.empty() ? std::string("DEFAULT") : paging.sortBy);
    w.Key("count");
    w.Int(1);
    w.Key("mohservers");
    w.StartArray();
    w.StartObject();
    writeJsonText(w, "name", kBuiltInName);
    writeJsonText(w, "ipv4", kBuiltInIpv4);
    writeJsonText(w, "ipv6", kBuiltInIpv6);
    w.Key("port");
    w.Uint(kBuiltInPort);
    writeJsonBool(w, "enabled", true);
    writeJsonText(w, "status", online ? "ONLINE" : "OFFLINE");
    w.EndObject();
    w.EndArray();
    w.EndObject();
    answerJson(session, buffer.GetString());
}

void MOHServerRestServerBase::onShow(const SessionPtr& session)
{
    std::string token;
    std::string name;
    if (!beginGet(session, token) || !readQueryText(session, "name", name, true))
        return;
    Caller caller;
    if (!checkToken(session, *mServices.tokens, token, TokenAdmits::AccountOnly, caller))
        return;
    auto request = std::make_shared<mohserver::ServerRetrieveReq>();
    request->set_tenantid(caller.name);
    request->set_name(name);
    auto reply = std::make_shared<mohserver::ServerRetrieveRep>();
    const auto client = mServices.rpc->getMOHServerClient(std::string());
    if (!client || !client->connected()) {
        // The continuation runs on this thread with status -1, which leads it to the default
        // object, so both ways share one answer path.
        onServerRetrieveReply(session, caller.name, -1, reply);
        return;
    }
    (void)client->AsyncServerRetrieve(
        request, reply,
        [this, session, tenant = caller.name](int status, const std::shared_ptr<mohserver::ServerRetrieveRep>& rep) {
            onServerRetrieveReply(session, tenant, status, rep);
        });
}

void MOHServerRestServerBase::onServerRetrieveReply(const SessionPtr& session, const std::string& tenant,
                                                    int status,
                                                    const std::shared_ptr<mohserver::ServerRetrieveRep>& reply)
{
    // The order matters: the reply's content is read after the status and the pointer have been
    // found good. A failure is answered with the default object and not with an error:
    // "ismohperday" 1, both switches false and no files.
    if (status != 0 || !reply || reply->retcode() != 0) {
        answerJson(session, settingsDocument(false, false, false, nullptr));
        return;
    }
    // The on/off switch is kept in the tenant's record and not taken from the reply, so a good
    // reply still needs this read.
    TenantInfo record;
    if (mServices.dao->getTenant(tenant, record) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    // The per-day mode is shown just while the behaviour is controlled: a reply with
    // iscontrolbehaviour false and ismohperday true gives "ismohperday" 1.
    answerJson(session, settingsDocument(reply->iscontrolbehaviour() && reply->ismohperday(),
                                         reply->iscontrolbehaviour(), record.moh.moh_enable_music_on_hold,
                                         reply.get()));
}

void MOHServerRestServerBase::onCreate(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    if (!beginPost(session, body, token) || !administrator(session, token))
        return;
    std::string name;
    std::string ipv4;
    std::string ipv6;
    if (!readJsonString(session, body, "name", name) || !readJsonString(session, body, "ipv4", ipv4, true) ||
        !readJsonString(session, body, "ipv6", ipv6, true))
        return;
    std::int32_t port = 0;
    if (reservedName(name) || !readJsonInt(session, body, "port", port)) {
        // A reserved name ends the condition above before readJsonInt runs, so nothing has been
        // answered yet and the refusal is sent here. A failed readJsonInt has already sent its
        // own.
        if (reservedName(name))
            refuse(session, RestError::ParameterIncorrect);
        return;
    }
    const bool goodAddress = (!ipv4.empty() || !ipv6.empty()) && !name.empty() && port >= 1 && port <= 65535 &&
                             (ipv4.empty() || isValidIpAddress(ipv4, false)) && isValidIpAddress(ipv6, true);
    if (!goodAddress) {
        refuse(session, RestError::ParameterIncorrect);
        return;
    }
    // IPv4 wins when both are given. An IPv6 address is put in brackets to keep its colons apart
    // from the port's: "::1" with port 5000 gives "[::1]:5000".
    const std::string address =
        (!ipv4.empty() ? ipv4 : "[" + ipv6 + "]") + ":" + std::to_string(port);
    // The lock spans the name check, the client's registration and the insert, so two requests
    // with one name cannot both pass. The name is tested first: a taken name then adds no client
    // that mServers would not know of.
    std::lock_guard lock(mMutex);
    // One name, one address: a name or an address given twice is refused.
    if (mServers.contains(name) || !mServices.rpc->addMOHServerClient(address)) {
        refuse(session, RestError::ParameterIncorrect);
        return;
    }
    mServers.emplace(name, address);
    answerPlain(session);
}

void MOHServerRestServerBase::onDestroy(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    std::string name;
    if (!beginPost(session, body, token) || !administrator(session, token) ||
        !readJsonString(session, body, "name", name))
        return;
    // Lookup and erase stay under one lock because held is an iterator into mServers, which
    // another destroy could invalidate.
    std::lock_guard lock(mMutex);
    const auto held = mServers.find(name);
    if (reservedName(name) || held == mServers.end()) {
        refuse(session, RestError::ParameterIncorrect);
        return;
    }
    mServices.rpc->removeClient(held->second);
    mServers.erase(held);
    answerPlain(session);
}

// Members left out of the body are not marked for change. Everything is read and checked before
// the first write, then the database is changed, and after that the two services are told; a
// refusal before the database write therefore changes nothing.
void MOHServerRestServerBase::onUpdate(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    if (!beginPost(session, body, token))
        return;
    Caller caller;
    if (!checkToken(session, *mServices.tokens, token, TokenAdmits::AccountOnly, caller))
        return;
    TenantInfo tenant;
    if (mServices.dao->getTenant(caller.name, tenant) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    auto request = std::make_shared<mohserver::ServerUpdateReq>();
    request->set_tenantid(caller.name);
    // Presence is marked by a separate flag, because the value alone could not tell "set to false"
    // from "not given".
    if (hasJsonMember(body, "ismohperday")) {
        std::int32_t perDay = 0;
        if (!readJsonInt(session, body, "ismohperday", perDay))
            return;
        request->set_isupdateismohperday(true);
        // 1 means false and any other integer true, which agrees with the 1 and 2 that
        // settingsDocument writes.
        request->set_ismohperday(perDay != 1);
    }
    if (hasJsonMember(body, "iscontrolbehaviour")) {
        bool controlled = false;
        if (!readJsonBool(session, body, "iscontrolbehaviour", controlled))
            return;
        request->set_isupdateiscontrolbehaviour(true);
        request->set_iscontrolbehaviour(controlled);
    }
    // The value is read into the record just loaded, so the update below writes the other moh
    // fields back as they were read.
    if (!readJsonBool(session, body, "enabled", tenant.moh.moh_enable_music_on_hold, true))
        return;
    if (hasJsonMember(body, "mofmusicfiles")) {
        const auto& files = body["mofmusicfiles"];
        const auto web = webServer();
        bool good = files.IsArray();
        if (good) {
            for (const auto& entry : files.GetArray()) {
                // add_musicfiles() appends the slot before the entry is checked. After a refusal
                // the half-filled request is simply dropped, as nothing has been sent.
                if (!readMusicFile(entry, *web, *request->add_musicfiles())) {
                    good = false;
                    break;
                }
            }
        }
        // Every file is checked before the database is written.
        if (!good) {
            refuse(session, RestError::ParameterIncorrect);
            return;
        }
    }
    if (mServices.dao->updateTenantMoh(caller.name, tenant.moh) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    // The answer does not wait for either message: once the database holds the change the request
    // succeeds, even when one of the clients is missing.
    if (auto client = mServices.rpc->getMOHServerClient(std::string()))
        client->SendServerUpdate(request);
    // The PBX calls the music-on-hold server for a held party only while the tenant's
    // switch is on, and reads the switch from the tenant's record: it must read it again.
    if (auto pbx = mServices.rpc->getPBXClient()) {
        auto reload = std::make_shared<pbxserver::UpdateTenantReq>();
        reload->set_tenantid(caller.name);
        pbx->SendUpdateTenant(reload);
    }
    answerPlain(session);
}

} // namespace Vantrel
