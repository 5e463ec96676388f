// Contact books against the test database: the shared and the private book
// round trip apart from each other, a group must be of the same book, removing
// a group keeps its contacts, unknown rows change nothing, and the tenant's
// removal takes its books with it.

#include "dataaccess/dao/tests/DaoFixture.hpp"

namespace Vantrel::test {
namespace {

class DaoContactBook : public DaoTest {
protected:
    // An empty owner names the tenant's shared book, and a user's name that user's private one.
    ContactBook shared() const { return {mTenant, ""}; }
    ContactBook own(const std::string& owner) const { return {mTenant, owner}; }

    static ContactRecord contact(const std::string& id, const std::string& group = {})
    {
        ContactRecord c;
        c.id = id;
        c.groupId = group;
        c.firstName = "F" + id;
        c.lastName = "L" + id;
        c.sipExtension = "100";
        c.mobilePhone = "+1 555 0100";
        c.workPhone = "w";
        c.homePhone = "h";
        c.gender = "female";
        c.email = id + "@example.test";
        c.twitter = "t";
        c.facebook = "f";
        c.linkedin = "l";
        c.instagram = "i";
        // Holds a quote and a statement. Pasted into SQL unquoted it would break the insert or
        // drop the table; the round trip shows that it travels as plain data.
        c.description = "d'; DROP TABLE tenant_contact; --";
        return c;
    }
    // Uses EXPECT because the fatal ASSERT macros work only in functions that return void. A
    // failed read is recorded and the caller goes on with whatever the list holds.
    std::vector<ContactRecord> contacts(const ContactBook& book)
    {
        std::vector<ContactRecord> out;
        EXPECT_EQ(mDao->listContacts(book, out), DaoResult::Ok);
        return out;
    }
    std::vector<ContactGroupRecord> groups(const ContactBook& book)
    {
        std::vector<ContactGroupRecord> out;
        EXPECT_EQ(mDao->listContactGroups(book, out), DaoResult::Ok);
        return out;
    }
};

// Compares member by member, so a member added to ContactRecord has to be added here too, or the
// round trip no longer covers it.
bool same(const ContactRecord& a, const ContactRecord& b)
{
    return a.id == b.id && a.groupId == b.groupId && a.firstName == b.firstName && a.lastName == b.lastName &&
           a.sipExtension == b.sipExtension && a.mobilePhone == b.mobilePhone && a.workPhone == b.workPhone &&
           a.homePhone == b.homePhone && a.gender == b.gender && a.email == b.email && a.twitter == b.twitter &&
           a.facebook == b.facebook && a.linkedin == b.linkedin && a.instagram == b.instagram &&
           a.description == b.description;
}

TEST_F(DaoContactBook, booksRoundTripApart)
{
    // The same identifiers, G1 and C1, go into all three books. Were they unique per tenant
    // instead of per book, the second pass would fail to create them.
    for (const auto& book : {shared(), own("alice"), own("bob")}) {
        SCOPED_TRACE(book.owner);
        // The group comes first, because a contact that names a group not yet in its book is
        // refused.
        ASSERT_EQ(mDao->createContactGroup(book, {"G1", "friends", ""}), DaoResult::Ok);
        const auto c = contact("C1", "G1");
        ASSERT_EQ(mDao->createContact(book, c), DaoResult::Ok);
        const auto listed = contacts(book);
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_TRUE(same(listed[0], c));
    }
    // Each book holds one group and one contact: none sees another's.
    EXPECT_EQ(groups(shared()).size(), 1u);
    EXPECT_EQ(groups(own("alice")).size(), 1u);
    // A user without contacts and a tenant that does not exist both give Ok with an empty list,
    // not an error.
    EXPECT_TRUE(contacts(own("carol")).empty());
    EXPECT_TRUE(contacts(ContactBook{"nosuchtenant", ""}).empty());

    // Update: every member; the group kept or changed.
    auto changed = contact("C1");
    changed.firstName = "Changed";
    // The record carries no group, but the last argument, true, keeps the stored one: G1 survives.
    ASSERT_EQ(mDao->updateContact(own("alice"), changed, true), DaoResult::Ok);
    auto listed = contacts(own("alice"));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].firstName, "Changed");
    EXPECT_EQ(listed[0].groupId, "G1");
    // With false the record's own group is written, and as it is empty the contact leaves G1.
    ASSERT_EQ(mDao->updateContact(own("alice"), changed, false), DaoResult::Ok);
    EXPECT_EQ(contacts(own("alice"))[0].groupId, "");
    // C1 exists in these books too and must still have its first name, "F" + "C1".
    EXPECT_EQ(contacts(own("bob"))[0].firstName, "FC1");
    EXPECT_EQ(contacts(shared())[0].firstName, "FC1");

