#include "sip/message/MessageCheck.hpp"
#include "sip/message/MessageParser.hpp"

#include <benchmark/benchmark.h>

namespace {

const std::string kInvite =
    "INVITE sip:bob@biloxi.example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP pc33.atlanta.example.com:5060;branch=z9hG4bK776asdhds;rport\r\n"
    "Max-Forwards: 70\r\n"
    "To: Bob <sip:bob@biloxi.example.com>\r\n"
    "From: Alice <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
    "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"
    "CSeq: 314159 INVITE\r\n"
    "Contact: <sip:alice@pc33.atlanta.example.com>\r\n"
    "Allow: INVITE, ACK, CANCEL, OPTIONS, BYE, REFER, NOTIFY, MESSAGE, UPDATE, PRACK\r\n"
    "Supported: replaces, timer, 100rel\r\n"
    "User-Agent: Example phone 1.0\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Length: 228\r\n"
    "\r\n"
    "v=0\r\n"
    "o=alice 2890844526 2890844526 IN IP4 pc33.atlanta.example.com\r\n"
    "s=-\r\n"
    "c=IN IP4 192.0.2.101\r\n"
    "t=0 0\r\n"
    "m=audio 49172 RTP/AVP 0 8 101\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:8 PCMA/8000\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n"
    "a=sendrecv\r\n";

const std::string kOk =
    "SIP/2.0 200 OK\r\n"
    "Via: SIP/2.0/UDP pc33.atlanta.example.com:5060;branch=z9hG4bK776asdhds;rport=5060;received=192.0.2.101\r\n"
    "To: Bob <sip:bob@biloxi.example.com>;tag=a6c85cf\r\n"
    "From: Alice <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
    "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"
    "CSeq: 314159 INVITE\r\n"
    "Contact: <sip:bob@192.0.2.4>\r\n"
    "Server: Example server 1.0\r\n"
    "Content-Length: 0\r\n"
    "\r\n";

/// What the receive path does (parse, basic checks) plus encoding the message again.
void parseCheckEncode(benchmark::State& state, const std::string& text)
{
    auto buffer = std::make_shared<const std::string>(text);
    std::string out;
    for (auto _ : state) {
        sip::SipMessage msg;
        auto result = sip::MessageParser::parse(buffer, msg);
        if (result.ok())
            result = sip::checkMessage(msg);
        out.clear();
        msg.encode(out);
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["msg/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_InviteWithSdp(benchmark::State& state) { parseCheckEncode(state, kInvite); }
void BM_Ok200(benchmark::State& state) { parseCheckEncode(state, kOk); }

void BM_InviteParseOnly(benchmark::State& state)
{
    auto buffer = std::make_shared<const std::string>(kInvite);
    for (auto _ : state) {
        sip::SipMessage msg;
        benchmark::DoNotOptimize(sip::MessageParser::parse(buffer, msg));
    }
    state.counters["msg/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_InviteWithSdp);
BENCHMARK(BM_Ok200);
BENCHMARK(BM_InviteParseOnly);

} // namespace

BENCHMARK_MAIN();
