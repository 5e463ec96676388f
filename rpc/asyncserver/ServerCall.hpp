#pragma once

#include <grpcpp/grpcpp.h>

#include <string>

namespace VantPBX {

/// Base of every RPC call object: its kind (one per RPC), its name and its state.
/// The object is its own completion tag. Only the holder of the pointer at a given
/// moment (gRPC as a pending tag, the processor's FIFO, or the dispatcher) touches it.
class ServerCallMethod {
public:
    static constexpr int kNew = 0;
    static constexpr int kArmed = 1;     ///< a request is awaited or has just arrived
    static constexpr int kFinished = 2;  ///< the reply has been handed to gRPC

    ServerCallMethod(int kind, std::string name) : mName(std::move(name)), mKind(kind) {}
    virtual ~ServerCallMethod() = default;
    ServerCallMethod(const ServerCallMethod&) = delete;
    ServerCallMethod& operator=(const ServerCallMethod&) = delete;

    virtual int& state() { return mState; }
    [[nodiscard]] int kind() const { return mKind; }
    [[nodiscard]] const std::string& name() const { return mName; }

    /// Ends an accepted call that no handler will answer, with a gRPC error status.
    virtual void finishWithError(const grpc::Status& status) = 0;

private:
    std::string mName;
    int mState = kNew;
    int mKind;
};

/// The last call object that this thread handed back to gRPC. Once finished, a call
/// object may be deleted by another thread at any moment, so whoever must know whether a
/// handler finished its call compares pointers and never touches the object again.
inline thread_local const ServerCallMethod* tLastFinishedCall = nullptr;

/// The call object of one RPC: context, request, reply and the writer of the reply.
template <typename Req, typename Rep>
class ServerCallData final : public ServerCallMethod {
public:
    ServerCallData(int kind, std::string name) : ServerCallMethod(kind, std::move(name)) {}

    /// Sends `reply` with status OK: refusals travel in the reply's result fields.
    void finish() {
        state() = kFinished;
        tLastFinishedCall = this;
        responder.Finish(reply, grpc::Status::OK, this);
    }
    void finishWithError(const grpc::Status& status) override {
        state() = kFinished;
        tLastFinishedCall = this;
        responder.FinishWithError(status, this);
    }

    grpc::ServerContext context;
    Req request;
    Rep reply;
    grpc::ServerAsyncResponseWriter<Rep> responder{&context};
};

} // namespace VantPBX
