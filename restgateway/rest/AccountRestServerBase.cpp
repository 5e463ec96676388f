/*
 * Serves the account and voicemail routes: sign-in, token upkeep, and the reading, changing and
 * switching of tenants. registerRoutes() binds the paths to handlers, which read the request,
 * check the token, work through the DAO and, after a stored create, update or destroy, tell the
 * voicemail server and other services over RPC. Helpers that return false are given the session,
 * and a handler returns after them without a further answer. Sign-in passes the guard on the
 * calling thread and then runs on a small pool, which stop() ends.
 */
#include "restgateway/rest/AccountRestServerBase.hpp"

#include "common/crypto/PasswordCipher.hpp"
#include "common/log/Logger.hpp"
#include "dataaccess/dao/DAO.hpp"
#include "restgateway/AccessToken.hpp"
#include "restgateway/GatewayUtil.hpp"
#include "restgateway/JsonWriters.hpp"
#include "restgateway/RestFrame.hpp"
#include "restgateway/RestReply.hpp"
#include "restgateway/RestServer.hpp"
#include "restgateway/Validators.hpp"
#include "restgateway/netlib/Request.hpp"
#include "restgateway/netlib/Session.hpp"
#include "restgateway/rest/PasswordHash.hpp"
#include "restgateway/rest/TenantDocument.hpp"
#include "restgateway/rpcclient/RPCClient.hpp"
#include "sip/message/Uri.hpp"

#include <boost/algorithm/string/erase.hpp>
#include <boost/algorithm/string/predicate.hpp>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

