// The service status and control routes of the SIP-info resource.

#include "restgateway/rest/SipInfoRestServerBase.hpp"

#include "dataaccess/dao/DAO.hpp"
#include "restgateway/JsonWriters.hpp"
#include "restgateway/RestFrame.hpp"
#include "restgateway/RestReply.hpp"
#include "restgateway/rpcclient/RPCClient.hpp"

#include <boost/algorithm/string/predicate.hpp>

#include <cctype>

namespace Vantrel {
namespace {

constexpr const char* kMediaServer = "Vantrel Media Server";
constexpr const char* kConferenceServer = "Vantrel Conference Server";
constexpr const char* kMohServer = "Vantrel MOH Server";
constexpr const char* kReceptionistServer = "Vantrel Virtual Receptionist Server";
constexpr const char* kCallQueueServer = "Vantrel Call Queue Server";
constexpr const char* kVoiceMailServer = "Vantrel Voice Mail Server";
constexpr const char* kCallManager = "Vantrel Call Manager Server";
constexpr const char* kDatabaseServer = "Vantrel Database Server";

template <class Record>
std::string serverAddress(const Record& record)
{
    return (record.ipv4.empty() ? "[" + record.ipv6 + "]" : record.ipv4) + ":" + std::to_string(record.port);
}

template <class Record>
std::string relayAddressOf(const Record& relay)
{
    return relayAddress(relay.ipv4, relay.ipv6, static_cast<std::uint32_t>(relay.port));
}

const char* statusText(bool running) { return running ? "RUNNING" : "STOPPED"; }

bool online(const std::shared_ptr<CommonRPCClient>& client) { return client && client->connected(); }

void writeEntry(JsonWriter& w, const char* member, const std::string& name, bool running, const char* type)
{
    w.Key(member);
    w.StartArray();
    w.StartObject();
    writeJsonText(w, "server_name", name);
    writeJsonText(w, "status", statusText(running));
    writeJsonText(w, "service_type", type);
    w.EndObject();
    w.EndArray();
}

/// A query value with its %XX escapes and "+" turned back into bytes: the display
/// names hold spaces, which a request line can carry only escaped (RFC 3986 section
/// 2.1). A malformed escape stays as it is.
std::string unescapeQueryValue(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto hex = [&](std::size_t at) { return std::isxdigit(static_cast<unsigned char>(text[at])) != 0; };
        if (text[i] == '%' && i + 2 < text.size() && hex(i + 1) && hex(i + 2)) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

bool named(const std::string& name, const std::string& type, const char* display)
{
    return boost::iequals(name, display) && boost::iequals(type, display);
}

} // namespace

void SipInfoRestServerBase::listServiceStatus(const SessionPtr& session)
{
    std::string token;
    if (!beginGet(session, token))
        return;
    Caller caller;
    if (!checkToken(session, *mServices.tokens, token, TokenAdmits::AccountOnly, caller))
        return;
    std::vector<MediaServerSummary> relays;
    std::vector<ConfServerRecord> conferences;
    if (mServices.dao->listAllMediaServers(relays) != DaoResult::Ok ||
        mServices.dao->listAllConfServers(conferences) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    auto& rpc = *mServices.rpc;
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    w.Key("media_server");
    w.StartArray();
    for (const auto& relay : relays) {
        w.StartObject();
        writeJsonText(w, "server_name", relay.name);
        writeJsonText(w, "status", statusText(online(rpc.getMediaServerClient(relayAddressOf(relay), relay.name))));
        writeJsonText(w, "service_type", kMediaServer);
        w.EndObject();
    }
    w.EndArray();
    w.Key("conference_server");
    w.StartArray();
    for (const auto& conference : conferences) {
        w.StartObject();
        writeJsonText(w, "server_name", conference.name);
        writeJsonText(w, "status",
                      statusText(online(rpc.getConferenceServerClient(serverAddress(conference), conference.name))));
        writeJsonText(w, "service_type", kConferenceServer);
        w.EndObject();
    }
    w.EndArray();
    writeEntry(w, "moh_server", kMohServer, online(rpc.getMOHServerClient(std::string())), kMohServer);
    writeEntry(w, "virtual_receptionist_server", kReceptionistServer, online(rpc.getVirtualReceptionistClient()),
               kReceptionistServer);
    writeEntry(w, "call_queue_server", kCallQueueServer, online(rpc.getCallQueueClient()), kCallQueueServer);
    writeEntry(w, "voicemail_server", kVoiceMailServer, online(rpc.getVoiceMailClient()), kVoiceMailServer);
    writeEntry(w, "call_manager", kCallManager, online(rpc.getPBXClient()), kCallManager);
    writeEntry(w, "database_server", kDatabaseServer, mServices.dao->probeDatabase(mServices.statusTimeout),
               kDatabaseServer);
    w.EndObject();
    answerJson(session, buffer.GetString());
}

bool SipInfoRestServerBase::selectServices(const SessionPtr& session, const std::string& name, const std::string& type,
                                           std::vector<std::shared_ptr<CommonRPCClient>>& out, bool& database)
{
    auto& rpc = *mServices.rpc;
    database = named(name, type, kDatabaseServer);
    if (named(name, type, kReceptionistServer))
        out.push_back(rpc.getVirtualReceptionistClient());
    if (named(name, type, kCallQueueServer))
        out.push_back(rpc.getCallQueueClient());
    if (named(name, type, kVoiceMailServer))
        out.push_back(rpc.getVoiceMailClient());
    if (named(name, type, kCallManager))
        out.push_back(rpc.getPBXClient());
    if (named(name, type, kMohServer))
        out.push_back(rpc.getMOHServerClient(std::string()));
    if (boost::iequals(type, kConferenceServer)) {
        ConfServerRecord conference;
        if (mServices.dao->getConfServer(name, conference) != DaoResult::Ok) {
            refuse(session, RestError::DatabaseError);
            return false;
        }
        out.push_back(rpc.getConferenceServerClient(serverAddress(conference), conference.name));
    }
    if (boost::iequals(type, kMediaServer)) {
        MediaServerRecord relay;
        if (mServices.dao->getMediaServer(name, relay) != DaoResult::Ok) {
            refuse(session, RestError::DatabaseError);
            return false;
        }
        out.push_back(rpc.getMediaServerClient(relayAddressOf(relay), relay.name));
    }
    std::erase(out, nullptr);
    return true;
}

void SipInfoRestServerBase::controlServices(const SessionPtr& session, Control control)
{
    static const char* const kFlags[] = {"is_restart_all", "is_stop_all", "is_start_all"};
    rapidjson::Document body;
    std::string token;
    if (!beginPost(session, body, token))
        return;
    Caller caller;
    if (!administratorCaller(session, token, caller))
        return;
    bool all = false;
    std::string name;
    std::string type;
    if (!readJsonBool(session, body, kFlags[static_cast<int>(control)], all, true) ||
        !readJsonString(session, body, "server_name", name, true) ||
        !readJsonString(session, body, "server_type", type, true))
        return;
    auto restart = std::make_shared<CS::ServerRestartReq>();
    auto stop = std::make_shared<CS::ServerStopReq>();
    auto start = std::make_shared<CS::ServerStartReq>();
    restart->set_tenantid(caller.name);
    stop->set_tenantid(caller.name);
    start->set_tenantid(caller.name);
    const auto tell = [&](CommonRPCClient& client) {
        switch (control) {
        case Control::Restart: client.SendServerRestart(restart); break;
        case Control::Stop: client.SendServerStop(stop); break;
        case Control::Start: client.SendServerStart(start); break;
        }
    };
    // The names are checked before anything is sent, so a refusal has sent nothing.
    std::vector<std::shared_ptr<CommonRPCClient>> selected;
    bool database = false;
    if (!selectServices(session, name, type, selected, database))
        return;
    if (all) {
        for (const auto& [address, client] : mServices.rpc->getClients())
            tell(*client);
        if (auto pbx = mServices.rpc->getPBXClient())
            tell(*pbx);
    }
    for (const auto& client : selected)
        tell(*client);
    answerPlain(session);
}

void SipInfoRestServerBase::restartServices(const SessionPtr& session) { controlServices(session, Control::Restart); }

void SipInfoRestServerBase::stopServices(const SessionPtr& session) { controlServices(session, Control::Stop); }

void SipInfoRestServerBase::startServices(const SessionPtr& session) { controlServices(session, Control::Start); }

void SipInfoRestServerBase::showServiceStatus(const SessionPtr& session)
{
    std::string token;
    if (!beginGet(session, token))
        return;
    Caller caller;
    if (!administratorCaller(session, token, caller))
        return;
    std::string name;
    std::string type;
    if (!readQueryText(session, "server_name", name, true) || !readQueryText(session, "server_type", type, true))
        return;
    name = unescapeQueryValue(name);
    type = unescapeQueryValue(type);
    std::vector<std::shared_ptr<CommonRPCClient>> selected;
    bool database = false;
    if (!selectServices(session, name, type, selected, database))
        return;
    const auto answer = [session, name, type](bool running) {
        rapidjson::StringBuffer buffer;
        JsonWriter w(buffer);
        w.StartObject();
        writeJsonText(w, "server_name", name);
        writeJsonText(w, "server_type", type);
        writeJsonText(w, "server_status", statusText(running));
        w.EndObject();
        answerJson(session, buffer.GetString());
    };
    if (database) {
        answer(mServices.dao->probeDatabase(mServices.statusTimeout));
        return;
    }
    if (selected.empty()) {
        answer(false);
        return;
    }
    auto request = std::make_shared<CS::ServerStatusShowReq>();
    request->set_tenantid(caller.name);
    auto reply = std::make_shared<CS::ServerStatusShowRep>();
    // The answer comes from the client's worker; no HTTP thread waits for the service.
    (void)selected.front()->AsyncServerStatusShow(
        request, reply, [answer](int status, const std::shared_ptr<CS::ServerStatusShowRep>& filled) {
            answer(status == 0 && filled && filled->isstarted());
        });
}

} // namespace Vantrel
