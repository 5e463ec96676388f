// The gateway's own up time in the system summary, with the PBX offline, read from
// a gateway whose wall clock the test steps.

#include "tests/gateway/GatewayWorld.hpp"

#include <rapidjson/document.h>

#include <ostream>

namespace Vantrel::e2e {
namespace {

VT_GATEWAY_WORLD_WITH(VT_GATEWAY_REDIS_DB, "gateway_clock", (GatewayWorldOptions{.frozenWallClock = true}));

struct UptimeCase {
    std::int64_t step;      // seconds the wall clock moves on before the summary
    const char* upTime;     // the gateway's up time then
};

std::ostream& operator<<(std::ostream& out, const UptimeCase& row)
{
    return out << "+" << row.step << " s: " << row.upTime;
}

class UptimeE2E : public GatewayTest {};

TEST_F(UptimeE2E, offlineSummaryCountsTheGatewaysWallClock)
{
    // Cumulative steps: each row's up time counts from the gateway's start.
    const UptimeCase rows[] = {{0, "0 D 0 H 0 M 0 S"},
                               {3601, "0 D 1 H 0 M 1 S"},
                               {86400 + 59, "1 D 1 H 1 M 0 S"},
                               {2 * 86400 + 22 * 3600 + 59 * 60 + 59, "4 D 0 H 0 M 59 S"}};
    world().pbx.recording.started = false;
    std::string admin = adminToken();
    ASSERT_TRUE(eventually([&] {
        rapidjson::Document list;
        list.Parse(get("/api/services/status/list?access_token=" + admin).body.c_str());
        return list.IsObject() && list.HasMember("call_manager") &&
               list["call_manager"][0]["status"].GetString() == std::string("STOPPED");
    })) << "the PBX is not seen offline";
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row));
        world().stepWallClock(row.step);
        // A token may end as the clock moves on; a new one is taken at each step.
        admin = adminToken();
        const auto reply = get("/api/system/summary?access_token=" + admin);
        rapidjson::Document summary;
        summary.Parse(reply.body.c_str());
        ASSERT_TRUE(summary.IsObject() && summary.HasMember("up_time")) << reply.status << " " << reply.body;
        EXPECT_EQ(summary["up_time"].GetString(), std::string(row.upTime));
        EXPECT_EQ(summary["online_extensions"].GetUint(), 0U) << "the gateway's own figures";
    }
    world().pbx.recording.started = true;
}

} // namespace
} // namespace Vantrel::e2e
