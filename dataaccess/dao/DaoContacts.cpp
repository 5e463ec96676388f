#include "dataaccess/dao/DAO.hpp"

namespace Vantrel {

using P = Persistence;

// Contact books are read by people, not by the call path: they are not cached.

DaoResult DAO::createContact(const ContactBook& book, const ContactRecord& rec)
{
    return dbStep([&](P& db) { return db.createContact(book, rec); });
}

DaoResult DAO::updateContact(const ContactBook& book, const ContactRecord& rec, bool keepGroup)
{
    return dbStep([&](P& db) { return db.updateContact(book, rec, keepGroup); });
}

DaoResult DAO::deleteContact(const ContactBook& book, const std::string& id)
{
    return dbStep([&](P& db) { return db.deleteContact(book, id); });
}

DaoResult DAO::listContacts(const ContactBook& book, std::vector<ContactRecord>& out)
{
    return dbStep([&](P& db) { return db.listContacts(book, out); });
}

DaoResult DAO::createContactGroup(const ContactBook& book, const ContactGroupRecord& rec)
{
    return dbStep([&](P& db) { return db.createContactGroup(book, rec); });
}

DaoResult DAO::updateContactGroup(const ContactBook& book, const std::string& id, const std::string& name)
{
    return dbStep([&](P& db) { return db.updateContactGroup(book, id, name); });
}

DaoResult DAO::deleteContactGroup(const ContactBook& book, const std::string& id)
{
    return dbStep([&](P& db) { return db.deleteContactGroup(book, id); });
}

DaoResult DAO::listContactGroups(const ContactBook& book, std::vector<ContactGroupRecord>& out)
{
    return dbStep([&](P& db) { return db.listContactGroups(book, out); });
}

} // namespace Vantrel
