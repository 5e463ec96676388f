#include "dataaccess/records/Records.hpp"

#include <gtest/gtest.h>

#include <set>

namespace Vantrel {
namespace {

TEST(ExtensionRecordTest, freshRecordSendsEveryStateToVoicemail)
{
    ExtensionRecord rec;
    for (const auto& entry : rec.forwardRules.entries) {
        EXPECT_EQ(entry.action, 1);
        EXPECT_TRUE(entry.value.empty());
    }
    EXPECT_EQ(rec.forwardRules.entries.size(), 8u);
    EXPECT_EQ(rec.forwardRules.noAnswerTime, 20);
    EXPECT_TRUE(rec.enabled);
    EXPECT_FALSE(rec.recordCalls);
    EXPECT_EQ(rec.officeHoursMode, 1);
    EXPECT_EQ(rec.voicemail.pin, "907281");
    EXPECT_TRUE(rec.voicemail.playCallerId);
}

TEST(ConferenceRoomInfoTest, freshRoomDefaults)
{
    ConferenceRoomInfo room;
    EXPECT_EQ(room.language, "en");
    EXPECT_EQ(room.layout, 4);
    EXPECT_EQ(room.bitRate, 500);
    EXPECT_EQ(room.frameRate, 15);
    EXPECT_EQ(room.resolution, 2);
    EXPECT_FALSE(room.recording);
}

TEST(CallQueueRecordTest, freshQueueDefaults)
{
    CallQueueRecord queue;
    EXPECT_EQ(queue.ringTime, 20);
    EXPECT_EQ(queue.ringStrategy, 1);
    EXPECT_EQ(queue.playPositionInterval, 10);
    EXPECT_FALSE(queue.enablePlayPosition);
}

TEST(ProviderRecordTest, copyTakesEveryParameterSlot)
{
    ProviderRecord rec;
    for (std::size_t i = 0; i < rec.inboundParams.size(); ++i)
        rec.inboundParams[i] = "in" + std::to_string(i);
    for (std::size_t i = 0; i < rec.outboundParams.size(); ++i)
        rec.outboundParams[i] = {"var" + std::to_string(i), "val" + std::to_string(i)};
    rec.paramsChanged = 1;
    const ProviderRecord copy = rec;
    for (std::size_t i = 0; i < rec.inboundParams.size(); ++i)
        EXPECT_EQ(copy.inboundParams[i], rec.inboundParams[i]);
    for (std::size_t i = 0; i < rec.outboundParams.size(); ++i) {
        EXPECT_EQ(copy.outboundParams[i].variable, rec.outboundParams[i].variable);
        EXPECT_EQ(copy.outboundParams[i].customValue, rec.outboundParams[i].customValue);
    }
    EXPECT_EQ(copy.paramsChanged, 1);
}

// Every counter number maps to a distinct member, and numbers outside the range map to none.
TEST(UsageTest, counterNumbersMapToDistinctMembers)
{
    PrivateUsage priv;
    std::set<const std::uint32_t*> seen;
    for (int n = 1; n <= 13; ++n) {
        ASSERT_NE(priv.counter(n), nullptr) << n;
        EXPECT_TRUE(seen.insert(priv.counter(n)).second) << n;
    }
    EXPECT_EQ(priv.counter(0), nullptr);
    EXPECT_EQ(priv.counter(14), nullptr);
    EXPECT_EQ(priv.counter(2), &priv.extGroups);
    EXPECT_EQ(priv.counter(5), &priv.ivrs);
    EXPECT_EQ(priv.counter(6), &priv.confRooms);

    PublicUsage pub;
    EXPECT_EQ(pub.counter(1), &pub.tenants);
    EXPECT_EQ(pub.counter(5), &pub.aclEntries);
    EXPECT_EQ(pub.counter(6), nullptr);
}

} // namespace
} // namespace Vantrel
