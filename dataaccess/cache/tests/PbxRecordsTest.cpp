/*
 * Exercises the cache's credential, call-setup, ACL and registration-binding calls against a live
 * Redis, checking both the returned codes and the keys left behind. Records go in through mCache,
 * while a second path of raw commands and field helpers inspects, damages or plants hashes behind
 * its back. A zero code means success and 301 a miss, and a miss must leave the caller's record as
 * it was. Keys that carry no tenant prefix of this fixture are noted in mWritten, so that TearDown
 * can delete them.
 */
#include "dataaccess/cache/tests/CacheTestSupport.hpp"
#include "dataaccess/cache/tests/SampleRecords.hpp"

#include <ctime>
#include <limits>
#include <set>

namespace Vantrel::test {
namespace {

// Adds a cleanup list and a binding factory to the shared cache fixture. A test that writes under
// another tenant's prefix has to push that key into mWritten itself, as the many-numbers test
// does.
class PbxRecords : public CacheTest {
protected:
    void TearDown() override
    {
        // Deletes before the base TearDown runs, because raw comes from the base fixture and still
        // needs its state. The reply is ignored: DEL on a key that was never written, or has
        // already expired, just answers 0.
        for (const auto& key : mWritten)
            (void)raw(rediscpp::Command("DEL").arg(key));
        CacheTest::TearDown();
    }

    RegInfo binding(const std::string& contact, std::uint64_t expires)
    {
        RegInfo r;
        r.aor = "sip:101@" + mTenant + ".example.test";
        r.contact = "<sip:101@127.0.0.1:" + contact + ";transport=udp>";
        r.expires = expires;
        r.update_age = 12;
        r.received_from = "[ V4 127.0.0.1:5062 UDP ]";
        r.path = "<sip:a>#<sip:b>#<sip:c>";
        r.instance = "<urn:uuid:00000000-0000-0000-0000-000000000001>";
        r.reg_id = 1;
        mWritten.push_back(Cache::regInfoKey(r.aor, r.contact));
        return r;
    }
    // Absolute Unix time in seconds, the form expires takes: 10 gives now plus 600.
    static std::uint64_t inMinutes(int minutes) { return static_cast<std::uint64_t>(std::time(nullptr)) + 60 * minutes; }

    std::vector<std::string> mWritten;
};

TEST_F(PbxRecords, credentialsRoundTripAndMissingFieldReadsAbsent)
{
    const ExtensionAuthRecord disabled{"101", 1, "stored", false};
    ASSERT_EQ(mCache.setExtensionAuth(mTenant, "101", disabled), 0);
    const std::string key = mPrefix + "extauth@101";
    // The false flag has to be stored as the text "0"; leaving the field out would make the record
    // read as absent.
    EXPECT_EQ(field(key, "2"), "0");
    ExtensionAuthRecord back;
    ASSERT_EQ(mCache.getExtensionAuth(mTenant, "101", back), 0);
    EXPECT_EQ(back, disabled);

    dropField(key, "1");
    // Filled with values unlike the stored ones, so even a partial copy out of the damaged hash
    // would show in the comparison below.
    ExtensionAuthRecord untouched{"x", 4, "p", true};
    EXPECT_EQ(mCache.getExtensionAuth(mTenant, "101", untouched), 301);
    EXPECT_EQ(untouched, (ExtensionAuthRecord{"x", 4, "p", true}));
    EXPECT_EQ(mCache.getExtensionAuth(mTenant, "102", untouched), 301);
}

// One pipelined read answers each key on its own: a record lacking a field reads absent
// without spoiling its neighbours, and the rows come back in the order asked.
TEST_F(PbxRecords, credentialsOfManyNumbersInOneReadEachInItsPlace)
{
    // A different tenant name with the same number, 101, proves that the read keys on the pair and
    // not on the number alone.
    const std::string other = mTenant + "b";
    const ExtensionAuthRecord first{"101", 1, "one", true};
    const ExtensionAuthRecord second{"102", 3, "two", false};
    const ExtensionAuthRecord elsewhere{"101", 1, "three", true};
    ASSERT_EQ(mCache.setExtensionAuth(mTenant, "101", first), 0);
    ASSERT_EQ(mCache.setExtensionAuth(mTenant, "102", second), 0);
    ASSERT_EQ(mCache.setExtensionAuth(mTenant, "104", first), 0);
    ASSERT_EQ(mCache.setExtensionAuth(other, "101", elsewhere), 0);
    mWritten.push_back(Cache::tenantKeyPrefix(other) + "extauth@101");
    dropField(mPrefix + "extauth@104", "2");

    std::vector<std::optional<ExtensionAuthRecord>> rows;
    // The request is out of write order on purpose. Row 0 is 102, row 1 was never written, row 2
    // is the other tenant's 101, row 3 is 104 without its field 2, and row 4 is this tenant's 101.
    ASSERT_EQ(mCache.getExtensionAuths({{mTenant, "102"}, {mTenant, "103"}, {other, "101"}, {mTenant, "104"},
                                        {mTenant, "101"}},
                                       rows),
              0);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], second);
    EXPECT_FALSE(rows[1]);
    EXPECT_EQ(rows[2], elsewhere);
    EXPECT_FALSE(rows[3]);
    EXPECT_EQ(rows[4], first);

