/*
 * Stores and lists contacts and contact groups for two sorts of book, a tenant's shared one and an
 * owner's private one. Each method builds its parameters from the book's key followed by the
 * record's values, then picks the statement of the matching sort. Changes that touch no row come
 * back as NotFound, while an empty list is a normal Ok.
 */
#include "dataaccess/persistence/Persistence.hpp"

#include "dataaccess/persistence/Session.hpp"

namespace Vantrel {

using db::Session;
using S = StatementId;
using R = PersistenceResult;

namespace {

/// The book's key parameters: the tenant, then the owner of a private book.
std::vector<std::string> keyOf(const ContactBook& book)
{
    // A private book has one more leading parameter, which moves all later placeholders up by one.
    // The key and the statement chosen by pick must therefore come from the same book.
    if (book.shared())
        return {book.tenant};
    return {book.tenant, book.owner};
}

S pick(const ContactBook& book, S shared, S own)
{
    return book.shared() ? shared : own;
}

// The 13 values follow the placeholder order of the create and update statements. A new member has
// to be added here, in the statements and in the column list of listContacts together.
void appendMembers(std::vector<std::string>& values, const ContactRecord& c)
{
    for (const auto* m : {&c.firstName, &c.lastName, &c.sipExtension, &c.mobilePhone, &c.workPhone, &c.homePhone,
                          &c.gender, &c.email, &c.twitter, &c.facebook, &c.linkedin, &c.instagram, &c.description})
        values.push_back(*m);
}

} // namespace

R Persistence::createContact(const ContactBook& book, const ContactRecord& c)
{
    auto values = keyOf(book);
    values.push_back(c.id);
    values.push_back(c.groupId);
    appendMembers(values, c);
    // No row: the tenant or the named group is not there.
    return transact(Access::ReadWrite, [&](Session& s) {
        return s.execValues(pick(book, S::create_public_contact, S::create_private_contact), values).affected_rows() == 0
                   ? R::NotFound
                   : R::Ok;
    });
}

R Persistence::updateContact(const ContactBook& book, const ContactRecord& c, bool keepGroup)
{
    auto values = keyOf(book);
    values.push_back(c.id);
    values.push_back(c.groupId);
    // The flag stands between the group and the name members, so it is parameter 4 for a shared
    // book and 5 for a private one. createContact has no such parameter, so the two value lists
    // are not interchangeable.
    values.push_back(db::param(keepGroup));
    appendMembers(values, c);
    return transact(Access::ReadWrite, [&](Session& s) {
        return s.execValues(pick(book, S::update_public_contact, S::update_private_contact), values).affected_rows() == 0
                   ? R::NotFound
                   : R::Ok;
    });
}

R Persistence::deleteContact(const ContactBook& book, const std::string& id)
{
    auto values = keyOf(book);
    values.push_back(id);
    return transact(Access::ReadWrite, [&](Session& s) {
        return s.execValues(pick(book, S::delete_public_contact, S::delete_private_contact), values).affected_rows() == 0
                   ? R::NotFound
                   : R::Ok;
    });
}

R Persistence::listContacts(const ContactBook& book, std::vector<ContactRecord>& out)
{
    return transact(Access::ReadOnly, [&](Session& s) {
        const auto rows = s.execValues(pick(book, S::retrieve_public_contacts, S::retrieve_private_contacts), keyOf(book));
        // The result is already held in memory on the client, so the rows can still be read after
        // the commit.
        s.commit();
        std::vector<ContactRecord> read(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            auto& c = read[i];
            int col = 0;
            // Columns are taken by position: id and group first, then the members in the order
            // appendMembers writes them.
            for (auto* m : {&c.id, &c.groupId, &c.firstName, &c.lastName, &c.sipExtension, &c.mobilePhone, &c.workPhone,
                            &c.homePhone, &c.gender, &c.email, &c.twitter, &c.facebook, &c.linkedin, &c.instagram,
                            &c.description})
                *m = db::text(rows[i][col++]);
        }
        // The caller's list is replaced once all rows have been converted, so a conversion that
        // throws leaves it as it was.
        out = std::move(read);
        return R::Ok;
    });
}

R Persistence::createContactGroup(const ContactBook& book, const ContactGroupRecord& g)
{
    auto values = keyOf(book);
    values.insert(values.end(), {g.id, g.name, g.description});
    return transact(Access::ReadWrite, [&](Session& s) {
        return s.execValues(pick(book, S::create_public_contactgrp, S::create_private_contactgrp), values)
                           .affected_rows() == 0
                   ? R::NotFound
                   : R::Ok;
    });
}

R Persistence::updateContactGroup(const ContactBook& book, const std::string& id, const std::string& name)
{
    auto values = keyOf(book);
    // Just the name is passed on; a group's description is not part of this update.
    values.insert(values.end(), {id, name});
    return transact(Access::ReadWrite, [&](Session& s) {
        return s.execValues(pick(book, S::update_public_contactgrp, S::update_private_contactgrp), values)
                           .affected_rows() == 0
                   ? R::NotFound
                   : R::Ok;
    });
}

R Persistence::deleteContactGroup(const ContactBook& book, const std::string& id)
{
    auto values = keyOf(book);
    values.push_back(id);
    // The group and the unlinking of its contacts are one statement.
    return transact(Access::ReadWrite, [&](Session& s) {
        const auto rows = s.execValues(pick(book, S::delete_public_contactgrp, S::delete_private_contactgrp), values);
        // Success is read from the count the statement returns in its one row, not from
        // affected_rows as in the other deletes. A count of 1 means the group was there.
        return rows.size() == 1 && db::number<std::int64_t>(rows[0][0]) == 1 ? R::Ok : R::NotFound;
    });
}

R Persistence::listContactGroups(const ContactBook& book, std::vector<ContactGroupRecord>& out)
{
    return transact(Access::ReadOnly, [&](Session& s) {
        const auto rows =
            s.execValues(pick(book, S::retrieve_public_contactgrps, S::retrieve_private_contactgrps), keyOf(book));
        s.commit();
        std::vector<ContactGroupRecord> read(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i)
            read[i] = {db::text(rows[i][0]), db::text(rows[i][1]), db::text(rows[i][2])};
        out = std::move(read);
        return R::Ok;
    });
}

} // namespace Vantrel
