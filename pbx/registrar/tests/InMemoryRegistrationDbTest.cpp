/*
 * Checks how an address of record is found under the ports given to the database as transport
 * entries, and what a purge of lapsed bindings does to the statistics. Each test builds its own
 * store on a manually advanced clock, lays the database over it and writes bindings straight into
 * the store under an AOR string. The parameterised cases cover finding; the tests after them cover
 * the order of the variants, duplicates, removal and purging.
 */
#include "pbx/registrar/InMemoryRegistrationDb.hpp"

#include "pbx/stats/StatsCache.hpp"
#include "sip/util/Clock.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace VantPBX {
namespace {

/// A binding registered under one address, asked for under another, with the PBX's
/// transports on 5060 and 5070.
struct VariantCase {
    const char* name;
    const char* registeredAs;
    const char* askedAs;
    bool found;
};

// GoogleTest prints the parameter of a failing case through this operator; without it the message
// would show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const VariantCase& c)
{
    return os << c.name;
}

// The binding starts at the clock's present time and lapses the given seconds later. Its call ID
// is the contact text, so bindings with different contacts differ in both.
sip::ContactInstanceRecord binding(const sip::Clock& clock, const char* contact, int seconds = 3600)
{
    sip::ContactInstanceRecord record;
    EXPECT_TRUE(sip::NameAddr::parse(contact, record.contact));
    record.lastUpdated = clock.now();
    record.regExpires = clock.now() + std::chrono::seconds(seconds);
    record.callId = contact;
    return record;
}

class PortVariants : public ::testing::TestWithParam<VariantCase> {};

TEST_P(PortVariants, findsABindingUnderEveryPortOfThePbx)
{
    const VariantCase& c = GetParam();
    sip::ManualClock clock;
    sip::RegistrationStore store(clock);
    InMemoryRegistrationDb db(store);
    // The entries must be set before the lookups below, because the ports tried for an address
    // come from them.
    db.setTransportEntry(5060);
    db.setTransportEntry(5070);
    const sip::Uri registered = sip::Uri::fromString(c.registeredAs);
    (void)store.updateContact(registered.aor(), binding(clock, "<sip:101@192.0.2.1:5062>"));
    const sip::Uri asked = sip::Uri::fromString(c.askedAs);
    // The yes-or-no check and the contact list have to agree on every case.
    EXPECT_EQ(db.isRegisteredOnAnyPort(asked), c.found);
    sip::ContactList contacts;
    db.getContacts(asked, contacts);
    EXPECT_EQ(contacts.size(), c.found ? 1U : 0U);
}

// Finding is not symmetric. A binding without a port is found when asked for under 6000, as the
// address without its port is tried too; one registered under 6000 is not found without a port, as
// 6000 is no transport entry. The same holds for 5080, which this fixture does not enter. The case
// names become test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Ports, PortVariants,
    ::testing::Values(VariantCase{"sameAddress", "sip:101@t1.test", "sip:101@t1.test", true},
                      VariantCase{"portedFoundWithoutPort", "sip:101@t1.test:5070", "sip:101@t1.test", true},
                      VariantCase{"portedFoundUnderOtherTransportPort", "sip:101@t1.test:5070",
                                  "sip:101@t1.test:5060", true},
                      VariantCase{"portlessFoundWithTransportPort", "sip:101@t1.test", "sip:101@t1.test:5070", true},
                      VariantCase{"portlessFoundUnderForeignPort", "sip:101@t1.test", "sip:101@t1.test:6000", true},
                      VariantCase{"foreignPortNotFoundWithoutPort", "sip:101@t1.test:6000", "sip:101@t1.test",
                                  false},
                      VariantCase{"otherUser", "sip:101@t1.test", "sip:102@t1.test", false},
                      VariantCase{"removedTransportPortNoLongerVisited", "sip:101@t1.test:5080",
                                  "sip:101@t1.test", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PortVariantOrder, skipsTheEquivalentsOf5060AndTheAddressItself)
{
    sip::ManualClock clock;
    sip::RegistrationStore store(clock);
    InMemoryRegistrationDb db(store);
    db.setTransportEntry(5060);
    db.setTransportEntry(5070);
    db.setTransportEntry(5080);
    db.removeTransportEntry(5080);
    db.removeTransportEntry(9999);   // absent: no error
    // The address asked for comes first, with its host in lower case. 5060 is missing because the
    // address without a port already covers it.
    EXPECT_EQ(db.variants(sip::Uri::fromString("sip:101@T1.test")),
              (std::vector<std::string>{"sip:101@t1.test", "sip:101@t1.test:5070"}));
    EXPECT_EQ(db.variants(sip::Uri::fromString("sip:101@t1.test:5060")),
              (std::vector<std::string>{"sip:101@t1.test:5060", "sip:101@t1.test:5070"}));
    // From a port other than 5060 both forms are tried, the explicit 5060 and the one without a
    // port.
    EXPECT_EQ(db.variants(sip::Uri::fromString("sip:101@t1.test:5070")),
              (std::vector<std::string>{"sip:101@t1.test:5070", "sip:101@t1.test:5060", "sip:101@t1.test"}));
}

TEST(PortVariantOrder, oneBindingUnderTwoVariantsIsReturnedOnceAndRemovedEverywhere)
{
    sip::ManualClock clock;
    sip::RegistrationStore store(clock);
    InMemoryRegistrationDb db(store);
    db.setTransportEntry(5070);
    const auto record = binding(clock, "<sip:101@192.0.2.1:5062>");
    (void)store.updateContact("sip:101@t1.test", record);
    (void)store.updateContact("sip:101@t1.test:5070", record);
    sip::ContactList contacts;
    db.getContacts(sip::Uri::fromString("sip:101@t1.test"), contacts);
    EXPECT_EQ(contacts.size(), 1U);
    // Removing under the address without a port must also take the copy stored under 5070, or the
    // check below would still find it.
    db.removeContactOnAllPorts(sip::Uri::fromString("sip:101@t1.test"), record);
    EXPECT_FALSE(db.isRegisteredOnAnyPort(sip::Uri::fromString("sip:101@t1.test")));
}

TEST(RegistrationPurge, statisticsForgetOnlyAddressesWithNoLiveBindingLeft)
{
    sip::ManualClock clock;
    sip::RegistrationStore store(clock);
    InMemoryRegistrationDb db(store);
    StatsCache stats;
    (void)store.updateContact("sip:101@t1.test", binding(clock, "<sip:101@192.0.2.1:5062>", 60));
    (void)store.updateContact("sip:102@t1.test", binding(clock, "<sip:102@192.0.2.2:5062>", 60));
    (void)store.updateContact("sip:102@t1.test", binding(clock, "<sip:102@192.0.2.3:5062>", 600));
    stats.addRegistration(sip::Uri::fromString("sip:101@t1.test"), "a");
    stats.addRegistration(sip::Uri::fromString("sip:102@t1.test"), "b");
    // After 61 seconds both 60-second bindings have lapsed, while the 600-second one of user 102
    // has 539 seconds left.
    clock.advance(std::chrono::seconds(61));
    // The result counts bindings, not addresses that became empty: one of user 101 and one of user
    // 102.
    EXPECT_EQ(db.purge(&stats), 2U);
    EXPECT_EQ(stats.getNumberState(sip::Uri::fromString("sip:101@t1.test")), "");
    EXPECT_EQ(stats.getNumberState(sip::Uri::fromString("sip:102@t1.test")), "b");
}

} // namespace
} // namespace VantPBX