    // rows still holds five entries here, so this shows that an empty request succeeds and clears
    // the output instead of leaving old rows.
    ASSERT_EQ(mCache.getExtensionAuths({}, rows), 0);
    EXPECT_TRUE(rows.empty());
}

TEST_F(PbxRecords, aCallsFirstRecordsComeInOneReadAndOnlyThoseCachedAreTaken)
{
    const auto callee = sampleExtension("102");
    ASSERT_EQ(mCache.setExtension(mTenant, callee), 0);
    const ExtensionAuthRecord caller{"101", 1, "secret", true};
    ASSERT_EQ(mCache.setExtensionAuth(mTenant, "101", caller), 0);
    PrivateUsage counters;
    counters.blacklist = 4;
    counters.extensions = 7;
    ASSERT_EQ(mCache.setPrivateUsage(mTenant, counters), 0);

    ExtensionRecord extension;
    ExtensionAuthRecord credentials;
    PrivateUsage usage;
    // The callee's number comes before the caller's. Each of the three records has its own code,
    // so one miss does not hide the others.
    auto codes = mCache.getCallRecords(mTenant, "102", "101", extension, credentials, usage);
    EXPECT_EQ(codes.extension, 0);
    EXPECT_EQ(codes.callerCredentials, 0);
    EXPECT_EQ(codes.usage, 0);
    EXPECT_EQ(extension.number, "102");
    EXPECT_EQ(extension.outboundCallNumber, callee.outboundCallNumber);
    EXPECT_EQ(extension.forwardRules.noAnswerTime, 45);
    EXPECT_EQ(extension.voicemail.pin, callee.voicemail.pin);
    EXPECT_EQ(credentials, caller);
    EXPECT_EQ(usage.blacklist, 4U);
    EXPECT_EQ(usage.extensions, 7U);

    // A callee not cached and a caller whose record lost a field: both left as they were.
    dropField(mPrefix + "extauth@101", "1");
    ExtensionRecord untouched;
    untouched.number = "untouched";
    ExtensionAuthRecord untouchedCredentials{"untouched", 0, "", false};
    // 103 was never cached and 101 has just lost field 1, yet the usage counters still load with
    // code 0.
    codes = mCache.getCallRecords(mTenant, "103", "101", untouched, untouchedCredentials, usage);
    EXPECT_NE(codes.extension, 0);
    EXPECT_NE(codes.callerCredentials, 0);
    EXPECT_EQ(codes.usage, 0);
    EXPECT_EQ(untouched.number, "untouched");
    EXPECT_EQ(untouchedCredentials.ext_id, "untouched");

    // No caller: its credentials are not read.
    codes = mCache.getCallRecords(mTenant, "102", "", extension, untouchedCredentials, usage);
    EXPECT_EQ(codes.extension, 0);
    EXPECT_NE(codes.callerCredentials, 0);
    EXPECT_EQ(untouchedCredentials.ext_id, "untouched");
}

TEST_F(PbxRecords, aclKeyRemovedWhetherOrNotItExists)
{
    const std::string name = mTenant + ".trunk.test";
    // A plain string is enough, since removal works on the key whatever its type. The second
    // removeAcl below finds nothing and must still answer 0.
    ASSERT_TRUE(raw(rediscpp::Command("SET").arg("acl:" + name).arg("x")).isOk());
    EXPECT_EQ(mCache.removeAcl(name), 0);
    EXPECT_FALSE(exists("acl:" + name));
    EXPECT_EQ(mCache.removeAcl(name), 0);
}

TEST_F(PbxRecords, bindingExpiresWithItsExpiryAndReadsBack)
{
    const RegInfo r = binding("5062", inMinutes(10));
    ASSERT_EQ(mCache.setRegInfo(r), 0);
    const std::string key = Cache::regInfoKey(r.aor, r.contact);
    // Servers without EXPIRETIME answer with an error, not an integer, so the exact comparison is
    // skipped there. The TTL check after it works on either: TTL gives -1 for a key without expiry
    // and -2 for no key, so a positive value proves both.
    const auto when = raw(rediscpp::Command("EXPIRETIME").arg(key));
    if (when.isInteger()) {  // Redis 7 and later
        EXPECT_EQ(static_cast<std::uint64_t>(when.integer()), r.expires);
    }
    EXPECT_GT(raw(rediscpp::Command("TTL").arg(key)).integer(), 0);
    EXPECT_EQ(field(key, "6"), "<sip:a>#<sip:b>#<sip:c>");

    RegInfo back;
    ASSERT_EQ(mCache.getRegInfoByKey(key, back), 0);
    EXPECT_EQ(back, r);

    // getRegInfo keeps the address-of-record it was given, whatever field 0 holds.
    ASSERT_EQ(raw(rediscpp::Command("HSET").arg(key).arg("0").arg("sip:other@x")).integer(), 0);
    // Starts out empty, so the aor found in it below can come only from the argument, as field 0
    // now reads "sip:other@x".
    RegInfo byName;
    ASSERT_EQ(mCache.getRegInfo(r.aor, r.contact, byName), 0);
    EXPECT_EQ(byName.aor, r.aor);
    EXPECT_EQ(byName.contact, r.contact);

    // Moves the expiry from ten to twenty minutes ahead under the same key; the read afterwards
    // must give the new time.
    RegInfo moved = r;
    moved.expires = inMinutes(20);
    moved.update_age = 0;
    ASSERT_EQ(mCache.updateRegInfo(r.aor, r.contact, moved), 0);
    ASSERT_EQ(mCache.getRegInfo(r.aor, r.contact, byName), 0);
    EXPECT_EQ(byName.expires, moved.expires);

    dropField(key, "10");
    EXPECT_EQ(mCache.getRegInfo(r.aor, r.contact, byName), 301);
}

