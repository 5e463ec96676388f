#pragma once

#include "rpc/support/RpcCode.hpp"

#include <google/protobuf/message.h>
#include <grpcpp/alarm.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/support/async_unary_call.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_set>

namespace Vantrel::rpc {

/// One call that ended with a status other than OK, as the frame reports it.
struct CallFailure {
    std::string_view method;
    grpc::StatusCode code;
    std::string_view message;
    std::string_view server;
};

/// What a call does when the channel is not ready as it starts (not yet connected, or
/// reconnecting after the connection was lost): fail at once with UNAVAILABLE, or wait
/// for the channel within the call's own deadline. Waiting is for calls that may go out
/// whenever the service is reached again, such as reads.
enum class Readiness { FailFast, WaitWithinDeadline };

/// Writes field 100, the session-key text of every request of the schemas,
/// when the message has such a text field; other messages are left alone.
void stampSessionKey(google::protobuf::Message& message, const std::string& sessionKey);

namespace detail {
template <class Reader> struct ReplyOf;
template <class Rep> struct ReplyOf<grpc::ClientAsyncResponseReader<Rep>> { using type = Rep; };
template <class Rep> struct ReplyOf<grpc::ClientAsyncResponseReaderInterface<Rep>> { using type = Rep; };
} // namespace detail

/// The client side of every service connection: the three call forms the
/// management programs use towards a service, over one stub.
///  - call():      blocking, with a time-out in milliseconds; returns the status code.
///  - callAsync(): started at once with the asynchronous deadline (1.5 s); the
///                 callback gets status and reply on the frame's worker thread.
///  - send():      fire-and-forget with the same deadline; a failure is only reported.
/// Every failed call is reported to the failure sink (by default a line on
/// standard error) with its code, message and the server address.
///
/// Owns one completion queue and the worker thread that drains it; post()
/// runs other work (such as the periodic blocking Ping) on that thread, and
/// so does the periodic tick of the options.
/// shutdown() cancels every call in flight, refuses new ones, waits for the
/// blocking calls of other threads to return, drains the queue and joins the
/// worker; every started callback still runs once, with the status CANCELLED
/// when the call was cut short.
/// Thread: any thread; mInFlight and mClosing are guarded by mMutex. The
/// frame must not be destroyed on its own worker thread, nor while another
/// thread is still about to start a call on it.
class ClientFrame {
public:
    static constexpr std::chrono::milliseconds kAsyncDeadline{1500};

    struct Options {
        std::string serverAddress;                    ///< for failure reports only
        std::chrono::milliseconds asyncDeadline = kAsyncDeadline;
        std::string sessionKey;                       ///< stamped into field 100; empty in practice
        std::function<void(const CallFailure&)> onFailure;
        /// When both are set, the worker runs onTick every tickPeriod (counted from the
        /// end of one run), between completions: its own wait on the queue ends when a
        /// tick is due, so a periodic job costs one wake-up of the worker and no timer
        /// thread of gRPC's. No tick runs once shutdown() has begun.
        std::chrono::milliseconds tickPeriod{0};
        std::function<void()> onTick;
    };

    explicit ClientFrame(Options options);
    ~ClientFrame();
    ClientFrame(const ClientFrame&) = delete;
    ClientFrame& operator=(const ClientFrame&) = delete;

    void shutdown();

    /// Runs `task` on the worker thread, after the tasks posted before it;
    /// ClientClosed after shutdown(). A task posted before shutdown() still runs.
    RpcCode post(std::function<void()> task);
    [[nodiscard]] bool onWorkerThread() const { return std::this_thread::get_id() == mWorker.get_id(); }
    [[nodiscard]] const std::string& serverAddress() const { return mOptions.serverAddress; }

    /// Blocking form: `rpc` is the stub's blocking method, e.g. &Stub::Ping.
    template <class Stub, class Req, class Rep>
    [[nodiscard]] grpc::StatusCode call(Stub& stub,
                                        grpc::Status (Stub::*rpc)(grpc::ClientContext*, const Req&, Rep*),
                                        std::string_view method, Req& request, Rep& reply,
                                        std::chrono::milliseconds timeout,
                                        Readiness readiness = Readiness::FailFast)
    {
        stampSessionKey(request, mOptions.sessionKey);
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + timeout);
        context.set_wait_for_ready(readiness == Readiness::WaitWithinDeadline);
        if (!enterBlocking(&context)) {
            report(method, grpc::Status(grpc::StatusCode::CANCELLED, "client is shutting down"));
            return grpc::StatusCode::CANCELLED;
        }
        const grpc::Status status = (stub.*rpc)(&context, request, &reply);
        if (!status.ok())
            report(method, status);
        leaveBlocking(&context); // the frame may be destroyed from here on
        return status.error_code();
    }

