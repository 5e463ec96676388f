// The dashboard summary of a tenant.
#include "pbx/rpc/GatewayProcessor.hpp"

#include "pbx/rpc/RunnerControl.hpp"
#include "pbx/rpc/UpTime.hpp"
#include "rpc/asyncserver/LoadSampler.hpp"
#include "rpc/support/ReplyCodes.hpp"

#include <chrono>

namespace VantPBX {

// Works from one snapshot that the runner fills, and each path calls finish() once, after the last
// field is set.
void GatewayProcessor::onKind(
    Call<Vantrel::pbxserver::SystemSummaryListReq, Vantrel::pbxserver::SystemSummaryListRep>& call)
{
    namespace replycode = Vantrel::rpc::replycode;
    auto& reply = call.reply;
    reply.set_sessionkey("");
    TenantSummary figures;
    // A failed read leaves before any figure is written: up_time stays empty and no zero is passed
    // off as a measurement under kOk.
    if (!mRunner.tenantSummary(call.request.tenantid(), figures)) {
        reply.set_retcode(replycode::kPbxServiceUnavailable);
        reply.set_description("Service Unavailable");
        call.finish();
        return;
    }
    reply.set_online_extensions(figures.onlineExtensions);
    reply.set_call_sessions(figures.callSessions);
    // Before the first window has been measured the load is unknown (-1, as the gateway reads it).
    reply.set_cpu_usage(mCpu.lastPercent().value_or(static_cast<std::uint32_t>(-1)));
    reply.set_memory_usage(memoryLoadPercent());
    std::string upTime;
    // Both instants are whole seconds. The end is counted from the clock's epoch, so mStartSeconds
    // has to be on that same scale.
    formatUpTime(mStartSeconds,
                 static_cast<std::uint64_t>(
                     std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                         .count()),
                 upTime);
    reply.set_up_time(upTime);
    reply.set_tenants_count(figures.tenantsCount);
    reply.set_extensions_count(figures.extensionsCount);
    std::uint32_t succeeded = 0;
    std::uint32_t failed = 0;
    // The day's totals are summed from the rows being listed, so the two agree: hours (3, 1) and
    // (2, 4) give 5 succeeded, 5 failed and 10 calls in all.
    for (const auto& [ok, bad] : figures.perHour) {
        auto* hour = reply.add_per_hour_calls();
        hour->set_per_hour_succeeded_calls_count_last_24hours(ok);
        hour->set_per_hour_failed_calls_count_last_24hours(bad);
        succeeded += ok;
        failed += bad;
    }
    reply.set_succeeded_calls_count_last_24hours(succeeded);
    reply.set_failed_calls_count_last_24hours(failed);
    reply.set_calls_count_last_24hours(succeeded + failed);
    reply.set_retcode(replycode::kOk);
    reply.set_description("");
    call.finish();
}

} // namespace VantPBX
