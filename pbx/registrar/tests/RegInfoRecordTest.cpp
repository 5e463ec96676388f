/*
 * Checks the two conversions between a binding and its cached record, without Redis or a running
 * writer. The first group turns a full binding into a record, compares the stored fields and the
 * flow token, then restores it at a later Unix time and compares the result. The second group
 * starts from a plain valid record, changes one field per case and checks whether the restore
 * takes it. Both pass the steady and the Unix time in as arguments, so expected times can be
 * compared exactly.
 */
#include "pbx/registrar/RegInfoSync.hpp"

#include "common/crypto/Base64.hpp"

#include <boost/asio/ip/address.hpp>
#include <gtest/gtest.h>

#include <ostream>

namespace VantPBX {
namespace {

/// A received-from tuple and the flow token ("4") it is stored as.
struct TokenCase {
    const char* name;
    const char* address;
    std::uint16_t port;
    sip::TransportType transport;
    std::uint32_t transportId;
    std::uint64_t connectionId;
    const char* tokenHex;
};

std::ostream& operator<<(std::ostream& os, const TokenCase& c)
{
    return os << c.name;
}

// Two lower-case digits per byte, high half first. The loop variable is unsigned because a
// negative char would give a negative index into the digits.
std::string hex(std::string_view bytes)
{
    static const char* kDigits = "0123456789abcdef";
    std::string out;
    for (const unsigned char b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

class FlowTokens : public ::testing::TestWithParam<TokenCase> {};

TEST_P(FlowTokens, bindingSurvivesTheRecordAndItsTokenHasTheStoredLayout)
{
    const TokenCase& c = GetParam();
    // Read once and used for both conversions, so that no time passing during the test shifts the
    // expected values.
    const auto steadyNow = std::chrono::steady_clock::now();
    const std::int64_t unixNow = 1'800'000'000;
    sip::ContactInstanceRecord record;
    ASSERT_TRUE(sip::NameAddr::parse("<sip:101@192.0.2.1:5062;transport=tcp>;+sip.instance=\"<urn:x>\"",
                                     record.contact));
    record.regExpires = steadyNow + std::chrono::seconds(300);
    record.lastUpdated = steadyNow - std::chrono::seconds(20);
    record.receivedFrom.address = boost::asio::ip::make_address(c.address);
    record.receivedFrom.port = c.port;
    record.receivedFrom.transport = c.transport;
    record.receivedFrom.transportId = c.transportId;
    record.receivedFrom.connectionId = c.connectionId;
    record.instance = "<urn:x>";
    record.regId = 2;
    record.outbound = true;
    sip::NameAddr hop;
    ASSERT_TRUE(sip::NameAddr::parse("<sip:edge.test;lr>", hop));
    // The same hop twice shows that repeated hops are kept, and gives the record a separator to
    // check.
    record.path = {hop, hop};

    const Vantrel::RegInfo info = RegInfoSync::toRegInfo("sip:101@t1.test", record, steadyNow, unixNow);
    EXPECT_EQ(info.aor, "sip:101@t1.test");
    // The steady expiry becomes a Unix time: 300 seconds left at 1,800,000,000 gives
    // 1,800,000,300.
    EXPECT_EQ(info.expires, 1'800'000'300U);
    // The last update is stored as an age in seconds, not as a point in time, since a steady
    // clock's value means nothing to another run.
    EXPECT_EQ(info.update_age, 20U);
    EXPECT_EQ(info.path, "sip:edge.test;lr#sip:edge.test;lr");
    EXPECT_EQ(info.reg_id, 2U);
    EXPECT_TRUE(info.flag_9);
    const auto token = Vantrel::base64DecodeStrict(info.received_from);
    // Has to be an ASSERT, as the next line dereferences the decoded token.
    ASSERT_TRUE(token);
    EXPECT_EQ(hex(*token), c.tokenHex);

    sip::ContactInstanceRecord back;
    // The restore happens 100 Unix seconds after the record was written, with the same steady
    // time, as if the process had been away in between.
    ASSERT_TRUE(RegInfoSync::fromRegInfo(info, steadyNow, unixNow + 100, back));
    EXPECT_TRUE(back.syncContact);
    EXPECT_EQ(back.contact.uri, record.contact.uri);
    EXPECT_EQ(back.instance, "<urn:x>");
    EXPECT_EQ(back.regId, 2U);
    EXPECT_TRUE(back.outbound);
    EXPECT_EQ(back.path.size(), 2U);
    EXPECT_TRUE(back.receivedFrom.sameAddress(record.receivedFrom));
    // Of the 300 seconds, 100 went by before the restore, so 200 remain. The expiry follows the
    // Unix clock and is not started afresh.
    EXPECT_EQ(back.regExpires, steadyNow + std::chrono::seconds(200));
    // The age is counted back from the steady time of the restore as it was stored; the 100
    // seconds are not added to it.
    EXPECT_EQ(back.lastUpdated, steadyNow - std::chrono::seconds(20));
}

// The cases differ in address family, port, transport and the two ids. The hex text is split into
// groups for reading only, as adjacent literals join into one string. An IPv4 token comes to 16
// bytes and the IPv6 one to 28, the difference being the longer address.
INSTANTIATE_TEST_SUITE_P(
    Tuples, FlowTokens,
    ::testing::Values(TokenCase{"udpV4", "192.0.2.1", 5062, sip::TransportType::Udp, 0, 0,
                                "0000000000000000" "0003c613" "c0000201"},
                      TokenCase{"tcpV4OnAConnection", "192.0.2.1", 40000, sip::TransportType::Tcp, 7, 0x1234,
                                "34120000" "07000000" "0002409c" "c0000201"},
                      TokenCase{"udpV6", "2001:db8::1", 5060, sip::TransportType::Udp, 0, 0,
                                "0000000000000000" "0103c413" "20010db8000000000000000000000001"}),
    [](const auto& info) { return std::string(info.param.name); });

/// Records the restore refuses, and one whose tuple it leaves empty.
struct RestoreCase {
    const char* name;
    Vantrel::RegInfo info;
    bool restored;
};

std::ostream& operator<<(std::ostream& os, const RestoreCase& c)
{
    return os << c.name;
}

// A record with 60 seconds left at the Unix time the test uses. It has no flow token, path or
// instance, so it also shows that these may be absent.
Vantrel::RegInfo good()
{
    Vantrel::RegInfo info;
    info.aor = "sip:101@t1.test";
    info.contact = "<sip:101@192.0.2.1:5062>";
    info.expires = 1'800'000'060;
    return info;
}

// Applies one change to a fresh good record, so a refused case can only be refused for the field
// it changed.
template <typename F>
Vantrel::RegInfo with(F change)
{
    Vantrel::RegInfo info = good();
    change(info);
    return info;
}

class RestoreRecords : public ::testing::TestWithParam<RestoreCase> {};

TEST_P(RestoreRecords, restoresOnlyWhatParsesAndIsStillBound)
{
    const RestoreCase& c = GetParam();
    sip::ContactInstanceRecord out;
    const auto steadyNow = std::chrono::steady_clock::now();
    EXPECT_EQ(RegInfoSync::fromRegInfo(c.info, steadyNow, 1'800'000'000, out), c.restored);
    if (c.restored) {
        // A missing, short or undecodable token leaves the tuple unset but does not cost the
        // binding its restore.
        EXPECT_EQ(out.receivedFrom.port, 0);
        EXPECT_FALSE(out.outbound);   // none of these records marks an outbound binding
        // Whatever the record says, the binding lives from now to a time ahead and was
        // last updated before now.
        EXPECT_GT(out.regExpires, steadyNow);
        // The bound is the largest 32-bit number of seconds; the longestExpiry case lands exactly
        // on it.
        EXPECT_LE(out.regExpires, steadyNow + std::chrono::seconds(0xFFFFFFFFu));
        // A huge age must not overflow into an update time ahead of now.
        EXPECT_LE(out.lastUpdated, steadyNow);
    }
}

// An expiry equal to the present time already counts as lapsed. The upper limit is tested from
// both sides: 0xFFFFFFFF seconds ahead is restored, and one second more, 0x100000000, is refused.
// The largest unsigned 64-bit value would read as -1 if taken as signed, so expiry and age are
// each tried with it: the expiry is refused, while the age does not stop the restore.
INSTANTIATE_TEST_SUITE_P(
    Records, RestoreRecords,
    ::testing::Values(RestoreCase{"good", good(), true},
                      RestoreCase{"lapsed", with([](auto& i) { i.expires = 1'800'000'000; }), false},
                      RestoreCase{"aorNoUri", with([](auto& i) { i.aor = "not a uri"; }), false},
                      RestoreCase{"contactNoHost", with([](auto& i) { i.contact = "<tel:123>"; }), false},
                      RestoreCase{"badPath", with([](auto& i) { i.path = "<sip:a>#<<"; }), false},
                      RestoreCase{"shortTokenLeavesTupleEmpty", with([](auto& i) { i.received_from = "AAAA"; }),
                                  true},
                      RestoreCase{"garbageTokenLeavesTupleEmpty", with([](auto& i) { i.received_from = "%%"; }),
                                  true},
                      // Times no REGISTER gives: refused (or, for the age, bounded), never
                      // wrapped round by the clock's arithmetic.
                      RestoreCase{"expiryBeyondAnyRegister",
                                  with([](auto& i) { i.expires = 1'800'000'000ULL + 0x100000000ULL; }), false},
                      RestoreCase{"expiryAtTheSignedLimit",
                                  with([](auto& i) { i.expires = 9'223'372'036'854'775'807ULL; }), false},
                      RestoreCase{"expiryPastTheSignedLimit",
                                  with([](auto& i) { i.expires = 18'446'744'073'709'551'615ULL; }), false},
                      RestoreCase{"longestExpiry",
                                  with([](auto& i) { i.expires = 1'800'000'000ULL + 0xFFFFFFFFULL; }), true},
                      RestoreCase{"absurdAge", with([](auto& i) { i.update_age = 9'223'372'036'854'775'807ULL; }),
                                  true},
                      RestoreCase{"ageBeyondTheSignedLimit",
                                  with([](auto& i) { i.update_age = 18'446'744'073'709'551'615ULL; }), true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace VantPBX