namespace Vantrel {
namespace {

// Sent as "expires" by sign-in and switch. refreshAccessToken() has the same 600 in a literal of
// its own, so change both together.
constexpr int kExpires = 600;
/// Sign-in checks run two at a time; more wait, up to a bound.
constexpr std::size_t kSignInThreads = 2;
// A sign-in that finds no room is refused at once instead of waiting with its session open.
constexpr std::size_t kSignInQueue = 256;
constexpr const char* kApiVersion = "8.0";

using namespace std::placeholders;

// Ignores letter case, so "Admin" and "ADMIN" match too. The name picks the role shown in sign-in
// and switch answers and keeps the account out of listTenants(); permission checks go by the
// caller's role instead.
bool isAdminName(const std::string& name)
{
    return boost::iequals(name, "admin");
}

// createTenant() calls this once for voicemail and once for music on hold, so the two services do
// not share a password.
std::string newServicePassword()
{
    return boost::erase_all_copy(createUuid(), "-");
}

// Builds the body of a successful sign-in. Accounts get role before username, extensions username
// before role; a JSON parser sees no difference, but a comparison of the raw text does.
std::string signInAnswer(const std::string& token, const std::string& role, const std::string& name, bool extension)
{
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    writeJsonText(w, "access_token", token);
    writeJsonInt(w, "expires", kExpires);
    writeJsonText(w, "api_version", kApiVersion);
    if (extension) {
        writeJsonText(w, "username", name);
        writeJsonText(w, "role", role);
    } else {
        writeJsonText(w, "role", role);
        writeJsonText(w, "username", name);
    }
    w.EndObject();
    // The return type copies the text, so it outlives the local buffer.
    return buffer.GetString();
}

/// The caller of an account route, or a refusal 1043002.
bool accountCaller(const SessionPtr& session, AccessToken& tokens, const std::string& token, Caller& caller)
{
    // Fills in the caller for the handlers. showVoicemail() and updateVoicemail() take caller.name
    // as the tenant to work on, so the client has no say in which tenant that is.
    return checkToken(session, tokens, token, TokenAdmits::AccountOnly, caller);
}

bool isAdministrator(const Caller& caller)
{
    return caller.role == "administrator";
}

/// An account token whose role is "administrator", or a refusal.
bool administratorCaller(const SessionPtr& session, AccessToken& tokens, const std::string& token)
{
    Caller caller;
    if (!accountCaller(session, tokens, token, caller))
        return false;
    // The token itself is good here, so the refusal is about the role; a bad token was already
    // dealt with by the check above.
    if (!isAdministrator(caller)) {
        refuse(session, RestError::PermissionDenied);
        return false;
    }
    return true;
}

/// A POST body with "access_token" and "username".
bool beginPostForName(const SessionPtr& session, rapidjson::Document& body, std::string& token, std::string& name)
{
    // The && stops at the first failed read, so a body lacking both members is refused for the
    // token alone.
    return beginPost(session, body, token) && readJsonString(session, body, "username", name);
}

/// Sends a tenant request fire-and-forget to every service client, the PBX's last.
template <class Request>
void tellEveryService(RPCClient& rpc, const std::shared_ptr<Request>& request,
                      void (CommonRPCClient::*send)(std::shared_ptr<Request>))
{
    // The clients share one request object, so it must not be changed once the first send has been
    // made.
    for (const auto& [address, client] : rpc.getClients())
        ((*client).*send)(request);
    // The PBX client is kept apart from the others and may be absent; then the remaining services
    // are still told.
    if (auto pbx = rpc.getPBXClient())
        ((*pbx).*send)(request);
}

/// Reads the tenant and answers through `answer`, or refuses 2050001.
template <class Answer>
void answerWithTenant(DAO& dao, const SessionPtr& session, const std::string& name, std::uint64_t usedVoicemail,
                      const Answer& answer)
{
    // The tenant is read here, after the voicemail figure is known, so the answer shows it as
    // stored at that moment and not as it was when the request came in.
    TenantInfo tenant;
    if (dao.getTenant(name, tenant) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    answer(session, tenant, usedVoicemail);
}

} // namespace

AccountRestServerBase::AccountRestServerBase() : AccountRestServerBase(AccountServices{}) {}

// Fills whatever the caller left unset with the process-wide instances. The services are plain
// pointers that are not freed here, so a caller's own DAO, token store or RPC client must outlive
// this object.
AccountRestServerBase::AccountRestServerBase(AccountServices services) : mServices(std::move(services))
{
    if (!mServices.dao)
        mServices.dao = &DAO::instance();
    if (!mServices.tokens)
        mServices.tokens = &AccessToken::instance();
    if (!mServices.rpc)
        mServices.rpc = &RPCClient::instance();
    // An empty set means "look them up", so a caller cannot use it to say that the host has no
    // addresses.
    if (mServices.hostAddresses.empty())
        mServices.hostAddresses = collectHostAddresses();
    // A copy, so mServices.hostAddresses stays as given or collected. Adding loopback by hand
    // keeps a front end on this host local even if the collection failed and returned nothing.
    auto local = mServices.hostAddresses;
    local.insert("127.0.0.1");
    local.insert("::1");
    // Created before the pool, because the pool's jobs call clearFailures() on it.
    mGuard = std::make_unique<SignInGuard>(std::move(local));
    mSignInPool = std::make_unique<WorkerPool>(kSignInThreads, kSignInQueue);
}

AccountRestServerBase::~AccountRestServerBase() = default;

// Call this while the database, the RPC client and this object are still there: a queued check
// uses all three and holds this object by plain pointer.
void AccountRestServerBase::stop()
{
    // Sign-ins read the database and ask the scheduler.
    mSignInPool->stop();
}

// The bound handlers keep a plain pointer to this object, so it must outlive the routes in the
// server.
void AccountRestServerBase::registerRoutes(RestServer& server)
{
    // All handlers share one signature, so a new route needs a row here or in the GET table and no
    // other wiring.
    const std::pair<const char*, void (AccountRestServerBase::*)(const SessionPtr&)> posts[] = {
        {"/api/account/credentials/verify", &AccountRestServerBase::signIn},
        {"/api/account/sign_out", &AccountRestServerBase::signOut},
        {"/api/account/token/refresh", &AccountRestServerBase::refreshAccessToken},
        {"/api/account/update", &AccountRestServerBase::updateTenant},
        {"/api/account/create", &AccountRestServerBase::createTenant},
        {"/api/account/destroy", &AccountRestServerBase::destroyTenant},
        {"/api/account/switch", &AccountRestServerBase::switchTenant},
        {"/api/voice_mail/update", &AccountRestServerBase::updateVoicemail},
    };
    const std::pair<const char*, void (AccountRestServerBase::*)(const SessionPtr&)> gets[] = {
        {"/api/access_token/verify", &AccountRestServerBase::verifyAccessToken},
        {"/api/account/show", &AccountRestServerBase::showTenant},
        {"/api/account/list", &AccountRestServerBase::listTenants},
        {"/api/voice_mail/show", &AccountRestServerBase::showVoicemail},
    };
    for (const auto& [path, handler] : posts)
        server.addRoute(path, "POST", std::bind(handler, this, _1));
    for (const auto& [path, handler] : gets)
        server.addRoute(path, "GET", std::bind(handler, this, _1));
}

// Returns the interface addresses in text form, the same form the guard's local set is built from.
// The set drops duplicates, and a failed system call gives an empty set rather than an error.
std::set<std::string> AccountRestServerBase::collectHostAddresses()
{
    std::set<std::string> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return out;
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        // getifaddrs() may list an interface without an address; reading its family would then go
        // through a null pointer.
        if (!it->ifa_addr)
            continue;
        // INET6_ADDRSTRLEN has room for the longest text of either family, terminator included.
        // The buffer is made anew in each pass, so no earlier address is left in it.
        char text[INET6_ADDRSTRLEN] = {};
        if (it->ifa_addr->sa_family == AF_INET) {
            const auto* a = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
            if (inet_ntop(AF_INET, &a->sin_addr, text, sizeof text))
                out.insert(text);
        } else if (it->ifa_addr->sa_family == AF_INET6) {
            // inet_ntop() sees the bare address without its scope, so a link-local address is
            // stored without an interface suffix such as "%eth0".
            const auto* a = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr);
            if (inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text))
                out.insert(text);
        }
    }
    // The texts were copied into the set, so nothing points into the list any more. The early
    // return above needs no free, since a failed getifaddrs() hands out no list.
    freeifaddrs(list);
    return out;
}

