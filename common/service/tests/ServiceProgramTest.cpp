#include "common/service/ServiceProgram.hpp"

#include "common/service/tests/Recorders.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using State = Vantrel::platform::ServiceState;
using Vantrel::ServiceApplication;
using Vantrel::ServiceProgramInfo;
using Vantrel::WorkerService;
using Vantrel::test::RecordingEventLog;
using Vantrel::test::RecordingSink;

struct Journal {
    std::atomic<int> prepared{0};
    std::atomic<int> started{0};
    std::atomic<int> stopped{0};
};

/// A main object that asks for its own stop once it runs, as a service manager would.
class SelfStoppingApplication final : public ServiceApplication {
public:
    SelfStoppingApplication(Journal& journal, bool startSucceeds) : mJournal(journal), mStartSucceeds(startSucceeds) {}
    bool start() override
    {
        ++mJournal.started;
        if (mStartSucceeds) {
            kill(getpid(), SIGTERM);
        }
        return mStartSucceeds;
    }
    void stop() override { ++mJournal.stopped; }

private:
    Journal& mJournal;
    bool mStartSucceeds;
};

ServiceProgramInfo infoFor(Journal& journal, bool startSucceeds)
{
    ServiceProgramInfo info;
    info.serviceName = "Vantrel Test Server";
    info.startNotice = "Vantrel Test Server in OnStart";
    info.stopNotice = "Vantrel Test Server in OnStop";
    info.prepare = [&journal] { ++journal.prepared; };
    info.build = [&journal, startSucceeds] { return std::make_unique<SelfStoppingApplication>(journal, startSucceeds); };
    return info;
}

/// One run of a worker service under Run, with its reports and event-log entries.
struct WorkerRun {
    explicit WorkerRun(bool startSucceeds) : info(infoFor(journal, startSucceeds)), service(info)
    {
        service.setStatusSink(sink);
        service.setEventLog(events);
        ran = CServiceBase::Run(service);
    }

    Journal journal;
    ServiceProgramInfo info;
    WorkerService service;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<RecordingEventLog> events = std::make_shared<RecordingEventLog>();
    bool ran = false;
};

TEST(WorkerService, runsTheMainObjectUntilStoppedBySigterm)
{
    WorkerRun run(true);
    ASSERT_TRUE(run.ran);
    EXPECT_EQ(run.journal.prepared, 1);
    EXPECT_EQ(run.journal.started, 1);
    EXPECT_EQ(run.journal.stopped, 1);
    std::vector<State> states;
    for (const auto& report : run.sink->reports()) {
        states.push_back(report.currentState);
    }
    EXPECT_EQ(states, (std::vector<State>{State::StartPending, State::Running, State::StopPending, State::Stopped}));
    const auto logged = run.events->events();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].message, "Vantrel Test Server in OnStart");
    EXPECT_EQ(logged[1].message, "Vantrel Test Server in OnStop");
}

TEST(WorkerService, aMainObjectThatCannotStartStopsTheServiceWithAnErrorCode)
{
    WorkerRun run(false);
    ASSERT_TRUE(run.ran);
    EXPECT_EQ(run.service.status().currentState, State::Stopped);
    EXPECT_EQ(run.service.status().win32ExitCode, WorkerService::kExceptionInService);
    EXPECT_EQ(run.journal.stopped, 1);
    ASSERT_EQ(run.events->events().size(), 2u);
    EXPECT_EQ(run.events->events()[1].message, "Service failed to start.");
}

/// A worker service whose start returns only after its worker has reported STOPPED: the
/// order a loaded machine can give a main object that fails at once.
class StartOutrunByItsWorker final : public WorkerService {
public:
    StartOutrunByItsWorker(const ServiceProgramInfo& info, std::shared_ptr<RecordingSink> sink)
        : WorkerService(info), mSink(std::move(sink))
    {
    }

protected:
    void OnStart(DWORD argc, char** argv) override
    {
        WorkerService::OnStart(argc, argv);
        for (int i = 0; i < 500 && !stoppedReported(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

private:
    bool stoppedReported() const
    {
        for (const auto& report : mSink->reports()) {
            if (report.currentState == State::Stopped) {
                return true;
            }
        }
        return false;
    }

    std::shared_ptr<RecordingSink> mSink;
};

TEST(WorkerService, aWorkerThatStopsBeforeTheStartIsReportedEndsTheRun)
{
    Journal journal;
    const ServiceProgramInfo info = infoFor(journal, false);
    auto sink = std::make_shared<RecordingSink>();
    StartOutrunByItsWorker service(info, sink);
    service.setStatusSink(sink);
    service.setEventLog(std::make_shared<RecordingEventLog>());
    // Run returns only once STOPPED is the last report; a RUNNING after it would keep it waiting.
    ASSERT_TRUE(CServiceBase::Run(service));
    std::vector<State> states;
    for (const auto& report : sink->reports()) {
        states.push_back(report.currentState);
    }
    EXPECT_EQ(states, (std::vector<State>{State::StartPending, State::Stopped}));
    EXPECT_EQ(service.status().win32ExitCode, WorkerService::kExceptionInService);
}

struct ArgumentCase {
    const char* label;
    std::vector<std::string> args;
    std::string printed;
};

std::ostream& operator<<(std::ostream& out, const ArgumentCase& c)
{
    return out << c.label;
}

class ProgramArguments : public testing::TestWithParam<ArgumentCase> {};

TEST_P(ProgramArguments, printAndExitWithZero)
{
    Journal journal;
    const auto info = infoFor(journal, true);
    std::vector<std::string> words = {"program"};
    words.insert(words.end(), GetParam().args.begin(), GetParam().args.end());
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    testing::internal::CaptureStdout();
    const int code = Vantrel::runServiceProgram(static_cast<int>(argv.size()), argv.data(), info);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), GetParam().printed);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(journal.started, 0);
}

INSTANTIATE_TEST_SUITE_P(
    FirstArgument, ProgramArguments,
    testing::Values(ArgumentCase{"none", {}, ""},
                    ArgumentCase{"unknown", {"--help"}, "Invalid arg number.\n"},
                    ArgumentCase{"caseDiffers", {"--Install"}, "Invalid arg number.\n"},
                    ArgumentCase{"caseDiffersService", {"--SERVICE"}, "Invalid arg number.\n"}),
    [](const testing::TestParamInfo<ArgumentCase>& info) { return std::string(info.param.label); });

} // namespace
