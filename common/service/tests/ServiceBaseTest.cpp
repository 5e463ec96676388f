#include "common/service/ServiceBase.hpp"

#include "common/service/tests/Recorders.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <thread>

namespace {

using State = Vantrel::platform::ServiceState;
using Vantrel::platform::EventType;
using Vantrel::test::RecordingEventLog;
using Vantrel::test::RecordingSink;

/// A service whose operations do what the test tells them.
class ScriptedService final : public CServiceBase {
public:
    explicit ScriptedService(const char* name) : CServiceBase(name, true, true, false)
    {
        setStatusSink(sink);
        setEventLog(events);
    }

    std::function<void()> onStart = [] {};
    std::function<void()> onStop = [] {};
    std::function<void()> onPause = [] {};
    std::function<void()> onContinue = [] {};
    std::function<void()> onShutdown = [] {};
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<RecordingEventLog> events = std::make_shared<RecordingEventLog>();

protected:
    void OnStart(DWORD, char**) override { onStart(); }
    void OnStop() override { onStop(); }
    void OnPause() override { onPause(); }
    void OnContinue() override { onContinue(); }
    void OnShutdown() override { onShutdown(); }
};

std::vector<State> statesOf(const std::vector<Vantrel::platform::ServiceStatus>& reports)
{
    std::vector<State> states;
    for (const auto& report : reports) {
        states.push_back(report.currentState);
    }
    return states;
}

TEST(ServiceBase, constructionAcceptsStopAndShutdownAndStartsPending)
{
    ScriptedService service("Vantrel Test Server");
    EXPECT_EQ(service.status().serviceType, 16u);
    EXPECT_EQ(service.status().currentState, State::StartPending);
    EXPECT_EQ(service.status().controlsAccepted, 5u);
    EXPECT_EQ(service.status().checkPoint, 0u);
}

TEST(ServiceBase, startAndStopReportPendingStatesWithRisingCheckPoints)
{
    ScriptedService service("Vantrel Test Server");
    service.Start(0, nullptr);
    service.Stop();
    const auto reports = service.sink->reports();
    ASSERT_EQ(statesOf(reports),
              (std::vector<State>{State::StartPending, State::Running, State::StopPending, State::Stopped}));
    EXPECT_GE(reports[0].checkPoint, 1u);
    EXPECT_EQ(reports[1].checkPoint, 0u);
    // The counter is shared by every report of the process and never goes back.
    EXPECT_EQ(reports[2].checkPoint, reports[0].checkPoint + 1);
    EXPECT_EQ(reports[3].checkPoint, 0u);
    for (const auto& report : reports) {
        EXPECT_EQ(report.waitHint, 0u);
        EXPECT_EQ(report.win32ExitCode, 0u);
    }
    EXPECT_TRUE(service.events->events().empty());
}

TEST(ServiceBase, pauseReportsACheckPointEvenWhenPaused)
{
    ScriptedService service("Vantrel Test Server");
    service.Start(0, nullptr);
    service.Pause();
    service.Continue();
    const auto reports = service.sink->reports();
    ASSERT_EQ(statesOf(reports), (std::vector<State>{State::StartPending, State::Running, State::PausePending,
                                                     State::Paused, State::ContinuePending, State::Running}));
    EXPECT_EQ(reports[3].checkPoint, reports[2].checkPoint + 1);
    EXPECT_EQ(reports[4].checkPoint, reports[3].checkPoint + 1);
    EXPECT_EQ(reports[5].checkPoint, 0u);
}

/// A failing transition: what the operation throws, and what must follow.
struct FailureCase {
    const char* label;
    void (*arrange)(ScriptedService&, std::function<void()> thrower);
    void (*act)(ScriptedService&);
    bool throwsCode;
    std::vector<State> states;
    std::uint32_t lastExitCode;
    std::string eventText;
};

std::ostream& operator<<(std::ostream& out, const FailureCase& c)
{
    return out << c.label;
}

class ServiceFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(ServiceFailure, isLoggedAndReported)
{
    const auto& c = GetParam();
    ScriptedService service("Vantrel Test Server");
    std::function<void()> thrower;
    if (c.throwsCode) {
        thrower = [] { throw std::uint32_t{1067}; };
    } else {
        thrower = [] { throw std::runtime_error("broken"); };
    }
    c.arrange(service, thrower);
    c.act(service);
    const auto reports = service.sink->reports();
    EXPECT_EQ(statesOf(reports), c.states);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().win32ExitCode, c.lastExitCode);
    if (reports.back().currentState == State::Running || reports.back().currentState == State::Stopped) {
        EXPECT_EQ(reports.back().checkPoint, 0u);
    }
    const auto events = service.events->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, c.eventText);
    EXPECT_EQ(events[0].source, "Vantrel Test Server");
    EXPECT_EQ(events[0].type, EventType::Error);
}

