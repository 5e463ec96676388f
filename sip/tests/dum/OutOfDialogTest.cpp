#include "sip/dum/OutOfDialogReq.hpp"
#include "sip/tests/dum/DumAgent.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace sip::test {
namespace {

using Events = std::vector<std::string>;

class OutOfDialog : public OutOfDialogHandler {
public:
    explicit OutOfDialog(DumAgent& agent) : mAgent(agent) {}
    void onSuccess(ClientOutOfDialogReqHandle h, const SipMessage& r) override { note("onSuccess", h, r); }
    void onFailure(ClientOutOfDialogReqHandle h, const SipMessage& r) override { note("onFailure", h, r); }
    void onReceivedRequest(ServerOutOfDialogReqHandle h, const SipMessage& msg) override
    {
        mAgent.record("onReceivedRequest(" + std::string(msg.method()) + ")");
        if (msg.body() == "yes")
            (void)h->send(h->accept(200));
        else if (msg.body() == "no")
            (void)h->send(h->reject(603));
        // Any other body is left unanswered.
    }

private:
    void note(const std::string& name, ClientOutOfDialogReqHandle h, const SipMessage& r)
    {
        // The handle names the request we sent, CSeq as the application set it.
        const CSeq* cseq = h.isValid() ? h->getRequest().cseq() : nullptr;
        mAgent.record(name + "(" + std::to_string(r.statusCode()) + "," +
                      (cseq ? std::to_string(cseq->sequence) : std::string("?")) + ")");
    }
    DumAgent& mAgent;
};

TEST(SipDumOutOfDialogTest, requestsReachTheHandlerWhichAnswersThem)
{
    ManualClock clock;
    DumAgent bob{clock, "bob"};
    DumAgent alice{clock, "alice"};
    OutOfDialog bobHandler{bob};
    OutOfDialog aliceHandler{alice};
    for (const char* method : {"NOTIFY", "MESSAGE", "REFER"}) {
        bob.dum.getMasterProfile()->addSupportedMethod(method);
        bob.dum.addOutOfDialogHandler(method, &bobHandler);
        alice.dum.addOutOfDialogHandler(method, &aliceHandler);
    }
    bob.start();
    alice.start();
    auto send = [&](const char* method, std::uint32_t cseq, const char* body) {
        alice.call([&] {
            SipMessage msg = alice.dum.makeOutOfDialogRequest(bob.uri(), alice.dum.getMasterProfile(), method);
            msg.set(HeaderType::CSeq, std::to_string(cseq) + " " + method);
            if (std::string_view(method) == "NOTIFY") {
                msg.set(HeaderType::Event, "message-summary");
                msg.set(HeaderType::SubscriptionState, "active");
            }
            if (std::string_view(method) == "REFER")
                msg.set(HeaderType::ReferTo, "<sip:carol@127.0.0.1>");
            msg.setBody("text/plain", body);
            ASSERT_EQ(alice.dum.send(std::move(msg)), DumResult::Ok);
        });
    };
    send("NOTIFY", 42, "yes");
    ASSERT_TRUE(alice.waitFor("onSuccess(200,42)")) << joined(alice.events());
    send("MESSAGE", 7, "no");
    ASSERT_TRUE(alice.waitFor("onFailure(603,7)")) << joined(alice.events());
    send("REFER", 9, "yes");
    ASSERT_TRUE(alice.waitFor("onSuccess(200,9)")) << joined(alice.events());
    // A request the handler leaves unanswered was not taken: no success it never gave.
    send("NOTIFY", 43, "silent");
    ASSERT_TRUE(alice.waitFor("onFailure(500,43)")) << joined(alice.events());
    send("REFER", 10, "silent");
    ASSERT_TRUE(alice.waitFor("onFailure(500,10)")) << joined(alice.events());
    EXPECT_EQ(bob.events(), (Events{"onReceivedRequest(NOTIFY)", "onReceivedRequest(MESSAGE)",
                                    "onReceivedRequest(REFER)", "onReceivedRequest(NOTIFY)",
                                    "onReceivedRequest(REFER)"}));
    alice.stop();
    bob.stop();
}

// A fan-out larger than the batches the layer hands the stack at a time (a busy lamp's
// NOTIFYs): every request leaves and every answer comes back.
TEST(SipDumOutOfDialogTest, fanOutOfManyRequestsLeavesAndIsAnsweredWhole)
{
    ManualClock clock;
    DumAgent bob{clock, "bob"};
    DumAgent alice{clock, "alice"};
    OutOfDialog bobHandler{bob};
    OutOfDialog aliceHandler{alice};
    bob.dum.getMasterProfile()->addSupportedMethod("MESSAGE");
    bob.dum.addOutOfDialogHandler("MESSAGE", &bobHandler);
    alice.dum.addOutOfDialogHandler("MESSAGE", &aliceHandler);
    bob.start();
    alice.start();
    constexpr std::uint32_t kRequests = 100;   // over three batches; within a default receive buffer
    for (int round = 0; round < 2; ++round) {   // the second finds the stack idle again
        alice.call([&] {
            for (std::uint32_t i = 1; i <= kRequests; ++i) {
                SipMessage msg = alice.dum.makeOutOfDialogRequest(bob.uri(), alice.dum.getMasterProfile(), "MESSAGE");
                msg.set(HeaderType::CSeq, std::to_string(round * kRequests + i) + " MESSAGE");
                msg.setBody("text/plain", "yes");
                ASSERT_EQ(alice.dum.send(std::move(msg)), DumResult::Ok);
            }
        });
        ASSERT_TRUE(alice.waitFor("onSuccess(200," + std::to_string((round + 1) * kRequests) + ")"))
            << joined(alice.events());
    }
    Events answered;
    for (std::uint32_t i = 1; i <= 2 * kRequests; ++i)
        answered.push_back("onSuccess(200," + std::to_string(i) + ")");
    Events got = alice.events();
    std::sort(got.begin(), got.end());
    std::sort(answered.begin(), answered.end());
    EXPECT_EQ(got, answered);
    EXPECT_EQ(bob.events(), Events(2 * kRequests, "onReceivedRequest(MESSAGE)"));
    alice.stop();
    bob.stop();
}

} // namespace
} // namespace sip::test
