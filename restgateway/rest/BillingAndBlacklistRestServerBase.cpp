/*
 * Answers the routes for a tenant's call rates and its number blacklist, with all data kept in the
 * database behind the DAO. registerRoutes ties each path to one handler, and the handlers begin
 * with a shared frame that refuses a bad request or yields the caller, whose name is the tenant
 * key in every DAO call. POST bodies are read and checked before the database is written, and
 * changes to rates are then passed on to the PBX client if there is one. Handlers keep their
 * working data in locals, so requests share nothing here but the service pointers.
 */
#include "restgateway/rest/BillingAndBlacklistRestServerBase.hpp"

#include "dataaccess/dao/DAO.hpp"
#include "restgateway/AccessToken.hpp"
#include "restgateway/JsonWriters.hpp"
#include "restgateway/RestReply.hpp"
#include "restgateway/RestServer.hpp"
#include "restgateway/Validators.hpp"
#include "restgateway/netlib/Request.hpp"
#include "restgateway/netlib/Session.hpp"
#include "restgateway/rest/RateText.hpp"
#include "restgateway/rpcclient/RPCClient.hpp"

#include <functional>
#include <tuple>

namespace Vantrel {
namespace {

using namespace std::placeholders;

// The call is qualified because inside this unnamed namespace the bare name finds this
// four-argument wrapper first.
template <class W>
void writeListHead(W& w, std::uint32_t pageCount, const Paging& paging, std::size_t count)
{
    Vantrel::writeListHead(w, pageCount, paging.pagination, paging.pagesize, paging.sortBy, count);
}

// One shape for both uses: an entry of the list and the whole body of the show answer. Rates leave
// as text, the form in which readRates takes them in.
template <class W>
void writeRate(W& w, const TariffRecord& rate)
{
    w.StartObject();
    writeJsonText(w, "call_prefix", rate.prefix);
    writeJsonText(w, "name", rate.description);
    writeJsonText(w, "rate_in", writeRateText(rate.inboundRate));
    writeJsonText(w, "rate_out", writeRateText(rate.outboundRate));
    w.EndObject();
}

/// "rate_in" and "rate_out": required JSON strings, read as rate texts.
bool readRates(const SessionPtr& session, const rapidjson::Value& body, TariffRecord& rate)
{
    // Both texts are read before either is converted, so a missing "rate_out" leaves the record's
    // inbound rate as it was.
    std::string in;
    std::string out;
    if (!readJsonString(session, body, "rate_in", in) || !readJsonString(session, body, "rate_out", out))
        return false;
    rate.inboundRate = readRateText(in);
    rate.outboundRate = readRateText(out);
    return true;
}

} // namespace

// Delegates with all pointers null, so the choice of defaults stays in one place, the constructor
// below.
BillingAndBlacklistRestServerBase::BillingAndBlacklistRestServerBase()
    : BillingAndBlacklistRestServerBase(BillingServices{})
{
}

BillingAndBlacklistRestServerBase::BillingAndBlacklistRestServerBase(BillingServices services)
    : mServices(services)
{
    // Each null is replaced on its own: a caller may give only a DAO and still get the
    // process-wide tokens and RPC client. Afterwards no member is null, which is why the handlers
    // use them without a check.
    if (!mServices.dao)
        mServices.dao = &DAO::instance();
    if (!mServices.tokens)
        mServices.tokens = &AccessToken::instance();
    if (!mServices.rpc)
        mServices.rpc = &RPCClient::instance();
}

BillingAndBlacklistRestServerBase::~BillingAndBlacklistRestServerBase() = default;

void BillingAndBlacklistRestServerBase::registerRoutes(RestServer& server)
{
    using Self = BillingAndBlacklistRestServerBase;
    using Handler = void (Self::*)(const SessionPtr&);
    // The method must match the frame its handler starts with: GET handlers take the token through
    // beginGet, POST handlers through beginPost. Changing one without the other breaks the route.
    const std::tuple<const char*, const char*, Handler> routes[] = {
        {"/api/billing/list", "GET", &Self::listBilling},
        {"/api/billing/show", "GET", &Self::showBilling},
        {"/api/billing/create", "POST", &Self::createBilling},
        {"/api/billing/update", "POST", &Self::updateBilling},
        {"/api/billing/destroy", "POST", &Self::destroyBilling},
        {"/api/billing/destroy/all", "POST", &Self::destroyAllBilling},
        {"/api/number_blacklist/list", "GET", &Self::listNumberBlacklist},
        {"/api/number_blacklist/create", "POST", &Self::createNumberBlacklist},
        {"/api/number_blacklist/destroy", "POST", &Self::destroyNumberBlacklist},
    };
    // The bound handler holds a bare pointer to this object, so the object must outlive the
    // server's use of the routes.
    for (const auto& [path, method, handler] : routes)
        server.addRoute(path, method, std::bind(handler, this, _1));
}

// beginPost yields the token that checkToken then needs, so the order is fixed. The && stops at
// the first failing step, so a request is refused once and handlers just return on false.
bool BillingAndBlacklistRestServerBase::beginPostAs(const SessionPtr& session, rapidjson::Document& body,
                                                    Caller& caller)
{
    std::string token;
    return beginPost(session, body, token) &&
           checkToken(session, *mServices.tokens, token, TokenAdmits::AccountOnly, caller);
}

// Paging is read before the token is checked, so a request wrong in both is refused for its
// paging.
bool BillingAndBlacklistRestServerBase::beginListAs(const SessionPtr& session, Paging& paging, Caller& caller)
{
    std::string token;
    if (!beginGet(session, token) || !readPaging(session, paging, true))
        return false;
    // An absent sort order is given a name here because the list head echoes it to the client.
    if (paging.sortBy.empty())
        paging.sortBy = "DEFAULT";
    return checkToken(session, *mServices.tokens, token, TokenAdmits::AccountOnly, caller);
}

// ---- billing rates

void BillingAndBlacklistRestServerBase::listBilling(const SessionPtr& session)
{
    Paging paging;
    Caller caller;
    if (!beginListAs(session, paging, caller))
        return;
    // The DAO is given sort 0 whatever order was asked for; the requested text only returns in the
    // list head.
    int sort = 0;
    std::uint32_t pages = 0;
    std::vector<TariffRecord> rates;
    if (mServices.dao->listTariffs(caller.name, paging.pagination, paging.pagesize, sort, pages, rates) !=
        DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    // The count is the number of rates on this page, while the page count comes from the DAO. A
    // page without rates still gives a complete document with an empty array.
    writeListHead(w, pages, paging, rates.size());
    w.Key("call_rates");
    w.StartArray();
    for (const auto& rate : rates)
        writeRate(w, rate);
    w.EndArray();
    w.EndObject();
    answerJson(session, buffer.GetString());
}

void BillingAndBlacklistRestServerBase::showBilling(const SessionPtr& session)
{
    std::string token;
    Caller caller;
    std::string prefix;
    if (!beginGet(session, token) ||
        !checkToken(session, *mServices.tokens, token, TokenAdmits::AccountOnly, caller) ||
        !readQueryText(session, "call_prefix", prefix, false))
        return;
    TariffRecord rate;
    // Any result but Ok gets the same refusal, so the client cannot tell an unknown prefix from a
    // failed read.
    if (mServices.dao->getTariff(caller.name, prefix, rate) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    writeRate(w, rate);
    answerJson(session, buffer.GetString());
}

void BillingAndBlacklistRestServerBase::createBilling(const SessionPtr& session)
{
    rapidjson::Document body;
    Caller caller;
    TariffRecord rate;
    if (!beginPostAs(session, body, caller) || !readJsonString(session, body, "call_prefix", rate.prefix))
        return;
    // Only create checks the form of the prefix, as it brings a new key into the table. The other
    // routes use the prefix to find a rate that is already stored.
    if (!isValidName(rate.prefix)) {
        refuse(session, RestError::ParameterIncorrect);
        return;
    }
    // "name" is optional: without it the new rate is stored with an empty description. Both rates
    // must be given.
    if (!readJsonString(session, body, "name", rate.description, true) || !readRates(session, body, rate))
        return;
    if (mServices.dao->createTariff(caller.name, rate) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    // With no client the notice is skipped and the caller still gets a success, since the rate is
    // already stored.
    if (auto pbx = mServices.rpc->getPBXClient()) {
        auto request = std::make_shared<pbxserver::BillingCreateReq>();
        request->set_tenantid(caller.name);
        request->set_number(rate.description);
        request->set_prefix(rate.prefix);
        pbx->SendBillingCreate(request);
    }
    answerPlain(session);
}

void BillingAndBlacklistRestServerBase::updateBilling(const SessionPtr& session)
{
    rapidjson::Document body;
    Caller caller;
    std::string prefix;
    if (!beginPostAs(session, body, caller) || !readJsonString(session, body, "call_prefix", prefix))
        return;
    // The stored rate is loaded first and the body laid over it, so an omitted "name" keeps the
    // old description. The two rates have no such fallback and must be sent again with every
    // update.
    TariffRecord rate;
    if (mServices.dao->getTariff(caller.name, prefix, rate) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    if (!readJsonString(session, body, "name", rate.description, true) || !readRates(session, body, rate))
        return;
    // The prefix from the body only selects the rate. Nothing from the body is read into
    // rate.prefix, so this route cannot rename one.
    if (mServices.dao->updateTariff(caller.name, prefix, rate) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    if (auto pbx = mServices.rpc->getPBXClient()) {
        auto request = std::make_shared<pbxserver::BillingUpdateReq>();
        request->set_tenantid(caller.name);
        request->set_number(rate.description);
        request->set_prefix(prefix);
        pbx->SendBillingUpdate(request);
    }
    answerPlain(session);
}

void BillingAndBlacklistRestServerBase::destroyBilling(const SessionPtr& session)
{
    rapidjson::Document body;
    Caller caller;
    std::string prefix;
    if (!beginPostAs(session, body, caller) || !readJsonString(session, body, "call_prefix", prefix))
        return;
    // Read before the deletion because the PBX notice below needs the description, which is gone
    // from the database afterwards. A failed read also stops the deletion, as || does not go on to
    // deleteTariff.
    TariffRecord rate;
    if (mServices.dao->getTariff(caller.name, prefix, rate) != DaoResult::Ok ||
        mServices.dao->deleteTariff(caller.name, prefix) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    if (auto pbx = mServices.rpc->getPBXClient()) {
        auto request = std::make_shared<pbxserver::BillingDestroyReq>();
        request->set_tenantid(caller.name);
        request->set_number(rate.description);
        request->set_prefix(prefix);
        pbx->SendBillingDestroy(request);
    }
    answerPlain(session);
}

void BillingAndBlacklistRestServerBase::destroyAllBilling(const SessionPtr& session)
{
    // The body is needed only for its token: the tenant comes from the caller and no prefix is
    // read.
    rapidjson::Document body;
    Caller caller;
    if (!beginPostAs(session, body, caller))
        return;
    if (mServices.dao->deleteAllTariffs(caller.name) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    // The PBX prices calls from its own copy of the tenant's rates and reads the table
    // again only when told of a change: untold, it would go on pricing by deleted rates.
    // The whole table changed, as after an import.
    if (auto pbx = mServices.rpc->getPBXClient()) {
        // The request names just the tenant, no single rate.
        auto request = std::make_shared<pbxserver::BillingImportReq>();
        request->set_tenantid(caller.name);
        pbx->SendBillingImport(request);
    }
    answerPlain(session);
}

// ---- number blacklist

void BillingAndBlacklistRestServerBase::listNumberBlacklist(const SessionPtr& session)
{
    Paging paging;
    Caller caller;
    if (!beginListAs(session, paging, caller))
        return;
    // As with the rates, the DAO gets sort 0 and fills in the page count.
    int sort = 0;
    std::uint32_t pages = 0;
    std::vector<BlacklistRecord> entries;
    if (mServices.dao->listBlacklist(caller.name, paging.pagination, paging.pagesize, sort, pages, entries) !=
        DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    writeListHead(w, pages, paging, entries.size());
    w.Key("black_numbers");
    w.StartArray();
    for (const auto& entry : entries) {
        w.StartObject();
        writeJsonText(w, "black_number", entry.number);
        writeJsonText(w, "description", entry.description);
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    answerJson(session, buffer.GetString());
}

void BillingAndBlacklistRestServerBase::createNumberBlacklist(const SessionPtr& session)
{
    rapidjson::Document body;
    Caller caller;
    BlacklistRecord entry;
    if (!beginPostAs(session, body, caller) || !readJsonStringFrom(session, body, "black_number", entry.number) ||
        !readJsonStringFrom(session, body, "description", entry.description, true))
        return;
    // Checked before the DAO is called, so a malformed number never reaches the table. The
    // description is optional and not checked for form.
    if (!isValidAccountName(entry.number)) {
        refuse(session, RestError::ParameterIncorrect);
        return;
    }
    // answerStored turns the DAO's result into the reply for success and failure alike, so nothing
    // may be sent to the session after it.
    answerStored(session, mServices.dao->createBlacklist(caller.name, entry));
}

void BillingAndBlacklistRestServerBase::destroyNumberBlacklist(const SessionPtr& session)
{
    rapidjson::Document body;
    Caller caller;
    std::string number;
    if (!beginPostAs(session, body, caller) || !readJsonString(session, body, "black_number", number))
        return;
    // The number is not checked for form here: it only has to match a stored entry.
    answerStored(session, mServices.dao->deleteBlacklist(caller.name, number));
}

} // namespace Vantrel
