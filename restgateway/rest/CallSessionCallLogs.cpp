// The call-log routes of the call-data class: finished calls as the PBX
// wrote them, read-only, for an account or for one extension's own calls.

#include "restgateway/rest/CallSessionAndReportRestServeBase.hpp"

#include "dataaccess/dao/DAO.hpp"
#include "restgateway/GatewayUtil.hpp"
#include "restgateway/JsonWriters.hpp"
#include "restgateway/RestReply.hpp"
#include "restgateway/TimeFormat.hpp"
#include "restgateway/netlib/Session.hpp"
#include "restgateway/rest/CallLogText.hpp"
#include "restgateway/rest/ReportArgument.hpp"

namespace Vantrel {
namespace {

constexpr const char* kLocalTimePattern = "yyyy-MM-dd HH:mm:ss";

std::string localTime(std::int64_t seconds, const std::string& zone)
{
    std::string out;
    if (seconds < 0 || !formatTimeInZone(static_cast<std::uint64_t>(seconds), zone, kLocalTimePattern, out))
        out.clear();
    return out;
}

std::string answeredTime(std::int64_t seconds, const std::string& zone)
{
    return seconds == 0 ? std::string("NOT_ANSWER") : localTime(seconds, zone);
}

} // namespace

bool CallSessionAndReportRestServeBase::callLogCaller(const SessionPtr& session, CallerTenant& who,
                                                      TenantInfo& tenant)
{
    std::string token;
    Caller caller;
    return beginGet(session, token) &&
           checkToken(session, *mServices.tokens, token, TokenAdmits::AccountOrExtension, caller) &&
           resolveCallerTenant(session, *mServices.dao, caller, who, &tenant);
}

void CallSessionAndReportRestServeBase::listCallLogs(const SessionPtr& session)
{
    CallerTenant who;
    TenantInfo tenant;
    Paging paging;
    if (!callLogCaller(session, who, tenant) || !readPaging(session, paging, true))
        return;
    if (paging.sortBy.empty())
        paging.sortBy = "DEFAULT";
    RenderedPage page;
    if (!renderedCallLogs(who, tenant.timezone, paging, page)) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    writeListHead(w, page.pageCount, paging.pagination, paging.pagesize, paging.sortBy, page.rows);
    answerJson(session, objectWithRawLastMember(buffer, "details", page.text));
}

bool CallSessionAndReportRestServeBase::renderedCallLogs(const CallerTenant& who, const std::string& zone,
                                                         const Paging& paging, RenderedPage& out)
{
    // An account's first pages are kept as written, in the tenant's zone, with the cached
    // rows: a page read again is not written again until the next call is stored.
    const bool kept = !who.extension && paging.pagination >= 1 && paging.pagination <= DAO::kCachedCallLogPages;
    const std::string form = zone + "|" + std::to_string(paging.pagination) + "|" +
                             std::to_string(DAO::pageSizeOf(paging.pagesize));
    std::string stamp;
    if (kept && mServices.dao->readRenderedPage(who.name, Cache::ListPages::CallLogs, form, out, stamp) == DaoResult::Ok)
        return true;
    int sort = 0;
    std::vector<CdrDetailRecord> calls;
    const auto read = who.extension ? mServices.dao->listExtensionCdrs(who.name, who.number, paging.pagination,
                                                                       paging.pagesize, sort, out.pageCount, calls)
                                    : mServices.dao->listCdrs(who.name, paging.pagination, paging.pagesize, sort,
                                                              out.pageCount, calls);
    if (read != DaoResult::Ok)
        return false;
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartArray();
    for (const auto& call : calls) {
        w.StartObject();
        writeJsonText(w, "call_id", call.callId);
        writeJsonText(w, "caller", call.caller);
        writeJsonText(w, "callee", call.callee);
        writeJsonText(w, "start_time", localTime(call.startTime, zone));
        writeJsonText(w, "answer_time", answeredTime(call.answerTime, zone));
        writeJsonText(w, "end_time", localTime(call.endTime, zone));
        w.Key("duration");
        w.Int(call.duration);
        writeJsonText(w, "call_prefix", call.callPrefix);
        writeJsonText(w, "rate_value", formatDecimal5(call.rate));
        writeJsonText(w, "cost", formatDecimal5(call.cost));
        w.EndObject();
    }
    w.EndArray();
    out.rows = static_cast<std::uint32_t>(calls.size());
    out.text.assign(buffer.GetString(), buffer.GetSize());
    if (kept)
        (void)mServices.dao->keepRenderedPage(who.name, Cache::ListPages::CallLogs, form, stamp, out);
    return true;
}

void CallSessionAndReportRestServeBase::showCallLog(const SessionPtr& session)
{
    CallerTenant who;
    TenantInfo tenant;
    std::string callId;
    if (!callLogCaller(session, who, tenant) || !readQueryString(session, "call_id", callId))
        return;
    CdrDetailRecord call;
    if (mServices.dao->getCdr(who.name, urlDecode(callId), call) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    if (who.extension && call.caller != who.number && call.callee != who.number) {
        refuse(session, RestError::PermissionDenied);
        return;
    }
    const std::string& zone = tenant.timezone;
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    w.Key("count");
    w.Uint64(call.targets.size());
    w.Key("targets");
    w.StartArray();
    for (const auto& target : call.targets) {
        w.StartObject();
        writeJsonText(w, "destination", target.destination);
        writeJsonText(w, "add_time", localTime(target.addTime, zone));
        writeJsonText(w, "answer_time", answeredTime(target.answerTime, zone));
        writeJsonText(w, "end_time", localTime(target.endTime, zone));
        w.Key("talk_time");
        w.Int(target.duration);
        writeJsonText(w, "end_reason", endReasonName(target.endReason));
        w.Key("fail_code");
        w.Int(target.failCode);
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    answerJson(session, buffer.GetString());
}

// The export's contract (what is sent where, in which form) is not given: the
// checks run, and the answer says it is not implemented rather than claim success.
void CallSessionAndReportRestServeBase::exportCallLogs(const SessionPtr& session)
{
    rapidjson::Document body;
    std::string token;
    Caller caller;
    std::string from;
    std::string to;
    std::string mailTo;
    std::string format;
    if (!beginPost(session, body, token) || !accountCaller(session, token, caller) ||
        !readJsonStringFrom(session, body, "date_from", from) || !readJsonStringFrom(session, body, "date_to", to))
        return;
    if (from.empty() || to.empty()) {
        refuse(session, RestError::ParameterIncorrect);
        return;
    }
    if (!readJsonStringFrom(session, body, "mail_to", mailTo) || !readJsonStringFrom(session, body, "format", format))
        return;
    if (!ReportArgument::isSingleAddress(mailTo) || !ReportArgument::isFileFormat(format)) {
        refuse(session, RestError::ParameterIncorrect);
        return;
    }
    answerError(session, 501, errorBody(RestError::NotImplemented));
}

} // namespace Vantrel
