#include "sip/message/MessageCheck.hpp"
#include "sip/message/MessageParser.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

/// The INVITE with its Content-Length computed from the body.
std::string withBody(std::string head, std::string_view body)
{
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    head += body;
    return head;
}

const std::string kInviteHead =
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
    "Content-Type: application/sdp\r\n";
const std::string kSdp =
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
const std::string kInvite = withBody(kInviteHead, kSdp);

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

/// The second REGISTER of a digest registration, as SIPp sends it under load.
const std::string kRegisterWithCredentials =
    "REGISTER sip:127.0.0.1:5060 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 127.0.0.1:44123;branch=z9hG4bK-27683-17-2;rport\r\n"
    "From: <sip:user17@127.0.0.1>;tag=17\r\n"
    "To: <sip:user17@127.0.0.1>\r\n"
    "Call-ID: 17-27683@127.0.0.1\r\n"
    "CSeq: 2 REGISTER\r\n"
    "Contact: <sip:user17@127.0.0.1:44123>\r\n"
    "Authorization: Digest username=\"user17\",realm=\"127.0.0.1\",uri=\"sip:127.0.0.1:5060\","
    "nonce=\"6784a1b2c3d4e5f6.0123456789abcdef0123456789abcdef\",response=\"0123456789abcdef0123456789abcdef\","
    "algorithm=MD5\r\n"
    "Max-Forwards: 70\r\n"
    "Expires: 3600\r\n"
    "Content-Length: 0\r\n"
    "\r\n";

/// A rate of failures is no rate: the first message that does not parse and check stops
/// the run with an error.
void requireOk(const sip::ParseResult& result, std::string_view what)
{
    if (result.ok())
        return;
    std::fprintf(stderr, "%.*s does not parse: %d %s\n", static_cast<int>(what.size()), what.data(), result.status,
                 std::string(result.reason).c_str());
    std::exit(1);
}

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
        requireOk(result, text.substr(0, text.find('\r')));
        out.clear();
        msg.encode(out);
        benchmark::DoNotOptimize(out.data());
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
        requireOk(sip::MessageParser::parse(buffer, msg), "INVITE");
        benchmark::DoNotOptimize(msg);
    }
    state.counters["msg/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

/// What a new request costs the receive path before its transaction starts: the parse,
/// the transport's basic check and the transaction layer's full one (Contact, credentials).
void BM_RegisterFullCheck(benchmark::State& state)
{
    auto buffer = std::make_shared<const std::string>(kRegisterWithCredentials);
    for (auto _ : state) {
        sip::SipMessage msg;
        auto result = sip::MessageParser::parse(buffer, msg);
        if (result.ok())
            result = sip::checkMessage(msg, sip::CheckDepth::Basic);
        if (result.ok())
            result = sip::checkMessage(msg, sip::CheckDepth::Full);
        requireOk(result, "REGISTER with credentials");
        benchmark::DoNotOptimize(msg);
    }
    state.counters["msg/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_InviteWithSdp);
BENCHMARK(BM_RegisterFullCheck);
BENCHMARK(BM_Ok200);
BENCHMARK(BM_InviteParseOnly);

} // namespace

BENCHMARK_MAIN();