// Asks the scheduler whether a restore of this tenant is under way. A missing or unconnected
// scheduler and a failed call all count as "no", so sign-in keeps working without the scheduler.
bool AccountRestServerBase::restoring(const std::string& tenant)
{
    auto scheduler = mServices.rpc->getSchedulerClient();
    if (!scheduler || !scheduler->connected())
        return false;
    auto request = std::make_shared<scheduler::StatusReq>();
    request->set_tenantid(tenant);
    auto reply = std::make_shared<scheduler::StatusRep>();
    // No callback is passed: the reply is read right after the call returns, and only if that
    // returned kCallOk.
    if (scheduler->AsyncStatus(request, reply, {}) != kCallOk)
        return false;
    return reply->status() == "RESTORE";
}

// Reads and admits the sign-in here, then leaves the password hashing and database reads to the
// pool so they do not hold up the calling thread. Refusals up to the queue are answered here; once
// the job is queued, checkSignIn() owes the answer.
void AccountRestServerBase::signIn(const SessionPtr& session)
{
    const auto request = session->request();
    rapidjson::Document body;
    if (!request || !parseJsonBody(session, request->body(), body))
        return;
    std::string name;
    std::string clientIp;
    std::string password;
    // client_ip may be left out and then stays empty, which the test below takes as "nobody else
    // was named".
    if (!readJsonString(session, body, "username", name) || !readJsonString(session, body, "client_ip", clientIp, true) ||
        !readJsonString(session, body, "password", password))
        return;
    std::string client = request->sourceAddress();
    auto source = SignInGuard::Source::Connection;
    // Only the web front end on this host may say for whom it asks; what it says
    // is counted as it stands, a loopback or own address included.
    if (!clientIp.empty() && mGuard->isLocal(client)) {
        client = clientIp;
        source = SignInGuard::Source::Declared;
    }
    // Asked before the job is queued, so a client turned away here costs no hashing and takes no
    // place in the queue.
    if (!mGuard->tryBeginAttempt(client, source)) {
        refuse(session, RestError::PermissionDenied);
        return;
    }
    // The job runs after this method has returned, so it owns copies of the texts, and its session
    // pointer keeps the exchange alive until it is answered.
    const bool queued = mSignInPool->post([this, session, client, name, password = std::move(password)] {
        checkSignIn(session, client, name, password);
    });
    // The job will not run, so the answer has to come from here; without it the client would wait
    // for the session time-out.
    if (!queued) {
        VT_LOG_WARN << "sign-in refused: too many sign-ins waiting";
        refuse(session, RestError::InternalError);
    }
}

