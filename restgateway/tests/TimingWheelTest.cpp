#include "restgateway/TimingWheel.hpp"

#include "common/util/testing/ManualClock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace Vantrel {
namespace {

struct Probe {
    std::atomic<int> expired{0};
    TimingWheel<std::string>::Action action()
    {
        return [this](const std::shared_ptr<std::string>&) { ++expired; };
    }
};

TEST(GatewayTimingWheel, untouchedEntryExpiresOnTenthTick)
{
    TimingWheel<std::string> wheel;
    Probe probe;
    auto object = std::make_shared<std::string>("a");
    (void)wheel.add(object, probe.action());
    for (int i = 0; i < 9; ++i)
        wheel.tick();
    EXPECT_EQ(probe.expired, 0);
    wheel.tick();
    EXPECT_EQ(probe.expired, 1);
}

TEST(GatewayTimingWheel, advanceTicksOncePerWholePeriodOfTheMonotonicClock)
{
    using namespace std::chrono_literals;
    TimingWheel<std::string> wheel;
    ManualClock clock;
    Probe probe;
    EXPECT_EQ(wheel.advance(clock, 100ms), 0u) << "the first call only notes the time";
    auto object = std::make_shared<std::string>("a");
    (void)wheel.add(object, probe.action());
    clock.advance(950ms);
    EXPECT_EQ(wheel.advance(clock, 100ms), 9u);
    EXPECT_EQ(probe.expired, 0);
    clock.advance(49ms);
    EXPECT_EQ(wheel.advance(clock, 100ms), 0u) << "the part period carried over is 99 ms";
    EXPECT_EQ(probe.expired, 0);
    clock.advance(1ms);
    EXPECT_EQ(wheel.advance(clock, 100ms), 1u);
    EXPECT_EQ(probe.expired, 1);

    // A long pause (a suspended machine) costs one full turn of the ring, no more.
    (void)wheel.add(object, probe.action());
    clock.advance(std::chrono::hours(24));
    EXPECT_EQ(wheel.advance(clock, 100ms), TimingWheel<std::string>::kBuckets);
    EXPECT_EQ(probe.expired, 2);
}

TEST(GatewayTimingWheel, touchedEveryTickNeverExpires)
{
    TimingWheel<std::string> wheel;
    Probe probe;
    auto object = std::make_shared<std::string>("a");
    auto entry = wheel.add(object, probe.action());
    for (int i = 0; i < 50; ++i) {
        wheel.tick();
        wheel.touch(entry);
    }
    EXPECT_EQ(probe.expired, 0);
    for (int i = 0; i < 10; ++i)
        wheel.tick();
    EXPECT_EQ(probe.expired, 1);
}

TEST(GatewayTimingWheel, manyTouchesInOneTickExpireOnce)
{
    TimingWheel<std::string> wheel;
    Probe probe;
    auto object = std::make_shared<std::string>("a");
    auto entry = wheel.add(object, probe.action());
    for (int i = 0; i < 5; ++i)
        wheel.touch(entry);
    for (int i = 0; i < 10; ++i)
        wheel.tick();
    EXPECT_EQ(probe.expired, 1);
}

TEST(GatewayTimingWheel, releasedObjectRunsNoAction)
{
    TimingWheel<std::string> wheel;
    Probe probe;
    auto object = std::make_shared<std::string>("a");
    (void)wheel.add(object, probe.action());
    object.reset();
    for (int i = 0; i < 10; ++i)
        wheel.tick();
    EXPECT_EQ(probe.expired, 0);
}

TEST(GatewayTimingWheel, touchAfterDropReRegistersNothing)
{
    TimingWheel<std::string> wheel;
    Probe probe;
    auto object = std::make_shared<std::string>("a");
    auto entry = wheel.add(object, probe.action());
    for (int i = 0; i < 10; ++i)
        wheel.tick();
    ASSERT_EQ(probe.expired, 1);
    wheel.touch(entry);
    for (int i = 0; i < 20; ++i)
        wheel.tick();
    EXPECT_EQ(probe.expired, 1);
}

TEST(GatewayTimingWheel, stopExpiresLiveEntriesAndStopsTicking)
{
    TimingWheel<std::string> wheel;
    Probe probe;
    auto live = std::make_shared<std::string>("live");
    auto gone = std::make_shared<std::string>("gone");
    (void)wheel.add(live, probe.action());
    (void)wheel.add(gone, probe.action());
    gone.reset();
    wheel.stop();
    EXPECT_EQ(probe.expired, 1);
    EXPECT_FALSE(wheel.running());
    wheel.tick();
    EXPECT_TRUE(wheel.add(live, probe.action()).expired());
}

TEST(GatewayTimingWheel, actionMayReAddWithoutDeadlock)
{
    TimingWheel<std::string> wheel;
    std::atomic<int> rounds{0};
    auto object = std::make_shared<std::string>("a");
    std::function<void(const std::shared_ptr<std::string>&)> again;
    again = [&](const std::shared_ptr<std::string>& o) {
        if (++rounds < 3)
            (void)wheel.add(o, again);
    };
    (void)wheel.add(object, again);
    for (int i = 0; i < 40; ++i)
        wheel.tick();
    EXPECT_EQ(rounds, 3);
}

} // namespace
} // namespace Vantrel
