#include "rpc/support/ClientFrame.hpp"

#include <google/protobuf/descriptor.h>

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

struct ClientFrame::Task final : Work {
    explicit Task(std::function<void()> fn) : fn(std::move(fn)) {}
    void run(bool ok) override
    {
        if (ok)
            fn();
    }
    std::function<void()> fn;
    grpc::Alarm alarm;
};

ClientFrame::ClientFrame(Options options) : mOptions(std::move(options))
{
    mWorker = std::thread([this] { drain(); });
}

ClientFrame::~ClientFrame()
{
    shutdown();
    if (mWorker.joinable())
        mWorker.join();
}

void ClientFrame::shutdown()
{
    {
        std::lock_guard lock(mMutex);
        if (mClosing)
            return;
        mClosing = true;
        for (auto* context : mInFlight)
            context->TryCancel();
    }
    // No call can start any more (startCall checks mClosing under the lock),
    // so the queue may be shut down; it still delivers every pending event.
    mQueue.Shutdown();
    if (mWorker.joinable() && !onWorkerThread())
        mWorker.join();
}

RpcCode ClientFrame::post(std::function<void()> task)
{
    auto work = std::make_unique<Task>(std::move(task));
    auto* raw = work.get();
    return startCall(std::move(work), [raw](grpc::CompletionQueue* queue) {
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

bool ClientFrame::enter(grpc::ClientContext* context)
{
    std::lock_guard lock(mMutex);
    if (mClosing)
        return false;
    mInFlight.insert(context);
    return true;
}

void ClientFrame::leave(grpc::ClientContext* context)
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

void ClientFrame::drain()
{
    void* tag = nullptr;
    bool ok = false;
    while (mQueue.Next(&tag, &ok)) {
        std::unique_ptr<Work> work(static_cast<Work*>(tag));
        if (auto* context = work->callContext())
            leave(context);
        try {
            work->run(ok);
        } catch (const std::exception& e) {
            report("callback", grpc::Status(grpc::StatusCode::INTERNAL, e.what()));
        } catch (...) {
            report("callback", grpc::Status(grpc::StatusCode::INTERNAL, "unknown exception"));
        }
    }
}

} // namespace Vantrel::rpc
