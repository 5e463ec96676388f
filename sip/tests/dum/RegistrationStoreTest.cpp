#include "sip/dum/RegistrationStore.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

namespace sip {
namespace {

using namespace std::chrono_literals;

const std::string kAor = "sip:alice@example.com";

/// Counts what one observer heard.
struct Heard : RegistrationStore::Observer {
    void onAorModified(const std::string& aor, const ContactList& contacts) override
    {
        calls.push_back(aor + "=" + std::to_string(contacts.size()));
    }
    std::vector<std::string> calls;
};

class SipRegistrationStoreTest : public ::testing::Test {
protected:
    ContactInstanceRecord binding(std::string_view contact, std::chrono::seconds expires = 600s)
    {
        ContactInstanceRecord r;
        r.contact = NameAddr(Uri::fromString(std::string(contact)));
        r.lastUpdated = clock.now();
        r.regExpires = clock.now() + expires;
        return r;
    }
    ManualClock clock;
};

TEST_F(SipRegistrationStoreTest, removedBindingsLingerForSynchronisersThenGo)
{
    RegistrationStore store(clock, 2, 60s);
    ASSERT_EQ(store.updateContact(kAor, binding("sip:a@192.0.2.1")), RegistrationStore::UpdateStatus::Inserted);
    ASSERT_EQ(store.updateContact(kAor, binding("sip:a@192.0.2.2")), RegistrationStore::UpdateStatus::Inserted);
    store.removeContact(kAor, binding("sip:a@192.0.2.1"));
    // No longer a binding, but kept (flagged) for those who mirror the store.
    ASSERT_EQ(store.getContacts(kAor).size(), 1u);
    const ContactList removed = store.getRemovedContacts(kAor);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_TRUE(removed.front().removed);
    // A lingering binding takes no room: a new one fits beside the live one.
    EXPECT_EQ(store.updateContact(kAor, binding("sip:a@192.0.2.3")), RegistrationStore::UpdateStatus::Inserted);
    EXPECT_EQ(store.updateContact(kAor, binding("sip:a@192.0.2.4")), RegistrationStore::UpdateStatus::Full);
    clock.advance(61s);
    EXPECT_EQ(store.purge(), 1u);
    EXPECT_TRUE(store.getRemovedContacts(kAor).empty());
    EXPECT_EQ(store.getContacts(kAor).size(), 2u);
}

TEST_F(SipRegistrationStoreTest, aVisitSeesTheLiveBindingsOnly)
{
    // The registrar's answer and its stale-request check visit the bindings in place: a
    // lingering removed one or a lapsed one must not be listed or count as existing.
    RegistrationStore store(clock, 4, 60s);
    ASSERT_EQ(store.updateContact(kAor, binding("sip:a@192.0.2.1")), RegistrationStore::UpdateStatus::Inserted);
    ASSERT_EQ(store.updateContact(kAor, binding("sip:a@192.0.2.2", 30s)), RegistrationStore::UpdateStatus::Inserted);
    ASSERT_EQ(store.updateContact(kAor, binding("sip:a@192.0.2.3")), RegistrationStore::UpdateStatus::Inserted);
    store.removeContact(kAor, binding("sip:a@192.0.2.3"));
    clock.advance(31s);   // 192.0.2.2 lapses; 192.0.2.3 still lingers
    std::vector<std::string> visited;
    store.forEachContact(kAor, [&](const ContactInstanceRecord& r) { visited.push_back(r.contact.uri.toString()); });
    EXPECT_EQ(visited, std::vector<std::string>{"sip:a@192.0.2.1"});
    ASSERT_EQ(store.getContacts(kAor).size(), 1u);
    visited.clear();
    store.forEachContact("sip:nobody@example.com", [&](const ContactInstanceRecord& r) {
        visited.push_back(r.contact.uri.toString());
    });
    EXPECT_TRUE(visited.empty());
}

TEST_F(SipRegistrationStoreTest, aLingeringBindingRegisteredAgainIsNew)
{
    RegistrationStore store(clock, 4, 60s);
    ASSERT_EQ(store.updateContact(kAor, binding("sip:a@192.0.2.1")), RegistrationStore::UpdateStatus::Inserted);
    store.removeAor(kAor);
    EXPECT_FALSE(store.aorIsRegistered(kAor));
    EXPECT_EQ(store.updateContact(kAor, binding("sip:a@192.0.2.1")), RegistrationStore::UpdateStatus::Inserted);
    EXPECT_EQ(store.updateContact(kAor, binding("sip:a@192.0.2.1")), RegistrationStore::UpdateStatus::Updated);
    EXPECT_TRUE(store.getRemovedContacts(kAor).empty());
}

TEST_F(SipRegistrationStoreTest, withoutLingerRemovalIsAtOnce)
{
    RegistrationStore store(clock);
    ASSERT_EQ(store.updateContact(kAor, binding("sip:a@192.0.2.1")), RegistrationStore::UpdateStatus::Inserted);
    store.removeContact(kAor, binding("sip:a@192.0.2.1"));
    EXPECT_TRUE(store.getRemovedContacts(kAor).empty());
    EXPECT_TRUE(store.getAors().empty());
}

// Restored (sync) bindings are not told back to the synchroniser that restored them,
// their expiry included; observers of every change hear all of it.
TEST_F(SipRegistrationStoreTest, observersOfLocalChangesDoNotHearSyncBindings)
{
    RegistrationStore store(clock);
    Heard all;
    Heard local;
    store.addObserver(&all, RegistrationStore::ObserverMode::AllChanges);
    store.addObserver(&local, RegistrationStore::ObserverMode::LocalChanges);

    EXPECT_EQ(store.restoreAor(kAor, {binding("sip:a@192.0.2.1", 100s)}), 1u);
    EXPECT_TRUE(store.getContacts(kAor).front().syncContact);
    EXPECT_EQ(all.calls, (std::vector<std::string>{kAor + "=1"}));
    EXPECT_TRUE(local.calls.empty());

    ASSERT_EQ(store.updateContact(kAor, binding("sip:a@192.0.2.2", 200s)), RegistrationStore::UpdateStatus::Inserted);
    store.notify(kAor);
    EXPECT_EQ(all.calls.size(), 2u);
    EXPECT_EQ(local.calls, (std::vector<std::string>{kAor + "=2"}));

    clock.advance(150s);   // the restored binding lapses
    EXPECT_EQ(store.purge(), 1u);
    EXPECT_EQ(all.calls.back(), kAor + "=1");
    EXPECT_EQ(local.calls.size(), 1u);

    clock.advance(100s);   // the local one lapses
    EXPECT_EQ(store.purge(), 1u);
    EXPECT_EQ(all.calls.back(), kAor + "=0");
    EXPECT_EQ(local.calls.back(), kAor + "=0");
    store.removeObserver(&all);
    store.removeObserver(&local);
}

// A restored binding replaces a current equal one only when it is newer.
TEST_F(SipRegistrationStoreTest, restoreKeepsTheNewerOfEqualBindings)
{
    RegistrationStore store(clock);
    ContactInstanceRecord current = binding("sip:a@192.0.2.1");
    current.callId = "current";
    ASSERT_EQ(store.updateContact(kAor, current), RegistrationStore::UpdateStatus::Inserted);
    ContactInstanceRecord older = current;
    older.callId = "older";
    older.lastUpdated = current.lastUpdated - 10s;
    ContactInstanceRecord other = binding("sip:a@192.0.2.9");
    EXPECT_EQ(store.restoreAor(kAor, {older, other}), 1u);
    ContactList now = store.getContacts(kAor);
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(now.front().callId, "current");

    ContactInstanceRecord newer = current;
    newer.callId = "newer";
    newer.lastUpdated = current.lastUpdated + 10s;
    EXPECT_EQ(store.restoreAor(kAor, {newer}), 1u);
    now = store.getContacts(kAor);
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(now.front().callId, "newer");
    EXPECT_TRUE(now.front().syncContact);
}

TEST_F(SipRegistrationStoreTest, aRecordLockHoldsOffOtherHoldersOfThatAorOnly)
{
    RegistrationStore store(clock);
    std::mutex m;
    std::vector<std::string> order;
    auto note = [&](std::string what) {
        std::lock_guard lock(m);
        order.push_back(std::move(what));
    };
    store.lockRecord(kAor);
    // Another AOR is free meanwhile.
    auto other = std::async(std::launch::async, [&] { RegistrationStore::RecordLock lock(store, "sip:bob@example.com"); });
    ASSERT_EQ(other.wait_for(10s), std::future_status::ready);
    auto same = std::async(std::launch::async, [&] {
        RegistrationStore::RecordLock lock(store, kAor);
        note("second holder");
    });
    note("first holder leaves");
    store.unlockRecord(kAor);
    ASSERT_EQ(same.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(order, (std::vector<std::string>{"first holder leaves", "second holder"}));
}

} // namespace
} // namespace sip