// The pool's half of signIn(). The name is first tried as an account; any result other than Ok
// leads to the extension check, whose own look-ups must all succeed. An account therefore wins
// over an extension of the same name.
void AccountRestServerBase::checkSignIn(const SessionPtr& session, const std::string& client, const std::string& name,
                                        const std::string& password)
{
    // Comes before the tenant is read, so a sign-in during a restore is not judged by
    // half-restored data. The name is passed as typed, before it is known to be an account's.
    if (restoring(name)) {
        refuse(session, RestError::Restoring);
        return;
    }
    TenantInfo tenant;
    if (mServices.dao->getTenant(name, tenant) == DaoResult::Ok)
        signInAccount(session, client, tenant, name, password);
    else
        signInExtension(session, client, name, password);
}

void AccountRestServerBase::signInAccount(const SessionPtr& session, const std::string& client, TenantInfo& tenant,
                                          const std::string& name, const std::string& password)
{
    // The password check runs before the enabled flag is looked at, so a disabled tenant takes the
    // same work and gets the same answer as a wrong password.
    const auto match = PasswordHash::verifySignIn(password, &tenant.password);
    if (match == PasswordHash::Match::No || !tenant.enabled) {
        refuse(session, RestError::SignInFailed);
        return;
    }
    mGuard->clearFailures(client);
    // The stored hash has an older form. It can be renewed only now, while the clear password is
    // at hand, since a hash cannot be turned back into the password.
    if (match == PasswordHash::Match::YesLegacy) {
        TenantInfo upgraded = tenant;
        upgraded.password = PasswordHash::make(password);
        upgraded.update_profile = true;
        // An empty result from make() is caught first, so it does not reach the database as a
        // password. Either failure is merely logged: the sign-in still succeeds, and the next one
        // finds the older form and tries again.
        if (upgraded.password.empty() || mServices.dao->updateTenant(tenant.name, upgraded) != DaoResult::Ok) {
            VT_LOG_WARN << "sign-in password of tenant " << tenant.name << " kept in its older form";
        }
    }
    const std::string token = mServices.tokens->issueToken(name);
    answerJson(session, signInAnswer(token, isAdminName(name) ? "administrator" : "tenant", name, false));
}

// Signs in an extension by its SIP address: in 201@domain, the domain finds the tenant and 201 the
// extension. The extension must be enabled, and one of its groups must allow console access.
void AccountRestServerBase::signInExtension(const SessionPtr& session, const std::string& client,
                                            const std::string& name, const std::string& password)
{
    // No account has this name: the same PBKDF2 run as an account's check, so the
    // answer time does not tell tenant names from other names.
    (void)PasswordHash::verifySignIn(password, nullptr);
    // The look-ups below run left to right and feed one another: the domain gives tenant.name,
    // which the extension and group queries need. Reordering them would query with an empty tenant
    // name.
    sip::Uri uri;
    TenantInfo tenant;
    ExtensionRecord extension;
    std::vector<ExtensionGroupSummary> groups;
    // A name without a domain names no tenant: no domain look-up for it.
    if (!checkSipUri(name, uri) || uri.host.empty() ||
        mServices.dao->getTenantByDomain(uri.host, tenant) != DaoResult::Ok || tenant.name.empty() ||
        mServices.dao->getExtension(tenant.name, uri.user, extension) != DaoResult::Ok ||
        mServices.dao->listExtensionGroupsOfExtension(tenant.name, uri.user, groups) != DaoResult::Ok) {
        // One answer for each failed step, so the client is not told whether the domain, the
        // extension or its groups were the trouble.
        refuse(session, RestError::SignInFailed);
        return;
    }
    // One group with console access is enough. With no groups the flag stays false, and the
    // sign-in is refused below.
    bool console = false;
    for (const auto& group : groups)
        console = console || group.enableConsoleAccess;
    // The stored form is decrypted and compared exactly: two ciphertexts that
    // differ only in letter case are different passwords.
    std::string stored;
    // Not a sign-in failure: the stored password cannot be read, so whatever the client typed
    // could not be judged.
    if (decryptPassword(extension.accessPassword, stored) != PasswordCipherResult::Ok) {
        refuse(session, RestError::InternalError);
        return;
    }
    // Empty texts are refused before the comparison, because an extension stored without a
    // password would otherwise match an empty one.
    if (!console || !extension.enabled || password.empty() || stored.empty() ||
        !PasswordHash::equalTexts(stored, password)) {
        refuse(session, RestError::SignInFailed);
        return;
    }
    mGuard->clearFailures(client);
    // The token is issued for the whole name, domain included, while the answer shows the user
    // part alone: 201@domain is answered as "201".
    const std::string token = mServices.tokens->issueExtensionToken(name);
    answerJson(session, signInAnswer(token, "extension", uri.user, true));
}

