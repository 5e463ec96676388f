/*
 * Checks the helper code under the SIP stack against published test vectors and chosen edge cases:
 * digests, Base64, number and text parsing, the bounded queue, logging, clocks and random numbers.
 * Table-driven checks pair a case struct with a parameterised fixture, and the struct's operator<<
 * supplies the text printed for a failing case. The logger and the default random source are
 * shared by the whole process, so the log test sets the logger back before it ends, and the random
 * source is also tested across a fork.
 */
#include "sip/util/Base64.hpp"
#include "sip/util/Clock.hpp"
#include "sip/util/EvpDigest.hpp"
#include "sip/util/Fifo.hpp"
#include "sip/util/Log.hpp"
#include "sip/util/Md5.hpp"
#include "sip/util/Random.hpp"
#include "sip/util/Sha256.hpp"
#include "sip/util/Text.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace sip {
namespace {

struct DigestCase {
    std::string input;
    std::string md5;
    std::string base64;
};
std::ostream& operator<<(std::ostream& os, const DigestCase& c) { return os << '"' << c.input << '"'; }

class SipDigestTest : public ::testing::TestWithParam<DigestCase> {};

// RFC 1321 appendix A.5 and RFC 4648 section 10 test vectors.
INSTANTIATE_TEST_SUITE_P(Vectors, SipDigestTest,
                         ::testing::Values(DigestCase{"", "d41d8cd98f00b204e9800998ecf8427e", ""},
                                           DigestCase{"f", "8fa14cdd754f91cc6554c9e71929cce7", "Zg=="},
                                           DigestCase{"fo", "eed807024939b808083f0031a56e9872", "Zm8="},
                                           DigestCase{"foo", "acbd18db4cc2f85cedef654fccc4a4d8", "Zm9v"},
                                           DigestCase{"abc", "900150983cd24fb0d6963f7d28e17f72", "YWJj"},
                                           DigestCase{"foobar", "3858f62230ac3c915f300c664312c63f", "Zm9vYmFy"}));

TEST_P(SipDigestTest, md5AndBase64MatchTheVectors)
{
    const auto& c = GetParam();
    EXPECT_EQ(md5Hex(c.input), c.md5);
    EXPECT_EQ(base64Encode(c.input), c.base64);
    // Decoding the expected text, and not the encoder's own output, keeps an error made the same
    // way in both directions from passing.
    std::string decoded;
    ASSERT_TRUE(base64Decode(c.base64, decoded));
    EXPECT_EQ(decoded, c.input);
}

TEST(SipBase64, refusesBadInput)
{
    std::string out;
    // Each input breaks a different rule: three characters are not a whole group of four, and
    // "ab!d" has the right length but a character outside the alphabet.
    EXPECT_FALSE(base64Decode("abc", out));
    EXPECT_FALSE(base64Decode("ab!d", out));
    // The length is given because the first byte is zero, and a plain C string would end there.
    const std::string binary("\x00\xff\x10\x80", 4);
    ASSERT_TRUE(base64Decode(base64Encode(binary), out));
    EXPECT_EQ(out, binary);
}

// One parse attempt. The value field counts only when ok is true; the zeros in the refused cases
// are fillers.
struct NumberCase {
    std::string text;
    std::uint64_t max;
    bool ok;
    std::uint64_t value;
};
std::ostream& operator<<(std::ostream& os, const NumberCase& c) { return os << '"' << c.text << "\" max " << c.max; }
class SipParseUnsignedTest : public ::testing::TestWithParam<NumberCase> {};
// "0068" is 68, so a leading zero does not mean octal. 36893488147419103232 is twice 2^64 and
// would wrap to 0, which a check on the final value alone would let through. The long run of zeros
// before 5 shows that length by itself refuses nothing. '/' comes just before '0' in ASCII, and
// 0xb1 is '1' with the top bit set, so a loose digit test would take them.
INSTANTIATE_TEST_SUITE_P(Cases, SipParseUnsignedTest,
                         ::testing::Values(NumberCase{"0", 10, true, 0}, NumberCase{"0068", 255, true, 68},
                                           NumberCase{"256", 255, false, 0}, NumberCase{"-1", 255, false, 0},
                                           NumberCase{"", 255, false, 0}, NumberCase{" 1", 255, false, 0},
                                           NumberCase{"36893488147419103232", ~0ull, false, 0},
                                           NumberCase{"4294967295", 0xffffffffu, true, 4294967295u},
                                           // Either side of the longest number read without an overflow test.
                                           NumberCase{"9999999999999999999", ~0ull, true, 9999999999999999999ull},
                                           NumberCase{"18446744073709551615", ~0ull, true, ~0ull},
                                           NumberCase{"18446744073709551616", ~0ull, false, 0},
                                           NumberCase{"000000000000000000005", 9, true, 5},
                                           NumberCase{"12/", 255, false, 0}, NumberCase{"1\xb1", 255, false, 0}));
TEST_P(SipParseUnsignedTest, acceptsOnlyDigitsWithinRange)
{
    std::uint64_t value = 0;
    EXPECT_EQ(parseUnsigned(GetParam().text, GetParam().max, value), GetParam().ok);
    // After a refusal the content of value is not checked, so callers should not read a meaning
    // into it.
    if (GetParam().ok) {
        EXPECT_EQ(value, GetParam().value);
    }
}

TEST(SipText, escapesAndHex)
{
    std::string out;
    // 0x75 is 'u' and 0x72 is 'r'; the letters between pass through unchanged.
    EXPECT_TRUE(percentDecode("%75se%72", out));
    EXPECT_EQ(out, "user");
    // 'Z' is not a hex digit, and the next input ends after a single digit. Both must fail and not
    // be passed on as plain text.
    EXPECT_FALSE(percentDecode("bad%Z1", out));
    EXPECT_FALSE(percentDecode("cut%4", out));
    EXPECT_TRUE(fromHex("abc", out));   // odd count: first digit alone
    // "abc" splits into "a" and "bc", giving the bytes 0x0a and 0xbc.
    EXPECT_EQ(out, std::string("\x0a\xbc"));
    EXPECT_FALSE(fromHex("zz", out));
    EXPECT_EQ(trim(" \t a b\r\n"), "a b");
    EXPECT_TRUE(iequals("Call-ID", "call-id"));
    EXPECT_FALSE(isToken("a b"));
}

TEST(SipBoundedFifo, refusesWhenFullAndKeepsOrder)
{
    BoundedFifo<int> fifo(2);
    EXPECT_TRUE(fifo.push(1));
    EXPECT_TRUE(fifo.push(2));
    // A full queue refuses the new item. It neither waits for room nor drops an old one, so 1 and
    // 2 come out below as they went in.
    EXPECT_FALSE(fifo.push(3));
    EXPECT_EQ(fifo.tryPop(), 1);
    EXPECT_EQ(fifo.tryPop(), 2);
    EXPECT_FALSE(fifo.tryPop().has_value());
}

TEST(SipBoundedFifo, popUntilWakesOnPushFromAnotherThread)
{
    BoundedFifo<int> fifo(4);
    // The push may happen before popUntil() starts to wait or while it is waiting, and 7 must come
    // back either way. The ten seconds only keep a lost wake-up from hanging the test.
    std::thread producer([&] { (void)fifo.push(7); });
    const auto item = fifo.popUntil(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    // The thread uses fifo by reference, so it has to finish before fifo goes out of scope.
    producer.join();
    EXPECT_EQ(item, 7);
}

TEST(SipLog, hookSeesLinesAndDisabledLevelsAreNotEvaluated)
{
    std::vector<std::string> lines;
    Log::setExternalLogger([&](const LogRecord& r) {
        // The record's text and context are copied because the test reads them after the logging
        // call has returned.
        lines.emplace_back(std::string(r.text) + "|" + std::string(r.context));
        return false;
    });
    Log::setLevel(LogLevel::Info);
    // Counts how often a logged expression is evaluated. SIP_DEBUG is below the Info level, so its
    // count() must not run, which leaves 1 at the end and the text "info 1".
    int evaluated = 0;
    auto count = [&] { return ++evaluated; };
    SIP_DEBUG("debug " << count());
    {
        // Lines logged while this scope is alive carry "call-1" as their context.
        LogContextScope scope("call-1");
        SIP_INFO("info " << count());
    }
    // The hook refers to the local lines vector, so it has to be removed before the test returns.
    // Doing this ahead of the assertions means a failing ASSERT cannot skip it.
    Log::setExternalLogger(nullptr);
    Log::setLevel(LogLevel::Warning);
    EXPECT_EQ(evaluated, 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "info 1|call-1");
}

TEST(SipClock, manualClockMovesOnlyWhenAdvanced)
{
    ManualClock clock;
    const auto start = clock.now();
    EXPECT_EQ(clock.now(), start);
    clock.advance(Millis(500));
    EXPECT_EQ(clock.now() - start, Millis(500));
}

TEST(SipClock, manualWallClockMovesWithTheSteadyOneAndCanStep)
{
    ManualClock clock;
    const WallTime start = clock.wallNow();
    clock.advance(Millis(1500));
    EXPECT_EQ(clock.wallNow() - start, Millis(1500));
    const WallTime later = start + std::chrono::hours(24);
    // The wall clock can be set to a new time on its own, as a system clock can when it is
    // corrected.
    clock.setWall(later);
    EXPECT_EQ(clock.wallNow(), later);
    const auto systemNow = std::chrono::system_clock::now();
    // The two clocks are read at slightly different moments, so the check only asks that they
    // agree within a minute.
    EXPECT_LE(std::chrono::abs(SteadyClock::instance().wallNow() - systemNow), std::chrono::seconds(60));
}

struct Sha256Case {
    std::string input;
    std::string digest;
};
std::ostream& operator<<(std::ostream& os, const Sha256Case& c) { return os << '"' << c.input.substr(0, 20) << '"'; }
class SipSha256Test : public ::testing::TestWithParam<Sha256Case> {};

// FIPS 180-2 appendix B.1 and B.2, and the empty message.
INSTANTIATE_TEST_SUITE_P(
    Vectors, SipSha256Test,
    ::testing::Values(Sha256Case{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
                      Sha256Case{"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
                      Sha256Case{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                                 "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"}));

TEST_P(SipSha256Test, matchesTheVector) { EXPECT_EQ(sha256Hex(GetParam().input), GetParam().digest); }

struct HmacCase {
    // Also becomes the last part of the test's name, so it must be unique and made of letters,
    // digits and underscores only.
    std::string name;
    std::string key;
    std::string data;
    std::string mac;
};
std::ostream& operator<<(std::ostream& os, const HmacCase& c) { return os << c.name; }
class SipHmacSha256Test : public ::testing::TestWithParam<HmacCase> {};

// RFC 4231 test cases 1, 2 and 6 (a key longer than the block is hashed first).
INSTANTIATE_TEST_SUITE_P(
    Rfc4231, SipHmacSha256Test,
    ::testing::Values(HmacCase{"case1", std::string(20, '\x0b'), "Hi There",
                               "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
                      HmacCase{"case2", "Jefe", "what do ya want for nothing?",
                               "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
                      HmacCase{"case6", std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
                               "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"}),
    [](const auto& info) { return info.param.name; });

TEST_P(SipHmacSha256Test, everyMacOfTheKeyedContextMatchesTheVector)
{
    const HmacCase& c = GetParam();
    HmacSha256 hmac(c.key);
    // The keyed context is restarted for each MAC: a second one, or one after other data,
    // must not carry anything over.
    EXPECT_EQ(hmac.hexMac(c.data, 32), c.mac);
    // The second argument counts bytes, and each byte gives two hex digits: 32 bytes make 64
    // characters.
    EXPECT_EQ(hmac.hexMac("other data", 32).size(), 64u);
    EXPECT_EQ(hmac.hexMac(c.data, 32), c.mac);
    // A shorter MAC is the front of the full one: 16 bytes are its first 32 hex digits.
    EXPECT_EQ(hmac.hexMac(c.data, 16), c.mac.substr(0, 32));
}

TEST(SipEvpDigest, anUnknownAlgorithmGivesNothing)
{
    EXPECT_EQ(evpHexDigest("NO-SUCH-DIGEST", "abc"), "");
    // Asking by name must give the same digest as the direct SHA-256 helper, so the two can be
    // exchanged.
    EXPECT_EQ(evpHexDigest("SHA256", "abc"), sha256Hex("abc"));
}

TEST(SipRandom, hexHasTheAskedLength)
{
    SequenceRandom random;
    EXPECT_EQ(random.hex(20).size(), 20u);
    // Sixteen hex digits hold one 64-bit value, so the lengths cover less than one, exactly one,
    // and several with an odd remainder.
    for (std::size_t length : {1u, 15u, 16u, 33u, 200u}) {
        const std::string text = DefaultRandom::instance().hex(length);
        EXPECT_EQ(text.size(), length);
        EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
    // Sixteen hex digits are 64 bits, so two random draws have a 1 in 2^64 chance of being equal.
    EXPECT_NE(DefaultRandom::instance().hex(16), DefaultRandom::instance().hex(16));
}

// A generator whose state is copied by fork() hands parent and child the same tags and
// nonces; the default source must not (RFC 3261 section 19.3: not guessable).
TEST(SipRandom, defaultSourceDiffersAcrossFork)
{
    (void)DefaultRandom::instance().next();
    // The source has already been drawn from once, so state it keeps in memory exists by now and
    // is copied into the child.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::uint64_t value = DefaultRandom::instance().next();
        // The child sends its value as raw bytes and leaves through _exit, so it does not return
        // into the test runner or run the parent's exit handlers.
        const auto written = ::write(fds[1], &value, sizeof value);
        ::_exit(written == sizeof value ? 0 : 1);
    }
    ::close(fds[1]);
    const std::uint64_t mine = DefaultRandom::instance().next();
    std::uint64_t theirs = 0;
    // The parent closed its write end first. If the child dies without writing, this read then
    // sees end of file and does not block.
    const auto got = ::read(fds[0], &theirs, sizeof theirs);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A short read means the child delivered no value. Without this check, theirs would still be 0
    // and the comparison below would pass for the wrong reason.
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof theirs));
    EXPECT_NE(mine, theirs);
}

} // namespace
} // namespace sip
