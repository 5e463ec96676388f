#include "rpc/support/ClientFrame.hpp"

#include <google/protobuf/descriptor.h>
#include <grpc/support/time.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iostream>

namespace Vantrel::rpc {

namespace {
constexpr int kSessionKeyField = 100;
}

void stampSessionKey(google::protobuf::Message& message, const std::string& sessionKey)
{
    const auto* field = message.GetDescriptor()->FindFieldByNumber(kSessionKeyField);
    if (field == nullptr || field->is_repeated()
        || field->type() != google::protobuf::FieldDescriptor::TYPE_STRING)
        return;
    message.GetReflection()->SetString(&message, field, sessionKey);
}

/// One alarm per posted task. Alarms set for the same moment may fire in
/// any order, so the alarm only says that a task is due; the task itself is
/// taken from the front of mTasks, which keeps the order of post().
struct ClientFrame::Task final : Work {
    explicit Task(ClientFrame& frame) : frame(frame) {}
    void run(bool) override { frame.runNextTask(); }
    ClientFrame& frame;
    grpc::Alarm alarm;
};

void ClientFrame::runNextTask()
{
    std::function<void()> task;
    {
        std::lock_guard lock(mMutex);
        if (mTasks.empty())
            return;
        task = std::move(mTasks.front());
        mTasks.pop_front();
    }
    task();
}

ClientFrame::ClientFrame(Options options) : mOptions(std::move(options))
{
    mWorker = std::thread([this] { drain(); });
}

ClientFrame::~ClientFrame()
{
    shutdown();
    {
        // shutdown() may have run first on another thread and not waited here.
        std::unique_lock lock(mMutex);
        mBlockingDone.wait(lock, [this] { return mBlocking == 0; });
    }
    if (mWorker.joinable())
        mWorker.join();
}

void ClientFrame::shutdown()
{
    {
        std::unique_lock lock(mMutex);
        if (mClosing)
            return;
        mClosing = true;
        for (auto* context : mInFlight)
            context->TryCancel();
        // Cancelled blocking calls return soon; they touch this object until then.
        mBlockingDone.wait(lock, [this] { return mBlocking == 0; });
    }
    // No call can start any more (startCall checks mClosing under the lock),
    // so the queue may be shut down; it still delivers every pending event.
    mQueue.Shutdown();
    if (mWorker.joinable() && !onWorkerThread())
        mWorker.join();
}

RpcCode ClientFrame::post(std::function<void()> task)
{
    auto work = std::make_unique<Task>(*this);
    auto* raw = work.get();
    // startCall holds mMutex while it runs this, which guards mTasks.
    return startCall(std::move(work), [this, raw, &task](grpc::CompletionQueue* queue) {
        mTasks.push_back(std::move(task));
        raw->alarm.Set(queue, gpr_now(GPR_CLOCK_MONOTONIC), static_cast<Work*>(raw));
    });
}

RpcCode ClientFrame::startCall(std::unique_ptr<Work> work,
                               const std::function<void(grpc::CompletionQueue*)>& start)
{
    // The lock is held while the call is put on the queue so that shutdown()
    // cannot shut the queue down between the check and the start.
    std::lock_guard lock(mMutex);
    if (mClosing)
        return RpcCode::ClientClosed;
    if (auto* context = work->callContext())
        mInFlight.insert(context);
    start(&mQueue);
    work.release(); // owned by the queue until drain() takes it back
    return RpcCode::Ok;
}

bool ClientFrame::enterBlocking(grpc::ClientContext* context)
{
    std::lock_guard lock(mMutex);
    if (mClosing)
        return false;
    mInFlight.insert(context);
    ++mBlocking;
    return true;
}

void ClientFrame::leaveBlocking(grpc::ClientContext* context)
{
    std::lock_guard lock(mMutex);
    mInFlight.erase(context);
    --mBlocking;
    mBlockingDone.notify_all();
}

void ClientFrame::forget(grpc::ClientContext* context)
{
    std::lock_guard lock(mMutex);
    mInFlight.erase(context);
}

void ClientFrame::report(std::string_view method, const grpc::Status& status) const
{
    const std::string message = status.error_message(); // returned by value: keep it for the view
    const CallFailure failure{method, status.error_code(), message, mOptions.serverAddress};
    if (mOptions.onFailure) {
        mOptions.onFailure(failure);
        return;
    }
    std::cerr << "RPC " << method << " to " << mOptions.serverAddress << " failed: status "
              << static_cast<int>(failure.code) << " " << message << '\n';
}

void ClientFrame::runWork(void* tag, bool ok)
{
    std::unique_ptr<Work> work(static_cast<Work*>(tag));
    if (auto* context = work->callContext())
        forget(context);
    try {
        work->run(ok);
    } catch (const std::exception& e) {
        report("callback", grpc::Status(grpc::StatusCode::INTERNAL, e.what()));
    } catch (...) {
        report("callback", grpc::Status(grpc::StatusCode::INTERNAL, "unknown exception"));
    }
}

void ClientFrame::runTick()
{
    {
        std::lock_guard lock(mMutex);
        if (mClosing)
            return;
    }
    try {
        mOptions.onTick();
    } catch (const std::exception& e) {
        report("tick", grpc::Status(grpc::StatusCode::INTERNAL, e.what()));
    } catch (...) {
        report("tick", grpc::Status(grpc::StatusCode::INTERNAL, "unknown exception"));
    }
}

void ClientFrame::drain()
{
    if (mOptions.tickPeriod.count() > 0 && mOptions.onTick) {
        drainWithTicks();
        return;
    }
    void* tag = nullptr;
    bool ok = false;
    while (mQueue.Next(&tag, &ok))
        runWork(tag, ok);
}

void ClientFrame::drainWithTicks()
{
    using Clock = std::chrono::steady_clock;
    void* tag = nullptr;
    bool ok = false;
    auto due = Clock::now() + mOptions.tickPeriod;
    for (;;) {
        const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(due - Clock::now());
        const gpr_timespec deadline = gpr_time_add(
            gpr_now(GPR_CLOCK_MONOTONIC), gpr_time_from_micros(std::max<std::int64_t>(0, wait.count()), GPR_TIMESPAN));
        const auto status = mQueue.AsyncNext(&tag, &ok, deadline);
        if (status == grpc::CompletionQueue::SHUTDOWN)
            return;
        if (status == grpc::CompletionQueue::GOT_EVENT)
            runWork(tag, ok);
        if (Clock::now() >= due) {
            runTick();
            due = Clock::now() + mOptions.tickPeriod;
        }
    }
}

} // namespace Vantrel::rpc
