#include "sipua/events/CallbackParameters.hpp"
#include "sipua/events/SipEventType.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace Vantrel {
namespace {

struct TextField {
    const char* name;
    void (ICallbackParameters::*set)(const char*);
    const char* (ICallbackParameters::*get)() const;
};

std::ostream& operator<<(std::ostream& out, const TextField& field) { return out << field.name; }

class EventTextField : public ::testing::TestWithParam<TextField> {};

TEST_P(EventTextField, keepsTextsBelow512CharactersAndIgnoresLongerOrNull)
{
    const TextField& field = GetParam();
    CallbackParameters event;
    EXPECT_STREQ((event.*field.get)(), "");

    const std::string longest(511, 'a');
    (event.*field.set)(longest.c_str());
    EXPECT_EQ((event.*field.get)(), longest);

    (event.*field.set)(std::string(512, 'b').c_str());
    EXPECT_EQ((event.*field.get)(), longest) << "a text of 512 characters must leave the field as it was";
    (event.*field.set)(nullptr);
    EXPECT_EQ((event.*field.get)(), longest);

    (event.*field.set)("short");
    EXPECT_STREQ((event.*field.get)(), "short") << "a shorter text must not keep the end of the longer one";
}

INSTANTIATE_TEST_SUITE_P(
    EveryText, EventTextField,
    ::testing::Values(
        TextField{"callerDisplayName", &ICallbackParameters::setCallerDisplayName, &ICallbackParameters::getCallerDisplayName},
        TextField{"calleeDisplayName", &ICallbackParameters::setCalleeDisplayName, &ICallbackParameters::getCalleeDisplayName},
        TextField{"caller", &ICallbackParameters::setCaller, &ICallbackParameters::getCaller},
        TextField{"callee", &ICallbackParameters::setCallee, &ICallbackParameters::getCallee},
        TextField{"forwardTo", &ICallbackParameters::setForwardTo, &ICallbackParameters::getForwardTo},
        TextField{"subject", &ICallbackParameters::setSubject, &ICallbackParameters::getSubject},
        TextField{"statusText", &ICallbackParameters::setStatusText, &ICallbackParameters::getStatusText},
        TextField{"referTo", &ICallbackParameters::setReferTo, &ICallbackParameters::getReferTo},
        TextField{"referFrom", &ICallbackParameters::setReferFrom, &ICallbackParameters::getReferFrom},
        TextField{"waitingMessageAccount", &ICallbackParameters::setWaitingMessageAccount,
                  &ICallbackParameters::getWaitingMessageAccount},
        TextField{"audioCodecs", &ICallbackParameters::setAudioCodecs, &ICallbackParameters::getAudioCodecs},
        TextField{"videoCodecs", &ICallbackParameters::setVideoCodecs, &ICallbackParameters::getVideoCodecs},
        TextField{"playedAudioFileName", &ICallbackParameters::setPlayedAudioFileName,
                  &ICallbackParameters::getPlayedAudioFileName},
        TextField{"mimeType", &ICallbackParameters::setMimeType, &ICallbackParameters::getMimeType},
        TextField{"mimeSubType", &ICallbackParameters::setMimeSubType, &ICallbackParameters::getMimeSubType},
        TextField{"blfRemoteTarget", &ICallbackParameters::setBLFRemoteTarget, &ICallbackParameters::getBLFRemoteTarget},
        TextField{"blfDialogState", &ICallbackParameters::setBLFDialogState, &ICallbackParameters::getBLFDialogState},
        TextField{"blfDirection", &ICallbackParameters::setBLFDirection, &ICallbackParameters::getBLFDirection},
        TextField{"blfDialogId", &ICallbackParameters::setBLFDialogId, &ICallbackParameters::getBLFDialogId}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CallbackParameters, textFieldsAreSeparate)
{
    CallbackParameters event;
    event.setCaller("sip:alice@example.com");
    event.setCallee("sip:bob@example.com");
    event.setBLFDialogId("d1");
    EXPECT_STREQ(event.getCaller(), "sip:alice@example.com");
    EXPECT_STREQ(event.getCallee(), "sip:bob@example.com");
    EXPECT_STREQ(event.getBLFDialogId(), "d1");
    EXPECT_STREQ(event.getBLFDirection(), "");
}

TEST(CallbackParameters, messageDataUpTo65536BytesIsCopied)
{
    CallbackParameters event;
    std::vector<unsigned char> body(65536, 0x5a);
    body.front() = 1;
    body.back() = 2;
    event.setMessageData(body.data(), static_cast<int>(body.size()));
    body.front() = 9; // the event keeps its own copy
    ASSERT_NE(event.getMessageData(), nullptr);
    EXPECT_EQ(event.getMessageDataLength(), 65536);
    EXPECT_EQ(event.getMessageData()[0], 1);
    EXPECT_EQ(event.getMessageData()[65535], 2);

    CallbackParameters tooLong;
    std::vector<unsigned char> big(65537, 1);
    tooLong.setMessageData(big.data(), static_cast<int>(big.size()));
    EXPECT_EQ(tooLong.getMessageData(), nullptr);
    EXPECT_EQ(tooLong.getMessageDataLength(), 0);

    tooLong.setMessageData(big.data(), -1);
    tooLong.setMessageData(nullptr, 3);
    EXPECT_EQ(tooLong.getMessageData(), nullptr);
    EXPECT_EQ(tooLong.getMessageDataLength(), 0);
}

TEST(CallbackParameters, signalingUpTo65535CharactersIsCopiedTerminated)
{
    CallbackParameters event;
    const std::string message(65535, 'S');
    event.setSignaling(message.c_str());
    ASSERT_NE(event.getSignaling(), nullptr);
    EXPECT_EQ(std::string(event.getSignaling()), message);

    CallbackParameters tooLong;
    tooLong.setSignaling(std::string(65536, 'S').c_str());
    EXPECT_EQ(tooLong.getSignaling(), nullptr);

    event.setSignaling("INVITE sip:a@b SIP/2.0\r\n\r\n");
    EXPECT_STREQ(event.getSignaling(), "INVITE sip:a@b SIP/2.0\r\n\r\n");
}

void expectDefaults(const ICallbackParameters& event)
{
    EXPECT_EQ(event.getEventType(), 0);
    EXPECT_EQ(event.getSessionId(), 0);
    EXPECT_EQ(event.getStatusCode(), 0);
    EXPECT_FALSE(event.getExistsEarlyMedia());
    EXPECT_FALSE(event.getExistsAudio());
    EXPECT_FALSE(event.getExistsVideo());
    EXPECT_EQ(event.getMessageData(), nullptr);
    EXPECT_EQ(event.getMessageDataLength(), 0);
    EXPECT_EQ(event.getSignaling(), nullptr);
    EXPECT_EQ(event.getDTMFTone(), -1);
    EXPECT_EQ(event.getReferId(), -1);
    EXPECT_EQ(event.getSubscribeId(), 0);
    EXPECT_EQ(event.getMessageId(), 0);
    EXPECT_EQ(event.getUserId(), 0);
    EXPECT_EQ(event.getNewMessageCount() + event.getOldMessageCount() + event.getUrgentNewMessageCount() +
                  event.getUrgentOldMessageCount(),
              0);
    EXPECT_STREQ(event.getCaller(), "");
    EXPECT_STREQ(event.getStatusText(), "");
}

TEST(CallbackParameters, clearGivesBackTheDefaultsOfAFreshEvent)
{
    CallbackParameters event;
    expectDefaults(event);

    const unsigned char body[] = {1, 2, 3};
    event.setEventType(SIP_RECV_DTMF_TONE);
    event.setSessionId(4);
    event.setStatusCode(200);
    event.setStatusText("OK");
    event.setCaller("sip:a@b");
    event.setExistsEarlyMedia(true);
    event.setExistsAudio(true);
    event.setExistsVideo(true);
    event.setMessageData(body, 3);
    event.setSignaling("x");
    event.setDTMFTone(5);
    event.setReferId(2);
    event.setSubscribeId(3);
    event.setMessageId(6);
    event.setUserId(1);
    event.setNewMessageCount(2);
    event.setOldMessageCount(3);
    event.setUrgentNewMessageCount(4);
    event.setUrgentOldMessageCount(5);
    EXPECT_EQ(event.getNewMessageCount(), 2);
    EXPECT_EQ(event.getUrgentOldMessageCount(), 5);

    event.clear();
    expectDefaults(event);
}

TEST(CallbackParameters, onlyLiveEventsAreDestroyedThroughTheLiveTable)
{
    const std::size_t before = CallbackParameters::liveCount();
    auto* event = std::make_unique<CallbackParameters>().release(); // destroyLive takes it, as the host release does
    EXPECT_EQ(CallbackParameters::liveCount(), before + 1);
    EXPECT_EQ(CallbackParameters::findLive(event), event);

    EXPECT_TRUE(CallbackParameters::destroyLive(event));
    EXPECT_EQ(CallbackParameters::liveCount(), before);
    EXPECT_FALSE(CallbackParameters::destroyLive(event)) << "a second release must be refused";
    EXPECT_FALSE(CallbackParameters::destroyLive(nullptr));
    EXPECT_EQ(CallbackParameters::findLive(event), nullptr);
}

struct TransferNotice {
    int status;
    SipEventType type;
};

std::ostream& operator<<(std::ostream& out, const TransferNotice& row) { return out << "status " << row.status; }

class TransferNoticeType : public ::testing::TestWithParam<TransferNotice> {};

TEST_P(TransferNoticeType, followsTheNoticeStatus)
{
    EXPECT_EQ(transferNoticeEventType(GetParam().status), GetParam().type);
}

INSTANTIATE_TEST_SUITE_P(Statuses, TransferNoticeType,
                         ::testing::Values(TransferNotice{100, SIP_TRANSFER_TRYING},
                                           TransferNotice{180, SIP_TRANSFER_RINGING},
                                           TransferNotice{183, SIP_TRANSFER_RINGING},
                                           TransferNotice{181, SIP_TRANSFER_TRYING},
                                           TransferNotice{200, SIP_ACTV_TRANSFER_SUCCESS},
                                           TransferNotice{202, SIP_TRANSFER_TRYING},
                                           TransferNotice{399, SIP_TRANSFER_TRYING},
                                           TransferNotice{400, SIP_ACTV_TRANSFER_FAILURE},
                                           TransferNotice{486, SIP_ACTV_TRANSFER_FAILURE},
                                           TransferNotice{700, SIP_ACTV_TRANSFER_FAILURE},
                                           TransferNotice{701, SIP_TRANSFER_TRYING}));

} // namespace
} // namespace Vantrel