TEST_F(PbxRecords, expiryInThePastLeavesNoKey)
{
    const RegInfo r = binding("5063", static_cast<std::uint64_t>(std::time(nullptr)) - 10);
    EXPECT_EQ(mCache.setRegInfo(r), 0);
    EXPECT_FALSE(exists(Cache::regInfoKey(r.aor, r.contact)));
}

TEST_F(PbxRecords, anExpiryRedisCannotTakeWritesNothing)
{
    const RegInfo held = binding("5064", inMinutes(10));
    ASSERT_EQ(mCache.setRegInfo(held), 0);
    // Redis keeps expiry times as signed 64-bit milliseconds. The first value does not fit a
    // signed 64-bit integer at all; the second, 2^62, does fit as seconds but overflows once
    // multiplied by 1000.
    for (const std::uint64_t expires : {std::numeric_limits<std::uint64_t>::max(), std::uint64_t{1} << 62}) {
        SCOPED_TRACE(expires);
        RegInfo changed = held;
        changed.expires = expires;
        // A changed path next to the bad expiry reveals a write that stored the fields first and
        // failed on the expiry afterwards.
        changed.path = "<sip:changed>";
        EXPECT_NE(mCache.setRegInfo(changed), 0);
        EXPECT_NE(mCache.setRegInfos({changed}), 0);
        RegInfo back;
        ASSERT_EQ(mCache.getRegInfo(held.aor, held.contact, back), 0);
        EXPECT_EQ(back, held);   // neither the fields nor the expiry changed
        // The same refusal for a key that did not exist: no hash may be left behind, as it would
        // have no expiry to remove it.
        RegInfo fresh = binding("5065", expires);
        EXPECT_NE(mCache.setRegInfo(fresh), 0);
        EXPECT_FALSE(exists(Cache::regInfoKey(fresh.aor, fresh.contact)));
    }
}

TEST_F(PbxRecords, bindingsWrittenTogetherReadBackAndLapsedOnesGo)
{
    // Stored first so that the batch has a live key to delete; otherwise its absence at the end
    // would prove nothing.
    const RegInfo stale = binding("5070", inMinutes(10));
    ASSERT_EQ(mCache.setRegInfo(stale), 0);
    std::vector<RegInfo> batch;
    for (int i = 0; i < 3; ++i)
        batch.push_back(binding(std::to_string(5071 + i), inMinutes(10 + i)));
    RegInfo gone = stale;
    // One second after the epoch is long past, so writing this entry removes the key, as in the
    // single-write test above.
    gone.expires = 1;   // how the registrar deletes a binding that went
    batch.push_back(gone);
    ASSERT_EQ(mCache.setRegInfos(batch), 0);
    // Stops at 3 because batch[3] is the lapsed entry, which is checked separately below.
    for (int i = 0; i < 3; ++i) {
        RegInfo back;
        ASSERT_EQ(mCache.getRegInfo(batch[i].aor, batch[i].contact, back), 0);
        EXPECT_EQ(back, batch[i]);
    }
    EXPECT_FALSE(exists(Cache::regInfoKey(stale.aor, stale.contact)));
    EXPECT_EQ(mCache.setRegInfos({}), 0);
}

TEST_F(PbxRecords, listingWalksEveryBinding)
{
    constexpr int kBindings = 10000;
    // Taken once before the loop, so all bindings share one expiry, far enough ahead to outlast
    // the writes and the listing.
    const std::uint64_t expires = inMinutes(10);
    for (int i = 0; i < kBindings; ++i)
        ASSERT_EQ(mCache.setRegInfo(binding(std::to_string(10000 + i), expires)), 0);
    std::vector<RegInfo> all;
    ASSERT_EQ(mCache.listRegInfo(all), 0);
    // The walk may return a key twice (then listed twice); each binding is there at least once.
    std::set<std::string> ours;
    // Has to match the aor that binding() builds. listRegInfo takes no tenant, so bindings from
    // elsewhere on the server may be in the result and are filtered out by this.
    const std::string aor = "sip:101@" + mTenant + ".example.test";
    for (const auto& r : all)
        if (r.aor == aor)
            ours.insert(r.contact);
    EXPECT_EQ(ours.size(), static_cast<std::size_t>(kBindings));
}

} // namespace
} // namespace Vantrel::test
