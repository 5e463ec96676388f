/*
 * Runs one pair of tests over a table of record kinds, checking that what the cache writes lands
 * under the right key in the right fields and reads back equal. cases() builds the table through
 * makeCase, which wraps a sample, a field binding, a setter and a getter into closures that no
 * longer depend on the record type. The tests then call those closures with a Context made from
 * the fixture. Records are compared as the text the cache would write for them, plus their key
 * member. The second half of the round trip removes one field and expects a miss with the output
 * record unchanged.
 */
#include "common/records/TenantCache.hpp"
#include "dataaccess/cache/RecordFields.hpp"
#include "dataaccess/cache/tests/CacheTestSupport.hpp"
#include "dataaccess/cache/tests/SampleRecords.hpp"

#include <functional>
#include <utility>

namespace Vantrel::test {
namespace {

/// Every member bound by a field table, as the text the cache writes for it.
template <class R, class Bind>
std::vector<std::string> encoded(const R& record, Bind bind)
{
    // The command named "X" is never sent; it only collects the field and value pairs, so that two
    // records can be compared as lists of strings. It adds the same text on both sides and so
    // cannot affect the result.
    HashFields f;
    bind(f, record);
    rediscpp::Command command("X");
    f.appendPairs(command);
    return command.args();
}

/// A tenant as the cache writes it: its shared records form, whatever the binding.
template <class Bind>
std::vector<std::string> encoded(const TenantInfo& tenant, Bind)
{
    // Overload resolution prefers this version for TenantInfo because it is the more specialised
    // template. The binding argument is ignored, which is why the tenant case can pass one that
    // does nothing.
    std::vector<std::string> out;
    for (const auto& [field, value] : tenantCacheFields(tenant)) {
        out.push_back(field);
        out.push_back(value);
    }
    return out;
}

/// Stands for the shared records form of a tenant in the table below.
constexpr auto kTenantForm = [](HashFields&, auto&) {};

// Holds references only, so it must not outlive the fixture members it is built from; the tests
// make it on the stack for one run.
struct Context {
    Cache& cache;
    rediscpp::Connection& raw;
    const std::string& tenant;
};

/// One record kind: how to write and read it, where it must land, how many
/// fields its hash has, a few fields whose text is fixed by the wire format,
/// and one field whose loss must turn a read into a miss.
struct RoundTripCase {
    std::string name;
    // Decides how keyOf completes the key, and whether the test has to delete the key itself.
    bool perTenant = true;
    std::string key; // after the tenant key prefix when perTenant
    long long fieldCount = 0;
    // Pairs of field number and expected text. The text "$TENANT" is replaced by the running
    // test's tenant name, which is not known when the table is built.
    std::vector<std::pair<std::string, std::string>> spots;
    std::string fieldToDrop;
    std::function<int(Context&)> write;
    /// Reads into a fresh record; answers the code and whether it equals what was written.
    std::function<int(Context&, bool& same)> read;
    /// Reads into a fresh record; answers the code and whether the record stayed as it was.
    std::function<int(Context&, bool& untouched)> readAfterLoss;
};

// GoogleTest uses this to print the parameter of a failing case; without it the output would be a
// dump of the object's bytes.
std::ostream& operator<<(std::ostream& os, const RoundTripCase& c) { return os << c.name; }

// R has to be given explicitly, as in makeCase<IvrRecord>, because it cannot be deduced from a
// lambda passed as std::function. The sample is stored as a function, not a value: the table is
// built before any fixture exists, and the closures call it with the tenant once that is known.
// perTenant keeps its default of true, so system-wide kinds change it afterwards.
template <class R, class Bind, class Set, class Get, class KeyOf>
RoundTripCase makeCase(std::string name, std::string key, long long count,
                       std::vector<std::pair<std::string, std::string>> spots, std::string drop,
                       std::function<R(const std::string& tenant)> sample, Bind bind, Set set, Get get, KeyOf keyOf)
{
    RoundTripCase c;
    c.name = std::move(name);
    c.key = std::move(key);
    c.fieldCount = count;
    c.spots = std::move(spots);
    c.fieldToDrop = std::move(drop);
    c.write = [sample, set](Context& ctx) { return set(ctx, sample(ctx.tenant)); };
    c.read = [sample, bind, get, keyOf](Context& ctx, bool& same) {
        // Builds the expected record again instead of keeping the written one, so a sample
        // function must give the same result on each call for the same tenant.
        const R expected = sample(ctx.tenant);
        R out{};
        const int rc = get(ctx, keyOf(expected), out);
        // The key member is compared separately because many hashes do not store it: a blacklist
        // number, for example, is found only in the key.
        same = encoded(out, bind) == encoded(expected, bind) && keyOf(out) == keyOf(expected);
        return rc;
    };
    c.readAfterLoss = [sample, bind, get, keyOf](Context& ctx, bool& untouched) {
        R out{};
        // A copy of the default record, taken before the call, is the reference for "untouched".
        // The lookup key comes from the sample, since the default record has no useful one.
        const R before = out;
        const int rc = get(ctx, keyOf(sample(ctx.tenant)), out);
        untouched = encoded(out, bind) == encoded(before, bind) && keyOf(out) == keyOf(before);
        return rc;
    };
    return c;
}

// Adapts a tenant-and-record setter of Cache to the (Context, record) shape that makeCase calls.
// The overload below does the same for getters that also take an id.
template <class R>
auto byTenant(int (Cache::*setter)(const std::string&, const R&))
{
    return [setter](Context& ctx, const R& r) { return (ctx.cache.*setter)(ctx.tenant, r); };
}

template <class R>
auto byTenant(int (Cache::*getter)(const std::string&, const std::string&, R&))
{
    return [getter](Context& ctx, const std::string& id, R& r) { return (ctx.cache.*getter)(ctx.tenant, id, r); };
}

// The auto& parameter lets one binding serve const records, as encoded passes them.
constexpr auto kBindConfRoom = [](HashFields& f, auto& r) { fields::confRoom(f, r); };

std::vector<RoundTripCase> cases()
{
    std::vector<RoundTripCase> all;

    // Field 44 is 5000000000, beyond 32 bits, so a quota narrowed on the way would not match.
    // Field 0 carries the tenant's own name.
    all.push_back(makeCase<TenantInfo>(
        "tenant", "tenant", 58, {{"0", "$TENANT"}, {"31", "587"}, {"44", "5000000000"}, {"57", "0"}}, "57",
        [](const std::string& t) { return sampleTenant(t); }, kTenantForm,
        [](Context& ctx, const TenantInfo& r) { return ctx.cache.setTenant(r); },
        [](Context& ctx, const std::string& name, TenantInfo& r) { return ctx.cache.getTenant(name, r); },
        [](const TenantInfo& r) { return r.name; }));

    // A balance of 12.5 is stored as "12.50000", with five decimals, unlike the six used for
    // tariffs. Field 40 holds the whole file list as one text joined by semicolons, and field 57
    // is the last forward destination, "dest7".
    all.push_back(makeCase<ExtensionRecord>(
        "extension", "ext@1001", 58, {{"14", "12.50000"}, {"39", "b.wav"}, {"40", "a.wav;b.wav"}, {"41", "45"}, {"57", "dest7"}},
        "40", [](const std::string&) { return sampleExtension("1001"); },
        [](HashFields& f, auto& r) { fields::extension(f, r); }, byTenant(&Cache::setExtension),
        byTenant(&Cache::getExtension), [](const ExtensionRecord& r) { return r.number; }));

    all.push_back(makeCase<ExtensionGroupRecord>(
        "extensionGroup", "extgrp@7", 6, {{"0", "7"}, {"3", "1"}, {"4", "0"}}, "5",
        [](const std::string&) { return ExtensionGroupRecord{"7", "sales", "front desk", true, false, true}; },
        [](HashFields& f, auto& r) { fields::extensionGroup(f, r); }, byTenant(&Cache::setExtensionGroup),
        byTenant(&Cache::getExtensionGroup), [](const ExtensionGroupRecord& r) { return r.id; }));

    // The number 600 appears in the key alone; the fields begin with the name.
    all.push_back(makeCase<RingGroupRecord>(
        "ringGroup", "ringgrp@600", 6, {{"0", "support"}, {"2", "25"}, {"3", "3"}}, "5",
        [](const std::string&) { return RingGroupRecord{"600", "support", true, 25, 3, 4, "1002"}; },
        [](HashFields& f, auto& r) { fields::ringGroup(f, r); }, byTenant(&Cache::setRingGroup),
        byTenant(&Cache::getRingGroup), [](const RingGroupRecord& r) { return r.number; }));

    // Number aside, fields follow the member order, so field 2 is "701" and field 16 is 15. Field
    // 12 is an empty string that must still be written, or the count would be 16 and the read a
    // miss.
    all.push_back(makeCase<CallQueueRecord>(
        "callQueue", "cq@700", 17, {{"2", "701"}, {"6", "2"}, {"12", ""}, {"13", "0"}, {"16", "15"}}, "16",
        [](const std::string&) {
            return CallQueueRecord{"700", "queue", "cXVldWU=", "701", "queue ring", true, 30, 2, 3, "1003",
                                   "moh.wav", true, false, "", 0, 9, true, 15};
        },
        [](HashFields& f, auto& r) { fields::callQueue(f, r); }, byTenant(&Cache::setCallQueue),
        byTenant(&Cache::getCallQueue), [](const CallQueueRecord& r) { return r.number; }));

    // The name has a space in it, which must reach Redis inside one key argument.
    all.push_back(makeCase<InboundRuleRecord>(
        "inboundRule", "inrule@night line", 8, {{"0", "0"}, {"1", "2"}, {"3", ""}}, "7",
        [](const std::string&) { return InboundRuleRecord{"night line", false, 2, "+1555*", "", 1, "1001", 3, "600"}; },
        [](HashFields& f, auto& r) { fields::inboundRule(f, r); }, byTenant(&Cache::setInboundRule),
        byTenant(&Cache::getInboundRule), [](const InboundRuleRecord& r) { return r.name; }));

    // The last member, "3;9", is stored as field 4, ahead of "p1", so members after that point sit
    // one field later than their order suggests: the final "00" is field 13. The name also
    // contains "@", the character that separates key parts.
    all.push_back(makeCase<OutboundRuleRecord>(
        "outboundRule", "outrule@intl@x", 14, {{"4", "3;9"}, {"9", "0"}, {"11", ""}, {"13", "00"}}, "13",
        [](const std::string&) {
            return OutboundRuleRecord{"intl@x", true, "00", 12, "1*", "p1", 2, "+", "p2", 0, "", "", 4, "00", "3;9"};
        },
        [](HashFields& f, auto& r) { fields::outboundRule(f, r); }, byTenant(&Cache::setOutboundRule),
        byTenant(&Cache::getOutboundRule), [](const OutboundRuleRecord& r) { return r.name; }));

    // Six inbound parameters fill fields 15 to 20. Twenty outbound pairs follow from 21, variable
    // first, so pair 19 starts at 21 + 2 * 19 = 59 and ends at 60, which gives 61 fields.
    all.push_back(makeCase<ProviderRecord>(
        "provider", "provider@5", 61, {{"3", "5070"}, {"14", "1"}, {"15", "in0"}, {"21", "var0"}, {"59", "var19"}, {"60", "custom19"}},
        "60", [](const std::string&) { return sampleProvider("5"); },
        [](HashFields& f, auto& r) { fields::provider(f, r); }, byTenant(&Cache::setProvider),
        byTenant(&Cache::getProvider), [](const ProviderRecord& r) { return r.id; }));

    // Field order differs from member order here too: 8878 is the sixth member but field 8.
    // Dropping field 0 checks that losing the first field is noticed as well as losing the last.
    all.push_back(makeCase<ConferenceRoomInfo>(
        "confRoom", "confroom@800", 16, {{"0", "cm9vbQ=="}, {"8", "8878"}, {"13", "1"}, {"15", "weekly"}}, "0",
        [](const std::string&) {
            return ConferenceRoomInfo{"800", "cm9vbQ==", "conf1", "10.0.0.5", "::5", 8878, "1234", "9999", 2, 40, 6,
                                      768, 30, 3, true, "de", "weekly"};
        },
        kBindConfRoom, byTenant(&Cache::setConfRoom), byTenant(&Cache::getConfRoom),
        [](const ConferenceRoomInfo& r) { return r.number; }));

    all.push_back(makeCase<IvrRecord>(
        "ivr", "ivr@900", 2, {{"0", "main menu"}, {"1", "aXZy"}}, "1",
        [](const std::string&) { return IvrRecord{"900", "main menu", "aXZy"}; },
        [](HashFields& f, auto& r) { fields::ivr(f, r); }, byTenant(&Cache::setIvr), byTenant(&Cache::getIvr),
        [](const IvrRecord& r) { return r.number; }));

    // Numbering starts at 1, so three fields end at "3". The rate 0.250001 needs all six decimals;
    // a shorter format would lose the final digit. The prefix stays text, which keeps its leading
    // zeros.
    all.push_back(makeCase<TariffRecord>(
        "tariff", "tariff@0044", 3, {{"1", "UK"}, {"2", "0.250001"}, {"3", "-1.000000"}}, "3",
        [](const std::string&) { return TariffRecord{"0044", "UK", 0.250001, -1.0}; },
        [](HashFields& f, auto& r) { fields::tariff(f, r); }, byTenant(&Cache::setTariff),
        byTenant(&Cache::getTariff), [](const TariffRecord& r) { return r.prefix; }));

    // The hash has a single field, so dropping it makes Redis remove the key altogether, and the
    // read after the loss meets a missing key.
    all.push_back(makeCase<BlacklistRecord>(
        "blacklist", "blacklist@+15550666", 1, {{"1", "robocaller"}}, "1",
        [](const std::string&) { return BlacklistRecord{"+15550666", "robocaller"}; },
        [](HashFields& f, auto& r) { f.at(1, r.description); }, byTenant(&Cache::setBlacklist),
        byTenant(&Cache::getBlacklist), [](const BlacklistRecord& r) { return r.number; }));

    // Built with no targets, and field 20 then reads "0". Field 7 is the zero answer time of an
    // unanswered call.
    all.push_back(makeCase<CdrDetailRecord>(
        "callDetail", "cdr_detail@call-1@host", 21, {{"7", "0"}, {"15", "0.500000"}, {"16", "0.125000"}, {"20", "0"}},
        "20", [](const std::string&) { return sampleCdr("call-1@host", 0); },
        [](HashFields& f, auto& r) { fields::cdrDetail(f, r); }, byTenant(&Cache::setCdr), byTenant(&Cache::getCdr),
        [](const CdrDetailRecord& r) { return r.callId; }));

    all.push_back(makeCase<CallReportRecord>(
        "callReport", "call_report@r1", 4, {{"0", "r1"}, {"2", "3"}, {"3", "{\"from\":\"2026-01-01\"}"}}, "0",
        [](const std::string&) { return CallReportRecord{"r1", "monthly", 3, "{\"from\":\"2026-01-01\"}"}; },
        [](HashFields& f, auto& r) { fields::callReport(f, r); }, byTenant(&Cache::setCallReport),
        byTenant(&Cache::getCallReport), [](const CallReportRecord& r) { return r.id; }));

    // There is one such record per tenant, so the key ends at "@" and the key function returns an
    // empty string. Counter numbers are not member positions: the initialiser's sixth value is
    // counter 2 and its fourth is counter 6. The binding dereferences counter(n), so it must stay
    // within 1 to 13.
    all.push_back(makeCase<PrivateUsage>(
        "privateUsage", "usage@", 13, {{"1", "1"}, {"2", "6"}, {"6", "4"}, {"13", "13"}}, "13",
        [](const std::string&) { return PrivateUsage{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}; },
        [](HashFields& f, auto& r) {
            for (int n = 1; n <= 13; ++n)
                f.at(static_cast<unsigned>(n), *r.counter(n));
        },
        [](Context& ctx, const PrivateUsage& r) { return ctx.cache.setPrivateUsage(ctx.tenant, r); },
        [](Context& ctx, const std::string&, PrivateUsage& r) { return ctx.cache.getPrivateUsage(ctx.tenant, r); },
        [](const PrivateUsage&) { return std::string(); }));

    // System-wide kinds: the key is the record's own name, made unique per tenant name.
    auto conf = makeCase<ConfServerRecord>(
        "confServer", "confsrc:", 6, {{"0", "3"}, {"5", "250"}}, "5",
        [](const std::string& t) { return ConfServerRecord{t, 3, "10.0.0.9", "::9", 9000, 50, 250}; },
        [](HashFields& f, auto& r) { fields::confServer(f, r); },
        [](Context& ctx, const ConfServerRecord& r) { return ctx.cache.setConfServer(r); },
        [](Context& ctx, const std::string& n, ConfServerRecord& r) { return ctx.cache.getConfServer(n, r); },
        [](const ConfServerRecord& r) { return r.name; });
    // The key ends in the tenant name instead of starting with the tenant prefix, so the test
    // removes it explicitly after use.
    conf.perTenant = false;
    all.push_back(conf);

    auto media = makeCase<MediaServerRecord>(
        "mediaServer", "mediasrc:", 6, {{"1", "0"}, {"5", "1500"}}, "5",
        [](const std::string& t) { return MediaServerRecord{t, 3, false, "10.0.0.8", "::8", 9001, 1500}; },
        [](HashFields& f, auto& r) { fields::mediaServer(f, r); },
        [](Context& ctx, const MediaServerRecord& r) { return ctx.cache.setMediaServer(r); },
        [](Context& ctx, const std::string& n, MediaServerRecord& r) { return ctx.cache.getMediaServer(n, r); },
        [](const MediaServerRecord& r) { return r.name; });
    media.perTenant = false;
    all.push_back(media);

    // The store only reads transports; the test writes the hash as the field table says.
    auto transport = makeCase<TransportInfo>(
        "transport", "transport@TLS@", 7, {{"0", "sip.example"}, {"6", "1"}}, "6",
        [](const std::string& t) {
            // Transports are keyed by protocol and port, so the port is derived from the tenant
            // name to keep runs apart. The result lies between 1024 and 61023, and keyOf in the
            // fixture repeats the same formula; change both together.
            return TransportInfo{"TLS", static_cast<std::int32_t>(Cache::tenantHash(t) % 60000 + 1024), "sip.example",
                                 "KEY", "a2V5cGFzcw==", "CERT", "ROOT", "peer", true};
        },
        [](HashFields& f, auto& r) { fields::transport(f, r); },
        [](Context& ctx, const TransportInfo& r) {
            HashFields f;
            fields::transport(f, r);
            rediscpp::Command command("HMSET");
            command.arg("transport@" + r.protocol + "@" + std::to_string(r.port));
            f.appendPairs(command);
            // Turns a failed command into 301, so that the write closure reports non-zero like the
            // cache setters.
            return ctx.raw.execute(command).isOk() ? 0 : 301;
        },
        [](Context& ctx, const std::string& port, TransportInfo& r) {
            // The port travels as text because the key function returns a string, and is turned
            // back into a number here.
            return ctx.cache.getTransportInfo("TLS", static_cast<std::uint32_t>(std::stoul(port)), r);
        },
        [](const TransportInfo& r) { return std::to_string(r.port); });
    transport.perTenant = false;
    all.push_back(transport);

    return all;
}

class RecordRoundTripTest : public CacheTest, public ::testing::WithParamInterface<RoundTripCase> {
protected:
    // Yields the full Redis key in one of three shapes: tenant prefix plus key, such as "ext@1001"
    // after mPrefix; "transport@TLS@" plus the derived port; or "confsrc:" and "mediasrc:" plus
    // the tenant name. The transport case is recognised by its name, so renaming it in the table
    // breaks this.
    std::string keyOf(const RoundTripCase& c)
    {
        if (c.perTenant)
            return mPrefix + c.key;
        if (c.name == "transport")
            return c.key + std::to_string(Cache::tenantHash(mTenant) % 60000 + 1024);
        return c.key + mTenant;
    }
};

TEST_P(RecordRoundTripTest, writesTheKeyAndFieldsAndReadsTheSameRecordBack)
{
    const auto& c = GetParam();
    Context ctx{mCache, *mRaw, mTenant};
    const std::string key = keyOf(c);

    ASSERT_EQ(c.write(ctx), 0);
    // An exact count also catches extra fields, which the spot checks and the read would not
    // notice.
    EXPECT_EQ(hashLength(key), c.fieldCount) << key;
    for (const auto& [name, text] : c.spots)
        EXPECT_EQ(field(key, name), text == "$TENANT" ? mTenant : text) << "field " << name;

    bool same = false;
    EXPECT_EQ(c.read(ctx, same), 0);
    EXPECT_TRUE(same);

    // Must come after the full read, since from here on the hash is incomplete.
    dropField(key, c.fieldToDrop);
    bool untouched = false;
    EXPECT_EQ(c.readAfterLoss(ctx, untouched), 301) << "a hash without field " << c.fieldToDrop;
    EXPECT_TRUE(untouched);

    if (!c.perTenant)
        (void)raw(rediscpp::Command("DEL").arg(key));
}

TEST_P(RecordRoundTripTest, aMissingRecordIsAMissAndLeavesTheRecordAlone)
{
    // Nothing is written in this test, so the closure meant for a damaged hash meets an absent
    // key; both must look the same to a caller.
    Context ctx{mCache, *mRaw, mTenant};
    bool untouched = false;
    EXPECT_EQ(GetParam().readAfterLoss(ctx, untouched), 301);
    EXPECT_TRUE(untouched);
}

// The case name becomes part of the test name, so it has to be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, RecordRoundTripTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace Vantrel::test
