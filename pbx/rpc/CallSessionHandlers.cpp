// Calls in progress: one page of a tenant's calls, ending one of them, click-to-call.
#include "pbx/rpc/GatewayProcessor.hpp"

#include "pbx/rpc/Replies.hpp"
#include "pbx/rpc/RunnerControl.hpp"
#include "sip/message/Uri.hpp"

#include <algorithm>
#include <limits>

namespace VantPBX {
namespace {

using Vantrel::CommonServer::ServerRep;
using namespace reply;
namespace replycode = Vantrel::rpc::replycode;

/// sip:number@domain, or empty when the number is no user part.
std::string numberUri(const std::string& number, const std::string& domain)
{
    sip::Uri uri;
    uri.scheme = "sip";
    uri.user = number;
    uri.host = domain;
    sip::Uri parsed;
    const std::string text = uri.toString();
    return sip::Uri::parse(text, parsed) && parsed.user == number && parsed.host == domain ? text : std::string();
}

} // namespace

void GatewayProcessor::onKind(
    Call<Vantrel::pbxserver::CallSessionListReq, Vantrel::pbxserver::CallSessionListRep>& call)
{
    const auto& r = call.request;
    auto& out = call.reply;
    std::string domain;
    if (!mRunner.tenantDomain(r.tenantid(), domain)) {
        answerUnavailable(out);
    } else if (domain.empty()) {
        answer(out, replycode::kPbxNoSipDomain, kNoSipDomain);
    } else if (!validPaging(r.pagination(), r.pagesize())) {
        answerBadParameter(out);
    } else {
        // Rows first..last of the domain's calls, counted from 1; a page past the int
        // range is past every call.
        const std::int64_t last64 = static_cast<std::int64_t>(r.pagination()) * r.pagesize();
        const auto last = static_cast<std::int32_t>(std::min<std::int64_t>(last64, std::numeric_limits<std::int32_t>::max()));
        const auto first = static_cast<std::int32_t>(std::min<std::int64_t>(last64 - r.pagesize() + 1,
                                                                            std::numeric_limits<std::int32_t>::max()));
        std::vector<CallSessionEntry> page;
        std::int32_t total = 0;
        if (first <= last)
            mRunner.listCallSessions(domain, first, last, page, total);
        setPaging(out, r.pagination(), r.pagesize(), pageCount(static_cast<std::uint64_t>(std::max(total, 0)), r.pagesize()));
        for (const auto& session : page) {
            auto* item = out.add_callsessions();
            item->set_session_id(static_cast<std::uint32_t>(session.sessionId));
            item->set_caller(session.caller);
            item->set_callee(session.callee);
            item->set_start_time(static_cast<std::uint32_t>(session.startTime));
            item->set_answered_time(static_cast<std::uint32_t>(session.answerTime));
            item->set_duration(static_cast<std::uint32_t>(session.duration));
        }
        answerOk(out);
    }
    call.finish();
}

void GatewayProcessor::onKind(Call<Vantrel::pbxserver::CallSessionDestroyReq, ServerRep>& call)
{
    const auto& r = call.request;
    std::string domain;
    if (!mRunner.tenantDomain(r.tenantid(), domain)) {
        answerUnavailable(call.reply);
    } else if (domain.empty()) {
        answerBadParameter(call.reply);   // a tenant without a domain has no calls
    } else {
        // Only a call of the caller's own tenant may be ended; it leaves the list with its end.
        switch (mRunner.endCallSession(domain, r.session_id())) {
        case CallEndResult::Ok: answerOk(call.reply); break;
        case CallEndResult::NotFound: answerBadParameter(call.reply); break;
        case CallEndResult::Refused: answerUnavailable(call.reply); break;
        }
    }
    call.finish();
}

void GatewayProcessor::onKind(Call<Vantrel::pbxserver::CallSessionCreateReq, ServerRep>& call)
{
    const auto& r = call.request;
    auto& out = call.reply;
    std::string domain;
    if (r.callto_size() == 0 || r.tenantid().empty() || r.callfrom().empty()) {
        answerBadParameter(out);
        call.finish();
        return;
    }
    if (!mRunner.tenantDomain(r.tenantid(), domain)) {
        answerUnavailable(out);
        call.finish();
        return;
    }
    if (domain.empty()) {
        answer(out, replycode::kPbxNoSipDomain, kNoSipDomain);
        call.finish();
        return;
    }
    // Every party is a number of the tenant's own domain.
    const std::string source = numberUri(r.callfrom(), domain);
    std::vector<std::string> targets;
    for (const auto& number : r.callto())
        targets.push_back(number.empty() ? std::string() : numberUri(number, domain));
    const bool valid = !source.empty() && std::none_of(targets.begin(), targets.end(),
                                                        [](const std::string& t) { return t.empty(); });
    if (!valid) {
        answerBadParameter(out);
        call.finish();
        return;
    }
    switch (mRunner.createCall(source, targets)) {
    case CallCreateResult::Ok: answerOk(out); break;
    case CallCreateResult::Refused: answerUnavailable(out); break;
    case CallCreateResult::NotAvailable:
        answer(out, replycode::kPbxServiceUnavailable, "Click-to-call is not available");
        break;
    case CallCreateResult::Forbidden: answer(out, replycode::kPbxCallForbidden, "Permission denied"); break;
    case CallCreateResult::NotPlaced:
        answer(out, replycode::kPbxServiceUnavailable, "The calling extension cannot be called");
        break;
    }
    call.finish();
}

} // namespace VantPBX