    ASSERT_EQ(mDao->updateContactGroup(own("bob"), "G1", "renamed"), DaoResult::Ok);
    EXPECT_EQ(groups(own("bob"))[0].name, "renamed");
    EXPECT_EQ(groups(own("alice"))[0].name, "friends");

    ASSERT_EQ(mDao->deleteContact(own("bob"), "C1"), DaoResult::Ok);
    EXPECT_TRUE(contacts(own("bob")).empty());
    EXPECT_EQ(contacts(own("alice")).size(), 1u);
}

TEST_F(DaoContactBook, groupsMustBeOfTheSameBook)
{
    ASSERT_EQ(mDao->createContactGroup(own("alice"), {"GA", "a", ""}), DaoResult::Ok);
    // GA exists, but only in alice's book. Another private book, the shared book and an unknown
    // group are tried in turn, and the checks accept any failure code.
    EXPECT_NE(mDao->createContact(own("bob"), contact("C2", "GA")), DaoResult::Ok);
    EXPECT_NE(mDao->createContact(shared(), contact("C2", "GA")), DaoResult::Ok);
    EXPECT_NE(mDao->createContact(own("alice"), contact("C2", "nosuch")), DaoResult::Ok);
    EXPECT_TRUE(contacts(own("bob")).empty());
    EXPECT_TRUE(contacts(shared()).empty());
    EXPECT_TRUE(contacts(own("alice")).empty());

    // Works only if the refused creation above left nothing behind under C2.
    ASSERT_EQ(mDao->createContact(own("bob"), contact("C2")), DaoResult::Ok);
    // The false makes the update write the record's group. It is refused as a whole, so the
    // contact stays without one.
    EXPECT_NE(mDao->updateContact(own("bob"), contact("C2", "GA"), false), DaoResult::Ok);
    EXPECT_EQ(contacts(own("bob"))[0].groupId, "");
    // The same identifier twice is refused.
    EXPECT_NE(mDao->createContact(own("bob"), contact("C2")), DaoResult::Ok);
    EXPECT_NE(mDao->createContactGroup(own("alice"), {"GA", "again", ""}), DaoResult::Ok);
}

TEST_F(DaoContactBook, removingAGroupKeepsItsContactsAndUnknownRowsChangeNothing)
{
    ASSERT_EQ(mDao->createContactGroup(shared(), {"G3", "g", ""}), DaoResult::Ok);
    // Two contacts in the group, so a removal that released just the first would be noticed.
    ASSERT_EQ(mDao->createContact(shared(), contact("C3", "G3")), DaoResult::Ok);
    ASSERT_EQ(mDao->createContact(shared(), contact("C4", "G3")), DaoResult::Ok);
    ASSERT_EQ(mDao->deleteContactGroup(shared(), "G3"), DaoResult::Ok);
    EXPECT_TRUE(groups(shared()).empty());
    const auto listed = contacts(shared());
    ASSERT_EQ(listed.size(), 2u);
    for (const auto& c : listed)
        EXPECT_EQ(c.groupId, "");

    // G3 is gone by now. Unlike the checked removals of transports and relays, which answer Ok and
    // clear a flag, these calls report a missing row in the result itself.
    EXPECT_NE(mDao->deleteContactGroup(shared(), "G3"), DaoResult::Ok);
    EXPECT_NE(mDao->updateContactGroup(shared(), "G3", "x"), DaoResult::Ok);
    EXPECT_NE(mDao->deleteContact(shared(), "nosuch"), DaoResult::Ok);
    EXPECT_NE(mDao->updateContact(shared(), contact("nosuch"), true), DaoResult::Ok);
    // C3 does exist, but in the shared book, so asking for it through alice's must fail and leave
    // it there.
    EXPECT_NE(mDao->deleteContact(own("alice"), "C3"), DaoResult::Ok);
    EXPECT_EQ(contacts(shared()).size(), 2u);
}

TEST_F(DaoContactBook, theTenantsRemovalTakesItsBooks)
{
    ASSERT_EQ(mDao->createContactGroup(shared(), {"G5", "g", ""}), DaoResult::Ok);
    ASSERT_EQ(mDao->createContact(shared(), contact("C5", "G5")), DaoResult::Ok);
    ASSERT_EQ(mDao->createContact(own("alice"), contact("C6")), DaoResult::Ok);
    ASSERT_EQ(mDao->destroyTenant(mTenant), DaoResult::Ok);
    const auto literal = "'" + mTenant + "'";
    // Counted with SQL because the DAO lists an unknown tenant as empty anyway, which would hide
    // rows left behind.
    EXPECT_EQ(sqlCount("SELECT count(*) FROM tenant_contact WHERE tenant_id = " + literal), 0);
    EXPECT_EQ(sqlCount("SELECT count(*) FROM tenant_contactgrp WHERE tenant_id = " + literal), 0);
    EXPECT_EQ(sqlCount("SELECT count(*) FROM ext_contact WHERE tenant_id = " + literal), 0);
}

} // namespace
} // namespace Vantrel::test