    /// Asynchronous form: `prepare` is the stub's PrepareAsync method, e.g.
    /// &Stub::PrepareAsyncPing. `done` runs once on the worker thread.
    template <class Stub, class Req, class Reader,
              class Rep = typename detail::ReplyOf<Reader>::type>
    RpcCode callAsync(Stub& stub,
                      std::unique_ptr<Reader> (Stub::*prepare)(grpc::ClientContext*, const Req&,
                                                               grpc::CompletionQueue*),
                      std::string_view method, std::shared_ptr<Req> request,
                      std::type_identity_t<std::function<void(const grpc::Status&, Rep&)>> done,
                      Readiness readiness = Readiness::FailFast)
    {
        stampSessionKey(*request, mOptions.sessionKey);
        auto pending = std::make_unique<AsyncCall<Req, Rep, Reader>>(*this, method, std::move(request),
                                                                   std::move(done));
        pending->context.set_deadline(std::chrono::system_clock::now() + mOptions.asyncDeadline);
        pending->context.set_wait_for_ready(readiness == Readiness::WaitWithinDeadline);
        auto* raw = pending.get();
        return startCall(std::move(pending), [&stub, prepare, raw](grpc::CompletionQueue* queue) {
            raw->reader = (stub.*prepare)(&raw->context, *raw->request, queue);
            raw->reader->StartCall();
            raw->reader->Finish(&raw->reply, &raw->status, static_cast<Work*>(raw));
        });
    }

    /// Fire-and-forget form: as callAsync without a callback.
    template <class Stub, class Req, class Reader,
              class Rep = typename detail::ReplyOf<Reader>::type>
    RpcCode send(Stub& stub,
                 std::unique_ptr<Reader> (Stub::*prepare)(grpc::ClientContext*, const Req&,
                                                          grpc::CompletionQueue*),
                 std::string_view method, std::shared_ptr<Req> request)
    {
        return callAsync<Stub, Req, Reader, Rep>(stub, prepare, method, std::move(request), nullptr);
    }

private:
    /// An event of the completion queue; deleted by the worker after run().
    struct Work {
        virtual ~Work() = default;
        virtual void run(bool ok) = 0;
        virtual grpc::ClientContext* callContext() { return nullptr; }
    };

    template <class Req, class Rep, class Reader>
    struct AsyncCall final : Work {
        AsyncCall(ClientFrame& frame, std::string_view method, std::shared_ptr<Req> request,
                  std::function<void(const grpc::Status&, Rep&)> done)
            : frame(frame), method(method), request(std::move(request)), done(std::move(done))
        {
        }
        void run(bool) override
        {
            if (!status.ok())
                frame.report(method, status);
            if (done)
                done(status, reply);
        }
        grpc::ClientContext* callContext() override { return &context; }

        ClientFrame& frame;
        std::string method;
        std::shared_ptr<Req> request;
        std::function<void(const grpc::Status&, Rep&)> done;
        grpc::ClientContext context;
        Rep reply;
        grpc::Status status;
        std::unique_ptr<Reader> reader;
    };

    struct Task;

    RpcCode startCall(std::unique_ptr<Work> work, const std::function<void(grpc::CompletionQueue*)>& start);
    bool enterBlocking(grpc::ClientContext* context);
    void leaveBlocking(grpc::ClientContext* context);
    void forget(grpc::ClientContext* context);
    void report(std::string_view method, const grpc::Status& status) const;
    void drain();
    void drainWithTicks();
    void runWork(void* tag, bool ok);
    void runTick();
    void runNextTask();

    const Options mOptions;
    grpc::CompletionQueue mQueue;
    std::mutex mMutex;
    std::condition_variable mBlockingDone;
    std::unordered_set<grpc::ClientContext*> mInFlight; // guarded by mMutex
    std::deque<std::function<void()>> mTasks;           // posted, not yet run; guarded by mMutex
    int mBlocking = 0;                                  // blocking calls under way; guarded by mMutex
    bool mClosing = false;                              // guarded by mMutex
    std::thread mWorker;
};

} // namespace Vantrel::rpc