// Looks the token up as an account token alone; unlike signOut() and refreshAccessToken(), it does
// not go on to the extension tokens.
void AccountRestServerBase::verifyAccessToken(const SessionPtr& session)
{
    std::string token;
    if (!readQueryText(session, "access_token", token, false))
        return;
    if (!mServices.tokens->verifyToken(token)) {
        refuse(session, RestError::InvalidToken);
        return;
    }
    answerPlain(session, "{\"status\":\"ok\"}");
}

// Account and extension tokens have separate verify and revoke calls, so the kind is found first
// and the matching revoke follows. A token that neither check knows is refused.
void AccountRestServerBase::signOut(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    if (!beginPost(session, body, token))
        return;
    auto& tokens = *mServices.tokens;
    if (tokens.verifyToken(token))
        tokens.revokeToken(token);
    else if (tokens.verifyExtensionToken(token))
        tokens.revokeExtensionToken(token);
    else {
        refuse(session, RestError::InvalidToken);
        return;
    }
    answerJson(session, "{}");
}

void AccountRestServerBase::refreshAccessToken(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    if (!beginPost(session, body, token))
        return;
    // The extension refresh runs only if the account refresh failed, so one success is enough and
    // the refusal needs both to fail.
    if (!mServices.tokens->refreshToken(token) && !mServices.tokens->refreshExtensionToken(token)) {
        refuse(session, RestError::InvalidToken);
        return;
    }
    // "expires" is a quoted text here, while sign-in writes it through writeJsonInt(). Clients may
    // depend on either form.
    answerJson(session, "{\"expires\":\"600\"}");
}

void AccountRestServerBase::showTenant(const SessionPtr& session)
{
    std::string token;
    std::string name;
    if (!beginGet(session, token) || !readQueryText(session, "username", name, false))
        return;
    Caller caller;
    if (!accountCaller(session, *mServices.tokens, token, caller))
        return;
    // An administrator may read any tenant, others just their own. The names are compared exactly,
    // letter case included.
    if (!isAdministrator(caller) && caller.name != name) {
        refuse(session, RestError::PermissionDenied);
        return;
    }
    withVoicemailUsage(session, name, [](const SessionPtr& s, const TenantInfo& tenant, std::uint64_t used) {
        // One answer buffer per thread, its room kept from answer to answer: the
        // answer is copied into the reply before answerJson returns.
        thread_local std::string text;
        TenantDocument::write(tenant, used, text);
        answerJson(s, text);
    });
}

// Asks the voicemail server for the used quota, then passes it on with the tenant. The answer may
// run before this returns or later from the RPC callback, so it must not refer to the handler's
// locals.
void AccountRestServerBase::withVoicemailUsage(
    const SessionPtr& session, const std::string& name,
    std::function<void(const SessionPtr&, const TenantInfo&, std::uint64_t)> answer)
{
    // Copied to a local so that the callback captures the DAO pointer and not this object.
    DAO* dao = mServices.dao;
    auto client = mServices.rpc->getVoiceMailClient();
    if (!client || !client->connected()) {
        // No voicemail server to ask: answer at once, with nothing used.
        answerWithTenant(*dao, session, name, 0, answer);
        return;
    }
    // Captures by value: the session and the answer must still exist when the reply arrives.
    auto finish = [session, name, dao, answer](int status,
                                               const std::shared_ptr<voicemail::RetrieveInstanceRep>& reply) {
        // A failed call, a missing reply or a non-zero retcode counts as 0 used, so the tenant can
        // still be shown. With status 0, retcode 0 and usage 5 the answer says 5; with retcode 1
        // it says 0.
        const std::uint64_t used = status == 0 && reply && reply->retcode() == 0 ? reply->usage() : 0;
        answerWithTenant(*dao, session, name, used, answer);
    };
    auto request = std::make_shared<voicemail::RetrieveInstanceReq>();
    request->set_tenantid(name);
    auto reply = std::make_shared<voicemail::RetrieveInstanceRep>();
    (void)client->AsyncRetrieveInstance(request, reply, finish);
}

