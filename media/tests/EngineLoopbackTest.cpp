/*
 * Runs whole engines over loopback UDP and checks what reaches the far side: audio, telephone
 * events, statistics and drop counters. The peer is either a second engine or a plain socket whose
 * packets the test reads or writes by hand. Codecs, payload types and observers are set before a
 * leg starts, so the first packets already meet a configured channel. Results come in on engine
 * threads, so the tests wait for an amount with a timeout and deregister an observer before they
 * read its final content. An engine is declared before its Leg, whose destructor still deletes the
 * channel in it.
 */
#include "media/codec/TelephoneEvent.hpp"
#include "media/engine/VoiceEngine.hpp"
#include "media/rtp/RtpPacket.hpp"
#include "common/util/testing/WaitFor.hpp"
#include "media/tests/EngineHarness.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <ostream>
#include <set>
#include <sstream>

namespace Vantrel::media {
namespace {

using namespace std::chrono_literals;
using testing::Collector;
using testing::Leg;
using testing::SineSource;
using testing::codecInst;

// Unlike the codec test's row, minSnrDb here is the floor for the best 200 ms of the call, not for
// the whole of it.
struct EngineToneCase {
    const char* name;
    int id;
    int ptimeMs;
    bool octetAligned;
    double hz;
    double minSnrDb;
};

std::ostream& operator<<(std::ostream& out, const EngineToneCase& c)
{
    return out << c.name << "_" << c.ptimeMs;
}

class EngineTone : public ::testing::TestWithParam<EngineToneCase> {};

// Two engines on loopback: A plays a sine into its channel, B's received-audio tap
// collects the decoded audio, which must carry the tone.
TEST_P(EngineTone, toneCrossesTheLoopback)
{
    const EngineToneCase& c = GetParam();
    // Two separate engines, so that the audio has to cross the sockets. They are declared before
    // the legs and thus destroyed after them.
    VoiceEngine a, b;
    ASSERT_EQ(a.Init(), 0);
    ASSERT_EQ(b.Init(), 0);
    Leg legA(a), legB(b);
    legA.connectTo(legB);
    legB.connectTo(legA);
    // 96 is used only where the codec's table entry has no payload type of its own; codecInst
    // prefers the entry's.
    const CodecInst codec = codecInst(c.id, 96, c.ptimeMs);
    for (auto* engine : {&a, &b}) {
        const int ch = engine == &a ? legA.channel : legB.channel;
        // Both directions are set on both engines: SetSendCodec for what goes out,
        // SetRecPayloadType for mapping an incoming payload type to its decoder.
        ASSERT_EQ(engine->SetSendCodec(ch, codec), 0);
        ASSERT_EQ(engine->SetRecPayloadType(ch, codec), 0);
        // AMR has two payload layouts, octet-aligned and bandwidth-efficient, and the packet does
        // not say which it uses (RFC 4867). Encoder and decoder must therefore be told the same
        // one, or the receiver would read the bits at the wrong places. Wideband has its own pair
        // of calls below.
        if (c.id == CodecId::kAmr) {
            ASSERT_EQ(engine->SetAMREncFormat(ch, c.octetAligned), 0);
            ASSERT_EQ(engine->SetAMRDecFormat(ch, c.octetAligned), 0);
        }
        if (c.id == CodecId::kAmrWb) {
            ASSERT_EQ(engine->SetAMRWbEncFormat(ch, c.octetAligned), 0);
            ASSERT_EQ(engine->SetAMRWbDecFormat(ch, c.octetAligned), 0);
        }
    }
    SineSource sine(c.hz);
    // Declared after the legs and so destroyed before them: it has to be deregistered before the
    // test ends, or the engine could still call into it.
    Collector heard;
    ASSERT_EQ(a.StartPlayingFileAsMicrophone(legA.channel, sine), 0);
    ASSERT_EQ(b.RegisterExternalMediaProcessing(legB.channel, kPlaybackPerChannel, heard), 0);
    legA.start();
    legB.start();
    // 900 ms leave 500 ms after the skipped start, enough for four windows of 200 ms at steps of
    // 100 ms: from 400, 500, 600 and 700 ms.
    ASSERT_TRUE(heard.waitFor(900));
    // With the tap removed the collected audio no longer grows, so the samples and the rate read
    // next belong together.
    ASSERT_EQ(b.DeRegisterExternalMediaProcessing(legB.channel, kPlaybackPerChannel), 0);
    ASSERT_EQ(a.StopPlayingFileAsMicrophone(legA.channel), 0);

    const auto samples = heard.samples();
    // The first 400 ms hold the jitter buffer's start and the codecs' warm-up.
    const auto start = static_cast<std::size_t>(heard.rate()) * 4 / 10;
    // The frequency is taken over all of the audio behind the start; a short concealed gap lowers
    // the SNR much more than it moves the frequency.
    const auto report = testing::analyzeTone(samples, heard.rate(), start);
    EXPECT_NEAR(report.frequency, c.hz, c.hz * 0.01);
    // The codec's quality shows in a stretch the loaded machine played without a gap: the
    // best 200 ms window (a media clock tick that came late makes the playout conceal).
    const auto window = static_cast<std::size_t>(heard.rate()) / 5;
    // Below every floor in the table, so the test fails if no window fits into the samples. The
    // windows overlap by half, so a clean stretch is found even when it does not begin on a
    // window's edge.
    double bestSnr = -100;
    for (std::size_t at = start; at + window <= samples.size(); at += window / 2)
        bestSnr = std::max(bestSnr, testing::analyzeTone(samples.data() + at, window, heard.rate()).snrDb);
    EXPECT_GT(bestSnr, c.minSnrDb) << "over the whole: " << report.snrDb;
    CallStatistics stats;
    ASSERT_EQ(b.GetRTCPStatistics(legB.channel, stats), 0);
    EXPECT_GT(stats.packetsReceived, 0u);
    // No loss on the network side: a gap in the audio would then come from the playout's timing
    // and not from missing packets.
    EXPECT_EQ(stats.cumulativeLost, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, EngineTone,
    ::testing::Values(EngineToneCase{"PCMU", 0, 20, false, 1000, 25}, EngineToneCase{"PCMA", 8, 30, false, 1000, 25},
                      EngineToneCase{"PCMU", 0, 60, false, 1000, 25}, EngineToneCase{"PCMU", 0, 25, false, 1000, 25},
                      EngineToneCase{"G722", 9, 20, false, 1000, 15}, EngineToneCase{"G722", 9, 25, false, 1000, 15},
                      EngineToneCase{"G722", 9, 40, false, 1000, 15}, EngineToneCase{"G729", 18, 20, false, 700, 3},
                      EngineToneCase{"G729", 18, 30, false, 700, 3}, EngineToneCase{"GSM", 3, 20, false, 700, 3},
                      EngineToneCase{"GSM", 3, 60, false, 700, 3}, EngineToneCase{"SpeexNb", 100, 20, false, 700, 3},
                      EngineToneCase{"SpeexWb", 102, 40, false, 1000, 3}, EngineToneCase{"Opus", 105, 20, false, 1000, 8},
                      EngineToneCase{"Opus", 105, 60, false, 1000, 8}, EngineToneCase{"AmrBe", 98, 20, false, 700, 3},
                      EngineToneCase{"AmrOa", 98, 40, true, 700, 3}, EngineToneCase{"AmrWbBe", 99, 20, false, 1000, 3},
                      EngineToneCase{"AmrWbOa", 99, 40, true, 1000, 3}),
    [](const auto& info) { return std::string(info.param.name) + "_" + std::to_string(info.param.ptimeMs) + "ms"; });

// The mixed playout carries what the channels play: a channel put on hold adds silence,
// not its last 10 ms frame over and over.
TEST(EngineMixedPlayout, heldChannelFallsSilent)
{
    VoiceEngine a, b;
    ASSERT_EQ(a.Init(), 0);
    ASSERT_EQ(b.Init(), 0);
    Leg legA(a), legB(b);
    legA.connectTo(legB);
    legB.connectTo(legA);
    const CodecInst pcmu = codecInst(CodecId::kPcmu, 0, 20);
    // The channel number is paired with its engine, since each number was handed out by the engine
    // that created the channel.
    for (auto [engine, ch] : {std::pair{&a, legA.channel}, std::pair{&b, legB.channel}}) {
        ASSERT_EQ(engine->SetSendCodec(ch, pcmu), 0);
        ASSERT_EQ(engine->SetRecPayloadType(ch, pcmu), 0);
    }
    SineSource sine(1000);
    Collector mixed;
    ASSERT_EQ(a.StartPlayingFileAsMicrophone(legA.channel, sine), 0);
    // The mix belongs to no single channel, hence -1; the deregistration below has to name the
    // same pair.
    ASSERT_EQ(b.RegisterExternalMediaProcessing(-1, kPlaybackAllChannelsMixed, mixed), 0);
    legA.start();
    legB.start();
    ASSERT_TRUE(mixed.waitFor(600));
    // Proves that the tone was in the mix before the hold. Without this a mix that was silent all
    // along would pass the check at the end. 600 ms less the 400 ms skipped leave at least 200 ms
    // to measure.
    EXPECT_NEAR(testing::analyzeTone(mixed.samples(), mixed.rate(), mixed.rate() * 4 / 10).frequency, 1000, 10);

    ASSERT_EQ(b.SetOnHoldStatus(legB.channel, true, 1), 0);
    // A tick in progress may still mix the last frame played: listen afresh after it.
    ASSERT_TRUE(mixed.waitFor(700));
    mixed.clear();
    // waitFor counts what came since the last clear, so this asks for 300 ms of new audio. It also
    // keeps the check below from passing on an empty vector, for which all_of is true.
    ASSERT_TRUE(mixed.waitFor(300));
    ASSERT_EQ(b.DeRegisterExternalMediaProcessing(-1, kPlaybackAllChannelsMixed), 0);
    ASSERT_EQ(a.StopPlayingFileAsMicrophone(legA.channel), 0);
    const auto held = mixed.samples();
    EXPECT_TRUE(std::all_of(held.begin(), held.end(), [](std::int16_t s) { return s == 0; }));
}

TEST(Engine, codecsWithoutALibraryAreRefused)
{
    VoiceEngine engine;
    ASSERT_EQ(engine.Init(), 0);
    // A bare channel without a Leg, so that no transport is registered for the StartSend check
    // below.
    const int ch = engine.CreateChannel();
    for (int id : {CodecId::kIlbc, CodecId::kIsac, CodecId::kIsacSwb, CodecId::kG7221}) {
        // codecInst can fill the record because the table lists these codecs although they are
        // unsupported. The 30 ms packet is long enough, so the error read next is about the codec
        // and not the packet size.
        EXPECT_EQ(engine.SetSendCodec(ch, codecInst(id, 97, 30)), -1) << id;
        EXPECT_EQ(engine.LastError(), kVoeCodecNotSupported);
    }
    // The media clock makes 10 ms frames: a shorter packet is refused, not overrun.
    EXPECT_EQ(engine.SetSendCodec(ch, codecInst(CodecId::kPcmu, 0, 5)), -1);
    // A packet need not be a whole number of 10 ms frames: 25 ms, 200 samples at 8000, is
    // accepted.
    EXPECT_EQ(engine.SetSendCodec(ch, codecInst(CodecId::kPcmu, 0, 25)), 0);
    EXPECT_EQ(engine.SetISACMaxRate(ch, 32000), -1);
    EXPECT_EQ(engine.StartSend(ch), -1);  // no transport registered
    // Only one channel was created, so ch + 5 names none.
    EXPECT_EQ(engine.StartReceive(ch + 5), -1);
    EXPECT_EQ(engine.LastError(), kVoeChannelNotValid);
}

/// Records the events a channel reports.
class EventLog : public VoETelephoneEventObserver {
public:
    // Called by the engine while the test thread waits or reads, hence the lock around the list.
    void OnReceivedTelephoneEventOutOfBand(int, int eventCode, bool end) override
    {
        std::lock_guard lock(mMutex);
        // Only the start of an event is kept. Its end is a second report of the same event and
        // would double the entries the tests compare.
        if (!end)
            mEvents.push_back(eventCode);
        mChanged.notify_all();
    }
    bool waitFor(std::size_t count)
    {
        std::unique_lock lock(mMutex);
        // The condition is tested before the first sleep, so events that came before the call
        // count too; after 10 s without enough of them the result is false.
        return mChanged.wait_for(lock, 10s, [&] { return mEvents.size() >= count; });
    }
    std::vector<int> events()
    {
        std::lock_guard lock(mMutex);
        return mEvents;
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<int> mEvents;
};

/// Joins legA and legB, has both engines send and take `audio` and telephone-event/8000 at
/// 101, has B report the events it receives into `log`, and starts both legs.
void startWithEvents(VoiceEngine& a, Leg& legA, VoiceEngine& b, Leg& legB, const CodecInst& audio, EventLog& log)
{
    // A failed ASSERT leaves only this function, not the test that called it. The callers
    // therefore wrap the call in ASSERT_NO_FATAL_FAILURE, without which they would go on with
    // half-configured legs.
    legA.connectTo(legB);
    legB.connectTo(legA);
    CodecInst event = codecInst(CodecId::kTelephoneEvent, 101, 20);
    // codecInst takes plfreq from the codec table; here the event clock is fixed at 8000 whatever
    // clock the audio codec has.
    event.plfreq = 8000;
    for (auto [engine, ch] : {std::pair{&a, legA.channel}, std::pair{&b, legB.channel}}) {
        ASSERT_EQ(engine->SetSendCodec(ch, audio), 0);
        ASSERT_EQ(engine->SetRecPayloadType(ch, audio), 0);
        // Receiving and sending events are set apart: this maps incoming 101 to telephone events,
        // the next call picks the number for outgoing ones.
        ASSERT_EQ(engine->SetRecPayloadType(ch, event), 0);
        ASSERT_EQ(engine->SetSendTelephoneEventPayloadType(ch, 101), 0);
    }
    // Registered before the legs start, so no early event can be missed.
    ASSERT_EQ(b.RegisterTelephoneEventDetection(legB.channel, log), 0);
    legA.start();
    legB.start();
}

// RFC 4733: every DTMF event of A is reported once at B, at its start.
TEST(EngineDtmf, eachEventIsDetectedOnce)
{
    VoiceEngine a, b;
    ASSERT_EQ(a.Init(), 0);
    ASSERT_EQ(b.Init(), 0);
    Leg legA(a), legB(b);
    EventLog log;
    ASSERT_NO_FATAL_FAILURE(startWithEvents(a, legA, b, legB, codecInst(CodecId::kPcmu, 0, 20), log));
    const std::string digits = "0123456789*#ABCD";
    for (char digit : digits)
        ASSERT_EQ(a.SendTelephoneEvent(legA.channel, dtmfEventOf(digit), true, 60, 10), 0);
    // The wait ends at sixteen reports. Were an early event reported twice, the sixteen would be
    // reached before the last digit and the comparison below would find the lists different.
    ASSERT_TRUE(log.waitFor(digits.size()));
    std::vector<int> expected;
    for (char digit : digits)
        expected.push_back(dtmfEventOf(digit));
    ASSERT_EQ(b.DeRegisterTelephoneEventDetection(legB.channel), 0);
    // Comparing whole lists checks the order as well as the number of events.
    EXPECT_EQ(log.events(), expected);
}

// Events on telephone-event/8000 beside Opus share the audio's timeline: the receiver's
// jitter estimate stays that of the loopback.
TEST(EngineDtmf, eventsOfAnotherClockLeaveTheJitterAlone)
{
    VoiceEngine a, b;
    ASSERT_EQ(a.Init(), 0);
    ASSERT_EQ(b.Init(), 0);
    Leg legA(a), legB(b);
    EventLog log;
    ASSERT_NO_FATAL_FAILURE(startWithEvents(a, legA, b, legB, codecInst(CodecId::kOpus, 96, 20), log));
    CallStatistics stats;
    // Lets at least ten packets arrive first, so the jitter estimate rests on audio before the
    // events mix in.
    ASSERT_TRUE(
        test::waitFor([&] { return b.GetRTCPStatistics(legB.channel, stats) == 0 && stats.packetsReceived >= 10; }));
    for (int digit : {1, 2, 3})
        ASSERT_EQ(a.SendTelephoneEvent(legA.channel, digit, true, 60, 10), 0);
    ASSERT_TRUE(log.waitFor(3));
    // stats still holds the last poll from before the events were sent. Thirty packets on top of
    // that count let the estimate take in event packets and the audio around them.
    const std::uint64_t before = stats.packetsReceived;
    ASSERT_TRUE(test::waitFor(
        [&] { return b.GetRTCPStatistics(legB.channel, stats) == 0 && stats.packetsReceived >= before + 30; }));
    ASSERT_EQ(b.DeRegisterTelephoneEventDetection(legB.channel), 0);
    unsigned int averageMs = 0, maxMs = 0, discarded = 0;
    ASSERT_EQ(b.GetRTPStatistics(legB.channel, averageMs, maxMs, discarded), 0);
    // Jitter compares the spacing of timestamps with that of arrivals. Opus counts RTP time at
    // 48000; event packets stamped on a timeline of their own would seem to jump against the audio
    // and drive the estimate up.
    EXPECT_LT(maxMs, 100u);
    EXPECT_LT(averageMs, 100u);
}

struct EventClockCase {
    const char* name;
    int codecId;
    int eventRate;           ///< the telephone-event clock of the offer
    std::uint16_t duration;  ///< of a 100 ms event, in that clock
};

std::ostream& operator<<(std::ostream& out, const EventClockCase& c)
{
    // The clock is part of the name because OPUS stands in the table twice: OPUS_te8000 and
    // OPUS_te48000. GoogleTest needs distinct names within a suite.
    return out << c.name << "_te" << c.eventRate;
}

class EngineEventClock : public ::testing::TestWithParam<EventClockCase> {};

// RFC 4733 section 2.5.1.3: the duration counts in the telephone-event type's own clock,
// which an offer may set apart from the audio codec's (telephone-event/8000 with Opus).
TEST_P(EngineEventClock, durationCountsInTheNegotiatedEventClock)
{
    const EventClockCase& c = GetParam();
    VoiceEngine a;
    ASSERT_EQ(a.Init(), 0);
    Leg legA(a);
    // One engine is enough: a plain socket takes the peer's place, so the test can read the
    // packets as they were sent.
    const int fd = legA.connectToLoopbackPeer();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(a.SetSendCodec(legA.channel, codecInst(c.codecId, 96, 20)), 0);
    // The loopback peer has one port for both RTP and RTCP. With RTCP left on, its reports would
    // arrive among the packets that the loop below parses as RTP.
    ASSERT_EQ(a.SetRTCPStatus(legA.channel, false), 0);
    CodecInst event = codecInst(CodecId::kTelephoneEvent, 101, 20);
    event.plfreq = c.eventRate;
    // This record is what carries the negotiated event clock; the call after it passes only the
    // payload type.
    ASSERT_EQ(a.SetRecPayloadType(legA.channel, event), 0);
    ASSERT_EQ(a.SetSendTelephoneEventPayloadType(legA.channel, 101), 0);
    legA.start();
    ASSERT_EQ(a.SendTelephoneEvent(legA.channel, 5, true, 100, 10), 0);

    std::vector<std::uint16_t> durations;
    bool ended = false;
    // Event packets may come between audio packets, so the loop reads up to 200 of either kind. A
    // silence of 3 s makes poll return 0 and fails the test instead of hanging it.
    for (int i = 0; i < 200 && !ended; ++i) {
        pollfd p{fd, POLLIN, 0};
        ASSERT_GT(::poll(&p, 1, 3000), 0);
        std::uint8_t buffer[2048];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        ASSERT_GT(n, 0);
        RtpPacket packet;
        ASSERT_EQ(RtpPacket::parse(buffer, static_cast<std::size_t>(n), packet), RtpParseResult::Ok);
        TelephoneEvent received;
        // Audio packets share the socket and are passed over.
        if (packet.payloadType() != 101)
            continue;
        ASSERT_TRUE(TelephoneEvent::parse(packet.payload().data(), packet.payload().size(), received));
        durations.push_back(received.duration);
        // Stops at the first packet with the end flag; repeats of it stay unread.
        ended = received.end;
    }
    ::close(fd);
    // Also guards durations.back(): ended is set only after a duration was stored.
    ASSERT_TRUE(ended);
    EXPECT_EQ(durations.back(), c.duration);
    // Updates of one event carry the time elapsed so far, so the values may repeat but never fall.
    EXPECT_TRUE(std::is_sorted(durations.begin(), durations.end()));
}

// 100 ms are 800 ticks at 8000 and 4800 at 48000. The rows with Opus, AMR-WB and Speex wideband at
// 8000 are the telling ones: a duration counted in the audio's clock would come out as 4800 or
// 1600 instead of 800.
INSTANTIATE_TEST_SUITE_P(Codecs, EngineEventClock,
                         ::testing::Values(EventClockCase{"PCMU", CodecId::kPcmu, 8000, 800},
                                           EventClockCase{"OPUS", CodecId::kOpus, 8000, 800},
                                           EventClockCase{"AMRWB", CodecId::kAmrWb, 8000, 800},
                                           EventClockCase{"SPEEXWB", CodecId::kSpeexWb, 8000, 800},
                                           EventClockCase{"OPUS", CodecId::kOpus, 48000, 4800}),
                         [](const auto& info) {
                             std::ostringstream name;
                             // Uses the operator above, so the test's name and the printed
                             // parameter agree. It yields only letters, digits and underscores, as
                             // GoogleTest requires of names.
                             name << info.param;
                             return name.str();
                         });

/// A raw UDP socket on loopback that a test writes RTP with by hand.
class RawSocket {
public:
    RawSocket()
    {
        mFd = ::socket(AF_INET, SOCK_DGRAM, 0);
        // The zeroed address leaves the port at 0, so the system picks a free one; getsockname
        // then tells which.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)::bind(mFd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        socklen_t length = sizeof local;
        ::getsockname(mFd, reinterpret_cast<sockaddr*>(&local), &length);
        mPort = ntohs(local.sin_port);
    }
    ~RawSocket() { ::close(mFd); }
    void sendTo(std::uint16_t port, const std::vector<std::uint8_t>& bytes)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        (void)::sendto(mFd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    std::uint16_t port() const { return mPort; }

private:
    int mFd;
    std::uint16_t mPort = 0;
};

std::vector<std::uint8_t> rtp(std::uint8_t pt, std::uint16_t seq, std::uint32_t ts, std::uint32_t ssrc,
                              std::size_t payload, std::uint8_t fill = 0xff)
{
    // 12 bytes are the fixed RTP header, which write puts over the fill; the rest stays as
    // payload. The default 0xff is silence in PCMU.
    std::vector<std::uint8_t> bytes(12 + payload, fill);
    RtpHeader header{false, pt, seq, ts, ssrc};
    (void)header.write(bytes.data(), bytes.size());
    return bytes;
}

// Malformed packets and packets of an unknown payload type are dropped and counted;
// with the first packets of an event lost, its end packets still report it once.
TEST(EngineReceive, malformedAndUnknownPacketsAreCountedAndLateEventsReported)
{
    VoiceEngine b;
    ASSERT_EQ(b.Init(), 0);
    Leg legB(b);
    RawSocket peer;
    // The leg takes packets only from its remote address, so the raw socket has to be made its
    // peer before it sends.
    legB.connectTo(peer.port(), peer.port());
    const CodecInst pcmu = codecInst(CodecId::kPcmu, 0, 20);
    CodecInst event = codecInst(CodecId::kTelephoneEvent, 101, 20);
    ASSERT_EQ(b.SetSendCodec(legB.channel, pcmu), 0);
    ASSERT_EQ(b.SetRecPayloadType(legB.channel, pcmu), 0);
    ASSERT_EQ(b.SetRecPayloadType(legB.channel, event), 0);
    EventLog log;
    ASSERT_EQ(b.RegisterTelephoneEventDetection(legB.channel, log), 0);
    legB.start();

    auto shortHeader = rtp(0, 1, 0, 9, 0);
    // 8 bytes, less than the 12 of the fixed header.
    shortHeader.resize(8);
    auto csrcPast = rtp(0, 2, 0, 9, 2);
    // The low four bits of the first byte count the CSRC entries: 5 of them need 20 bytes, but
    // only 2 follow the header.
    csrcPast[0] |= 0x05;
    auto extensionPast = rtp(0, 3, 0, 9, 4);
    // Sets the extension bit. The length in bytes 14 and 15 counts 32-bit words, so 9 promises 36
    // bytes where the packet ends right after the extension's own 4-byte header.
    extensionPast[0] |= 0x10;
    extensionPast[14] = 0x00;
    extensionPast[15] = 0x09;
    auto paddingPast = rtp(0, 4, 0, 9, 4);
    // Sets the padding bit. The last byte then tells how much padding to remove: 200 bytes from a
    // packet of 16.
    paddingPast[0] |= 0x20;
    paddingPast.back() = 200;
    for (const auto& bad : {shortHeader, csrcPast, extensionPast, paddingPast})
        peer.sendTo(legB.rtpPort(), bad);
    peer.sendTo(legB.rtpPort(), rtp(77, 5, 0, 9, 160));  // unknown payload type
    // Event 7: its first packets lost, only the three end packets arrive.
    TelephoneEvent end{7, true, 10, 800};
    for (std::uint16_t i = 0; i < 3; ++i) {
        // The three differ only in sequence number, 10 to 12. They share timestamp 4000, which
        // marks them as one event, so one report is due.
        auto packet = rtp(101, static_cast<std::uint16_t>(10 + i), 4000, 9, 4);
        (void)end.write(packet.data() + 12, 4);
        peer.sendTo(legB.rtpPort(), packet);
    }
    // EventLog keeps starts only, so this wait succeeds only if the event's start is reported
    // although just end packets came.
    ASSERT_TRUE(log.waitFor(1));
    DropCounters drops;
    (void)test::waitFor([&] {
        // Waits for at least the expected counts and ignores a timeout, so that the exact checks
        // below show the real numbers if they differ.
        return b.GetDropCounters(legB.channel, drops) == 0 && drops.malformed >= 4 && drops.unknownPayloadType >= 1;
    });
    ASSERT_EQ(b.GetDropCounters(legB.channel, drops), 0);
    EXPECT_EQ(drops.malformed, 4u);
    EXPECT_EQ(drops.unknownPayloadType, 1u);
    ASSERT_EQ(b.DeRegisterTelephoneEventDetection(legB.channel), 0);
    EXPECT_EQ(log.events(), std::vector<int>{7});
}

// The codec sent and the codec received have different RTP clocks in every row, so using the wrong
// one shows in the result.
struct ReceiveClockCase {
    const char* name;
    int sendId;
    int receiveId;
    std::uint8_t receivePt;
};

std::ostream& operator<<(std::ostream& out, const ReceiveClockCase& c)
{
    return out << c.name;
}

class EngineReceiveClock : public ::testing::TestWithParam<ReceiveClockCase> {};

// RFC 3550 A.8: the jitter counts in the clock of the payload received, which need not be
// the send codec's. A burst of packets 20 ms apart in their timestamps, arriving at once,
// shows close to 20 ms of jitter whatever the send codec.
TEST_P(EngineReceiveClock, jitterIsReportedInTheReceivedPayloadsClock)
{
    const ReceiveClockCase& c = GetParam();
    VoiceEngine b;
    ASSERT_EQ(b.Init(), 0);
    Leg legB(b);
    RawSocket peer;
    legB.connectTo(peer.port(), peer.port());
    const CodecInst receive = codecInst(c.receiveId, c.receivePt, 20);
    ASSERT_EQ(b.SetSendCodec(legB.channel, codecInst(c.sendId, 96, 20)), 0);
    ASSERT_EQ(b.SetRecPayloadType(legB.channel, receive), 0);
    legB.start();
    // Timestamp ticks in 20 ms: 960 for Opus at 48000, 160 for PCMU at 8000.
    const std::uint32_t step = static_cast<std::uint32_t>(findCodec(c.receiveId)->rtpClock / 50);
    constexpr std::uint16_t kPackets = 50;
    for (std::uint16_t seq = 0; seq < kPackets; ++seq)
        peer.sendTo(legB.rtpPort(), rtp(receive.pltype, seq, seq * step, 11, 20));
    CallStatistics stats;
    // One packet less than was sent is enough here, so a single uncounted packet does not stall
    // the wait.
    ASSERT_TRUE(test::waitFor(
        [&] { return b.GetRTCPStatistics(legB.channel, stats) == 0 && stats.packetsReceived >= kPackets - 1; }));
    unsigned int averageMs = 0, maxMs = 0, discarded = 0;
    ASSERT_EQ(b.GetRTPStatistics(legB.channel, averageMs, maxMs, discarded), 0);
    // Each step differs by about 20 ms from its timestamp, and the RFC's gain of 1/16 nears that
    // slowly: about 19 ms after 49 steps. The average lies lower as it includes the rise. In the
    // wrong clock Opus steps would count as 960 / 8000 = 120 ms and PCMU steps as 160 / 48000 =
    // 3.3 ms, both outside the limits.
    EXPECT_GE(averageMs, 12u);
    EXPECT_LE(averageMs, 21u);
    EXPECT_GE(maxMs, averageMs);
    EXPECT_LE(maxMs, 21u);
}

INSTANTIATE_TEST_SUITE_P(Codecs, EngineReceiveClock,
                         ::testing::Values(ReceiveClockCase{"sendPcmuReceiveOpus", CodecId::kPcmu, CodecId::kOpus, 96},
                                           ReceiveClockCase{"sendOpusReceivePcmu", CodecId::kOpus, CodecId::kPcmu, 0},
                                           ReceiveClockCase{"sendG722ReceiveOpus", CodecId::kG722, CodecId::kOpus, 96}),
                         [](const auto& info) { return std::string(info.param.name); });

// A payload longer than the jitter buffer holds is dropped, and counted with the
// discarded packets; one that fits is kept.
TEST(EngineReceive, oversizedPayloadsAreCountedAsDiscarded)
{
    VoiceEngine b;
    ASSERT_EQ(b.Init(), 0);
    Leg legB(b);
    RawSocket peer;
    legB.connectTo(peer.port(), peer.port());
    const CodecInst pcmu = codecInst(CodecId::kPcmu, 0, 20);
    ASSERT_EQ(b.SetSendCodec(legB.channel, pcmu), 0);
    ASSERT_EQ(b.SetRecPayloadType(legB.channel, pcmu), 0);
    legB.start();
    // The first size is the largest that fits and the second is one byte more, which pins the
    // limit; the other two lie well beyond it. Three of the four are therefore discarded.
    const std::size_t sizes[] = {1500, 1501, 2000, 4080};
    for (std::uint16_t seq = 0; seq < std::size(sizes); ++seq)
        peer.sendTo(legB.rtpPort(), rtp(0, seq, seq * 160u, 12, sizes[seq]));
    CallStatistics stats;
    ASSERT_TRUE(
        test::waitFor([&] { return b.GetRTCPStatistics(legB.channel, stats) == 0 && stats.packetsReceived >= 3; }));
    unsigned int averageMs = 0, maxMs = 0, discarded = 0;
    ASSERT_EQ(b.GetRTPStatistics(legB.channel, averageMs, maxMs, discarded), 0);
    EXPECT_EQ(discarded, 3u);
}

// Packets from an address other than the remote one never reach the channel.
TEST(EngineReceive, foreignSourceIsDropped)
{
    VoiceEngine b;
    ASSERT_EQ(b.Init(), 0);
    Leg legB(b);
    legB.transport().InitializeSendSockets("127.0.0.2", 40000, 40001);
    ASSERT_EQ(b.SetRecPayloadType(legB.channel, codecInst(CodecId::kPcmu, 0, 20)), 0);
    // No send codec is set, as this test only receives; start ignores what StartSend returns.
    legB.start();
    RawSocket intruder;
    for (std::uint16_t seq = 0; seq < 5; ++seq)
        intruder.sendTo(legB.rtpPort(), rtp(0, seq, seq * 160u, 3, 160));
    (void)test::waitFor([&] { return legB.transport().foreignDropped() >= 5; });
    // All five are counted by the transport, and the zero below shows that none of them was passed
    // on to the channel's statistics.
    EXPECT_EQ(legB.transport().foreignDropped(), 5u);
    CallStatistics stats;
    ASSERT_EQ(b.GetRTCPStatistics(legB.channel, stats), 0);
    EXPECT_EQ(stats.packetsReceived, 0u);
}

} // namespace
} // namespace Vantrel::media