INSTANTIATE_TEST_SUITE_P(
    Transitions, ServiceFailure,
    testing::Values(
        FailureCase{"startThrowsCode", [](ScriptedService& s, std::function<void()> t) { s.onStart = t; },
                    [](ScriptedService& s) { s.Start(0, nullptr); }, true,
                    {State::StartPending, State::Stopped}, 1067, "Service Start failed w/err 0x0000042b"},
        FailureCase{"startThrowsOther", [](ScriptedService& s, std::function<void()> t) { s.onStart = t; },
                    [](ScriptedService& s) { s.Start(0, nullptr); }, false,
                    {State::StartPending, State::Stopped}, 0, "Service failed to start."},
        FailureCase{"stopThrowsCode", [](ScriptedService& s, std::function<void()> t) { s.onStop = t; },
                    [](ScriptedService& s) { s.Start(0, nullptr); s.Stop(); }, true,
                    {State::StartPending, State::Running, State::StopPending, State::Running}, 0,
                    "Service Stop failed w/err 0x0000042b"},
        FailureCase{"stopThrowsOther", [](ScriptedService& s, std::function<void()> t) { s.onStop = t; },
                    [](ScriptedService& s) { s.Start(0, nullptr); s.Stop(); }, false,
                    {State::StartPending, State::Running, State::StopPending, State::Running}, 0,
                    "Service failed to stop."},
        FailureCase{"pauseThrowsCode", [](ScriptedService& s, std::function<void()> t) { s.onPause = t; },
                    [](ScriptedService& s) { s.Start(0, nullptr); s.Pause(); }, true,
                    {State::StartPending, State::Running, State::PausePending, State::Running}, 0,
                    "Service Pause failed w/err 0x0000042b"},
        FailureCase{"continueThrowsOther", [](ScriptedService& s, std::function<void()> t) { s.onContinue = t; },
                    [](ScriptedService& s) { s.Start(0, nullptr); s.Pause(); s.Continue(); }, false,
                    {State::StartPending, State::Running, State::PausePending, State::Paused,
                     State::ContinuePending, State::Paused}, 0, "Service failed to resume."},
        FailureCase{"shutdownThrowsCodeReportsNothing",
                    [](ScriptedService& s, std::function<void()> t) { s.onShutdown = t; },
                    [](ScriptedService& s) { s.Start(0, nullptr); s.Shutdown(); }, true,
                    {State::StartPending, State::Running}, 0, "Service Shutdown failed w/err 0x0000042b"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.label); });

TEST(ServiceBase, controlCodesOutsideTheFourAreIgnored)
{
    ScriptedService service("Vantrel Test Server");
    // Run makes it the process's service, which the control handler reaches.
    service.onStart = [] { kill(getpid(), SIGTERM); };
    service.onStop = [] {};
    ASSERT_TRUE(CServiceBase::Run(service));
    const auto before = service.sink->reports().size();
    for (std::uint32_t code : {0u, 4u, 6u, 128u, 255u}) {
        CServiceBase::ServiceCtrlHandler(code);
    }
    EXPECT_EQ(service.sink->reports().size(), before);
}

TEST(ServiceBase, runAnswersSigtermWithAStopAndReturns)
{
    ScriptedService service("Vantrel Test Server");
    bool stopped = false;
    // The signal arrives while the service starts; it is answered once RUNNING is reported.
    service.onStart = [] { kill(getpid(), SIGTERM); };
    service.onStop = [&stopped] { stopped = true; };
    ASSERT_TRUE(CServiceBase::Run(service));
    EXPECT_TRUE(stopped);
    EXPECT_EQ(statesOf(service.sink->reports()),
              (std::vector<State>{State::StartPending, State::Running, State::StopPending, State::Stopped}));
}

TEST(ServiceBase, runReturnsWhenTheStartFails)
{
    ScriptedService service("Vantrel Test Server");
    service.onStart = [] { throw std::uint32_t{2}; };
    ASSERT_TRUE(CServiceBase::Run(service));
    EXPECT_EQ(service.status().currentState, State::Stopped);
    EXPECT_EQ(service.status().win32ExitCode, 2u);
}

/// Two threads of the service report STOPPED at once, as a worker that failed and a stop
/// request would: the first ends Run, which closes its wake-up descriptor while the second
/// report may be writing to it. A descriptor opened after Run returned (it takes the freed
/// number) must never be written. The interleaving cannot be forced and a plain build
/// rarely meets it; under ThreadSanitizer (common/tests/sanitize.sh) an unguarded
/// descriptor is reported in any round.
TEST(ServiceBase, runEndsWhileTwoThreadsReportStopped)
{
    for (int round = 0; round < 300; ++round) {
        ScriptedService service("Vantrel Test Server");
        std::vector<std::thread> workers;
        service.onStart = [&service, &workers] {
            for (int i = 0; i < 2; ++i) {
                workers.emplace_back([&service] { service.SetServiceStatus(State::Stopped); });
            }
        };
        ASSERT_TRUE(CServiceBase::Run(service));
        const int reused = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        ASSERT_GE(reused, 0);
        for (auto& worker : workers) {
            worker.join();
        }
        std::uint64_t count = 0;
        EXPECT_LT(read(reused, &count, sizeof count), 0) << "round " << round << ": written after Run closed it";
        close(reused);
        EXPECT_EQ(service.status().currentState, State::Stopped);
        if (HasFailure()) {
            break;
        }
    }
}

TEST(ServiceBase, aServiceWithoutANameUsesTheEmptyText)
{
    ScriptedService service(nullptr);
    service.onStart = [] { throw std::uint32_t{5}; };
    service.Start(0, nullptr);
    ASSERT_EQ(service.events->events().size(), 1u);
    EXPECT_EQ(service.events->events()[0].source, "");
    EXPECT_EQ(service.sink->names().front(), "");
}

TEST(ServiceBase, errorEntryIsCutToItsBuffer)
{
    ScriptedService service("Vantrel Test Server");
    const std::string operation(400, 'x');
    service.WriteErrorLogEntry(operation.c_str(), 1);
    ASSERT_EQ(service.events->events().size(), 1u);
    EXPECT_EQ(service.events->events()[0].message, std::string(259, 'x'));
}

} // namespace
