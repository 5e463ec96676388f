#pragma once

#include "rpc/support/ClientFrame.hpp"

#include <atomic>
#include <chrono>

namespace VantPBX {

/// Results of starting a client.
enum class [[nodiscard]] GrpcClientResult : int { Ok = 0, AlreadyRunning = 1, Stopped = 2 };

/// The base of the PBX's gRPC clients (the media relays' manager builds on it): one
/// `Vantrel::rpc::ClientFrame`, whose worker thread runs the completions of the client's
/// asynchronous calls and, when the client has a work loop, each pass of it as the
/// frame's tick once every period, so that loop and completions never run at the same
/// time. (A separate ticker thread that posted each pass through a gRPC alarm woke four
/// threads a pass, a hundred times a second: some 3 % of a processor on an idle PBX.)
/// Thread: start and stop on the owner's thread (never on the worker); `runLoop` and the
/// completions on the worker. Owns the frame. A client runs once: after stop, start
/// answers Stopped; passes run only between the two.
class GrpcClient {
public:
    /// A zero period: no work loop.
    GrpcClient(Vantrel::rpc::ClientFrame::Options options, std::chrono::milliseconds loopPeriod);
    virtual ~GrpcClient();
    GrpcClient(const GrpcClient&) = delete;
    GrpcClient& operator=(const GrpcClient&) = delete;

    GrpcClientResult start();
    /// Ends the loop, cancels the calls in flight (their completions run once, CANCELLED)
    /// and joins the threads; a second call does nothing.
    void stop();
    [[nodiscard]] bool running() const { return mRunning; }

protected:
    /// One pass of the client's work (keep-alives, allocations), on the worker.
    virtual void runLoop() {}
    [[nodiscard]] Vantrel::rpc::ClientFrame& frame() { return mFrame; }

private:
    static Vantrel::rpc::ClientFrame::Options withLoop(Vantrel::rpc::ClientFrame::Options options,
                                                       std::chrono::milliseconds period, GrpcClient& client);
    /// The frame's tick: a pass of the loop while started.
    void pass();

    std::atomic<bool> mLoopOn{false};   // before mFrame: its worker reads this from the start
    std::atomic<bool> mRunning{false};
    std::atomic<bool> mStopped{false};
    Vantrel::rpc::ClientFrame mFrame;
};

} // namespace VantPBX