// Shows the caller's own tenant; no username is read, so an administrator sees the settings of the
// administrator's account here.
void AccountRestServerBase::showVoicemail(const SessionPtr& session)
{
    std::string token;
    if (!beginGet(session, token))
        return;
    Caller caller;
    if (!accountCaller(session, *mServices.tokens, token, caller))
        return;
    withVoicemailUsage(session, caller.name, [](const SessionPtr& s, const TenantInfo& tenant, std::uint64_t used) {
        const auto& vm = tenant.voicemail;
        rapidjson::StringBuffer buffer;
        JsonWriter w(buffer);
        w.StartObject();
        writeJsonText(w, "voice_mail_number", vm.vm_ext_id);
        w.Key("voice_mail_not_save_if_less_seconds");
        w.Uint(static_cast<unsigned>(vm.vm_min_valid_duration));
        w.Key("used_voicemail_quota");
        w.Uint64(used);
        w.Key("auto_cleaning_voicemail_days");
        w.Uint(static_cast<unsigned>(vm.vm_max_retain_duration));
        w.EndObject();
        answerJson(s, buffer.GetString());
    });
}

void AccountRestServerBase::updateVoicemail(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    if (!beginPost(session, body, token))
        return;
    Caller caller;
    if (!accountCaller(session, *mServices.tokens, token, caller))
        return;
    // The stored settings are read first and the body is laid over them, so a member left out
    // keeps its value: a body with just "auto_cleaning_voicemail_days" leaves the number and the
    // minimum length alone.
    TenantInfo tenant;
    if (mServices.dao->getTenant(caller.name, tenant) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    auto& vm = tenant.voicemail;
    // Nothing is stored until all three members have been read, so a bad third member does not
    // leave the first two changed.
    if (!readJsonString(session, body, "voice_mail_number", vm.vm_ext_id, true) ||
        !readJsonStoredUint(session, body, "voice_mail_not_save_if_less_seconds", vm.vm_min_valid_duration, true) ||
        !readJsonStoredUint(session, body, "auto_cleaning_voicemail_days", vm.vm_max_retain_duration, true))
        return;
    answerStored(session, mServices.dao->updateTenantVoiceMailNumber(tenant.name, vm));
}

// Loads the tenant, lays the body over it, stores it and then tells the services. The order
// matters: a refused body or a failed store leaves the tokens and the services as they were.
void AccountRestServerBase::updateTenant(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    std::string name;
    if (!beginPostForName(session, body, token, name))
        return;
    Caller caller;
    if (!accountCaller(session, *mServices.tokens, token, caller))
        return;
    // Kept in a variable because readUpdate() needs the role as well as the permission test here.
    const bool administrator = isAdministrator(caller);
    if (!administrator && caller.name != name) {
        refuse(session, RestError::PermissionDenied);
        return;
    }
    if (!isValidName(name)) {
        refuse(session, RestError::ParameterIncorrect);
        return;
    }
    TenantInfo tenant;
    if (mServices.dao->getTenant(name, tenant) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    // Both are taken before readUpdate() can change them: the old flag shows whether this update
    // disables the tenant, and extension tokens issued so far carry the old domain.
    const bool wasEnabled = tenant.enabled;
    const std::string domain = tenant.domain;
    if (!TenantDocument::readUpdate(session, body, administrator, tenant))
        return;
    if (mServices.dao->updateTenant(name, tenant) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    // Tokens go only when the tenant turns from enabled to disabled. An update that leaves it
    // enabled, or finds it disabled already, revokes nothing.
    if (wasEnabled && !tenant.enabled)
        mServices.tokens->revokeTenantTokens(name, domain);
    if (auto vm = mServices.rpc->getVoiceMailClient()) {
        // The voicemail server signs in with the account: it gets the password in
        // clear, as on create, never the stored form.
        std::string vmPassword;
        if (decryptPassword(tenant.voicemail.vm_password, vmPassword) != PasswordCipherResult::Ok) {
            VT_LOG_WARN << "voicemail password of tenant " << tenant.name << " cannot be read";
            // Drops whatever a failed decryption may have left behind. The other voicemail
            // settings still go out, with an empty password.
            vmPassword.clear();
        }
        auto request = std::make_shared<voicemail::UpdateInstanceReq>();
        request->set_tenantid(tenant.name);
        request->set_isenabled(tenant.voicemail.vm_enabled);
        request->set_extensionnumber(tenant.voicemail.vm_ext_id);
        request->set_extensionpassword(vmPassword);
        request->set_mailminvalidseconds(static_cast<std::uint32_t>(tenant.voicemail.vm_min_valid_duration));
        request->set_mailmaxretaindays(static_cast<std::uint32_t>(tenant.voicemail.vm_max_retain_duration));
        vm->SendUpdateInstance(request);
    }
    if (auto pbx = mServices.rpc->getPBXClient()) {
        // Carries the tenant's name and no settings.
        auto request = std::make_shared<pbxserver::UpdateTenantReq>();
        request->set_tenantid(name);
        pbx->SendUpdateTenant(request);
    }
    answerPlain(session);
}

void AccountRestServerBase::listTenants(const SessionPtr& session)
{
    std::string token;
    Paging paging;
    if (!beginGet(session, token) || !readPaging(session, paging, false))
        return;
    if (!administratorCaller(session, *mServices.tokens, token))
        return;
    int sort = 0;
    std::uint32_t pages = 0;
    std::vector<TenantSummary> rows;
    if (mServices.dao->listTenants(paging.pagination, paging.pagesize, sort, pages, rows) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    rapidjson::StringBuffer items;
    JsonWriter w(items);
    w.StartArray();
    // Counts the rows written on this page, not all tenants. If a page of 10 rows holds the admin
    // account, count is 9, while page_count stays as the DAO gave it.
    int count = 0;
    for (const auto& row : rows) {
        if (isAdminName(row.name))
            continue;
        ++count;
        w.StartObject();
        writeJsonText(w, "username", row.name);
        writeJsonText(w, "first_name", row.firstName);
        writeJsonText(w, "last_name", row.lastName);
        writeJsonText(w, "company_name", row.companyName);
        writeJsonText(w, "domain", row.domain);
        writeJsonInt(w, "max_extensions", static_cast<std::int32_t>(row.maxExtensions));
        writeJsonInt(w, "max_concurrent_calls", static_cast<std::int32_t>(row.maxConcurrentCalls));
        writeJsonBool(w, "enabled", row.enabled);
        w.EndObject();
    }
    w.EndArray();
    // Put together around the finished array, because count stands before the tenants but is known
    // only after the loop.
    std::string json = "{\"page_count\":" + std::to_string(pages) + ",\"pagination\":" +
                       std::to_string(paging.pagination) + ",\"pagesize\":" + std::to_string(paging.pagesize) +
                       ",\"sort_by\":\"DEFAULT\",\"count\":" + std::to_string(count) + ",\"tenants\":" +
                       items.GetString() + "}";
    answerJson(session, json);
}

// Checks and reads the whole body, stores the tenant and then tells the services, so a service
// does not hear of a tenant the database refused.
void AccountRestServerBase::createTenant(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    if (!beginPost(session, body, token))
        return;
    TenantInfo tenant;
    // The head is read before the role is checked and the other parts after it. A bad head is
    // therefore refused ahead of a missing permission; moving the check changes which error the
    // client sees.
    if (!TenantDocument::readCreateHead(session, body, tenant))
        return;
    if (!administratorCaller(session, *mServices.tokens, token))
        return;
    if (!TenantDocument::readCreateParts(session, body, tenant))
        return;
    // Kept in clear for the voicemail server's request below; the tenant record gets the encrypted
    // form.
    const std::string vmPassword = newServicePassword();
    // The same number is written out again in the voicemail request below, so the two must be
    // changed together.
    tenant.voicemail.vm_ext_id = "999";
    if (!TenantDocument::readCreateQuotaAndCdr(session, body, tenant))
        return;
    tenant.moh.moh_ext_id = "moh";
    tenant.moh.moh_enable_music_on_hold = false;
    // If either password cannot be encrypted, nothing has been stored or sent yet, so there is
    // nothing to undo. The clear music-on-hold password is not kept.
    if (encryptPassword(vmPassword, tenant.voicemail.vm_password) != PasswordCipherResult::Ok ||
        encryptPassword(newServicePassword(), tenant.moh.moh_password) != PasswordCipherResult::Ok) {
        refuse(session, RestError::InternalError);
        return;
    }
    if (mServices.dao->createTenant(tenant) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    // Without a voicemail client this step is skipped and the tenant is still created.
    if (auto vm = mServices.rpc->getVoiceMailClient()) {
        auto request = std::make_shared<voicemail::CreateInstanceReq>();
        request->set_tenantid(tenant.name);
        request->set_isenabled(tenant.voicemail.vm_enabled);
        request->set_extensionnumber("999");
        request->set_extensionpassword(vmPassword);
        request->set_mailminvalidseconds(static_cast<std::uint32_t>(tenant.voicemail.vm_min_valid_duration));
        request->set_mailmaxretaindays(static_cast<std::uint32_t>(tenant.voicemail.vm_max_retain_duration));
        vm->SendCreateInstance(request);
    }
    auto request = std::make_shared<CommonServer::CreateTenantReq>();
    request->set_tenantid(tenant.name);
    tellEveryService(*mServices.rpc, request, &CommonRPCClient::SendCreateTenant);
    answerPlain(session);
}

void AccountRestServerBase::destroyTenant(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    std::string name;
    if (!beginPostForName(session, body, token, name))
        return;
    // Tested before the token's role, so a reserved name is refused for an administrator too.
    if (TenantDocument::isReservedName(name)) {
        refuse(session, RestError::ParameterIncorrect);
        return;
    }
    if (!administratorCaller(session, *mServices.tokens, token))
        return;
    // Extension tokens carry the tenant's domain, not its name: read it before the
    // tenant goes. A name no tenant has is refused like every other unknown name.
    TenantInfo tenant;
    if (mServices.dao->getTenant(name, tenant) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    const std::string domain = tenant.domain;
    if (mServices.dao->destroyTenant(name) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    // Done after the tenant is gone, so a failed destroy leaves its users signed in. Both keys are
    // needed: the name for account tokens, the domain for extension tokens.
    mServices.tokens->revokeTenantTokens(name, domain);
    if (auto vm = mServices.rpc->getVoiceMailClient()) {
        auto request = std::make_shared<voicemail::DeleteInstanceReq>();
        request->set_tenantid(name);
        vm->SendDeleteInstance(request);
    }
    auto request = std::make_shared<CommonServer::DestroyTenantReq>();
    request->set_tenantid(name);
    tellEveryService(*mServices.rpc, request, &CommonRPCClient::SendDestroyTenant);
    answerPlain(session);
}

// Points an existing account token at another tenant. The token text stays the same, and the
// answer repeats the one the client sent.
void AccountRestServerBase::switchTenant(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    std::string name;
    if (!beginPostForName(session, body, token, name))
        return;
    auto& tokens = *mServices.tokens;
    // The refresh comes before the look-up, so the token is renewed even if the switch itself is
    // then refused.
    if (!tokens.verifyToken(token) || !tokens.refreshToken(token)) {
        refuse(session, RestError::InvalidToken);
        return;
    }
    TenantInfo tenant;
    // An unknown name is answered with ParameterIncorrect here, whereas the other handlers answer
    // a failed getTenant() with DatabaseError.
    if (mServices.dao->getTenant(name, tenant) != DaoResult::Ok) {
        refuse(session, RestError::ParameterIncorrect);
        return;
    }
    // The token store decides whether this token may take the name; no role is checked in this
    // handler.
    if (!tokens.switchAccount(token, name)) {
        refuse(session, RestError::PermissionDenied);
        return;
    }
    // Switching to a tenant gives role "tenant" and "action":"switch"; switching to the admin
    // account gives role "administrator" and no action member.
    const bool admin = isAdminName(tenant.name);
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    writeJsonText(w, "access_token", token);
    writeJsonInt(w, "expires", kExpires);
    writeJsonText(w, "api_version", kApiVersion);
    writeJsonText(w, "role", admin ? "administrator" : "tenant");
    if (!admin)
        writeJsonText(w, "action", "switch");
    writeJsonText(w, "username", tenant.name);
    w.EndObject();
    answerJson(session, buffer.GetString());
}

} // namespace Vantrel
