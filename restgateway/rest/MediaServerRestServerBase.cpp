/*
 * Manages the media relays for administrators: their records are in the database, the gateway
 * holds an RPC client per relay address, and the PBX is told of changes. Create, update and
 * destroy take mChangeMutex so that their steps do not mix; they write the database first and skip
 * the message when there is no PBX client. The list prefers the PBX's answer and falls back to the
 * database in onServerListReply. Show asks the relay itself through its client, found by the
 * address that addressOf builds.
 */
#include "restgateway/rest/MediaServerRestServerBase.hpp"

#include "common/log/Logger.hpp"
#include "dataaccess/dao/DAO.hpp"
#include "restgateway/AccessToken.hpp"
#include "restgateway/JsonWriters.hpp"
#include "restgateway/RestFrame.hpp"
#include "restgateway/RestReply.hpp"
#include "restgateway/RestServer.hpp"
#include "restgateway/Validators.hpp"
#include "restgateway/rpcclient/RPCClient.hpp"

#include <boost/algorithm/string/predicate.hpp>

#include <algorithm>

namespace Vantrel {
namespace {

bool isReservedName(const std::string& name)
{
    return boost::iequals(name, "admin") || boost::iequals(name, "built_in_server");
}

// Create registers the RPC client under this text, show looks it up by it and destroy removes it,
// so the three must build it the same way.
template <class Record>
std::string addressOf(const Record& record)
{
    return relayAddress(record.ipv4, record.ipv6, static_cast<std::uint32_t>(record.port));
}

/// "max_concurrent_sessions" when given: an unsigned integer of the integer column, 0 to
/// 2^31 - 1, so that a larger one is refused rather than failing at the database.
bool readMaximum(const SessionPtr& session, const rapidjson::Value& body, std::uint32_t& out)
{
    // A missing member is no error and leaves the output untouched: create then keeps the record's
    // initial value and update the stored one.
    if (!hasJsonMember(body, "max_concurrent_sessions"))
        return true;
    std::int32_t maximum = 0;
    if (!readJsonStoredUint(session, body, "max_concurrent_sessions", maximum))
        return false;
    out = static_cast<std::uint32_t>(maximum);
    return true;
}

// Type 2 is what createServer stores; any other value is shown as "DEFAULT".
const char* typeName(std::uint32_t type) { return type == 2 ? "EXTERNAL" : "DEFAULT"; }

void writeUint(JsonWriter& w, const char* key, std::uint32_t value)
{
    w.Key(key);
    w.Uint(value);
}

/// 400 with the relay's own refusal: {"err_code":"<RetCode>","msg":"<Description>"}.
void refuseWithServiceError(const SessionPtr& session, std::uint32_t code, const std::string& description)
{
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    writeJsonText(w, "err_code", std::to_string(code));
    writeJsonText(w, "msg", description);
    w.EndObject();
    answerError(session, 400, buffer.GetString());
}

} // namespace

MediaServerRestServerBase::MediaServerRestServerBase() : MediaServerRestServerBase(MediaServerServices{}) {}

MediaServerRestServerBase::MediaServerRestServerBase(MediaServerServices services) : mServices(services)
{
    if (!mServices.dao)
        mServices.dao = &DAO::instance();
    if (!mServices.tokens)
        mServices.tokens = &AccessToken::instance();
    if (!mServices.rpc)
        mServices.rpc = &RPCClient::instance();
}

MediaServerRestServerBase::~MediaServerRestServerBase() = default;

void MediaServerRestServerBase::registerRoutes(RestServer& server)
{
    using Handler = void (MediaServerRestServerBase::*)(const SessionPtr&);
    const std::tuple<const char*, const char*, Handler> routes[] = {
        {"GET", "/api/media_server/list", &MediaServerRestServerBase::listServers},
        {"POST", "/api/media_server/create", &MediaServerRestServerBase::createServer},
        {"POST", "/api/media_server/update", &MediaServerRestServerBase::updateServer},
        {"GET", "/api/media_server/show", &MediaServerRestServerBase::showServer},
        {"POST", "/api/media_server/destroy", &MediaServerRestServerBase::destroyServer},
    };
    for (const auto& [method, path, handler] : routes)
        server.addRoute(path, method, [this, handler](const SessionPtr& session) { (this->*handler)(session); });
}

// On success owner receives the administrator's account name, which the handlers send as the
// tenant id; on failure it is untouched and the handler just returns, since the refusal has been
// sent.
bool MediaServerRestServerBase::administrator(const SessionPtr& session, const std::string& token, std::string& owner)
{
    // Relays serve every tenant: like the conference servers, they are the system's own.
    Caller caller;
    if (!checkAdministratorToken(session, *mServices.tokens, token, caller))
        return false;
    owner = caller.name;
    return true;
}

void MediaServerRestServerBase::listServers(const SessionPtr& session)
{
    std::string token;
    Paging paging;
    if (!beginGet(session, token) || !readPaging(session, paging, true))
        return;
    if (paging.sortBy.empty())
        paging.sortBy = "DEFAULT";
    std::string owner;
    if (!administrator(session, token, owner))
        return;
    auto request = std::make_shared<pbxserver::MediaServerListReq>();
    request->set_tenantid(owner);
    request->set_pagination(paging.pagination);
    request->set_pagesize(paging.pagesize);
    request->set_sort_by(paging.sortBy);
    auto reply = std::make_shared<pbxserver::MediaServerListRep>();
    auto pbx = mServices.rpc->getPBXClient();
    // A PBX that is not connected is handled at once with status -1 and the empty reply, which
    // sends onServerListReply to the database.
    if (!pbx || !pbx->connected()) {
        onServerListReply(session, paging.pagination, paging.pagesize, paging.sortBy, -1, reply);
        return;
    }
    (void)pbx->AsyncMediaServerList(
        request, reply,
        [this, session, page = paging.pagination, size = paging.pagesize, sort = paging.sortBy](
            int status, const std::shared_ptr<pbxserver::MediaServerListRep>& r) {
            onServerListReply(session, page, size, sort, status, r);
        });
}

// Answers from the PBX's reply when it is good, else from the database, with the same members in
// both cases. The outer object is opened before the choice, so each branch has to close it; on a
// database error the buffer is dropped unsent.
void MediaServerRestServerBase::onServerListReply(const SessionPtr& session, std::uint32_t page, std::uint32_t size,
                                                  const std::string& sort, int status,
                                                  const std::shared_ptr<pbxserver::MediaServerListRep>& reply)
{
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    if (status == 0 && reply && reply->retcode() == 0) {
        writeUint(w, "page_count", reply->page_count());
        writeUint(w, "pagination", reply->pagination());
        writeUint(w, "pagesize", reply->pagesize());
        writeJsonText(w, "sort_by", reply->sort_by());
        writeUint(w, "count", static_cast<std::uint32_t>(reply->mediaservers_size()));
        w.Key("servers");
        w.StartArray();
        for (const auto& item : reply->mediaservers()) {
            w.StartObject();
            writeJsonText(w, "name", item.name());
            writeJsonText(w, "ipv4", item.ip_v4());
            writeJsonText(w, "ipv6", item.ip_v6());
            writeUint(w, "port", item.port());
            writeJsonText(w, "status", item.status());
            writeJsonText(w, "type", typeName(item.type()));
            writeJsonBool(w, "enabled", item.enabled());
            w.EndObject();
        }
        w.EndArray();
        w.EndObject();
        answerJson(session, buffer.GetString());
        return;
    }
    int sortCode = 0;
    std::uint32_t pages = 0;
    std::vector<MediaServerSummary> rows;
    if (mServices.dao->listMediaServers(page, size, sortCode, pages, rows) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    writeUint(w, "page_count", pages);
    writeUint(w, "pagination", page);
    writeUint(w, "pagesize", size);
    writeJsonText(w, "sort_by", sort);
    // "count" is the number of rows in this answer and not a total: if 25 relays are listed 10 to
    // a page, page 3 gives 5.
    writeUint(w, "count", static_cast<std::uint32_t>(rows.size()));
    w.Key("servers");
    w.StartArray();
    for (const auto& row : rows) {
        w.StartObject();
        writeJsonText(w, "name", row.name);
        writeJsonText(w, "ipv4", row.ipv4);
        writeJsonText(w, "ipv6", row.ipv6);
        writeUint(w, "port", row.port);
        writeJsonText(w, "type", typeName(row.type));
        writeJsonBool(w, "enabled", row.enabled);
        // Without the PBX no live state is at hand, so a relay is shown as offline here even if it
        // is running.
        writeJsonText(w, "status", "OFFLINE");
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    answerJson(session, buffer.GetString());
}

void MediaServerRestServerBase::createServer(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    if (!beginPost(session, body, token))
        return;
    std::string owner;
    if (!administrator(session, token, owner))
        return;
    MediaServerRecord relay;
    relay.type = 2;
    if (!readMaximum(session, body, relay.maxConcurrent) || !readJsonString(session, body, "name", relay.name))
        return;
    if (!isValidName(relay.name)) {
        refuse(session, RestError::ParameterIncorrect);
        return;
    }
    if (!readJsonBool(session, body, "enabled", relay.enabled) || !readJsonString(session, body, "ipv4", relay.ipv4, true) ||
        !readJsonString(session, body, "ipv6", relay.ipv6, true) || !readJsonUint(session, body, "port", relay.port))
        return;
    if (isReservedName(relay.name) || (relay.ipv4.empty() && relay.ipv6.empty()) || relay.port == 0 ||
        relay.port > 65535 || !isValidIpAddress(relay.ipv4, true) || !isValidIpAddress(relay.ipv6, true)) {
        refuse(session, RestError::ParameterIncorrect);
        return;
    }
    auto& rpc = *mServices.rpc;
    const std::string address = addressOf(relay);
    // Held until the method returns: the duplicate checks read the stored list, and a second
    // create running between the check and the insert could store the same name or address.
    std::lock_guard lock(mChangeMutex);
    std::vector<MediaServerSummary> stored;
    if (mServices.dao->listAllMediaServers(stored) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    // Names are compared without case, so "Relay1" is refused when "relay1" is stored. A taken
    // name answers with DatabaseError, a taken address with ParameterIncorrect.
    const auto sameName = [&](const MediaServerSummary& s) { return boost::iequals(s.name, relay.name); };
    if (std::any_of(stored.begin(), stored.end(), sameName)) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    // The port is left out of the comparison: a second relay on a stored IP is refused even with
    // another port. The tests for empty text keep two relays that both lack an IPv6 address from
    // counting as equal.
    const auto sameAddress = [&](const MediaServerSummary& s) {
        return (!relay.ipv4.empty() && s.ipv4 == relay.ipv4) || (!relay.ipv6.empty() && s.ipv6 == relay.ipv6);
    };
    // The client registry is checked as well, since the address may be held by a client that
    // belongs to no stored relay.
    if (std::any_of(stored.begin(), stored.end(), sameAddress) || rpc.getClients().contains(address)) {
        refuse(session, RestError::ParameterIncorrect);
        return;
    }
    // Stored first: a refused insert must leave no client holding the address.
    if (mServices.dao->createMediaServer(relay) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    // The relay is stored by now, so a client that appeared for this address in the meantime is
    // logged and the request still succeeds.
    if (!rpc.addMediaServerClient(address)) {
        VT_LOG_WARN << "media relay " << relay.name << ": a client for " << address << " was already registered";
    }
    // Without a PBX client the message is left out and the answer stays the same, as success rests
    // on the database write.
    if (auto pbx = rpc.getPBXClient()) {
        auto request = std::make_shared<pbxserver::MediaServerCreateReq>();
        request->set_tenantid(owner);
        request->set_name(relay.name);
        request->set_enabled(relay.enabled);
        request->set_ip_v4(relay.ipv4);
        request->set_ip_v6(relay.ipv6);
        request->set_port(relay.port);
        request->set_max_concurrent_sessions(relay.maxConcurrent);
        pbx->SendMediaServerCreate(request);
    }
    answerPlain(session);
}

void MediaServerRestServerBase::updateServer(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    if (!beginPost(session, body, token))
        return;
    std::string owner;
    if (!administrator(session, token, owner))
        return;
    std::string name;
    if (!readJsonString(session, body, "name", name))
        return;
    // Taken before the read, so that the old values sent to the PBX are the ones this update
    // replaces and no other change made here slips in between.
    std::lock_guard lock(mChangeMutex);
    MediaServerRecord relay;
    if (mServices.dao->getMediaServer(name, relay) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    // Saved before the readers below overwrite relay. With 100 stored and 250 in the request, the
    // PBX is sent 250 as the new maximum and 100 as the old.
    const bool oldEnabled = relay.enabled;
    const std::uint32_t oldMaximum = relay.maxConcurrent;
    if (!readMaximum(session, body, relay.maxConcurrent) || !readJsonBool(session, body, "enabled", relay.enabled, true))
        return;
    if (mServices.dao->updateMediaServer(relay.name, relay) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    if (auto pbx = mServices.rpc->getPBXClient()) {
        auto request = std::make_shared<pbxserver::MediaServerUpdateReq>();
        request->set_tenantid(owner);
        request->set_name(relay.name);
        request->set_enabled(relay.enabled);
        request->set_max_concurrent_sessions(relay.maxConcurrent);
        request->set_oldenabled(oldEnabled);
        request->set_old_max_concurrent_sessions(oldMaximum);
        pbx->SendMediaServerUpdate(request);
    }
    answerPlain(session);
}

// Combines two sources: name and enabled come from the database record, the session counts,
// maximum and load figures from the relay's own reply.
void MediaServerRestServerBase::showServer(const SessionPtr& session)
{
    std::string token;
    if (!beginGet(session, token))
        return;
    std::string owner;
    if (!administrator(session, token, owner))
        return;
    std::string name;
    if (!readQueryText(session, "name", name, false))
        return;
    MediaServerRecord relay;
    if (mServices.dao->getMediaServer(name, relay) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    // The database gives the address and the address gives the client; a stored relay without a
    // client is answered as an internal error and not as a wrong parameter.
    auto client = mServices.rpc->getMediaServerClient(addressOf(relay), relay.name);
    if (!client) {
        answerError(session, 500, errorBody(RestError::InternalError));
        return;
    }
    auto request = std::make_shared<mediaserver::ServerShowReq>();
    request->set_tenantid(owner);
    request->set_name(relay.name);
    auto reply = std::make_shared<mediaserver::ServerShowRep>();
    (void)client->AsyncServerShow(
        request, reply,
        [session, name = relay.name, enabled = relay.enabled](int status,
                                                               const std::shared_ptr<mediaserver::ServerShowRep>& r) {
            // Three outcomes are kept apart: no usable reply gives a 500, a refusal by the relay
            // is passed on as a 400 with its own code and text, and a good reply is shown. The
            // status comes first because retcode is read from the reply.
            if (status != 0 || !r) {
                answerError(session, 500, errorBody(RestError::InternalError));
                return;
            }
            if (r->retcode() != 0) {
                refuseWithServiceError(session, r->retcode(), r->description());
                return;
            }
            rapidjson::StringBuffer buffer;
            JsonWriter w(buffer);
            w.StartObject();
            writeJsonText(w, "name", name);
            writeJsonBool(w, "enabled", enabled);
            writeUint(w, "max_concurrent_sessions", r->max_concurrent_sessions());
            writeUint(w, "active_call_sessions", r->active_call_sessions());
            writeUint(w, "cpu_usage", r->cpu_usage());
            writeUint(w, "memory_usage", r->memory_usage());
            w.EndObject();
            answerJson(session, buffer.GetString());
        });
}

// The record is read before it is deleted, since the body gives just the name while the client is
// removed by its address.
void MediaServerRestServerBase::destroyServer(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    if (!beginPost(session, body, token))
        return;
    std::string owner;
    if (!administrator(session, token, owner))
        return;
    std::string name;
    if (!readJsonString(session, body, "name", name))
        return;
    if (isReservedName(name)) {
        refuse(session, RestError::ParameterIncorrect);
        return;
    }
    std::lock_guard lock(mChangeMutex);
    MediaServerRecord relay;
    bool removed = false;
    // The order in this condition matters: the delete runs only after the record is found, and
    // removed tells whether a row really went, so a delete that succeeds without removing one is
    // refused as well.
    if (mServices.dao->getMediaServer(name, relay) != DaoResult::Ok ||
        mServices.dao->deleteMediaServerChecked(relay.name, removed) != DaoResult::Ok || !removed) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    if (auto pbx = mServices.rpc->getPBXClient()) {
        auto request = std::make_shared<pbxserver::MediaServerDestroyReq>();
        request->set_tenantid(owner);
        request->set_name(relay.name);
        pbx->SendMediaServerDestroy(request);
    }
    // The client goes last, when the relay is already deleted, so a refused delete leaves its
    // client in place.
    mServices.rpc->removeClient(addressOf(relay));
    answerPlain(session);
}

} // namespace Vantrel
