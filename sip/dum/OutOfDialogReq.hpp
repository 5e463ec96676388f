#pragma once
#include "sip/dum/DumResult.hpp"
#include "sip/dum/Handle.hpp"
#include "sip/message/SipMessage.hpp"
#include "sip/transaction/TransactionUser.hpp"

#include <memory>
#include <string>

namespace sip {

class DialogUsageManager;

/// A request outside any dialog that we received (OPTIONS, NOTIFY, REFER, MESSAGE
/// without a pager handler): the handler answers through accept()/reject() and send(),
/// before onReceivedRequest returns, else the layer answers 500 (an OPTIONS: what the
/// master profile describes).
/// Thread: dialog layer. Lives for the callback (and until the answer leaves).
class ServerOutOfDialogReq : public std::enable_shared_from_this<ServerOutOfDialogReq> {
public:
    ServerOutOfDialogReq(DialogUsageManager& dum, TransactionId id, const SipMessage& request);

    [[nodiscard]] ServerOutOfDialogReqHandle getHandle() { return ServerOutOfDialogReqHandle(weak_from_this()); }
    [[nodiscard]] SipMessage accept(int statusCode = 200);
    [[nodiscard]] SipMessage reject(int statusCode);
    /// For OPTIONS: the 200 the master profile describes (Allow, Accept, Supported).
    [[nodiscard]] SipMessage answerOptions();
    DumResult send(SipMessage response);
    [[nodiscard]] const SipMessage& getRequest() const noexcept { return mRequest; }
    [[nodiscard]] bool isAnswered() const noexcept { return mAnswered; }

private:
    DialogUsageManager& mDum;
    TransactionId mId;
    SipMessage mRequest;
    std::string mToTag;
    bool mAnswered = false;
};

/// A request outside any dialog that we sent (OPTIONS, NOTIFY, REFER, MESSAGE made with
/// makeOutOfDialogRequest; the application may have set its CSeq): the handle the
/// OutOfDialogHandler's onSuccess/onFailure get.
/// Thread: dialog layer. Lives until its final answer has been handled.
class ClientOutOfDialogReq : public std::enable_shared_from_this<ClientOutOfDialogReq> {
public:
    explicit ClientOutOfDialogReq(SipMessage request) : mRequest(std::move(request)) {}
    [[nodiscard]] ClientOutOfDialogReqHandle getHandle() { return ClientOutOfDialogReqHandle(weak_from_this()); }
    [[nodiscard]] const SipMessage& getRequest() const noexcept { return mRequest; }

private:
    SipMessage mRequest;
};

} // namespace sip
